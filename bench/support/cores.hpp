#pragma once

// The cores a benchmark may run on: its affinity (what `taskset -c` sets), not the machine's
// count, which Google Benchmark prints on its own. Including this header adds a "cores" line to
// the context block of a Google Benchmark program's output.

#include <benchmark/benchmark.h>

#include <sched.h>

#include <string>
#include <thread>

namespace bench_context {

inline int cores_allowed() {
    cpu_set_t set;
    CPU_ZERO(&set);
    if (::sched_getaffinity(0, sizeof set, &set) != 0)
        return static_cast<int>(std::thread::hardware_concurrency());
    return CPU_COUNT(&set);
}

inline const bool kCoresInContext = [] {
    benchmark::AddCustomContext("cores", std::to_string(cores_allowed()));
    return true;
}();

} // namespace bench_context
