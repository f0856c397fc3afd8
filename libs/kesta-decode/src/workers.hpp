#pragma once
// Short-lived worker threads inside one call: at most eight, all joined before the call returns.
#include "kesta/decode/workers.hpp"

#include <cstddef>
#include <optional>
#include <thread>
#include <vector>

namespace kesta::decode::par {

inline constexpr unsigned kMaxWorkers = 8;

// The processors this process may use (kesta::processor_count); always a value.
std::optional<unsigned> online_processors();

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
