#pragma once
// The road's own events (road/road_events.def) with their payloads, and the names of the events
// still sent by name (road/pending_events.def), which the senders of road/emitters.hpp check.
#include "road/events.hpp"

#include "kesta/base/json_record.hpp"
#include "kesta/core/records.hpp"
#include "kesta/wire/command_records.hpp"

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace kesta::app {

// The {done, total} of a long job's progress.
struct Progress {
    std::uint64_t done = 0;
    std::uint64_t total = 0;
};

// "warm-progress": a folder's thumbnails made so far.
struct WarmProgress {
    std::uint64_t done = 0;
    std::uint64_t total = 0;
    std::int64_t folder_id = 0;
};

// "scan-progress": the files a folder's scan has seen so far.
struct ScanProgressEvent {
    std::int64_t folder_id = 0;
    std::uint64_t seen = 0;
};

// "detail-changed": the items whose details changed.
struct DetailChanged {
    std::vector<std::int64_t> ids;
};

namespace road_events {
#define KESTA_ROAD_EVENT(constant, name, type, target)                                                       \
    inline constexpr EventType<type> constant{name, Target::target};
#include "road/road_events.def"
#undef KESTA_ROAD_EVENT
} // namespace road_events

namespace detail {
inline constexpr std::array sent_by_name{
#define KESTA_ROAD_EVENT(constant, name, type, target) std::string_view(name),
#include "road/road_events.def"
#undef KESTA_ROAD_EVENT
#define KESTA_PENDING_EVENT(name, type, target) std::string_view(name),
#include "road/pending_events.def"
#undef KESTA_PENDING_EVENT
};
} // namespace detail

// Whether `name` is an event that may still be sent by name: the road's or a pending one.
constexpr bool sent_by_name(std::string_view name) {
    return std::find(detail::sent_by_name.begin(), detail::sent_by_name.end(), name) !=
           detail::sent_by_name.end();
}

// The name of an event sent by name. A literal is checked where it is written: a name that
// neither list declares does not compile. Any other name is checked when it is sent, and an
// undeclared one is dropped with a line on standard error.
class EventName {
public:
    template <std::size_t N>
    consteval EventName(const char (&name)[N]) : name_(name, N - 1), declared_(true) {
        if (!sent_by_name(name_))
            throw "an event that road/road_events.def and road/pending_events.def do not declare";
    }
    EventName(std::string_view name) : name_(name), declared_(sent_by_name(name)) {}
    EventName(const std::string& name) : EventName(std::string_view(name)) {}

    std::string_view view() const { return name_; }
    bool declared() const { return declared_; }

private:
    std::string_view name_;
    bool declared_;
};

} // namespace kesta::app

template <>
struct kesta::json::Record<kesta::app::Progress> {
    using T = kesta::app::Progress;
    static constexpr std::string_view name = "Progress";
    static constexpr auto fields = StaticList{req("done", &T::done), req("total", &T::total)};
};

template <>
struct kesta::json::Record<kesta::app::WarmProgress> {
    using T = kesta::app::WarmProgress;
    static constexpr std::string_view name = "WarmProgress";
    static constexpr auto fields =
        StaticList{req("done", &T::done), req("total", &T::total), req("folderId", &T::folder_id)};
};

template <>
struct kesta::json::Record<kesta::app::ScanProgressEvent> {
    using T = kesta::app::ScanProgressEvent;
    static constexpr std::string_view name = "ScanProgress";
    static constexpr auto fields = StaticList{req("folderId", &T::folder_id), req("seen", &T::seen)};
};

template <>
struct kesta::json::Record<kesta::app::DetailChanged> {
    using T = kesta::app::DetailChanged;
    static constexpr std::string_view name = "DetailChanged";
    static constexpr auto fields = StaticList{req("ids", &T::ids)};
};
