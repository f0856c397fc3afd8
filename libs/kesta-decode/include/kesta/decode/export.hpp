#pragma once
// Export rendering: options, target names, the full-resolution source decoding behind them, the
// pixel steps (crop, resize, watermark), the encoders and contact sheets.
#include "kesta/base/result.hpp"
#include "kesta/decode/error.hpp"
#include "kesta/decode/export_options.hpp"
#include "kesta/decode/file_kind.hpp"
#include "kesta/decode/image.hpp"
#include "kesta/decode/imageio.hpp"
#include "kesta/decode/source.hpp"

#include <array>
#include <cstdint>
#include <filesystem>
#include <functional>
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
// The same without the length limit.
std::string clean_stem(std::string_view text);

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

// ---- Pixel steps -----------------------------------------------------------------------------

// The crop rectangle (x, y, w, h) as fractions of the picture, clamped to it and rounded half
// away from zero in single precision; at least one pixel each way. Unsupported
// "export: bad crop rectangle" unless x, y, w, h are finite and w, h above 0.
Result<RgbaImage, DecodeError> crop_picture(RgbaImage picture, const std::array<float, 4>& rect);

// Lanczos3 to exactly tw x th, colour not premultiplied; the same picture when the size does not
// change. Enlarging to more than 16 MiB of pixels holds a heavy-decode permit. Decode "resize: {}".
Result<RgbaImage, DecodeError> resize_picture(RgbaImage picture, std::uint32_t tw, std::uint32_t th);

// resize_picture to target_size of the picture under (px, mode).
Result<RgbaImage, DecodeError> resize_to_rule(RgbaImage picture, std::uint32_t px, std::optional<SizeMode> mode);

// ---- Encoders ------------------------------------------------------------------------------

// JPEG (quality clamped to 1...100, the profile and EXIF as APP2/APP1 segments) or, dropping the
// fourth byte without compositing, 8-bit RGB PNG ("iCCP", "eXIf"), lossless WebP ("ICCP",
// "EXIF") or uncompressed TIFF (tag 34675; no EXIF). Decode "encode: {}" when the PNG, WebP or
// TIFF encoder fails; the quality only matters for JPEG. Original is Unsupported.
Result<std::vector<std::uint8_t>, DecodeError> encode_picture(const RgbaImage& picture, ExportFormat format,
                                                              std::uint8_t quality,
                                                              std::optional<std::span<const std::uint8_t>> icc,
                                                              std::optional<std::span<const std::uint8_t>> exif);

// The picture without its fourth byte (transparency dropped, not composited); the buffer must
// hold its pixels.
std::vector<std::uint8_t> drop_alpha(const RgbaImage& picture);

// Lossless WebP of the picture, with its alpha or without (the fourth byte ignored), the profile
// and the EXIF block as "ICCP" and "EXIF" chunks. Decode "webp: {}" when the encoder fails.
Result<std::vector<std::uint8_t>, DecodeError> encode_webp_lossless(const RgbaImage& picture, bool alpha,
                                                                    std::optional<std::span<const std::uint8_t>> icc,
                                                                    std::optional<std::span<const std::uint8_t>> exif);

// The stream with an APP1 "Exif" segment and then the APP2 "ICC_PROFILE" chunks right after its
// SOI. An EXIF block too big for one segment or a profile needing more than 255 chunks is left
// out; with nothing to add, or a stream shorter than 2 bytes, the stream comes back unchanged.
std::vector<std::uint8_t> insert_jpeg_segments(std::vector<std::uint8_t> jpeg,
                                               std::optional<std::span<const std::uint8_t>> icc,
                                               std::optional<std::span<const std::uint8_t>> exif);

// ---- Export --------------------------------------------------------------------------------

// Exports one file into `destination` (an existing folder that is not the source's own): a byte
// copy for Original, otherwise decoded, cropped, resized, watermarked, given its EXIF again when
// asked and encoded. Returns the written path (destination as given, joined with the name);
// nothing is written on failure and the source is never touched.
Result<std::filesystem::path, DecodeError> export_image(const std::filesystem::path& source,
                                                        const ExportOptions& options,
                                                        const std::filesystem::path& destination);

// ---- Watermarks ----------------------------------------------------------------------------

// Draws the watermark onto the picture in place: the picture file `image` when given, else the
// trimmed text in the built-in typeface, else nothing. Every error arises before the first pixel
// is blended, so a failure leaves the picture unchanged.
Result<void, DecodeError> apply_watermark(RgbaImage& picture, const Watermark& watermark);

// Blends `layer` onto the picture with its top-left corner at (x, y), clipped at every edge; the
// picture's alpha never changes.
void overlay_layer(RgbaImage& picture, const RgbaImage& layer, std::int64_t x, std::int64_t y, float opacity);

// The text layer alone: the text (already trimmed) in `color` at the size `size` in pixels.
// Decode "watermark text too large" or "font: {}".
Result<RgbaImage, DecodeError> watermark_text_layer(std::string_view text, float size,
                                                    std::array<std::uint8_t, 3> color);

// The picture layer alone: the file read with its alpha and scaled to `size` on its longer side.
Result<RgbaImage, DecodeError> watermark_picture_layer(const std::string& path, float size);

// The built-in typeface's bytes (one OpenType face).
std::span<const std::uint8_t> builtin_font();

// ---- Contact sheets ------------------------------------------------------------------------

struct Placement {
    std::uint32_t x = 0;
    std::uint32_t y = 0;
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    friend bool operator==(const Placement&, const Placement&) = default;
};

struct SheetLayout {
    std::vector<Placement> places; // in picture order
    std::uint32_t width = 0;
    std::uint32_t height = 0;
};

// The pure geometry of a sheet; never fails.
SheetLayout combine_layout(std::span<const std::pair<std::uint32_t, std::uint32_t>> sizes,
                           const CombineOptions& options);

// The pictures laid out on one sheet written into `destination` (PNG for Png, JPEG otherwise,
// without profile or EXIF). `decode` reads one picture (decode_source in the application; tests
// count calls).
using SheetDecoder = std::function<Result<SourcePicture, DecodeError>(const std::string& path, std::uint32_t edge)>;
Result<std::filesystem::path, DecodeError> combine_images(const std::vector<std::string>& paths,
                                                          const CombineOptions& options,
                                                          const std::filesystem::path& destination,
                                                          const SheetDecoder& decode = {});

} // namespace kesta::decode
