/*
 * Finds a photo's star rating by searching the head of the file for `:Rating` as plain text,
 * without decoding the image or parsing XML. parse_rating does the search on bytes in memory;
 * read_rating feeds it one file, and read_ratings feeds it the photos of a card from several
 * threads. A file that can't be read gives 0 or leaves the card's rating alone, so a caller can't
 * tell it from an unrated one. The workers only read the card's file list, and the ratings are
 * stored after all of them have ended.
 */
#include <kesta/ingest/rating.hpp>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <climits>
#include <cstring>
#include <mutex>
#include <vector>

#include <fcntl.h>
#include <unistd.h>

#include <kesta/base/ascii.hpp>

#include "scoped_threads.hpp"

namespace kesta::ingest::rating {
namespace {

constexpr std::string_view kMarker = ":Rating";
// Counted from the marker's colon, so 16 bytes are left after `:Rating` for the sign, a quote,
// blanks and the number.
constexpr std::size_t kWindow = 23;
constexpr std::string_view kSkippedPrefix = "MicrosoftPhoto";

bool is_digit(std::uint8_t c) {
    return c >= '0' && c <= '9';
}

bool is_name_byte(std::uint8_t c) {
    return is_digit(c) || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_';
}

// An optional "-" and one or more digits within 32 bits; anything else is no number.
std::optional<std::int32_t> parse_i32(std::span<const std::uint8_t> run) {
    std::size_t i = 0;
    const bool negative = !run.empty() && run[0] == '-';
    if (negative)
        i = 1;
    if (i >= run.size())
        return std::nullopt;
    std::int64_t v = 0;
    for (; i < run.size(); ++i) {
        if (!is_digit(run[i]))
            return std::nullopt;
        v = v * 10 + (run[i] - '0');
        // Checked after each digit, so `v` can't overflow however long the run is. The bound is
        // one above INT32_MAX because "-2147483648" is valid; the same digits without the sign are
        // refused by the range test at the end.
        if (v > std::int64_t{INT32_MAX} + 1)
            return std::nullopt;
    }
    if (negative)
        v = -v;
    if (v < INT32_MIN || v > INT32_MAX)
        return std::nullopt;
    return static_cast<std::int32_t>(v);
}

// Reads up to kReadLimit bytes into `buf` (resized to what was read); false on a read error.
bool read_head(const std::filesystem::path& path, std::vector<std::uint8_t>& buf) {
    buf.resize(kReadLimit);
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return false;
    std::size_t got = 0;
    bool ok = true;
    while (got < kReadLimit) {
        // One call may return less than asked, so the loop goes on until the limit, the end of the
        // file or an error.
        const ssize_t n = ::read(fd, buf.data() + got, kReadLimit - got);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            ok = false;
            break;
        }
        if (n == 0)
            break;
        got += static_cast<std::size_t>(n);
    }
    // Linux has no per-file cache switch: drop what this read brought into the page cache.
    if (got > 0)
        ::posix_fadvise(fd, 0, static_cast<off_t>(got), POSIX_FADV_DONTNEED);
    ::close(fd);
    buf.resize(got);
    return ok;
}

} // namespace

std::uint8_t parse_rating(std::span<const std::uint8_t> data) {
    const std::string_view text(reinterpret_cast<const char*>(data.data()), data.size());
    const std::size_t n = data.size();
    std::size_t pos = 0;
    while (n - pos >= kMarker.size()) {
        const std::size_t b = text.find(kMarker, pos);
        if (b == std::string_view::npos)
            return 0;
        pos = b + kMarker.size(); // where a skipped occurrence continues
        std::size_t start = b;
        // Walks back over the namespace prefix: for `xmp:Rating` it stops with `b - start` at 3.
        while (start > 0 && is_name_byte(data[start - 1]))
            --start;
        if (b - start == kSkippedPrefix.size() &&
            ascii_iequals(text.substr(start, b - start), kSkippedPrefix))
            continue;
        const std::size_t end = std::min(b + kWindow, n);
        const std::size_t after = b + kMarker.size();
        if (after >= n)
            continue;
        std::size_t v;
        // Two forms count: the element `:Rating>4<` and the attribute `:Rating="4"`, whose quote
        // may be single or absent. A longer name such as `:RatingPercent` has another byte here
        // and is passed over.
        if (data[after] == '>') {
            v = after + 1;
        } else if (data[after] == '=') {
            v = after + 1;
            if (v < end && (data[v] == '"' || data[v] == '\''))
                ++v;
        } else {
            continue;
        }
        while (v < end && data[v] == ' ')
            ++v;
        if (v >= end || !(is_digit(data[v]) || data[v] == '-'))
            continue;
        std::size_t e = v;
        // In `:Rating="5"` the run starts 9 bytes after the colon and ends at the closing quote,
        // giving 5. A run such as "3-4" is collected whole and then refused by parse_i32, so the
        // search moves on.
        while (e < end && (is_digit(data[e]) || data[e] == '-'))
            ++e;
        const auto value = parse_i32(data.subspan(v, e - v));
        if (!value)
            continue;
        // The first occurrence with a valid number decides, even when it is 0. Values are clamped:
        // -1 becomes 0 and 9 becomes 5.
        return static_cast<std::uint8_t>(std::clamp<std::int32_t>(*value, 0, 5));
    }
    return 0;
}

std::uint8_t read_rating(const std::filesystem::path& path) {
    std::vector<std::uint8_t> buf;
    if (!read_head(path, buf))
        return 0;
    return parse_rating(buf);
}

std::size_t thread_count(std::uint64_t workers) {
    if (workers == 0)
        return 1;
    // The minimum is taken in 64 bits, before the cast could shorten a large setting.
    return static_cast<std::size_t>(std::min<std::uint64_t>(workers, kThreadLimit));
}

void read_ratings(card::CardInfo& card, const std::function<void()>& on_thread) {
    std::vector<std::size_t> work;
    for (std::size_t i = 0; i < card.files.size(); ++i)
        if (card.files[i].kind == card::CardFileKind::Photo)
            work.push_back(i);

    const std::filesystem::path root(card.root);
    const std::vector<card::CardFile>& files = card.files;
    std::atomic<std::size_t> next{0};
    std::mutex mu;
    std::vector<std::pair<std::size_t, std::uint8_t>> results;
    detail::run_scoped(thread_count(card.workers), "card-ratings", [&] {
        if (on_thread)
            on_thread();
        std::vector<std::pair<std::size_t, std::uint8_t>> mine;
        std::vector<std::uint8_t> buf; // one buffer of kReadLimit bytes per thread
        buf.reserve(kReadLimit);
        for (;;) {
            // Each index is handed out once, so no photo is read twice and fewer threads still
            // finish the list.
            const std::size_t at = next.fetch_add(1);
            if (at >= work.size())
                break;
            const std::size_t pos = work[at];
            if (!read_head(root / files[pos].rel, buf))
                continue;
            // Zero is not recorded, so the file keeps whatever rating it already had.
            if (const std::uint8_t r = parse_rating(buf); r != 0)
                mine.emplace_back(pos, r);
        }
        std::lock_guard lock(mu);
        results.insert(results.end(), mine.begin(), mine.end());
    });
    // Applied only after run_scoped has joined its threads, since they read `card.files` without a
    // lock.
    for (const auto& [pos, r] : results)
        card.files[pos].rating = r;
}

} // namespace kesta::ingest::rating
