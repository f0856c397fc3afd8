#pragma once
// Short-lived worker threads inside one call: at most eight, all joined before the call returns.
#include <cstddef>
#include <optional>
#include <thread>
#include <vector>

namespace kesta::decode::par {

inline constexpr unsigned kMaxWorkers = 8;

// The number of online processors, or nothing when the system cannot say.
std::optional<unsigned> online_processors();

// min(online processors, 8); 1 when the count cannot be had.
unsigned worker_count();

// Runs fn(i) for i in [0, n) on n threads and joins them all. fn must not throw. False when a
// thread could not be started; the ones that did start have finished by then.
template <class Fn>
bool run_workers(std::size_t n, Fn&& fn) {
    std::vector<std::jthread> threads;
    try {
        threads.reserve(n);
        for (std::size_t i = 0; i < n; ++i)
            threads.emplace_back([&fn, i] { fn(i); });
    } catch (...) {
        return false;
    }
    return true;
}

} // namespace kesta::decode::par
