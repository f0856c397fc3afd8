#pragma once
// Writing XMP sidecars from the library: which file an item's values go to, whether it needs to
// change, how it is replaced, and the times recorded afterwards so that the folder sync can tell
// our own writes from edits made in other programs. The operations (xmp_settings,
// set_xmp_settings, write_xmp_for, write_xmp_inner) live in library/xmp.hpp.
#include "kesta/base/result.hpp"
#include "kesta/core/error.hpp"
#include "kesta/core/sqlite.hpp"

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <span>
#include <string_view>

namespace kesta::core {

class LibraryCore;

// What one write_xmp_inner call did: sidecar files created or replaced, and files that could not
// be read, edited or written (each also logged).
struct XmpWriteCounts {
    std::uint64_t written = 0;
    std::uint64_t failed = 0;
    friend bool operator==(const XmpWriteCounts&, const XmpWriteCounts&) = default;
};

// A switch row of the settings table: exactly the text "1" is on, any other text off, no row the
// default; a value that is not text fails.
Result<bool, CoreError> read_setting(Connection& conn, std::string_view key, bool default_on);

} // namespace kesta::core

namespace kesta::core::xmp {

// Recorded sidecar times are stored in transactions of at most this many items.
inline constexpr std::size_t kTimeSlice = 1000;

// The directory joined with the item's stem (case kept) and ".xmp".
std::filesystem::path sidecar_path(const std::filesystem::path& dir, std::string_view name);

// Creates the temporary file from a mkstemps template (six X, then `suffix_len` bytes of suffix)
// and answers its descriptor, or -1 with errno set. Tests stand in for it to force a collision.
using MakeTemp = std::function<int(char* name_template, int suffix_len)>;

// Replaces `target` (a ".xmp" file with a parent directory) with `text` through a hidden temporary
// sibling: written whole, flushed to disk, renamed over the target. Answers the written file's
// modification time in ms, taken from the temporary's descriptor before the rename so that a
// later change by another program is never taken for ours; none when it cannot be read. On
// failure the temporary is removed and the target is untouched.
Result<std::optional<std::int64_t>, CoreError>
write_sidecar_file(const std::filesystem::path& target, std::string_view text, const MakeTemp& make = {});

// XmpOps::write_xmp_inner with another temporary-file maker.
Result<XmpWriteCounts, CoreError> write_xmp_with(LibraryCore& lib, std::span<const std::int64_t> ids,
                                                 const MakeTemp& make);

} // namespace kesta::core::xmp
