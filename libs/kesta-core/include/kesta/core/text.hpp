#pragma once
// The library's comparison keys: folded search text, path keys, quick content hashes and the
// media extensions the scanner catalogues. Stateless; safe on any thread.
#include "kesta/base/result.hpp"
#include "kesta/core/error.hpp"

#include <array>
#include <filesystem>
#include <string>
#include <string_view>

namespace kesta::core {

// Lower case without diacritics, Vietnamese đ as d: the form in which searches compare text.
std::string fold_vietnamese(std::string_view text);

// NFC form of a relative path (unchanged when ASCII): composed and decomposed accents match.
std::string path_key(std::string_view text);
// path_key of a text the caller gives up: an ASCII text is its own key and is moved, not copied.
std::string take_path_key(std::string text);

// XXH3-64 (seed 0) over the first and last 64 KiB of the file and its length as 8 LE bytes,
// as 16 lower-case hex digits. A file shorter than its length promised fails with an Io error
// of the unexpected-end-of-file kind.
Result<std::string, CoreError> quick_hash(const std::filesystem::path& path);

// The extensions, in lower case, that make a file a media file: what the folder scanner
// catalogues and what a transfer carries as an item.
inline constexpr std::array<std::string_view, 41> MEDIA_EXTENSIONS = {
    "arw",  "cr2",  "cr3", "nef",  "nrw",  "dng", "raf",  "orf",  "rw2", "pef", "srw",
    "3fr",  "iiq",  "jpg", "jpeg", "jfif", "jpe", "heic", "heif", "hif", "png", "tif",
    "tiff", "webp", "gif", "bmp",  "psd",  "psb", "mov",  "mp4",  "m4v", "mp3", "wav",
    "aac",  "flac", "m4a", "ttf",  "otf",  "ttc", "woff", "woff2"};

// True for the MEDIA_EXTENSIONS (without the dot, any case).
bool is_media_ext(std::string_view ext);
// What follows the last dot of a file name; empty when there is no dot, when the only dot leads
// the name, for "..", and when the text after the dot is not valid UTF-8.
std::string_view file_ext(std::string_view name);
// The name without its last dot and what follows; the whole name when the dot does not count as
// an extension's (no dot, a leading dot only, "..").
std::string_view file_stem(std::string_view name);
// The Unicode lower case of file_ext.
std::string lower_ext(std::string_view name);
// How file names are compared: path_key (NFC), then the full Unicode lower case.
std::string name_key(std::string_view name);

// Bytes as UTF-8 text with every invalid sequence replaced by U+FFFD.
std::string lossy_utf8(std::string_view bytes);

} // namespace kesta::core
