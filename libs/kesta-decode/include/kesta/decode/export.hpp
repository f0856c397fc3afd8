#pragma once
// Export rendering: options, target names and the full-resolution source decoding behind them.
#include "kesta/base/result.hpp"
#include "kesta/decode/error.hpp"
#include "kesta/decode/export_options.hpp"
#include "kesta/decode/file_kind.hpp"
#include "kesta/decode/image.hpp"
#include "kesta/decode/imageio.hpp"
#include "kesta/decode/source.hpp"

#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace kesta::decode {

// ---- Sizes and target names ----------------------------------------------------------------
// Pure and never failing: a name that cleans to nothing becomes "export".

// The output size of a w x h picture under (px, mode); no mode, px 0 or a zero side keeps it.
// The max modes only shrink, the min modes only enlarge (up to 20,000 px on the longer side and
// 150 million pixels).
std::pair<std::uint32_t, std::uint32_t> target_size(std::uint32_t w, std::uint32_t h, std::uint32_t px,
                                                    std::optional<SizeMode> mode);

// The extension a format writes ("jpg", "png", "webp", "tif"); empty for Original, whose
// extension is the source's own.
std::string_view format_extension(ExportFormat format);

// "$O" becomes the source stem, "%" with one or more "N" the number zero-padded to the count of N
// (at most 12 digits); everything else is copied.
std::string rename_stem(std::string_view pattern, std::string_view stem, std::uint32_t number);

// One path component: control characters, "/", ":" and "\" become "_", white space is trimmed
// and leading dots dropped; at most 200 bytes, cut at a character boundary.
std::string sanitize_stem(std::string_view text);

// Drops one ".ext" (".jpeg" for jpg, ".tiff" for tif) the stem already ends with, ASCII case
// folded, unless that suffix is the whole stem.
std::string strip_repeated_extension(std::string_view stem, std::string_view ext);

struct TargetName {
    std::string stem;
    std::string ext; // empty: the name has no extension
};

TargetName target_name_parts(const std::filesystem::path& source, const ExportOptions& options);

// The name an export of `source` is written under when the folder has no file of that name.
std::string target_file_name(const std::filesystem::path& source, const ExportOptions& options);

// ---- Writing under a free name --------------------------------------------------------------
// The first free name among "{stem}.{ext}" and "{stem} ({n}).{ext}" for n = 2 to 9999 is created
// exclusively, so concurrent exports never share a file; a name that is the source itself (also
// through links) is skipped. A failed fill removes the file. Errors: Io, or Unsupported
// "export: no free file name".

// Copies the bytes of `source_fd` (from its start) into the new file.
Result<std::filesystem::path, DecodeError> copy_unique(const std::filesystem::path& folder, std::string_view stem,
                                                       std::string_view ext, const std::filesystem::path& source,
                                                       int source_fd);

Result<std::filesystem::path, DecodeError> write_unique(const std::filesystem::path& folder, std::string_view stem,
                                                        std::string_view ext, const std::filesystem::path& source,
                                                        std::span<const std::uint8_t> bytes);

// ---- Source decoding ------------------------------------------------------------------------
// The picture an export starts from: upright, at or near full size, with its colour profile.

struct SourcePicture {
    RgbaImage picture;
    std::optional<std::vector<std::uint8_t>> icc;
    // The whole JPEG stream the pixels came from (the file, or a raw file's preview); it also
    // serves the completeness check and the EXIF step, so the file is read once.
    std::optional<std::vector<std::uint8_t>> jpeg;
};

// Picks the cheapest decoder that still yields enough pixels for (px, mode); the caller resizes.
// Video, audio, fonts and other files are Unsupported: only a plain copy exports them. `bridge`
// reaches the system decoder (tests watch it).
Result<SourcePicture, DecodeError> decode_source(const std::string& path, FileKind kind, std::uint32_t px,
                                                 std::optional<SizeMode> mode,
                                                 const imageio::Context& bridge = {});

// The longest side a JPEG stream of `size` (stored, before `orientation`) needs to be decoded at
// to serve (px, mode); none means full size.
std::optional<std::uint32_t> decode_hint(std::uint32_t px, std::optional<SizeMode> mode,
                                         std::optional<std::pair<std::uint32_t, std::uint32_t>> size,
                                         int orientation);

// The stream decoded (no fast upsampling, no eighth scale), turned upright, with its profile;
// the bytes are kept as `jpeg`.
Result<SourcePicture, DecodeError> decode_jpeg_stream(std::vector<std::uint8_t> bytes, int orientation,
                                                      std::optional<std::uint32_t> hint);

// The longer side a PDF page is rendered at: px under MaxLongEdge, 3508 (A4 at 300 dpi) without
// a rule, otherwise px within 3508 to 20,000.
std::uint32_t pdf_render_side(std::uint32_t px, std::optional<SizeMode> mode);

// Refuses a JPEG or HEIF source cut off before its end (Corrupt "file is cut off"), even when it
// decoded; `jpeg` is the stream decode_source kept, read from the file when absent. Other kinds
// pass.
Result<void, DecodeError> check_complete(const std::string& path, FileKind kind,
                                         std::optional<std::span<const std::uint8_t>> jpeg = std::nullopt);


// The ICC profile embedded in a JPEG stream: every APP2 "ICC_PROFILE" chunk of the header, sorted
// by sequence number (file order among equal numbers) and joined. Nothing without a chunk, and
// nothing at all when a header segment's length is below 2 or runs past the data.
std::optional<std::vector<std::uint8_t>> icc_of_jpeg(std::span<const std::uint8_t> jpeg);

// ---- EXIF carry-over -----------------------------------------------------------------------
// The EXIF of an export: the source's descriptive and photographic fields (GPS left out on
// request), Orientation 1 and the written pixel size, as a big-endian TIFF block without a
// thumbnail. Never an error: nothing when no EXIF can be read, and nothing plus one debug line
// when a field cannot be written.

// Reads the file for Raw, Jpeg, Heif, Png, Tiff and Webp sources, else (or when that yields
// nothing) the JPEG stream the pixels came from. A TIFF-structured file is walked in place:
// only its IFDs and the kept values are read.
std::optional<std::vector<std::uint8_t>> rewrite_exif(const std::string& path, FileKind kind,
                                                      std::optional<std::span<const std::uint8_t>> jpeg,
                                                      bool strip_gps, std::uint32_t width, std::uint32_t height);

// The same from an open source (a TIFF, JPEG, PNG or WebP container); `src_name` names it in
// the debug line.
std::optional<std::vector<std::uint8_t>> rewrite_exif_from(const Source& source, bool strip_gps, std::uint32_t width,
                                                           std::uint32_t height, std::string_view src_name);

} // namespace kesta::decode
