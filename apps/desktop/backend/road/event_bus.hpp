#pragma once
// The event channel to the pages. Sending is fire-and-forget: the sender never waits for a page
// and never learns whether anyone listened; a view that opens later gets no earlier events.
// Transports attach one sink per web view; the application's own code may listen by name.
#include "kesta/base/json_value.hpp"

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

namespace kesta::app {

enum class Target {
    Every, // every web view, and the in-process listeners of that name
    Main,  // web views of the window "main" only
};

// Letters, digits, '-', '/', ':' and '_', at least one.
bool valid_event_name(std::string_view name);

class EventBus {
public:
    using Id = std::uint64_t;
    // Called on the sender's thread; must not block (a GUI sink posts to its loop).
    using SinkFn = std::function<void(std::string_view name, const json::Value& payload)>;
    using ListenerFn = std::function<void(const json::Value& payload)>;

    Id add_sink(std::string window_label, std::string webview_label, SinkFn sink);
    void remove_sink(Id id);
    Id listen(std::string name, ListenerFn listener);
    void unlisten(Id id);

    // Delivers to the matching sinks and listeners outside the bus lock. An invalid name, or a
    // receiver that throws, is dropped; the sender never fails because of an event.
    void emit(std::string_view name, const json::Value& payload, Target target = Target::Every);

private:
    struct Sink {
        Id id;
        std::string window_label;
        std::string webview_label;
        SinkFn fn;
    };
    struct Listener {
        Id id;
        std::string name;
        ListenerFn fn;
    };

    std::mutex mu_;
    Id next_id_ = 1;
    std::vector<std::shared_ptr<const Sink>> sinks_;
    std::vector<std::shared_ptr<const Listener>> listeners_;
};

// Monotonic milliseconds; the throttles take it injected so that tests drive time by hand.
using MonoClock = std::function<std::int64_t()>;
std::int64_t steady_ms();

// The progress callback of one folder scan: at most one "scan-progress" {folderId, seen} per
// 120 ms, the first no sooner than 120 ms after the scan began. A callback that the
// current-library rule silences still counts as an emission.
class ScanProgress {
public:
    // `bus` may be null (nothing is delivered, the throttle still runs).
    ScanProgress(std::shared_ptr<EventBus> bus, std::function<bool()> is_current, std::int64_t folder_id,
                 MonoClock clock = steady_ms);
    void operator()(std::uint64_t seen);

    static constexpr std::int64_t interval_ms = 120;

private:
    std::shared_ptr<EventBus> bus_;
    std::function<bool()> is_current_;
    std::int64_t folder_id_;
    MonoClock clock_;
    std::int64_t last_ms_;
};

} // namespace kesta::app
