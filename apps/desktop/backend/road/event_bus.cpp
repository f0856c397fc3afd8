/*
 * Keeps the receivers of events and calls them synchronously on the emitting thread, sinks first
 * and then listeners, each in the order it was added. One mutex guards both lists and the id
 * counter they share, and emit releases it before calling anyone. ScanProgress sits in front of
 * the bus and thins out a scan's frequent reports by time before they reach emit.
 */
#include "road/event_bus.hpp"

#include "road/road_events.hpp"

#include "kesta/base/diag.hpp"

#include <algorithm>
#include <chrono>
#include <exception>

namespace kesta::app {

// The ranges are plain ASCII, so a byte of a multi-byte UTF-8 character makes the name invalid.
bool valid_event_name(std::string_view name) {
    if (name.empty())
        return false;
    return std::all_of(name.begin(), name.end(), [](char c) {
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
               c == '/' || c == ':' || c == '_';
    });
}

EventBus::Id EventBus::add_sink(std::string window_label, std::string webview_label, SinkFn sink) {
    std::lock_guard lk(mu_);
    Id id = next_id_++;
    sinks_.push_back(std::make_shared<const Sink>(
        Sink{id, std::move(window_label), std::move(webview_label), std::move(sink)}));
    return id;
}

// An emit that has already copied its receivers still holds this sink and may call it after the
// removal. An unknown id removes nothing.
void EventBus::remove_sink(Id id) {
    std::lock_guard lk(mu_);
    std::erase_if(sinks_, [&](const auto& s) { return s->id == id; });
}

EventBus::Id EventBus::listen(std::string name, ListenerFn listener) {
    std::lock_guard lk(mu_);
    Id id = next_id_++;
    listeners_.push_back(
        std::make_shared<const Listener>(Listener{id, std::move(name), std::move(listener)}));
    return id;
}

void EventBus::unlisten(Id id) {
    std::lock_guard lk(mu_);
    std::erase_if(listeners_, [&](const auto& l) { return l->id == id; });
}

namespace {
template <class F>
void deliver(std::string_view name, F&& f) {
    try {
        f();
    } catch (const std::exception& e) {
        diag("events", "delivery of {} failed: {}", name, e.what());
    } catch (...) {
        diag("events", "delivery of {} failed", name);
    }
}
} // namespace

void EventBus::emit(std::string_view name, const json::Value& payload, Target target) {
    if (!valid_event_name(name)) {
        diag("events", "dropped an event with an invalid name");
        return;
    }
    // Copies of the receivers, so that none is called under the lock and a receiver may add or
    // remove receivers (or emit) while it runs.
    std::vector<std::shared_ptr<const Sink>> sinks;
    std::vector<std::shared_ptr<const Listener>> listeners;
    {
        std::lock_guard lk(mu_);
        for (const auto& s : sinks_)
            if (target == Target::Every || s->window_label == "main")
                sinks.push_back(s);
        // Listeners have no window, so an event aimed at the main window skips them even when the
        // name matches.
        if (target == Target::Every)
            for (const auto& l : listeners_)
                if (l->name == name)
                    listeners.push_back(l);
    }
    for (const auto& s : sinks)
        deliver(name, [&] { s->fn(name, payload); });
    for (const auto& l : listeners)
        deliver(name, [&] { l->fn(payload); });
}

std::int64_t steady_ms() {
    using namespace std::chrono;
    return duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
}

// last_ms_ is set by calling the clock_ member, which works because clock_ is declared before it.
// Keep that order in the class.
ScanProgress::ScanProgress(std::shared_ptr<EventBus> bus, std::function<bool()> is_current,
                           std::int64_t folder_id, MonoClock clock)
    : bus_(std::move(bus)), is_current_(std::move(is_current)), folder_id_(folder_id),
      clock_(std::move(clock)), last_ms_(clock_()) {}

void ScanProgress::operator()(std::uint64_t seen) {
    std::int64_t now = clock_();
    // A clock that went backwards cannot say how long it has been: send nothing.
    if (now < last_ms_ || now - last_ms_ < interval_ms)
        return;
    last_ms_ = now;
    // Checked after last_ms_ has moved on, so the current-library question is also asked at most
    // once per interval.
    if (!bus_ || !is_current_())
        return;
    const auto& type = road_events::scan_progress;
    if (auto v = json::to_value(ScanProgressEvent{folder_id_, static_cast<std::uint64_t>(seen)}))
        bus_->emit(type.name, *v, type.target);
}

} // namespace kesta::app
