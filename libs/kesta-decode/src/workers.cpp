/*
 * Limits the worker count to kMaxWorkers and falls back to one when no processor count is
 * available.
 */
#include "workers.hpp"

#include "kesta/base/processors.hpp"

#include <algorithm>
#include <unistd.h>

namespace kesta::decode::par {

std::optional<unsigned> online_processors() {
    return kesta::processor_count();
}

unsigned worker_count() {
    return std::min(online_processors().value_or(1), kMaxWorkers);
}

} // namespace kesta::decode::par
