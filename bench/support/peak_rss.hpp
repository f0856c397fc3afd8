#pragma once

// The largest resident size this process has had so far.

#include <sys/resource.h>

namespace bench {

inline long peak_rss_kib() {
    rusage usage{};
    (void)::getrusage(RUSAGE_SELF, &usage);
    return usage.ru_maxrss; // kilobytes on Linux
}

inline double peak_rss_mib() {
    return static_cast<double>(peak_rss_kib()) / 1024.0;
}

} // namespace bench
