#include "kesta/base/file_text.hpp"

#include "kesta/base/handles.hpp"

#include <cerrno>
#include <fcntl.h>
#include <unistd.h>

#include <limits>

namespace kesta {

Result<std::string, std::error_code> read_file_text(const std::filesystem::path& path, std::size_t limit,
                                                    bool* truncated) {
    UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    if (!fd)
        return fail(last_os_error());
    std::string out;
    char buf[65536];
    if (truncated)
        *truncated = false;
    for (;;) {
        ssize_t n = ::read(fd.get(), buf, sizeof buf);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return fail(last_os_error());
        }
        if (n == 0)
            return out;
        std::size_t room = limit - out.size();
        if (static_cast<std::size_t>(n) > room) {
            out.append(buf, room);
            if (truncated)
                *truncated = true;
            return out;
        }
        out.append(buf, static_cast<std::size_t>(n));
    }
}

Result<std::size_t, std::error_code> pread_full(int fd, void* out, std::size_t n, std::uint64_t offset) {
    constexpr auto kMaxOffset = static_cast<std::uint64_t>(std::numeric_limits<off_t>::max());
    auto* bytes = static_cast<unsigned char*>(out);
    std::size_t have = 0;
    while (have < n) {
        if (offset > kMaxOffset || have > kMaxOffset - offset)
            return fail(std::make_error_code(std::errc::value_too_large));
        const ssize_t got = ::pread(fd, bytes + have, n - have, static_cast<off_t>(offset + have));
        if (got < 0) {
            if (errno == EINTR)
                continue;
            return fail(last_os_error());
        }
        if (got == 0)
            break;
        have += static_cast<std::size_t>(got);
    }
    return have;
}

} // namespace kesta
