#include "workers.hpp"

#include <algorithm>
#include <unistd.h>

namespace kesta::decode::par {

std::optional<unsigned> online_processors() {
    long n = sysconf(_SC_NPROCESSORS_ONLN);
    if (n < 1)
        return std::nullopt;
    return static_cast<unsigned>(n);
}

unsigned worker_count() {
    return std::min(online_processors().value_or(1), kMaxWorkers);
}

} // namespace kesta::decode::par
