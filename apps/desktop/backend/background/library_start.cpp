/*
 * Starts a library's background work and keeps each folder down to one scan thread and one watcher
 * at a time. The opening job settles the volume status, then goes through start_watcher and
 * spawn_scan for its folders; watch threads, the volume monitor and the network rescans later come
 * back to spawn_scan with further requests. They meet in two locked tables of the context's
 * runtime: an entry in `scanning` means a scan thread has the folder and its flag that another
 * pass is due, an entry in `watchers` that the folder is watched.
 */
#include "background/library_start.hpp"

#include "background/data_arena.hpp"
#include "road/run_events.hpp"

#include "kesta/base/diag.hpp"
#include "kesta/core/library/folders.hpp"
#include "kesta/core/library/locks.hpp"
#include "kesta/core/library_core.hpp"

#include <fmt/format.h>

#include <cstdio>
#include <string>
#include <vector>

namespace kesta::app {

namespace {

// The scan thread's loop over its folder's entry in `scanning`: a pass, then once more while the
// "again" flag was set and no stop was asked for, then the entry goes.
void folder_scan_job(App& app, const std::shared_ptr<LibCtx>& ctx, std::int64_t folder_id,
                     const ScanPass& pass, std::stop_token stop) {
    auto& rt = ctx->runtime;
    for (;;) {
        // An empty pass hook still reaches the bookkeeping below, so the folder's entry goes and
        // does not block later requests.
        if (pass && !stop.stop_requested())
            pass(app, ctx, folder_id, stop);
        // Reading the flag and erasing the entry happen under one hold of the lock that spawn_scan
        // takes for its request. A request therefore either finds the entry and is seen here, or
        // finds none and starts a new thread; released in between, it could be lost.
        auto scanning = rt.scanning.lock();
        auto it = scanning->find(folder_id);
        if (it != scanning->end() && it->second && !stop.stop_requested()) {
            // Cleared before the next pass, so a request arriving during that pass counts again.
            // Three requests during one pass set the same flag and cost one further pass, not
            // three.
            it->second = false;
            continue;
        }
        scanning->erase(folder_id);
        return;
    }
}

} // namespace

void start_library(App& app, std::shared_ptr<LibCtx> ctx) {
    auto hooks = hooks_of(app);
    // Taken before the lambda below moves `ctx` away; the reference stays valid because the
    // lambda's own pointer keeps the context.
    auto& owner = ctx->runtime.threads;
    // The thread holds its context: the runtime it belongs to is stopped and joined before the
    // context's last holder lets it go.
    (void)hooks->spawn(owner, "open-library",
                       [app = &app, ctx = std::move(ctx), hooks](std::stop_token stop) {
                           library_open_job(*app, ctx, hooks, std::move(stop));
                       });
}

void library_open_job(App& app, const std::shared_ptr<LibCtx>& ctx,
                      const std::shared_ptr<BackgroundHooks>& hooks, std::stop_token stop) {
    // A blank line first sets each opened library apart in the terminal.
    std::string line = fmt::format("\n[library] {} ({})\n", ctx->name, ctx->path.string());
    std::fwrite(line.data(), 1, line.size(), stderr);

    // Errors here are not reported: the folders keep their last known state.
    (void)ctx->lib->folders().init_volume_status();
    (void)ctx->lib->folders().refresh_volume_status();
    // Stays empty when the listing fails: nothing is watched or scanned then, but the automatic
    // import below still gets its turn.
    std::vector<core::Folder> folders;
    if (auto listed = ctx->lib->folders().folders())
        folders = std::move(*listed);
    ctx->refresh_net_roots(folders);
    for (const auto& folder : folders) {
        if (stop.stop_requested())
            return;
        // The watcher comes before the scan, so a change made while the scan walks the folder
        // still raises a notice and leads to another pass. Offline folders are turned away inside
        // start_watcher, whereas spawn_scan does not look, hence the test below.
        start_watcher(app, ctx, folder, hooks);
        if (folder.online)
            spawn_scan(app, ctx, folder.id, hooks);
    }

    if (hooks->auto_import && !stop.stop_requested()) {
        auto r = background_arena().execute([&] { return hooks->auto_import(app, ctx); });
        if (!r)
            diag("auto-import", "{}", r.error());
    }
}

void spawn_scan(App& app, std::shared_ptr<LibCtx> ctx, std::int64_t folder_id) {
    spawn_scan(app, std::move(ctx), folder_id, hooks_of(app));
}

void spawn_scan(App& app, std::shared_ptr<LibCtx> ctx, std::int64_t folder_id,
                const std::shared_ptr<BackgroundHooks>& hooks) {
    auto& rt = ctx->runtime;
    {
        // Held only for this block: the new thread locks the same table when its pass ends, and so
        // does the failure path below.
        auto scanning = rt.scanning.lock();
        // A stopping runtime takes no more scans: the library switched away or the app is ending.
        if (rt.threads.stop_requested())
            return;
        // Entered before the thread exists, so a second caller arriving meanwhile finds the entry
        // and only sets its flag. False means that no further pass is asked for yet.
        auto [it, inserted] = scanning->try_emplace(folder_id, false);
        if (!inserted) {
            it->second = true;
            return;
        }
    }
    auto started = hooks->spawn(rt.threads, fmt::format("scan-{}", folder_id),
                                [app = &app, ctx, folder_id, pass = hooks->scan_pass](std::stop_token stop) {
                                    folder_scan_job(*app, ctx, folder_id, pass, std::move(stop));
                                });
    if (!started) {
        if (!rt.threads.stop_requested())
            diag("scan", "spawn thread: {}", started.error());
        // Without a thread nobody else would remove the entry, and every later request for this
        // folder would only set a flag that no one reads.
        rt.scanning.lock()->erase(folder_id);
    }
}

void start_watcher(App& app, const std::shared_ptr<LibCtx>& ctx, const core::Folder& folder) {
    start_watcher(app, ctx, folder, hooks_of(app));
}

void start_watcher(App& app, const std::shared_ptr<LibCtx>& ctx, const core::Folder& folder,
                   const std::shared_ptr<BackgroundHooks>& hooks) {
    if (!folder.online || folder.volume_kind == "network")
        return;
    auto& rt = ctx->runtime;
    auto watchers = rt.watchers.lock();
    // Asked under the lock, together with the lookup, so the answer still holds when the watcher
    // is stored below.
    if (watchers->contains(folder.id) || rt.threads.stop_requested())
        return;
    // A missing hook becomes an ordinary failure and is logged like one. No entry is stored on
    // failure, so a later call for the folder tries again.
    Result<StartedWatch, std::string> started =
        hooks->watch_start ? hooks->watch_start(folder.path) : fail(std::string("file watcher unavailable"));
    if (!started) {
        diag("watch", "{}: {}", folder.path, started.error());
        return;
    }
    watchers->insert_or_assign(folder.id, std::move(started->watcher));
    std::shared_ptr<WatchNotices> notices = std::move(started->notices);
    // A watch thread that cannot start leaves the watcher registered; rescans still come from the
    // volume monitor and the commands.
    (void)hooks->spawn(
        rt.threads, fmt::format("watch-{}", folder.id),
        [app = &app, ctx, id = folder.id, notices = std::move(notices), hooks](std::stop_token stop) {
            if (notices)
                folder_watch_loop(*app, ctx, id, *notices, hooks, std::move(stop));
        });
}

void folder_watch_loop(App& app, const std::shared_ptr<LibCtx>& ctx, std::int64_t folder_id,
                       WatchNotices& notices, const std::shared_ptr<BackgroundHooks>& hooks,
                       std::stop_token stop) {
    for (;;) {
        if (!notices.next())
            return;
        // Each notice restarts the 500 ms wait. Notices at 0, 300 and 700 ms have gaps below it,
        // so they make one request, at about 1200 ms.
        while (notices.next_within(kWatchQuiet) == WatchNotices::Wait::Notice) {
        }
        if (stop.stop_requested())
            return;
        // While a scan of the folder is running this only sets its flag, so the watch loop never
        // waits for a pass.
        spawn_scan(app, ctx, folder_id, hooks);
    }
}

void rescan_network_folders(App& app, const std::shared_ptr<LibCtx>& ctx) {
    rescan_network_folders(app, ctx, hooks_of(app));
}

void rescan_network_folders(App& app, const std::shared_ptr<LibCtx>& ctx,
                            const std::shared_ptr<BackgroundHooks>& hooks) {
    auto folders = ctx->lib->folders().folders();
    if (!folders)
        return;
    for (const auto& folder : *folders)
        if (folder.volume_kind == "network" && folder.online)
            spawn_scan(app, ctx, folder.id, hooks);
}

void close_folder_locks(App& app, const std::shared_ptr<LibCtx>& ctx) {
    // The reset receives its library as an argument and captures nothing, so registering it does
    // not keep `ctx` alive. It is registered even when no library is open here.
    app.manage(std::make_shared<FolderLockReset>(
        FolderLockReset{[](core::Library& lib) { return lib.locks().reset_vfolder_unlocks(); }}));
    if (ctx && ctx->lib) {
        if (auto r = ctx->lib->locks().reset_vfolder_unlocks(); !r)
            diag("library", "folder locks: {}", r.error().text());
    }
}

} // namespace kesta::app
