#pragma once
// Export rendering: options, target names and the full-resolution source decoding behind them.
#include "kesta/base/result.hpp"
#include "kesta/decode/error.hpp"
#include "kesta/decode/export_options.hpp"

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

// The ICC profile embedded in a JPEG stream: every APP2 "ICC_PROFILE" chunk of the header, sorted
// by sequence number (file order among equal numbers) and joined. Nothing without a chunk, and
// nothing at all when a header segment's length is below 2 or runs past the data.
std::optional<std::vector<std::uint8_t>> icc_of_jpeg(std::span<const std::uint8_t> jpeg);

} // namespace kesta::decode
