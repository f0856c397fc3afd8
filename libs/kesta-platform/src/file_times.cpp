/*
 * Reads file status from the kernel and makes stamps that tell whether a directory's listing may
 * have changed. A caller keeps the stamp from listing_stamp or listing_stamp_at and later hands it
 * to listing_changed, which takes a new one and compares. The path versions refuse a NUL inside
 * the path, since the system call would stop there and look at another file. System errors come
 * back as error codes.
 */
#include <kesta/platform/file_times.hpp>

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <time.h>

#include <limits>

namespace kesta::platform {
namespace {

FileType type_of(std::uint16_t mode) {
    if (S_ISREG(mode))
        return FileType::Regular;
    if (S_ISDIR(mode))
        return FileType::Directory;
    if (S_ISLNK(mode))
        return FileType::Symlink;
    return FileType::Other;
}

std::int64_t to_ms(std::int64_t sec, std::uint32_t nsec) {
    // Saturates instead of overflowing on absurd stamps.
    constexpr std::int64_t limit = std::numeric_limits<std::int64_t>::max() / 1000 - 1;
    if (sec > limit)
        return std::numeric_limits<std::int64_t>::max();
    if (sec < -limit)
        return std::numeric_limits<std::int64_t>::min();
    return sec * 1000 + static_cast<std::int64_t>(nsec / 1'000'000);
}

// The clock the kernel stamps files with, read before the status so that a change after the
// status lands at this time or later.
Result<ListingStamp, std::error_code> stamp_of(int dir_fd, const char* name) {
    struct timespec now{};
    ::clock_gettime(CLOCK_REALTIME_COARSE, &now);
    struct stat st{};
    // Flag 0 follows links, so a link to a directory is stamped as its target. Without a name, the
    // open descriptor itself is examined.
    const int r = name ? ::fstatat(dir_fd, name, &st, 0) : ::fstat(dir_fd, &st);
    if (r != 0)
        return fail(std::error_code(errno, std::system_category()));
    if (!S_ISDIR(st.st_mode))
        return fail(std::make_error_code(std::errc::not_a_directory));
    ListingStamp stamp;
    stamp.dev = st.st_dev;
    stamp.inode = st.st_ino;
    stamp.mtime_sec = st.st_mtim.tv_sec;
    stamp.mtime_nsec = static_cast<std::uint32_t>(st.st_mtim.tv_nsec);
    // Equal times don't count as settled: a second change within the same clock tick would leave
    // the same mtime. With an mtime of 100.004 s, a clock at 100.004 is unsettled and one at
    // 100.008 is settled.
    stamp.settled = st.st_mtim.tv_sec < now.tv_sec ||
                    (st.st_mtim.tv_sec == now.tv_sec && st.st_mtim.tv_nsec < now.tv_nsec);
    return stamp;
}

} // namespace

Result<ListingStamp, std::error_code> listing_stamp(const std::filesystem::path& dir) {
    if (dir.native().find('\0') != std::string::npos)
        return fail(std::make_error_code(std::errc::invalid_argument));
    return stamp_of(AT_FDCWD, dir.c_str());
}

Result<ListingStamp, std::error_code> listing_stamp_at(int dir_fd) {
    return stamp_of(dir_fd, nullptr);
}

bool listing_changed(const std::filesystem::path& dir, const ListingStamp& stamp) {
    // An unsettled stamp can't prove that nothing changed, so it counts as changed without a look
    // at the disk.
    if (!stamp.settled)
        return true;
    auto now = listing_stamp(dir);
    // A directory that can't be read any more counts as changed. Device and inode catch another
    // directory put in the same place with an equal mtime.
    return !now || now->dev != stamp.dev || now->inode != stamp.inode || now->mtime_sec != stamp.mtime_sec ||
           now->mtime_nsec != stamp.mtime_nsec;
}

std::int64_t FileStatus::mtime_ms() const {
    return to_ms(mtime_sec, mtime_nsec);
}

std::int64_t FileStatus::created_ms() const {
    // 0 stands for an unknown creation time and also for one before 1970.
    if (!btime_sec || *btime_sec < 0)
        return 0;
    return to_ms(*btime_sec, btime_nsec);
}

Result<FileStatus, std::error_code> file_status_at(int dir_fd, const char* name, bool follow) {
    struct statx sx{};
    const int flags = (follow ? 0 : AT_SYMLINK_NOFOLLOW) | AT_STATX_SYNC_AS_STAT;
    if (::statx(dir_fd, name, flags, STATX_BASIC_STATS | STATX_BTIME, &sx) != 0)
        return fail(std::error_code(errno, std::system_category()));
    FileStatus st;
    st.type = type_of(sx.stx_mode);
    st.size = static_cast<std::int64_t>(sx.stx_size);
    st.mtime_sec = sx.stx_mtime.tv_sec;
    st.mtime_nsec = sx.stx_mtime.tv_nsec;
    st.dev = makedev(sx.stx_dev_major, sx.stx_dev_minor);
    st.inode = sx.stx_ino;
    // Not all filesystems record a creation time; the mask says whether the kernel filled it in.
    if (sx.stx_mask & STATX_BTIME) {
        st.btime_sec = sx.stx_btime.tv_sec;
        st.btime_nsec = sx.stx_btime.tv_nsec;
    }
    return st;
}

Result<FileStatus, std::error_code> file_status(const std::filesystem::path& path, bool follow) {
    if (path.native().find('\0') != std::string::npos)
        return fail(std::make_error_code(std::errc::invalid_argument));
    return file_status_at(AT_FDCWD, path.c_str(), follow);
}

} // namespace kesta::platform
