#pragma once

// The largest resident size this process has had so far, and a peak that can be started again so
// that one round of a benchmark is measured on its own.

#include <sys/resource.h>

#include <cstdint>
#include <fstream>
#include <string>

namespace bench {

inline long peak_rss_kib() {
    rusage usage{};
    (void)::getrusage(RUSAGE_SELF, &usage);
    return usage.ru_maxrss; // kilobytes on Linux
}

inline double peak_rss_mib() {
    return static_cast<double>(peak_rss_kib()) / 1024.0;
}

// The kernel's high-water mark (VmHWM), which reset_peak_rss() brings back down to the resident size
// of the moment; getrusage's maximum never comes down.
inline std::int64_t round_peak_rss_kib() {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line))
        if (line.starts_with("VmHWM:"))
            return std::stoll(line.substr(6));
    return 0;
}

inline void reset_peak_rss() {
    std::ofstream("/proc/self/clear_refs") << "5";
}

} // namespace bench
