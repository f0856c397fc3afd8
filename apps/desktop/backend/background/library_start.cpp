#include "background/library_start.hpp"

#include "shell-core/run_events.hpp"

#include "kesta/base/diag.hpp"
#include "kesta/core/library.hpp"

#include <fmt/format.h>

#include <cstdio>
#include <string>
#include <vector>

namespace kesta::app {

namespace {

// The scan thread's loop over its folder's entry in `scanning`: a pass, then once more while the
// "again" flag was set and the library is still current, then the entry goes.
void folder_scan_job(App& app, const std::shared_ptr<LibCtx>& ctx, std::int64_t folder_id,
                     const ScanPass& pass) {
    for (;;) {
        if (pass)
            pass(app, ctx, folder_id);
        std::lock_guard lk(ctx->scanning_mu);
        auto it = ctx->scanning.find(folder_id);
        if (it != ctx->scanning.end() && it->second && is_current(app, ctx)) {
            it->second = false;
            continue;
        }
        ctx->scanning.erase(folder_id);
        return;
    }
}

} // namespace

void start_library(App& app, std::shared_ptr<LibCtx> ctx) {
    auto hooks = hooks_of(app);
    (void)hooks->spawn("open-library", [app = &app, ctx = std::move(ctx)] { library_open_job(*app, ctx); });
}

void library_open_job(App& app, const std::shared_ptr<LibCtx>& ctx) {
    // A blank line first sets each opened library apart in the terminal.
    std::string line = fmt::format("\n[library] {} ({})\n", ctx->name, ctx->path.string());
    std::fwrite(line.data(), 1, line.size(), stderr);

    // Errors here are not reported: the folders keep their last known state.
    (void)ctx->lib->init_volume_status();
    (void)ctx->lib->refresh_volume_status();
    std::vector<core::Folder> folders;
    if (auto listed = ctx->lib->folders())
        folders = std::move(*listed);
    ctx->refresh_net_roots(folders);
    for (const auto& folder : folders) {
        start_watcher(app, ctx, folder);
        if (folder.online)
            spawn_scan(app, ctx, folder.id);
    }

    auto hooks = hooks_of(app);
    if (hooks->auto_import) {
        if (auto r = hooks->auto_import(app, ctx); !r)
            diag("auto-import", "{}", r.error());
    }
}

void spawn_scan(App& app, std::shared_ptr<LibCtx> ctx, std::int64_t folder_id) {
    {
        std::lock_guard lk(ctx->scanning_mu);
        auto [it, inserted] = ctx->scanning.try_emplace(folder_id, false);
        if (!inserted) {
            it->second = true;
            return;
        }
    }
    auto hooks = hooks_of(app);
    auto started = hooks->spawn(fmt::format("scan-{}", folder_id),
                                [app = &app, ctx, folder_id, pass = hooks->scan_pass] {
                                    folder_scan_job(*app, ctx, folder_id, pass);
                                });
    if (!started) {
        diag("scan", "spawn thread: {}", started.error());
        std::lock_guard lk(ctx->scanning_mu);
        ctx->scanning.erase(folder_id);
    }
}

void start_watcher(App& app, const std::shared_ptr<LibCtx>& ctx, const core::Folder& folder) {
    if (!folder.online || folder.volume_kind == "network")
        return;
    auto hooks = hooks_of(app);
    std::lock_guard lk(ctx->watchers_mu);
    if (ctx->watchers.contains(folder.id))
        return;
    Result<StartedWatch, std::string> started =
        hooks->watch_start ? hooks->watch_start(folder.path) : fail(std::string("file watcher unavailable"));
    if (!started) {
        diag("watch", "{}: {}", folder.path, started.error());
        return;
    }
    ctx->watchers.insert_or_assign(folder.id, std::move(started->watcher));
    std::shared_ptr<WatchNotices> notices = std::move(started->notices);
    // A watch thread that cannot start leaves the watcher registered; rescans still come from the
    // volume monitor and the commands.
    (void)hooks->spawn(fmt::format("watch-{}", folder.id),
                       [app = &app, ctx, id = folder.id, notices = std::move(notices)] {
                           if (notices)
                               folder_watch_loop(*app, ctx, id, *notices);
                       });
}

void folder_watch_loop(App& app, const std::shared_ptr<LibCtx>& ctx, std::int64_t folder_id,
                       WatchNotices& notices) {
    for (;;) {
        if (!notices.next())
            return;
        while (notices.next_within(kWatchQuiet) == WatchNotices::Wait::Notice) {
        }
        if (!is_current(app, ctx))
            return;
        spawn_scan(app, ctx, folder_id);
    }
}

void rescan_network_folders(App& app, const std::shared_ptr<LibCtx>& ctx) {
    auto folders = ctx->lib->folders();
    if (!folders)
        return;
    for (const auto& folder : *folders)
        if (folder.volume_kind == "network" && folder.online)
            spawn_scan(app, ctx, folder.id);
}

void close_folder_locks(App& app, const std::shared_ptr<LibCtx>& ctx) {
    app.manage(std::make_shared<FolderLockReset>(
        FolderLockReset{[](core::Library& lib) { return lib.reset_vfolder_unlocks(); }}));
    if (ctx && ctx->lib) {
        if (auto r = ctx->lib->reset_vfolder_unlocks(); !r)
            diag("library", "folder locks: {}", r.error().text());
    }
}


} // namespace kesta::app
