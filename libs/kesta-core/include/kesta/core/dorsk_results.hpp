#pragma once
// What the library answers about applied client rounds beyond the report itself.
#include <chrono>
#include <functional>

namespace kesta::core::dorsk {

// The clocks of one application: the monotonic one times it, the system one stamps it.
struct DorskApplyClocks {
    std::function<std::chrono::steady_clock::time_point()> monotonic = [] {
        return std::chrono::steady_clock::now();
    };
    std::function<std::chrono::system_clock::time_point()> system = [] {
        return std::chrono::system_clock::now();
    };
};

} // namespace kesta::core::dorsk
