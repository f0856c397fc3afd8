/*
 * Builds a finished copy of an open file under a temporary name and hands it back still open, so
 * the caller can place it under its final name. The order is fixed: bytes, then modification time,
 * then flush, and a failure at one of these steps closes and unlinks the temporary.
 */
#include "file_copy.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>

namespace kesta::core {

IoError already_exists() {
    return IoError{std::error_code(EEXIST, std::system_category()), "file already exists"};
}

Result<void, IoError> copy_bytes(int from, int to) {
    std::array<char, kCopyBuffer> buf{};
    for (;;) {
        const ssize_t n = ::read(from, buf.data(), buf.size());
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            return fail(IoError::last_os());
        if (n == 0)
            return {};
        // A write may take just part of the buffer: if 5000 of 8192 bytes go out, the next call
        // writes the other 3192 from offset 5000.
        std::size_t done = 0;
        while (done < static_cast<std::size_t>(n)) {
            const ssize_t w = ::write(to, buf.data() + done, static_cast<std::size_t>(n) - done);
            if (w < 0 && errno == EINTR)
                continue;
            if (w < 0)
                return fail(IoError::last_os());
            // Without this a write that makes no progress would repeat forever.
            if (w == 0)
                return fail(
                    IoError{std::error_code(EIO, std::system_category()), "failed to write whole buffer"});
            done += static_cast<std::size_t>(w);
        }
    }
}

Result<TempFile, IoError> write_temp_copy(int in, const std::filesystem::path& dir, std::string_view prefix,
                                          std::optional<struct timespec> mtime) {
    auto tmp = create_temp(dir, prefix, ".zkpart");
    if (!tmp)
        return fail(std::move(tmp).error());
    auto fail_removing = [&](IoError err) -> Result<TempFile, IoError> {
        tmp->fd.reset();
        ::unlink(tmp->path.c_str());
        return fail(std::move(err));
    };
    if (auto r = copy_bytes(in, tmp->fd.get()); !r)
        return fail_removing(std::move(r).error());
    // Set after the last write, because writing would move the modification time to now again.
    if (mtime) {
        const struct timespec times[2] = {{0, UTIME_OMIT}, *mtime};
        if (::futimens(tmp->fd.get(), times) != 0)
            return fail_removing(IoError::last_os());
    }
    // Comes last so that the flush covers the new time as well as the bytes.
    if (::fsync(tmp->fd.get()) != 0)
        return fail_removing(IoError::last_os());
    return std::move(*tmp);
}

RemoveOnExit::~RemoveOnExit() {
    ::unlink(path_.c_str());
}

} // namespace kesta::core
