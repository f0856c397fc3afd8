#pragma once
// The status of one file as the library catalogues it: size, times, device and inode, and the
// birth time where the file system keeps one (statx with STATX_BTIME).
#include <cstdint>
#include <filesystem>
#include <optional>
#include <system_error>

#include <kesta/base/result.hpp>

namespace kesta::platform {

enum class FileType : std::uint8_t { Regular, Directory, Symlink, Other };

struct FileStatus {
    FileType type = FileType::Other;
    std::int64_t size = 0;
    std::int64_t mtime_sec = 0;
    std::uint32_t mtime_nsec = 0;
    std::uint64_t dev = 0;
    std::uint64_t inode = 0;
    // Absent when the file system keeps no birth time.
    std::optional<std::int64_t> btime_sec;
    std::uint32_t btime_nsec = 0;

    // Seconds × 1000 + nanoseconds / 1,000,000.
    std::int64_t mtime_ms() const;
    // The birth time in ms since the epoch; 0 when there is none or it lies before the epoch.
    std::int64_t created_ms() const;
};

// `follow`: whether a symbolic link at `path` is resolved (stat) or examined itself (lstat).
Result<FileStatus, std::error_code> file_status(const std::filesystem::path& path, bool follow);

// Relative to an open directory; `name` is one component.
Result<FileStatus, std::error_code> file_status_at(int dir_fd, const char* name, bool follow);

// A directory's modification time, taken just before it is listed: adding, removing or renaming a
// name in it moves the time. `settled`: the time lay behind the clock when it was taken, so a
// change within the same clock tick cannot leave it as it was.
struct ListingStamp {
    std::uint64_t dev = 0;
    std::uint64_t inode = 0;
    std::int64_t mtime_sec = 0;
    std::uint32_t mtime_nsec = 0;
    bool settled = false;
    friend bool operator==(const ListingStamp&, const ListingStamp&) = default;
};

Result<ListingStamp, std::error_code> listing_stamp(const std::filesystem::path& dir);
// Of a directory open as `dir_fd`.
Result<ListingStamp, std::error_code> listing_stamp_at(int dir_fd);
// Whether the directory may now list other names than when `stamp` was taken: its time moved, it
// is another directory or gone, or the stamp was not settled.
bool listing_changed(const std::filesystem::path& dir, const ListingStamp& stamp);

} // namespace kesta::platform
