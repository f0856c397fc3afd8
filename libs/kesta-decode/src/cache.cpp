/*
 * Keeps finished JPEG previews on disk, in 256 sub-folders, under names hashed from the source's
 * path and from its size, time, kind and side, so a changed source gets a new name instead of a
 * stale hit. Requests meet in find_or_make, which reads the entry, checks the source, joins or
 * leads a shared flight, then makes, stores and returns the bytes. The flights_ map is guarded by
 * flights_mu_, and each flight's outcome by its own mutex. An entry that cannot be read or written
 * is logged and costs another decode, not an error for the caller. Trimming and invalidation keep
 * no index and work from folder listings.
 */
#include "kesta/decode/cache.hpp"

#include "kesta/base/atomic_file.hpp"
#include "kesta/base/handles.hpp"
#include "kesta/base/log.hpp"
#include "kesta/base/utf8.hpp"
#include "kesta/decode/dispatch.hpp"
#include "kesta/decode/jpeg.hpp"
#include "kesta/decode/resize.hpp"
#include "kesta/decode/switches.hpp"
#include "kesta/platform/paths.hpp"

#include <fmt/core.h>
#include <xxhash.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <charconv>
#include <chrono>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <unordered_map>

namespace kesta::decode {
namespace fs = std::filesystem;

namespace {

constexpr std::string_view kCacheLog = "kesta_decode::cache";
// A file of this name in the cache folder tells open that the current layout is in place, so the
// check for the previous one is skipped.
constexpr const char* kMarker = "layout-2";
// Compared with whole seconds, so a temporary file goes once it is 61 seconds old.
constexpr std::int64_t kTmpMaxAgeSeconds = 60;

bool is_hex_lower(char c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f');
}

// 7 gives "07" and 255 gives "ff", the same two digits that cache_entry_name puts before the
// slash.
std::string sub_name(unsigned i) {
    return fmt::format("{:02x}", i);
}

bool ends_with(std::string_view s, std::string_view suffix) {
    return s.size() >= suffix.size() && s.substr(s.size() - suffix.size()) == suffix;
}

// Cuts down to whole milliseconds: 12 s and 345678901 ns give 12345. Times before the epoch become
// 0. Callers that pass their own mtime_ms must round the same way, or their names will not match
// the ones made here.
std::uint64_t mtime_ms_of(const struct stat& st) {
    if (st.st_mtim.tv_sec < 0)
        return 0;
    return static_cast<std::uint64_t>(st.st_mtim.tv_sec) * 1000 +
           static_cast<std::uint64_t>(st.st_mtim.tv_nsec) / 1'000'000;
}

// Owns the directory stream, hence no copies, which would close it twice. When opening fails,
// errno still holds the reason right after construction, and trim and invalidate_many read it
// there.
class Dir {
public:
    explicit Dir(const fs::path& p) : d_(::opendir(p.c_str())) {}
    ~Dir() {
        if (d_)
            ::closedir(d_);
    }
    Dir(const Dir&) = delete;
    Dir& operator=(const Dir&) = delete;
    DIR* get() const { return d_; }
    explicit operator bool() const { return d_ != nullptr; }

private:
    DIR* d_;
};

// Removes the previous layout's entries: 16 hex digits starting with the sub-folder's name,
// ".jpg", holding a JPEG start. Anything else stays.
void purge_previous_layout(const fs::path& dir) {
    for (unsigned i = 0; i < 256; ++i) {
        const std::string sub = sub_name(i);
        const fs::path folder = dir / sub;
        Dir d(folder);
        if (!d)
            continue;
        // Names are gathered first and removed after the listing, so the folder does not change
        // while it is being read.
        std::vector<std::string> doomed;
        while (dirent* e = ::readdir(d.get())) {
            std::string_view name = e->d_name;
            // 20 characters are 16 digits and ".jpg". Names of the current layout have 29 and do
            // not match.
            if (name.size() != 20 || !ends_with(name, ".jpg") || name.substr(0, 2) != sub ||
                !std::all_of(name.begin(), name.begin() + 16, is_hex_lower))
                continue;
            struct stat st {};
            // Links are not followed, so a link with a fitting name is left in place.
            if (::fstatat(dirfd(d.get()), e->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(st.st_mode))
                continue;
            UniqueFd fd(::openat(dirfd(d.get()), e->d_name, O_RDONLY | O_CLOEXEC | O_NOFOLLOW));
            std::uint8_t head[3];
            if (!fd || ::pread(fd.get(), head, 3, 0) != 3 || head[0] != 0xFF || head[1] != 0xD8 ||
                head[2] != 0xFF)
                continue;
            doomed.emplace_back(name);
        }
        for (const auto& name : doomed)
            ::unlinkat(dirfd(d.get()), name.c_str(), 0);
    }
}

// Exactly 256 two-digit lowercase hex folders, hidden names aside, and nothing else.
bool has_previous_layout(const fs::path& dir) {
    Dir d(dir);
    if (!d)
        return false;
    int count = 0;
    errno = 0;
    while (dirent* e = ::readdir(d.get())) {
        std::string_view name = e->d_name;
        if (name.starts_with('.'))
            continue;
        // One foreign name is enough to say no, which keeps open from purging a folder that also
        // holds other things.
        if (name.size() != 2 || !is_hex_lower(name[0]) || !is_hex_lower(name[1]))
            return false;
        struct stat st {};
        if (::fstatat(dirfd(d.get()), e->d_name, &st, 0) != 0 || !S_ISDIR(st.st_mode))
            return false;
        ++count;
    }
    // readdir returns null both at the end and on an error; errno, cleared before the loop, tells
    // them apart, so a listing cut short does not count.
    return errno == 0 && count == 256;
}

} // namespace

// A fixed byte layout: version at 0, kind at 1, size from 2, time from 10, side from 18. Shifts
// put the low byte first on any machine, so a size of 0x0102 is stored as 02 01. Any change here
// renames the entries and turns the existing ones into misses.
std::array<std::uint8_t, 22> cache_key_record(std::uint8_t kind, std::uint64_t size, std::uint64_t mtime_ms,
                                              std::uint32_t max_side) {
    std::array<std::uint8_t, 22> r{};
    r[0] = kCacheLayoutVersion;
    r[1] = kind;
    for (int i = 0; i < 8; ++i) {
        r[2 + i] = static_cast<std::uint8_t>(size >> (8 * i));
        r[10 + i] = static_cast<std::uint8_t>(mtime_ms >> (8 * i));
    }
    for (int i = 0; i < 4; ++i)
        r[18 + i] = static_cast<std::uint8_t>(max_side >> (8 * i));
    return r;
}

// Hashes the path's bytes as given, so "a/b" and "a//b" are different sources. Invalidation has to
// use the same spelling as the request that made the entry.
std::uint64_t cache_path_hash(std::string_view path) {
    return XXH3_64bits(path.data(), path.size());
}

// The folder is the path hash's top byte, so a hash of 3fa0000000000001 gives
// "3f/3fa0000000000001-", then eight digits for the record. Entries of one path thus share a
// folder and their first 16 digits, which is how invalidate_many finds them without knowing sizes
// or times.
std::string cache_entry_name(std::string_view path, std::uint64_t size, std::uint64_t mtime_ms,
                             std::uint32_t max_side, std::uint8_t kind) {
    const std::uint64_t ph = cache_path_hash(path);
    const auto rec = cache_key_record(kind, size, mtime_ms, max_side);
    const auto kh = static_cast<std::uint32_t>(XXH3_64bits(rec.data(), rec.size()) >> 32);
    return fmt::format("{:02x}/{:016x}-{:08x}.jpg", ph >> 56, ph, kh);
}

// The outcome of one entry's making, shared by its leader and waiters.
struct ThumbCache::Flight {
    // Leaves Pending once, when the leader is destroyed. NoBytes sends a waiter off to decode for
    // itself.
    enum class State { Pending, Bytes, NoBytes };
    std::mutex mu;
    std::condition_variable cv;
    State state = State::Pending;
    std::vector<std::uint8_t> bytes;
};

// Held by the request that makes an entry; publishes its outcome on every way out.
class ThumbCache::Leader {
public:
    Leader(ThumbCache& cache, std::string key, std::shared_ptr<Flight> flight)
        : cache_(cache), key_(std::move(key)), flight_(std::move(flight)) {}
    Leader(const Leader&) = delete;
    Leader& operator=(const Leader&) = delete;

    // Leaves the map; true when others wait on this flight.
    bool unregister() {
        // The leader holds one reference and the map another until it is erased; a count above 1
        // after that is a waiter. Requests join under flights_mu_ through the map, so nobody can
        // be added later and a false answer stays true.
        if (!registered_)
            return flight_.use_count() > 1;
        std::lock_guard lock(cache_.flights_mu_);
        auto it = cache_.flights_.find(key_);
        // Compares the flight as well as the key, so that only the leader's own registration is
        // removed.
        if (it != cache_.flights_.end() && it->second == flight_)
            cache_.flights_.erase(it);
        registered_ = false;
        return flight_.use_count() > 1;
    }
    void set_bytes(const std::vector<std::uint8_t>& bytes) {
        bytes_ = bytes;
        have_bytes_ = true;
    }
    ~Leader() {
        // Leaving the map comes first, so no request joins a flight that is already over. The
        // state is then set under the mutex the waiters test it with; otherwise a waiter could
        // check, miss the notification and sleep on.
        unregister();
        {
            std::lock_guard lock(flight_->mu);
            if (have_bytes_) {
                flight_->bytes = std::move(bytes_);
                flight_->state = Flight::State::Bytes;
            } else {
                flight_->state = Flight::State::NoBytes;
            }
        }
        flight_->cv.notify_all();
    }

private:
    ThumbCache& cache_;
    std::string key_;
    std::shared_ptr<Flight> flight_;
    bool registered_ = true;
    bool have_bytes_ = false;
    std::vector<std::uint8_t> bytes_;
};

// Decoding and removal go through members. remover_ reports success as an empty error code, which
// is what invalidate_many tests for.
ThumbCache::ThumbCache(fs::path dir)
    : dir_(std::move(dir)),
      decoder_([](const std::string& p, std::uint32_t s, PreviewMode m) { return decode_preview(p, s, m); }),
      remover_([](const fs::path& entry) {
          return ::unlink(entry.c_str()) == 0 ? std::error_code() : last_os_error();
      }) {}

Result<std::unique_ptr<ThumbCache>, DecodeError> ThumbCache::open(const fs::path& dir) {
    // Private from the start: the entries are pictures of the studio's clients.
    if (auto r = platform::ensure_private_dir(dir); !r)
        return fail(DecodeError::io(r.error()));
    const fs::path marker = dir / kMarker;
    struct stat st {};
    const bool marked = ::stat(marker.c_str(), &st) == 0;
    // Must be asked before the loop below, which creates the 256 folders and would make a new
    // cache look like the previous layout.
    const bool previous = !marked && has_previous_layout(dir);
    for (unsigned i = 0; i < 256; ++i) {
        const fs::path sub = dir / sub_name(i);
        // A folder that already exists is fine, so opening the same cache again works.
        if (::mkdir(sub.c_str(), 0700) != 0 && errno != EEXIST)
            return fail(DecodeError::io(last_os_error()));
    }
    if (!marked) {
        if (previous)
            purge_previous_layout(dir);
        // The marker is written last. If opening stops before this, the next call still finds no
        // marker and repeats the purge.
        UniqueFd fd(::open(marker.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600));
        if (!fd)
            return fail(DecodeError::io(last_os_error()));
    }
    return std::unique_ptr<ThumbCache>(new ThumbCache(dir));
}

// With lru_ set, a hit renews the entry's time, so trim removes the least recently used entries
// first. Without it the order is that of writing.
Result<std::unique_ptr<ThumbCache>, DecodeError> ThumbCache::open_lru(const fs::path& dir) {
    auto cache = open(dir);
    if (cache)
        (*cache)->lru_ = true;
    return cache;
}

// Gives nothing for any entry that cannot be used, and the caller then makes it anew. A missing
// file is the ordinary miss and is not logged.
std::optional<std::vector<std::uint8_t>> ThumbCache::read_entry(const fs::path& entry) const {
    UniqueFd fd(::open(entry.c_str(), O_RDONLY | O_CLOEXEC));
    if (!fd) {
        if (errno != ENOENT)
            log::warn(kCacheLog, "cache read failed, regenerating file={} e={}", entry.string(),
                      last_os_error().message());
        return std::nullopt;
    }
    struct stat st {};
    if (::fstat(fd.get(), &st) != 0) {
        log::warn(kCacheLog, "cache read failed, regenerating file={} e={}", entry.string(),
                  last_os_error().message());
        return std::nullopt;
    }
    // Sized from fstat and filled in a loop, since read may return less than asked. If the file
    // turns out shorter, the buffer is cut to what was read.
    std::vector<std::uint8_t> bytes(static_cast<std::size_t>(std::max<off_t>(st.st_size, 0)));
    std::size_t got = 0;
    while (got < bytes.size()) {
        ssize_t n = ::read(fd.get(), bytes.data() + got, bytes.size() - got);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0) {
            log::warn(kCacheLog, "cache read failed, regenerating file={} e={}", entry.string(),
                      last_os_error().message());
            return std::nullopt;
        }
        if (n == 0)
            break;
        got += static_cast<std::size_t>(n);
    }
    bytes.resize(got);
    // Only the length and the JPEG start marker are tested; damage further in is not noticed here.
    if (bytes.size() <= 4 || bytes[0] != 0xFF || bytes[1] != 0xD8) {
        log::warn(kCacheLog, "cache entry damaged, regenerating file={}", entry.string());
        return std::nullopt;
    }
    if (lru_) {
        // Opening for writing leaves the time alone; the touch must be explicit.
        UniqueFd w(::open(entry.c_str(), O_WRONLY | O_CLOEXEC | O_NOFOLLOW));
        // A failure to open or touch is ignored: the entry keeps its older time and may be trimmed
        // sooner, but the hit stands.
        if (w)
            ::futimens(w.get(), nullptr);
    }
    return bytes;
}

void ThumbCache::write_entry(const fs::path& entry, const std::vector<std::uint8_t>& bytes) {
    const fs::path folder = entry.parent_path();
    // A cache entry lost to a crash is made again, so it is not flushed; the ".tmp" ending lets
    // trim clear what a killed process left. The temporary is created exclusively under a random
    // name, so nothing planted beside the entry can take the bytes.
    const AtomicWrite how{
        .mode = 0600,
        .prefix = fmt::format(".{}.{}.{}.", entry.filename().string(), ::getpid(), seq_.fetch_add(1) + 1),
        .suffix = ".tmp",
        .sync = false};
    const std::string_view content(reinterpret_cast<const char*>(bytes.data()), bytes.size());
    auto written = write_file_atomic(entry, content, how);
    // The sub-folder may have been deleted since open made it. It is created again and the write
    // tried once more; other errors are not retried.
    if (!written && written.error() == std::errc::no_such_file_or_directory) {
        if (auto r = platform::ensure_private_dir(folder); !r)
            written = fail(r.error());
        else
            written = write_file_atomic(entry, content, how);
    }
    // Logged and not returned, because the caller already holds the bytes.
    if (!written)
        log::warn(kCacheLog, "cache write failed file={} e={}", entry.string(), written.error().message());
}

Result<std::vector<std::uint8_t>, DecodeError>
ThumbCache::get_or_make(const std::string& path, std::uint64_t size, std::uint64_t mtime_ms,
                        std::uint32_t max_side, std::uint8_t kind, bool fresh) {
    // The decoder runs only when find_or_make has no entry and no shared result. Kind 1 asks for a
    // thumbnail, any other kind for the large preview.
    return find_or_make(path, size, mtime_ms, max_side, kind, fresh, [&] {
        return decoder_(path, max_side, kind == 1 ? PreviewMode::Thumbnail : PreviewMode::Large);
    });
}

Result<std::vector<std::uint8_t>, DecodeError>
ThumbCache::get_or_shrink(const std::string& path, std::uint64_t size, std::uint64_t mtime_ms,
                          std::uint32_t max_side, std::uint32_t from_side, bool fresh) {
    // Both sizes end up as entries under their own names. from_side must differ from max_side:
    // equal sides give the same entry, and the inner call would wait for the flight that this very
    // call leads.
    return find_or_make(path, size, mtime_ms, max_side, 1, fresh, [&]() -> Result<Preview, DecodeError> {
        auto larger = get_or_make(path, size, mtime_ms, from_side, 1, fresh);
        // The larger size already went to the source, so its error is passed on without a second
        // decode at the smaller side.
        if (!larger)
            return fail(std::move(larger.error()));
        // The larger thumbnail is already upright; DCT scaling does most of the halving. Bytes
        // that do not shrink send the request to the source after all.
        auto img = jpeg::decode_scaled(*larger, max_side, std::nullopt, false, false, false);
        if (!img)
            return decoder_(path, max_side, PreviewMode::Thumbnail);
        auto resized = jpeg::resize(std::move(*img), max_side);
        if (!resized)
            return decoder_(path, max_side, PreviewMode::Thumbnail);
        return thumb::finish(std::move(*resized), PreviewMode::Thumbnail);
    });
}

// fresh means the caller has just read size and time from the file, so they are not checked again.
// make runs at most once per call.
Result<std::vector<std::uint8_t>, DecodeError>
ThumbCache::find_or_make(const std::string& path, std::uint64_t size, std::uint64_t mtime_ms,
                         std::uint32_t max_side, std::uint8_t kind, bool fresh, const Maker& make) {
    fs::path entry = dir_ / cache_entry_name(path, size, mtime_ms, max_side, kind);
    // A hit under the given size and time returns before the source is looked at, so it is served
    // even if the source has since gone.
    if (auto hit = read_entry(entry))
        return std::move(*hit);
    if (!fresh) {
        struct stat st {};
        if (::stat(path.c_str(), &st) != 0)
            return fail(DecodeError::io(last_os_error()));
        const auto actual_size = static_cast<std::uint64_t>(st.st_size);
        const auto actual_mtime = mtime_ms_of(st);
        // The caller's values were out of date. If it said 1000 bytes and the file now has 1200,
        // the entry for 1200 is looked up, and a new picture is filed under that name.
        if (actual_size != size || actual_mtime != mtime_ms) {
            entry = dir_ / cache_entry_name(path, actual_size, actual_mtime, max_side, kind);
            if (auto hit = read_entry(entry))
                return std::move(*hit);
        }
    }

    // Declared outside the block so that it lives until the function returns. Inside it, the
    // waiters would be released before make had a result.
    std::optional<Leader> leader;
    if (switch_on(Switch::CacheShare)) {
        std::shared_ptr<Flight> flight;
        bool lead = false;
        {
            // Lookup and insertion share one lock, so of several requests for the same entry
            // exactly one becomes the leader.
            std::lock_guard lock(flights_mu_);
            auto it = flights_.find(entry.native());
            if (it != flights_.end()) {
                flight = it->second;
            } else {
                flight = std::make_shared<Flight>();
                flights_.emplace(entry.native(), flight);
                lead = true;
            }
        }
        if (lead) {
            leader.emplace(*this, entry.native(), std::move(flight));
        } else {
            std::unique_lock lock(flight->mu);
            // The condition covers both a wake-up without cause and a leader that finished before
            // the wait began.
            flight->cv.wait(lock, [&] { return flight->state != Flight::State::Pending; });
            // The bytes are copied, not moved, since other waiters read the same flight.
            if (flight->state == Flight::State::Bytes)
                return flight->bytes;
            // The leader failed: decode alone, without a flight of our own.
        }
    }

    auto preview = make();
    if (!preview)
        return fail(preview.error());
    // A passthrough preview is returned and shared with waiters but not stored.
    if (!preview->passthrough)
        write_entry(entry, preview->jpeg);
    // Comes after the write, so a request starting from now on can find the entry on disk. The
    // bytes are copied only when somebody waits for them.
    if (leader && leader->unregister())
        leader->set_bytes(preview->jpeg);
    return std::move(preview->jpeg);
}

Result<std::vector<std::uint8_t>, DecodeError> ThumbCache::get(const std::string& path,
                                                               std::uint32_t max_side, std::uint8_t kind) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0)
        return fail(DecodeError::io(last_os_error()));
    // Size and time were read just above, hence fresh.
    return get_or_make(path, static_cast<std::uint64_t>(st.st_size), mtime_ms_of(st), max_side, kind, true);
}

// Removes old temporary files on each call, and entries only when their total exceeds max_bytes.
// In the report, files and bytes describe the state before entries are removed, remaining the
// state after.
Result<TrimReport, std::error_code> ThumbCache::trim(std::uint64_t max_bytes) {
    struct Item {
        struct timespec mtime;
        std::uint64_t size;
        fs::path path;
    };
    const auto now = std::chrono::system_clock::now();
    TrimReport report;
    std::vector<Item> items;
    for (unsigned i = 0; i < 256; ++i) {
        const fs::path folder = dir_ / sub_name(i);
        Dir d(folder);
        if (!d) {
            // A missing sub-folder holds nothing to trim; any other failure to open one ends the
            // call with an error before entries are removed.
            if (errno == ENOENT)
                continue;
            return fail(last_os_error());
        }
        while (dirent* e = ::readdir(d.get())) {
            std::string_view name = e->d_name;
            const bool tmp = ends_with(name, ".tmp");
            if ((!tmp && !ends_with(name, ".jpg")) || !utf8::is_valid(name))
                continue;
            struct stat st {};
            // The size counts as zero too, so such an entry sorts among the oldest and adds
            // nothing to the total, while such a temporary file counts as old.
            if (::fstatat(dirfd(d.get()), e->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0) {
                st = {};
                st.st_mode = S_IFREG; // an unreadable time counts as the epoch
            }
            if (!S_ISREG(st.st_mode))
                continue;
            if (tmp) {
                const auto mtime = std::chrono::system_clock::time_point(
                    std::chrono::duration_cast<std::chrono::system_clock::duration>(
                        std::chrono::seconds(st.st_mtim.tv_sec) +
                        std::chrono::nanoseconds(st.st_mtim.tv_nsec)));
                // A young temporary may belong to a write still under way. One dated in the future
                // is kept as well, and 60.9 seconds truncates to 60 and is also kept.
                if (now > mtime &&
                    std::chrono::duration_cast<std::chrono::seconds>(now - mtime).count() > kTmpMaxAgeSeconds)
                    ::unlinkat(dirfd(d.get()), e->d_name, 0);
                continue;
            }
            items.push_back({st.st_mtim, static_cast<std::uint64_t>(st.st_size), folder / name});
            ++report.files;
            report.bytes += static_cast<std::uint64_t>(st.st_size);
        }
    }
    report.remaining = report.bytes;
    if (report.bytes <= max_bytes)
        return report;
    std::sort(items.begin(), items.end(), [](const Item& a, const Item& b) {
        return a.mtime.tv_sec != b.mtime.tv_sec ? a.mtime.tv_sec < b.mtime.tv_sec
                                                : a.mtime.tv_nsec < b.mtime.tv_nsec;
    });
    // Goes down to nine tenths, so that the next few entries do not exceed the limit at once: with
    // a limit of 1000, a total of 1001 is cut to 900 or less. Dividing first avoids overflow for
    // large limits.
    const std::uint64_t target = (max_bytes / 10) * 9;
    for (const Item& item : items) {
        if (report.remaining <= target)
            break;
        // An entry that cannot be removed stays counted in remaining, so the loop makes up for it
        // with newer ones.
        if (::unlink(item.path.c_str()) == 0) {
            report.remaining -= item.size;
            ++report.removed;
        }
    }
    return report;
}

// The span points at a local path, which outlives the call that reads it.
Result<void, DecodeError> ThumbCache::invalidate(std::string_view path) {
    const fs::path one{std::string(path)};
    return std::move(invalidate_many(std::span(&one, 1)).front());
}

// Results stand in the order of the paths. A path without entries succeeds, and a path given twice
// gets the same outcome in both places.
std::vector<Result<void, DecodeError>> ThumbCache::invalidate_many(std::span<const fs::path> paths) {
    std::vector<Result<void, DecodeError>> out(paths.size());
    // The wanted path hashes by sub-folder, each with the positions of the paths that have it.
    using Wanted = std::unordered_map<std::uint64_t, std::vector<std::size_t>>;
    std::array<Wanted, 256> by_sub;
    for (std::size_t i = 0; i < paths.size(); ++i) {
        const std::uint64_t ph = cache_path_hash(paths[i].native());
        // Grouping by the hash's top byte means each sub-folder is listed at most once, however
        // many paths fall into it.
        by_sub[ph >> 56][ph].push_back(i);
    }
    const auto fail_all = [&](const std::vector<std::size_t>& at, const std::error_code& ec) {
        for (std::size_t i : at)
            out[i] = fail(DecodeError::io(ec));
    };
    for (unsigned sub = 0; sub < 256; ++sub) {
        const Wanted& wanted = by_sub[sub];
        if (wanted.empty())
            continue;
        const fs::path folder = dir_ / sub_name(sub);
        // Names are copied because readdir may reuse its buffer. The pointers refer to lists
        // inside wanted, which is not changed after this.
        std::vector<std::pair<std::string, const std::vector<std::size_t>*>> doomed;
        std::error_code listing;
        {
            Dir d(folder);
            if (!d) {
                // Without the folder there are no entries to remove, so its paths count as done.
                if (errno == ENOENT)
                    continue;
                listing = last_os_error();
            } else {
                errno = 0;
                while (dirent* e = ::readdir(d.get())) {
                    // "<16 hex>-<8 hex>.jpg": the hash is the name's first 16 characters.
                    std::string_view name = e->d_name;
                    std::uint64_t h = 0;
                    // The length is tested before the character at 16 is read. The digit test is
                    // stricter than from_chars, which would also take upper-case digits.
                    if (name.size() > 20 && name[16] == '-' && ends_with(name, ".jpg") &&
                        std::all_of(name.begin(), name.begin() + 16, is_hex_lower) && utf8::is_valid(name) &&
                        std::from_chars(name.data(), name.data() + 16, h, 16).ec == std::errc()) {
                        if (auto it = wanted.find(h); it != wanted.end())
                            doomed.emplace_back(name, &it->second);
                    }
                    // Cleared before each readdir, so that a value left by the loop's body is not
                    // taken for a listing error.
                    errno = 0;
                }
                if (errno != 0)
                    listing = last_os_error();
            }
        }
        // After a listing error nothing in this folder is removed, not even the matches already
        // found, and its paths all report the error.
        if (listing) {
            for (const auto& [hash, at] : wanted)
                fail_all(at, listing);
            continue;
        }
        for (const auto& [name, at] : doomed) {
            // Looking at the first position is enough, since fail_all marks all positions of a
            // hash together.
            if (!out[at->front()])
                continue; // that source already failed: it stops there, as one invalidate would
            // An entry that has already gone, for instance through a trim running meanwhile,
            // counts as removed.
            if (auto ec = remover_(folder / name); ec && ec != std::errc::no_such_file_or_directory)
                fail_all(*at, ec);
        }
    }
    return out;
}

} // namespace kesta::decode
