#pragma once
// The thumbnail pass of a run: a 240 px preview of each photo's first copy, sent to the
// interface as "ingest-thumb" and measured (perceptual hash, aspect) for burst grouping.
#include "ingest/relay.hpp"

#include "kesta/base/channel.hpp"
#include "kesta/base/json.hpp"
#include "kesta/ingest/burst.hpp"

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <stop_token>
#include <string>
#include <utility>
#include <vector>

namespace kesta::app::ingest {

struct IngestEvents;

inline constexpr std::uint32_t kThumbSide = 240;

using ShotList = std::vector<std::pair<std::string, ::kesta::ingest::burst::Shot>>;

struct ThumbEvent {
    std::string root;
    std::string rel;
    std::string name;
    std::string url;
    std::string path;
    std::uint8_t stars = 0;
    std::int64_t time_ms = 0;
};

// One request: the event (when `events` is given) and the shot, or nothing when the copy cannot be
// decoded.
std::optional<std::pair<std::string, ::kesta::ingest::burst::Shot>>
thumb_one(const IngestEvents* events, const std::string& root, const ThumbRequest& request);

// The pass: works off every request until the channel is closed and drained; checks no cancel
// flag, so what was queued before a cancel still arrives. The shots in the order handled.
ShotList thumb_pass(const IngestEvents* events, const std::string& root, Receiver<ThumbRequest> requests);
// The same on `threads` decoding threads of low priority, so the pass keeps up with a fast card
// and the run's result need not wait for it; the shots in the order they were finished. A stop
// drops the requests not yet begun.
ShotList thumb_pass(const IngestEvents* events, const std::string& root, Receiver<ThumbRequest> requests,
                    std::size_t threads, std::stop_token stop,
                    const std::function<void(const std::string& rel)>& before = {});
// The run's decoding threads: half the processors, 2 to 4.
std::size_t thumb_threads();

} // namespace kesta::app::ingest

template <>
struct kesta::json::Record<kesta::app::ingest::ThumbEvent> {
    using T = kesta::app::ingest::ThumbEvent;
    static constexpr std::string_view name = "ThumbEvent";
    static constexpr auto fields = StaticList{
        req("root", &T::root), req("rel", &T::rel),     req("name", &T::name),      req("url", &T::url),
        req("path", &T::path), req("stars", &T::stars), req("timeMs", &T::time_ms),
    };
};
