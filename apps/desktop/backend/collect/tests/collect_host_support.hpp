#pragma once
// The collection's host over a test App, as the composition builds it: the App's loop, and the
// library start's watcher and scan of a folder the collection adds.
#include "background/library_start.hpp"
#include "collect/feature.hpp"

#include "kesta/app/app.hpp"

#include <cstdint>
#include <memory>

namespace kesta::app::testing {

inline collect::CollectHost collect_watching_host(App& app) {
    return collect::CollectHost{
        .loop = app.loop_ptr(),
        .watch = [&app](const std::shared_ptr<LibCtx>& ctx,
                        const core::Folder& folder) { start_watcher(app, ctx, folder); },
        .scan = [&app](const std::shared_ptr<LibCtx>& ctx, std::int64_t id) { spawn_scan(app, ctx, id); },
    };
}

} // namespace kesta::app::testing
