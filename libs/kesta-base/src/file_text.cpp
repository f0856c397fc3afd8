#include "kesta/base/file_text.hpp"

#include "kesta/base/handles.hpp"

#include <cerrno>
#include <fcntl.h>
#include <unistd.h>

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

} // namespace kesta
