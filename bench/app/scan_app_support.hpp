#pragma once
// An App as the background scans of the benchmarks see it: the library context current, a
// thumbnail cache and the warm pools under the benchmark's folder, and an event bus.
#include "road/event_bus.hpp"

#include "kesta/app/app.hpp"
#include "kesta/base/pool.hpp"
#include "library/state.hpp"

#include <fmt/format.h>

#include <cstddef>
#include <filesystem>
#include <memory>
#include <string>

namespace kesta::app::bench {

// Manages the AppState and the bus; answers the bus for the benchmark's sinks.
inline std::shared_ptr<EventBus> manage_scan_state(App& app, std::shared_ptr<LibCtx> ctx,
                                                   const std::filesystem::path& dir, std::size_t warm_threads) {
    AppState::Parts parts;
    parts.data_dir = dir;
    parts.thumbs = *decode::ThumbCache::open(dir / "thumbs");
    parts.warm = *ThreadPool::start(warm_threads, [](std::size_t i) { return fmt::format("warm-{}", i); });
    parts.warm_net = *ThreadPool::start(1, [](std::size_t) { return std::string("warm-net"); });
    parts.current = std::move(ctx);
    app.manage(std::make_shared<AppState>(std::move(parts)));
    auto bus = std::make_shared<EventBus>();
    app.manage(bus);
    return bus;
}

} // namespace kesta::app::bench
