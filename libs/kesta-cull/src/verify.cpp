#include "kesta/cull/verify.hpp"

#include "kesta/base/ascii.hpp"
#include "kesta/base/atomic_file.hpp"
#include "kesta/base/debug_text.hpp"
#include "kesta/base/file_text.hpp"
#include "kesta/base/handles.hpp"
#include "kesta/base/log.hpp"
#include "kesta/base/os_error.hpp"

#include <fmt/format.h>

#include <atomic>
#include <chrono>
#include <limits>
#include <mutex>
#include <shared_mutex>

#include <cerrno>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace kesta::cull::ml::manifest {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kTarget = "kesta_cull::ml::manifest";
constexpr std::string_view kCacheName = ".verified.json";

std::shared_mutex g_folder_lock;
std::optional<fs::path> g_folder;
std::atomic<bool> g_enabled{false};

// The modification time in nanoseconds, 0 before the epoch; none past what 64 bits hold, so such
// a file is never looked up in the cache nor put there.
std::optional<std::uint64_t> mtime_ns(const struct stat& st) {
    if (st.st_mtim.tv_sec < 0)
        return 0;
    const unsigned __int128 ns = static_cast<unsigned __int128>(st.st_mtim.tv_sec) * 1'000'000'000u +
                                 static_cast<unsigned __int128>(st.st_mtim.tv_nsec);
    if (ns > std::numeric_limits<std::uint64_t>::max())
        return std::nullopt;
    return static_cast<std::uint64_t>(ns);
}

MlError read_error(const fs::path& path, const std::error_code& error) {
    return MlError::runtime(fmt::format("cannot read {}: {}", path.native(), os_error_text(error)));
}

} // namespace

bool CacheEntry::matches(const ModelEntry& entry, std::uint64_t file_mtime_ns) const {
    return size == entry.size && mtime_ns == file_mtime_ns && ascii_iequals(sha256, entry.sha256);
}

void CacheSettings::set(std::optional<fs::path> folder, bool enabled) {
    {
        std::unique_lock lock(g_folder_lock);
        g_folder = std::move(folder);
    }
    g_enabled.store(enabled);
}

std::optional<fs::path> CacheSettings::folder() {
    std::shared_lock lock(g_folder_lock);
    return g_folder;
}

bool CacheSettings::enabled() {
    return g_enabled.load();
}

fs::path cache_path(const fs::path& pack_folder) {
    if (auto folder = CacheSettings::folder())
        return *folder / kCacheName;
    return pack_folder / kCacheName;
}

Cache load_cache(const fs::path& pack_folder) {
    // A cache file has a few hundred bytes per model; anything far larger is not one.
    constexpr std::size_t kLimit = 1 << 20;
    bool truncated = false;
    auto text = read_file_text(cache_path(pack_folder), kLimit, &truncated);
    if (!text || truncated)
        return {};
    auto cache = json::from_json<Cache>(*text);
    if (!cache)
        return {};
    return std::move(*cache);
}

std::string cache_text(const Cache& cache) {
    auto text = json::to_json_pretty(cache);
    return text ? std::move(*text) : std::string("{}");
}

void save_cache(const fs::path& pack_folder, const Cache& cache) {
    const fs::path path = cache_path(pack_folder);
    if (path.has_parent_path()) {
        std::error_code ignored;
        fs::create_directories(path.parent_path(), ignored);
    }
    // An unpredictable sibling in the same folder, flushed and renamed over the file; the cache
    // only ever spares work, so a failure is simply not reported.
    (void)write_file_atomic(path, cache_text(cache), 0666 & ~process_umask());
}

Result<std::optional<VerifiedModel>, MlError> verify_model(const fs::path& pack_folder, std::string_view id) {
    return verify_model_in(manifest(), pack_folder, id);
}

Result<std::optional<VerifiedModel>, MlError>
verify_model_in(const Kept& manifest, const fs::path& pack_folder, std::string_view id) {
    auto entry = model_entry_in(manifest, id);
    if (!entry)
        return fail(std::move(entry.error()));
    fs::path path = pack_folder / entry->file;
    struct stat st{};
    if (::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode))
        return std::optional<VerifiedModel>();
    const auto length = static_cast<std::uint64_t>(st.st_size);
    if (length != entry->size)
        return fail(MlError::checksum_mismatch(
            fmt::format("{} (size {} instead of {})", entry->file, length, entry->size)));

    // The bytes must come from the file the look-up described, unchanged while they are read:
    // another file put in its place or a write meanwhile (another inode, size or time) counts as
    // a changed file, so a cache entry can never vouch for bytes it did not see.
    UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    if (!fd)
        return fail(read_error(path, last_os_error()));
    auto unchanged = [&]() {
        struct stat now{};
        return ::fstat(fd.get(), &now) == 0 && now.st_dev == st.st_dev && now.st_ino == st.st_ino &&
               now.st_size == st.st_size && now.st_mtim.tv_sec == st.st_mtim.tv_sec &&
               now.st_mtim.tv_nsec == st.st_mtim.tv_nsec;
    };
    if (!unchanged())
        return fail(MlError::checksum_mismatch(entry->file));
    // One byte past the expected size tells a file that grew since the look-up.
    std::vector<std::uint8_t> bytes(static_cast<std::size_t>(entry->size) + 1);
    std::size_t got = 0;
    while (got < bytes.size()) {
        const ssize_t n = ::read(fd.get(), bytes.data() + got, bytes.size() - got);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            return fail(read_error(path, last_os_error()));
        if (n == 0)
            break;
        got += static_cast<std::size_t>(n);
    }
    if (got != entry->size || !unchanged())
        return fail(MlError::checksum_mismatch(entry->file));
    bytes.resize(got);
    const auto modified = mtime_ns(st);

    VerifiedModel out{std::move(path), std::move(bytes), *entry};

    const bool use_cache = CacheSettings::enabled();
    Cache cache;
    if (use_cache) {
        cache = load_cache(pack_folder);
        if (auto hit = cache.find(entry->file);
            modified && hit != cache.end() && hit->second.matches(*entry, *modified))
            return std::optional<VerifiedModel>(std::move(out));
    }

    const auto started = std::chrono::steady_clock::now();
    const Sha256 digest = sha256_of(out.bytes);
    log::debug(kTarget, "cull-ml: sha256 of {} in {}", entry->file,
               debug_duration(std::chrono::steady_clock::now() - started));
    std::string hex = to_hex(digest.bytes);
    if (!ascii_iequals(hex, entry->sha256))
        return fail(MlError::checksum_mismatch(entry->file));

    if (modified) {
        cache[entry->file] = CacheEntry{out.bytes.size(), *modified, std::move(hex)};
        if (use_cache)
            save_cache(pack_folder, cache);
    }
    return std::optional<VerifiedModel>(std::move(out));
}

} // namespace kesta::cull::ml::manifest
