/*
 * Turns a Range header and a file size into a byte span, reads such a span from an open
 * descriptor, and checks header text, file names, tokens and Host values. parse_range yields
 * inclusive offsets of at most one kMediaPiece, the same form read_span takes. A header it cannot
 * use falls back to Full, while a readable range that no byte of the file can meet is
 * Unsatisfiable. The functions share no mutable state.
 */
#include "schemes/http_range.hpp"

#include "kesta/base/ascii.hpp"
#include "kesta/base/constant_time.hpp"
#include "kesta/base/file_text.hpp"
#include "kesta/base/utf8.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <charconv>
#include <sys/stat.h>
#include <unistd.h>

namespace kesta::app {

namespace {

// An optional "+", then digits only, within 64 bits.
std::optional<std::uint64_t> parse_u64(std::string_view s) {
    if (s.starts_with('+'))
        s.remove_prefix(1);
    if (s.empty() || !std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; }))
        return std::nullopt;
    std::uint64_t v = 0;
    auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
    // The input is all digits by now, so only overflow fails here: 18446744073709551616 gives
    // none.
    if (ec != std::errc() || p != s.data() + s.size())
        return std::nullopt;
    return v;
}

// The last byte of the piece that starts at `start` < size, without wrapping near 2^64.
std::uint64_t piece_end(std::uint64_t start, std::uint64_t size) {
    // Needs start < size, or the unsigned subtraction wraps. Start 0 of 10,000,000 bytes ends at
    // 4,194,303.
    return start + std::min(size - 1 - start, kMediaPiece - 1);
}

} // namespace

RangeRequest parse_range(std::optional<std::string_view> value, std::uint64_t size) {
    using K = RangeRequest::Kind;
    const RangeRequest full{K::Full};
    const RangeRequest unsat{K::Unsatisfiable};
    if (!value)
        return full;
    std::string_view v = ascii_trim(*value);
    if (!v.starts_with("bytes="))
        return full;
    std::string_view set = v.substr(6);
    if (set.find(',') != std::string_view::npos)
        return full;
    std::size_t dash = set.find('-');
    if (dash == std::string_view::npos)
        return full;
    std::string_view first = ascii_trim(set.substr(0, dash));
    std::string_view last = ascii_trim(set.substr(dash + 1));
    // Has to come before any piece_end call, which computes size - 1.
    if (size == 0)
        return unsat;
    if (first.empty()) {
        if (last.empty() || last == "+" || last == "-")
            return full;
        auto n = parse_u64(last);
        if (!n)
            return full;
        if (*n == 0)
            return unsat;
        // A suffix counts from the end: "bytes=-500" of 2,000 bytes is 1500 to 1999, and a suffix
        // longer than the file starts at 0. A suffix larger than one piece yields its first piece,
        // not the file's tail: the last 5,000,000 of 10,000,000 bytes gives 5,000,000 to
        // 9,194,303.
        std::uint64_t start = *n > size ? 0 : size - *n;
        return {K::Partial, start, piece_end(start, size)};
    }
    if (first == "+" || first == "-")
        return full;
    auto start = parse_u64(first);
    if (!start)
        return full;
    // Decided before the end is parsed, so "bytes=5000-abc" on a 1,000-byte file is Unsatisfiable,
    // not Full.
    if (*start >= size)
        return unsat;
    std::uint64_t cap = piece_end(*start, size);
    if (last.empty())
        return {K::Partial, *start, cap};
    auto end = parse_u64(last);
    if (!end || *end < *start)
        return full;
    // An end beyond the file is clipped, not refused: "bytes=0-99999" of 1,000 bytes becomes 0 to
    // 999.
    return {K::Partial, *start, std::min(*end, cap)};
}

bool header_text_ok(std::string_view value) {
    return std::all_of(value.begin(), value.end(), [](char c) {
        // The cast makes the comparison independent of whether char is signed. CR and LF fail the
        // test, so a value cannot start a new header line.
        auto b = static_cast<unsigned char>(c);
        return b == '\t' || (b >= 32 && b <= 126);
    });
}

std::optional<std::string_view> media_type(std::string_view ext) {
    static constexpr std::pair<std::string_view, std::string_view> table[] = {
        {"mp4", "video/mp4"}, {"m4v", "video/mp4"},       {"mov", "video/quicktime"}, {"mp3", "audio/mpeg"},
        {"m4a", "audio/mp4"}, {"aac", "audio/aac"},       {"wav", "audio/wav"},       {"flac", "audio/flac"},
        {"png", "image/png"}, {"gif", "image/gif"},       {"webp", "image/webp"},     {"ttf", "font/ttf"},
        {"otf", "font/otf"},  {"ttc", "font/collection"}, {"woff", "font/woff"},      {"woff2", "font/woff2"},
    };
    // The match is exact, so "MP4" finds nothing; file_extension already returns lower case.
    for (const auto& [k, t] : table)
        if (k == ext)
            return t;
    return std::nullopt;
}

std::optional<std::string> file_extension(std::string_view name) {
    std::size_t dot = name.rfind('.');
    if (dot == std::string_view::npos || dot == 0 || !utf8::is_valid(name))
        return std::nullopt;
    // A trailing dot, as in "clip.", gives an empty string rather than none.
    return ascii_lower(name.substr(dot + 1));
}

Result<std::vector<std::uint8_t>, int> read_span(int fd, std::uint64_t start, std::uint64_t end) {
    if (end < start)
        return std::vector<std::uint8_t>{};
    // The buffer follows the file, never the caller's upper limit: a whole-file request of a small
    // file costs the file. What is not a regular file (a pipe, a device) grows as it delivers.
    const std::uint64_t wanted = end - start + 1;
    std::uint64_t want = wanted;
    bool sized = false;
    struct stat st{};
    if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode)) {
        const auto size = static_cast<std::uint64_t>(st.st_size);
        // A start at or past the end leaves nothing to read, and the result is an empty success,
        // not an error.
        want = start < size ? std::min(wanted, size - start) : 0;
        sized = true;
    }
    constexpr std::size_t kStep = 65'536;
    std::vector<std::uint8_t> out;
    out.resize(static_cast<std::size_t>(sized ? want : std::min<std::uint64_t>(want, kStep)));
    std::size_t got = 0;
    while (got < want) {
        // The buffer doubles from 64 KiB and is capped at `want`, so a huge requested end costs no
        // memory until data arrives.
        if (got == out.size()) // only an unsized source fills its buffer before the end
            out.resize(static_cast<std::size_t>(std::min<std::uint64_t>(want, out.size() * 2)));
        const std::size_t ask = out.size() - got;
        auto n = pread_full(fd, out.data() + got, ask, start + got);
        if (!n)
            return fail(n.error().value());
        got += *n;
        // A short read counts as the end of the data, which also covers a file that shrank after
        // fstat.
        if (*n < ask)
            break;
    }
    out.resize(got);
    return out;
}

bool token_matches(std::string_view given, std::string_view expected) {
    // Without the first test, an empty expected token would match an empty given one.
    return !expected.empty() && constant_time_equal(given, expected);
}

bool loopback_host_ok(std::string_view host, std::uint16_t port) {
    return host == fmt::format("127.0.0.1:{}", port) || host == fmt::format("localhost:{}", port);
}

} // namespace kesta::app
