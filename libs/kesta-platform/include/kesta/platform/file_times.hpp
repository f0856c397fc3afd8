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

} // namespace kesta::platform
