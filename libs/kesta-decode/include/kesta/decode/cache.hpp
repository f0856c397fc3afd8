#pragma once
// The on-disk thumbnail and preview cache: one JPEG file per (source path, size, modification
// time, requested size, kind) in 256 sub-folders, written by rename of a complete private
// temporary file, with one decode per entry at a time in the process (single flight).
#include "kesta/base/result.hpp"
#include "kesta/decode/error.hpp"
#include "kesta/decode/thumb.hpp"

#include <array>
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

namespace kesta::decode {

inline constexpr std::uint8_t kCacheLayoutVersion = 2;

// The 22-byte key record: version, kind, size, mtime_ms, max_side, little-endian.
std::array<std::uint8_t, 22> cache_key_record(std::uint8_t kind, std::uint64_t size, std::uint64_t mtime_ms,
                                              std::uint32_t max_side);
// XXH3-64 of the path's bytes, as given.
std::uint64_t cache_path_hash(std::string_view path);
// "<2 hex>/<16 hex>-<8 hex>.jpg", relative to the cache folder.
std::string cache_entry_name(std::string_view path, std::uint64_t size, std::uint64_t mtime_ms,
                             std::uint32_t max_side, std::uint8_t kind);

struct TrimReport {
    std::uint64_t files = 0;
    std::uint64_t bytes = 0;
    std::uint64_t remaining = 0;
    std::uint64_t removed = 0;
    friend bool operator==(const TrimReport&, const TrimReport&) = default;
};

class ThumbCache {
public:
    // What makes a missing entry; decode_preview unless replaced (tests count calls through it).
    using Decoder = std::function<Result<Preview, DecodeError>(const std::string& path,
                                                               std::uint32_t max_side, PreviewMode mode)>;
    // What deletes one entry file; POSIX unlink unless replaced (tests inject failures through it,
    // since a root process removes files whatever their modes).
    using Remover = std::function<std::error_code(const std::filesystem::path& entry)>;

    // Creates the folder (0700, its mode narrowed when it exists), the sub-folders 00 to ff and the
    // layout marker, clearing the entries of the previous layout once. Io only.
    static Result<std::unique_ptr<ThumbCache>, DecodeError> open(const std::filesystem::path& dir);
    // The same, with every read hit making its entry the most recently used for trim.
    static Result<std::unique_ptr<ThumbCache>, DecodeError> open_lru(const std::filesystem::path& dir);

    // size and mtime_ms are the caller's idea of the source; `fresh` says they were just read from
    // it. A hit never looks at the source. Write failures are logged, never returned.
    Result<std::vector<std::uint8_t>, DecodeError> get_or_make(const std::string& path, std::uint64_t size,
                                                               std::uint64_t mtime_ms, std::uint32_t max_side,
                                                               std::uint8_t kind, bool fresh);
    // The entry of `max_side` made from this cache's entry of `from_side` (made first when missing,
    // sharing any decode of it in flight) rather than from the source: the source is decoded once
    // for both sizes; when that entry's bytes do not decode, from the source. For thumbnail
    // entries (kind 1) of pictures; `from_side` must be larger.
    Result<std::vector<std::uint8_t>, DecodeError> get_or_shrink(const std::string& path, std::uint64_t size,
                                                                 std::uint64_t mtime_ms,
                                                                 std::uint32_t max_side,
                                                                 std::uint32_t from_side, bool fresh);
    // Reads the source's size and modification time, then get_or_make with fresh = true.
    Result<std::vector<std::uint8_t>, DecodeError> get(const std::string& path, std::uint32_t max_side,
                                                       std::uint8_t kind);

    // Deletes stale temporary files and, above max_bytes, the oldest entries down to 90% of it.
    Result<TrimReport, std::error_code> trim(std::uint64_t max_bytes);
    // Deletes every entry of one source file. A missing sub-folder or entry is no error; the first
    // failed listing or removal ends the work on that source.
    Result<void, DecodeError> invalidate(std::string_view path);
    // invalidate for each path, with each sub-folder listed once per call however many of the
    // paths it holds: one result per path, in their order.
    std::vector<Result<void, DecodeError>> invalidate_many(std::span<const std::filesystem::path> paths);

    const std::filesystem::path& dir() const { return dir_; }
    bool lru() const { return lru_; }
    void set_decoder(Decoder decoder) { decoder_ = std::move(decoder); }
    void set_remover(Remover remover) { remover_ = std::move(remover); }

    ThumbCache(const ThumbCache&) = delete;
    ThumbCache& operator=(const ThumbCache&) = delete;

    struct Flight;

private:
    class Leader;
    using Maker = std::function<Result<Preview, DecodeError>()>;

    Result<std::vector<std::uint8_t>, DecodeError> find_or_make(const std::string& path, std::uint64_t size,
                                                                std::uint64_t mtime_ms,
                                                                std::uint32_t max_side, std::uint8_t kind,
                                                                bool fresh, const Maker& make);

    explicit ThumbCache(std::filesystem::path dir);
    std::optional<std::vector<std::uint8_t>> read_entry(const std::filesystem::path& entry) const;
    void write_entry(const std::filesystem::path& entry, const std::vector<std::uint8_t>& bytes);

    std::filesystem::path dir_;
    std::atomic<std::uint64_t> seq_{0};
    std::mutex flights_mu_;
    std::map<std::string, std::shared_ptr<Flight>, std::less<>> flights_;
    bool lru_ = false;
    Decoder decoder_;
    Remover remover_;
};

} // namespace kesta::decode
