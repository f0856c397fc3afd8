#pragma once
// Byte ranges of the media scheme, and the checks of the loopback listener that serves media to
// the GTK shell (its web views cannot play media from custom schemes).
#include "kesta/base/result.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kesta::app {

// No answer to a range carries more than one piece.
inline constexpr std::uint64_t kMediaPiece = 4'194'304;
// Files up to this size are sent whole when no usable range is asked for.
inline constexpr std::uint64_t kMediaWholeLimit = 67'108'864;

struct RangeRequest {
    enum class Kind { Full, Partial, Unsatisfiable };
    Kind kind = Kind::Full;
    std::uint64_t start = 0;
    std::uint64_t end = 0; // inclusive
    friend bool operator==(const RangeRequest&, const RangeRequest&) = default;
};

// One "bytes=" range against the file size; several ranges or anything unreadable is Full.
RangeRequest parse_range(std::optional<std::string_view> value, std::uint64_t size);

// Visible ASCII and tab only; anything else makes a header count as absent.
bool header_text_ok(std::string_view value);

// The media type of a lower-cased extension, none for what the web view should not get whole.
std::optional<std::string_view> media_type(std::string_view extension);
// The text after the last dot of the name, ASCII letters made small; none without one, for a name
// whose only dot comes first, or for a name that is not UTF-8.
std::optional<std::string> file_extension(std::string_view file_name);

// Bytes start..end of the open file, fewer when it ends first; the errno of a failed read.
Result<std::vector<std::uint8_t>, int> read_span(int fd, std::uint64_t start, std::uint64_t end);

// The capability token of a loopback URL against the web view's, in time independent of where
// they differ.
bool token_matches(std::string_view given, std::string_view expected);
// Host header of a request to the loopback listener on `port`: "127.0.0.1:{port}" or
// "localhost:{port}", nothing else (DNS rebinding sends a foreign name).
bool loopback_host_ok(std::string_view host, std::uint16_t port);

} // namespace kesta::app
