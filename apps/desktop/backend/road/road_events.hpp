#pragma once
// The road's own events (road/road_events.def) with their payloads.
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

// "library-switched": the library now open. Sent by the library's family that switches; features
// that follow the open library hear it through the road (road/feature.hpp).
struct LibrarySwitched {
    std::string key;
    std::string name;
    std::string path;
};

namespace road_events {
#define KESTA_ROAD_EVENT(constant, name, type, target)                                                       \
    inline constexpr EventType<type> constant{name, Target::target};
#include "road/road_events.def"
#undef KESTA_ROAD_EVENT
} // namespace road_events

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
struct kesta::json::Record<kesta::app::LibrarySwitched> {
    using T = kesta::app::LibrarySwitched;
    static constexpr std::string_view name = "LibrarySwitched";
    static constexpr auto fields =
        StaticList{req("key", &T::key), req("name", &T::name), req("path", &T::path)};
};

template <>
struct kesta::json::Record<kesta::app::DetailChanged> {
    using T = kesta::app::DetailChanged;
    static constexpr std::string_view name = "DetailChanged";
    static constexpr auto fields = StaticList{req("ids", &T::ids)};
};
