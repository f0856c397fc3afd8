#pragma once
// The library's comparison keys: folded search text, path keys, quick content hashes and the
// media extensions the scanner catalogues. Stateless; safe on any thread.
#include "kesta/base/result.hpp"
#include "kesta/core/error.hpp"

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

// True for the 41 extensions (without the dot, any case) the folder scanner catalogues.
bool is_media_ext(std::string_view ext);
// The Unicode lower case of what follows the last dot of a file name; empty without one (a
// leading dot does not count).
std::string lower_ext(std::string_view name);

// Bytes as UTF-8 text with every invalid sequence replaced by U+FFFD.
std::string lossy_utf8(std::string_view bytes);

} // namespace kesta::core
