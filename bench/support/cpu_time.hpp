#pragma once

// Processor seconds, user and system, of this process's threads (RUSAGE_SELF) or of its children
// that have been waited for (RUSAGE_CHILDREN).

#include <sys/resource.h>

namespace bench {

inline double cpu_seconds(int who) {
    rusage u{};
    (void)::getrusage(who, &u);
    const auto s = [](const timeval& t) { return static_cast<double>(t.tv_sec) + t.tv_usec / 1e6; };
    return s(u.ru_utime) + s(u.ru_stime);
}

} // namespace bench
