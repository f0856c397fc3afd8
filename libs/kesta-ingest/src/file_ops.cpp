// The system's file calls.
#include "file_ops.hpp"

#include <algorithm>
#include <cerrno>

#include <sys/stat.h>
#include <unistd.h>

namespace kesta::ingest::detail {

int FileOps::open(const char* path, int flags, mode_t mode) {
    return ::open(path, flags, mode);
}
ssize_t FileOps::read(int fd, void* buf, std::size_t n) {
    return ::read(fd, buf, n);
}
ssize_t FileOps::write(int fd, const void* buf, std::size_t n) {
    return ::write(fd, buf, n);
}
int FileOps::fsync(int fd) {
    return ::fsync(fd);
}
int FileOps::futimens(int fd, const struct timespec times[2]) {
    return ::futimens(fd, times);
}
int FileOps::fadvise(int fd, off_t offset, off_t len, int advice) {
    // posix_fadvise answers the error instead of setting errno.
    const int rc = ::posix_fadvise(fd, offset, len, advice);
    // Turned into -1 with errno set, so callers can test this call like the others in the table.
    if (rc != 0) {
        errno = rc;
        return -1;
    }
    return 0;
}
int FileOps::close(int fd) {
    return ::close(fd);
}
int FileOps::unlink(const char* path) {
    return ::unlink(path);
}

// One shared instance for the whole process, built on first use. It holds no data, so several
// workers can call through it at once without a lock.
FileOps& FileOps::system() {
    static FileOps ops;
    return ops;
}

// A short read is not the end, only a read of 0 is: with room for 10 bytes, reads of 4, 3 and 0
// answer 7. A count below the buffer size therefore means end of file, not failure. An empty
// buffer answers 0 without a read.
Result<std::size_t, std::error_code> read_full(FileOps& ops, int fd, std::span<std::uint8_t> buf) {
    std::size_t got = 0;
    while (got < buf.size()) {
        const ssize_t n = ops.read(fd, buf.data() + got, std::min(buf.size() - got, kMaxIo));
        if (n < 0) {
            if (errno == EINTR)
                continue;
            // The bytes read before the failure are not reported; the caller gets only the error.
            return fail(std::error_code(errno, std::generic_category()));
        }
        if (n == 0)
            break;
        got += static_cast<std::size_t>(n);
    }
    return got;
}

} // namespace kesta::ingest::detail
