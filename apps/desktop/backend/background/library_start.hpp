#pragma once
// The background start of an opened library and the per-folder threads it leaves behind: one scan
// thread per folder and context ("scan-{id}"), one watch thread per watched folder ("watch-{id}"),
// and the rescans of network folders, which have no watcher. Every thread here belongs to the
// context's runtime, which stops and joins them before the context (or the App) goes: the library
// switch and the exit do so explicitly.
#include "background/hooks.hpp"

#include "kesta/app/app.hpp"
#include "kesta/core/records.hpp"
#include "library/state.hpp"

#include <chrono>
#include <cstdint>
#include <memory>

namespace kesta::app {

// A burst of watcher notices becomes one scan request once the folder has been quiet this long.
inline constexpr std::chrono::milliseconds kWatchQuiet{500};

// Starts "open-library" running library_open_job in the context's runtime; returns at once. A
// thread that cannot start leaves the library without watchers and scans, silently.
void start_library(App& app, std::shared_ptr<LibCtx> ctx);

// "[library] {name} ({path})", the volume status settled, the network roots refreshed, every
// local online folder watched, every online folder scanned, then the automatic import. Stops
// starting anything once `stop` is asked for.
void library_open_job(App& app, const std::shared_ptr<LibCtx>& ctx,
                      const std::shared_ptr<BackgroundHooks>& hooks, std::stop_token stop);

// Starts the folder's scan thread unless one runs for it in this context; then that thread goes
// once more after its pass, however many requests came meanwhile. Nothing once the context's
// runtime is stopping.
void spawn_scan(App& app, std::shared_ptr<LibCtx> ctx, std::int64_t folder_id);
void spawn_scan(App& app, std::shared_ptr<LibCtx> ctx, std::int64_t folder_id,
                const std::shared_ptr<BackgroundHooks>& hooks);

// Watches an online folder that is not on a network volume, once per folder and context; the
// `watchers` lock is held throughout, so two callers cannot start two watchers for one folder.
void start_watcher(App& app, const std::shared_ptr<LibCtx>& ctx, const core::Folder& folder);
void start_watcher(App& app, const std::shared_ptr<LibCtx>& ctx, const core::Folder& folder,
                   const std::shared_ptr<BackgroundHooks>& hooks);

// The body of "watch-{id}": each burst of notices, once quiet, asks for one scan; ends when the
// channel closes (the runtime's stop closes it) or the stop is asked for.
void folder_watch_loop(App& app, const std::shared_ptr<LibCtx>& ctx, std::int64_t folder_id,
                       WatchNotices& notices, const std::shared_ptr<BackgroundHooks>& hooks,
                       std::stop_token stop);

// Scans every online folder on a network volume, in list order; nothing when the list fails.
void rescan_network_folders(App& app, const std::shared_ptr<LibCtx>& ctx);
void rescan_network_folders(App& app, const std::shared_ptr<LibCtx>& ctx,
                            const std::shared_ptr<BackgroundHooks>& hooks);

// Closes every folder lock of the library just opened and registers the same for the exit: a
// lock is open only while the application that opened it runs. For either shell, right after
// setup opened the library.
void close_folder_locks(App& app, const std::shared_ptr<LibCtx>& ctx);

} // namespace kesta::app
