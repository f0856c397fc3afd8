/*
 * Runs the App's two periodic loops, one trimming the large preview cache and one following
 * volumes that appear or vanish. Each volume cycle hands the status refresh to a probe thread and
 * waits a limited time on a shared CheckSlot; changes that arrive in time go to apply_changes,
 * which starts or drops watchers, requests scans and reports the folders. The flag
 * volume_check_running in AppState admits one probe at a time and is cleared by the probe itself,
 * or by the cycle when the thread cannot start.
 */
#include "background/monitor.hpp"

#include "background/library_start.hpp"
#include "desktop/shell_helpers.hpp"
#include "kesta/base/diag.hpp"
#include "kesta/core/auto_import.hpp"
#include "kesta/core/library/auto_import.hpp"
#include "kesta/core/library_core.hpp"

#include <exception>
#include <optional>
#include <string>
#include <vector>

namespace kesta::app {

namespace {

using CheckResult = Result<std::vector<core::Folder>, core::CoreError>;

// Where the probe thread leaves its answer; the monitor may have stopped waiting long before.
struct CheckSlot {
    std::mutex mu;
    std::condition_variable cv;
    std::optional<CheckResult> result;
    // Kept apart from `result`, since a probe that threw has ended without leaving one; the waiter
    // must wake for that too.
    bool ended = false;
};

// The body of "volume-check".
void volume_check_job(App& app, const std::shared_ptr<LibCtx>& ctx, const std::shared_ptr<CheckSlot>& slot) {
    // Runs however the probe ends: a flag left set would make every later cycle skip its check
    // for the rest of the session.
    struct Finish {
        App& app;
        CheckSlot& slot;
        std::optional<CheckResult> result;
        ~Finish() {
            // The flag goes down before the answer is published, so a monitor that has received
            // the answer finds it clear on its next cycle.
            if (auto state = app.state<AppState>())
                state->volume_check_running.store(false);
            {
                std::lock_guard lk(slot.mu);
                slot.result = std::move(result);
                slot.ended = true;
            }
            slot.cv.notify_all();
        }
    } finish{app, *slot, std::nullopt};
    try {
        finish.result = ctx->lib->folders().refresh_volume_status();
    } catch (const std::exception& e) {
        diag("volumes", "{}", e.what());
    }
}

// Whether the stored automatic-import folder lies at or below one of the folders that came back.
bool import_folder_returned(LibCtx& ctx, const std::vector<core::Folder>& changed) {
    auto settings = ctx.lib->auto_import().auto_import_settings();
    if (!settings || !settings->enabled || !settings->folder)
        return false;
    std::vector<std::string> back;
    // `changed` also holds folders that just went offline; only those that are back can bring the
    // import folder with them.
    for (const auto& folder : changed)
        if (folder.online)
            back.push_back(folder.path);
    return under_any_root(*settings->folder, back);
}

void apply_changes(App& app, const std::shared_ptr<LibCtx>& ctx, const std::vector<core::Folder>& changed,
                   const std::shared_ptr<BackgroundHooks>& hooks) {
    // Refreshed before any scan is requested, because a scan pass picks its thread pool by whether
    // the items lie on a network root.
    if (auto all = ctx->lib->folders().folders())
        ctx->refresh_net_roots(*all);
    for (const auto& folder : changed) {
        if (folder.online) {
            start_watcher(app, ctx, folder, hooks);
            spawn_scan(app, ctx, folder.id, hooks);
            continue;
        }
        std::shared_ptr<core::FolderWatcher> gone;
        {
            auto watchers = ctx->runtime.watchers.lock();
            if (auto it = watchers->find(folder.id); it != watchers->end()) {
                // Moved out first, so that erasing the entry destroys an empty pointer and not the
                // watcher itself while the table is locked.
                gone = std::move(it->second);
                watchers->erase(it);
            }
        }
        // Stopped here, outside the table's lock: stopping may wait for the watcher's thread.
        gone.reset();
    }
    if (hooks->folders_status)
        hooks->folders_status(app, ctx, changed);
    // An unmount took the import's watches with it; a drive that returns gets a fresh import.
    if (hooks->auto_import && import_folder_returned(*ctx, changed)) {
        if (auto r = hooks->auto_import(app, ctx); !r)
            diag("auto-import", "{}", r.error());
    }
}

} // namespace

std::uint64_t cache_ceiling(const Result<std::int64_t, core::CoreError>& total_bytes) {
    if (!total_bytes)
        return kCacheFloorBytes;
    // A library of 100 GB (100,000,000,000 bytes) gives about 150,000,000 bytes, above the floor
    // of 134,217,728; one of 50 GB gives about 75,000,000 and gets the floor.
    const double share = static_cast<double>(*total_bytes) * 0.0015;
    // A negative double must not be converted to an unsigned integer, which is undefined, so zero
    // and below are caught first.
    const std::uint64_t ceiling = share <= 0 ? 0 : static_cast<std::uint64_t>(share);
    return ceiling <= kCacheFloorBytes ? kCacheFloorBytes : ceiling;
}

void janitor_pass(App& app) {
    auto state = app.state<AppState>();
    if (!state)
        return;
    std::uint64_t ceiling;
    {
        // The context is held just for reading the total, so a trim that takes long does not keep
        // a library alive after a switch.
        auto ctx = state->ctx();
        ceiling = cache_ceiling(ctx->lib->items().total_bytes());
    }
    if (!state->large)
        return;
    auto report = state->large->trim(ceiling);
    if (!report) {
        diag("cache", "trim: {}", report.error().message());
        return;
    }
    if (report->removed == 0)
        return;
    // Shifting by 20 turns bytes into whole MiB: 157,286,400 is shown as 150.
    diag("cache", "large: {} → {} MB (trần {} MB), xoá {} file", report->bytes >> 20, report->remaining >> 20,
         ceiling >> 20, report->removed);
}

void spawn_cache_janitor(App& app) {
    auto hooks = hooks_of(app);
    (void)hooks->spawn(app_threads(app).threads(), "cache-trim",
                       [app = &app, clock = hooks->clock](std::stop_token stop) {
                           while (clock->pause(kJanitorPeriod, stop))
                               janitor_pass(*app);
                       });
}

void VolumeMonitor::cycle() {
    ++counter_;
    auto state = app_.state<AppState>();
    if (!state)
        return;
    // Taken once for the whole cycle: the probe and the changes it finds concern the same library,
    // even if another one is opened during the wait.
    auto ctx = state->ctx();
    // Still set: the probe of an earlier cycle hangs; this cycle is skipped without a word.
    if (state->volume_check_running.exchange(true))
        return;

    auto hooks = hooks_of(app_);
    // Shared with the probe, which may write its answer long after this cycle has given up and
    // returned.
    auto slot = std::make_shared<CheckSlot>();
    auto started =
        hooks->spawn(app_threads(app_).threads(), "volume-check",
                     [app = &app_, ctx, slot](std::stop_token) { volume_check_job(*app, ctx, slot); });
    // No probe means no Finish to clear the flag, so it is cleared here.
    if (!started) {
        state->volume_check_running.store(false);
        return;
    }

    std::optional<CheckResult> result;
    {
        std::unique_lock lk(slot->mu);
        hooks->clock->wait_until(lk, slot->cv, hooks->clock->now() + kVolumeWait,
                                 [&] { return slot->ended; });
        if (slot->ended)
            result = std::move(slot->result);
    }
    // The flag stays set on this path, since the probe may still be running and clears it when it
    // ends. The return also skips the network rescan below.
    if (!result) {
        diag("volumes", "kiểm ổ quá {}+ (ổ mạng treo?), bỏ qua lượt này", "3s");
        return;
    }
    if (!*result)
        diag("volumes", "{}", result->error().text());
    else if (!(*result)->empty())
        apply_changes(app_, ctx, **result, hooks);

    // Reached after a failed or uneventful check as well. With 5 s of sleep per cycle, cycles 9,
    // 18 and so on lie at least 45 s apart; if cycle 9 returns early, the next chance is cycle 18.
    if (counter_ % kNetworkRescanEvery == 0)
        rescan_network_folders(app_, ctx, hooks);
}

void VolumeMonitor::run(std::stop_token stop) {
    auto clock = hooks_of(app_)->clock;
    // The sleep comes first, so the first check falls one period after the start; a false answer
    // from the pause ends the loop.
    while (clock->pause(kVolumePeriod, stop))
        cycle();
}

void spawn_volume_monitor(App& app) {
    auto hooks = hooks_of(app);
    (void)hooks->spawn(app_threads(app).threads(), "volumes",
                       [app = &app](std::stop_token stop) { VolumeMonitor(*app).run(std::move(stop)); });
}

} // namespace kesta::app
