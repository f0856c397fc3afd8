#include "kesta/base/handles.hpp"

#include <unistd.h>

namespace kesta {

void UniqueFd::reset(int fd) {
    if (fd_ >= 0)
        ::close(fd_);
    fd_ = fd;
}

} // namespace kesta
