// Linked into every benchmark program: the context block of a Google Benchmark program names the
// processors this run may use (kesta::processor_count: the affinity that `taskset -c` sets, bounded
// by a cgroup's CPU quota) under the machine's own count, which the library prints itself.
#include "kesta/base/processors.hpp"

#include <benchmark/benchmark.h>

#include <string>

namespace {

const bool kUsableProcessorsInContext = [] {
    benchmark::AddCustomContext("usable_processors", std::to_string(kesta::processor_count()));
    return true;
}();

} // namespace
