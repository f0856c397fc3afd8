#pragma once
// The progress of the model-pack download: at most one "cull-pack-progress" {file, done, total}
// per 250 ms, but the report with done == total always goes out.
#include "road/event_bus.hpp"

#include "kesta/base/json_record.hpp"

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

namespace kesta::app {

struct PackProgressEvent {
    std::string file;
    std::uint64_t done = 0;
    std::uint64_t total = 0;
};

class CullPackProgress {
public:
    using Send = std::function<void(const PackProgressEvent&)>;
    // `send` may be empty (nothing is delivered, the throttle still runs).
    explicit CullPackProgress(Send send, MonoClock clock = steady_ms);
    void operator()(std::string_view file, std::uint64_t done, std::uint64_t total);

    static constexpr std::int64_t interval_ms = 250;

private:
    Send send_;
    MonoClock clock_;
    std::int64_t last_ms_ = 0;
    bool sent_ = false;
};

} // namespace kesta::app

template <>
struct kesta::json::Record<kesta::app::PackProgressEvent> {
    using T = kesta::app::PackProgressEvent;
    static constexpr std::string_view name = "CullPackProgress";
    static constexpr auto fields =
        StaticList{req("file", &T::file), req("done", &T::done), req("total", &T::total)};
};
