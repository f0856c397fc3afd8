// The library's background start: scan threads per folder and context, watchers of local online
// folders with their watch loops, and the rescans of network folders.
#include "background/library_start.hpp"
#include "background/watch_channel.hpp"
#include "background_support.hpp"

#include <gtest/gtest.h>

namespace kesta::app {
namespace {

using testing::Background;
using testing::Gate;
using State = testing::ScriptedVolumes::State;
using Wait = WatchNotices::Wait;

TEST(Background, SpawnScanCollapsesRequests) {
    Background bg;
    auto f = bg.folder("a");
    auto gate = std::make_shared<Gate>();
    bg.scans.gate = gate;

    spawn_scan(bg.app, bg.ctx, f.id);
    gate->await_arrivals(1);
    // Three requests while the first pass runs: no new thread, one flag.
    for (int i = 0; i < 3; ++i)
        spawn_scan(bg.app, bg.ctx, f.id);
    EXPECT_EQ(bg.threads.count(fmt::format("scan-{}", f.id)), 1);
    EXPECT_TRUE(bg.ctx->runtime.scanning.lock()->at(f.id));
    gate->open();
    bg.threads.join_all();
    EXPECT_EQ(bg.scans.count(f.id), 2);
    EXPECT_FALSE(bg.scanning(f.id));

    // The entry is gone, so the next request starts a thread again.
    spawn_scan(bg.app, bg.ctx, f.id);
    bg.threads.join_all();
    EXPECT_EQ(bg.threads.count(fmt::format("scan-{}", f.id)), 2);
    EXPECT_EQ(bg.scans.count(f.id), 3);
}

TEST(Background, SpawnScanTablesArePerContextAndAnOldContextStopsRepeating) {
    Background bg;
    auto f = bg.folder("a");
    auto gate = std::make_shared<Gate>();
    bg.scans.gate = gate;

    auto old_ctx = bg.ctx;
    spawn_scan(bg.app, old_ctx, f.id);
    gate->await_arrivals(1);
    spawn_scan(bg.app, old_ctx, f.id); // "again", but the library is switched before the pass ends

    auto next = new_ctx(bg.lib, "Next", bg.dir / "next.sqlite");
    bg.state->replace_ctx(next);
    old_ctx->runtime.threads.request_stop(); // what the switch asks of the old runtime
    spawn_scan(bg.app, old_ctx, f.id);       // a stopping runtime takes no more scans
    spawn_scan(bg.app, next, f.id);
    EXPECT_EQ(bg.threads.count(fmt::format("scan-{}", f.id)), 2);

    gate->open();
    bg.threads.join_all();
    // One pass for each context: the old one does not go again once it is asked to stop.
    EXPECT_EQ(bg.scans.count(f.id), 2);
    EXPECT_TRUE(old_ctx->runtime.scanning.lock()->empty());
}

TEST(Background, SpawnScanThreadRefusedLeavesNoEntry) {
    Background bg;
    auto f = bg.folder("a");
    const std::string name = fmt::format("scan-{}", f.id);
    bg.threads.refused.insert(name);

    ::testing::internal::CaptureStderr();
    spawn_scan(bg.app, bg.ctx, f.id);
    EXPECT_EQ(::testing::internal::GetCapturedStderr(),
              "[scan] spawn thread: Resource temporarily unavailable\n");
    EXPECT_FALSE(bg.scanning(f.id));

    bg.threads.refused.clear();
    spawn_scan(bg.app, bg.ctx, f.id);
    bg.threads.join_all();
    EXPECT_EQ(bg.scans.count(f.id), 1);
}

TEST(Background, SpawnScanNetworkRescanTakesOnlyOnlineNetworkFolders) {
    Background bg;
    auto local = bg.folder("local");
    rescan_network_folders(bg.app, bg.ctx);
    bg.threads.join_all();
    EXPECT_TRUE(bg.threads.names().empty()); // no network folder: nothing starts

    auto nas = bg.folder("nas", State::Network);
    auto gone = bg.folder("gone-nas", State::Network);
    bg.lib->folders().set_folder_online(gone.id, false);
    rescan_network_folders(bg.app, bg.ctx);
    bg.threads.join_all();
    EXPECT_EQ(bg.threads.names(), std::vector<std::string>{fmt::format("scan-{}", nas.id)});
    EXPECT_EQ(bg.scans.count(local.id), 0);
}

TEST(Background, StartWatcherOnlyForLocalOnlineFolders) {
    Background bg;
    auto offline = bg.folder("offline", State::Offline);
    auto nas = bg.folder("nas", State::Network);
    auto local = bg.folder("local");
    for (const auto& f : {offline, nas, local})
        start_watcher(bg.app, bg.ctx, f);
    EXPECT_EQ(bg.watchers.starts(), 1);
    EXPECT_FALSE(bg.watched(offline.id));
    EXPECT_FALSE(bg.watched(nas.id));
    EXPECT_TRUE(bg.watched(local.id));

    // A second start for the same folder keeps the first watcher and its one thread.
    start_watcher(bg.app, bg.ctx, local);
    EXPECT_EQ(bg.watchers.starts(), 1);
    EXPECT_EQ(bg.threads.count(fmt::format("watch-{}", local.id)), 1);

    bg.watchers.script(local.path)->close();
}

TEST(Background, StartWatcherFailureIsReportedAndLeavesTheFolderUnwatched) {
    Background bg;
    auto f = bg.folder("a");
    bg.watchers.failing[f.path] = "watcher: No space left on device";
    ::testing::internal::CaptureStderr();
    start_watcher(bg.app, bg.ctx, f);
    EXPECT_EQ(::testing::internal::GetCapturedStderr(),
              fmt::format("[watch] {}: watcher: No space left on device\n", f.path));
    EXPECT_FALSE(bg.watched(f.id));
    EXPECT_TRUE(bg.threads.names().empty());

    // Without a watcher implementation the folder is reported the same way.
    bg.hooks->watch_start = nullptr;
    ::testing::internal::CaptureStderr();
    start_watcher(bg.app, bg.ctx, f);
    EXPECT_EQ(::testing::internal::GetCapturedStderr(),
              fmt::format("[watch] {}: file watcher unavailable\n", f.path));
}

TEST(Background, StartWatcherBurstBecomesOneScanAndClosingEndsTheLoop) {
    Background bg;
    auto f = bg.folder("a");
    start_watcher(bg.app, bg.ctx, f);
    auto script = bg.watchers.script(f.path);
    // A burst of notices, each within the quiet time of the last, then quiet: one scan.
    for (auto w : {Wait::Notice, Wait::Notice, Wait::Notice, Wait::Quiet})
        script->push(w);
    // A second burst whose channel closes before it is quiet still asks for its scan.
    for (auto w : {Wait::Notice, Wait::Notice, Wait::Closed})
        script->push(w);
    bg.threads.join_all();
    EXPECT_EQ(bg.scans.count(f.id), 2);
}

TEST(Background, StartWatcherLoopEndsWithoutScanWhenDroppedOrSwitched) {
    Background bg;
    auto a = bg.folder("a");
    auto b = bg.folder("b");
    start_watcher(bg.app, bg.ctx, a);
    start_watcher(bg.app, bg.ctx, b);

    // The folder is removed while its loop waits for a first notice.
    bg.ctx->runtime.watchers.lock()->erase(a.id);
    // The library is switched: a burst of the old library's folder starts no scan.
    bg.state->replace_ctx(new_ctx(bg.lib, "Next", bg.dir / "next.sqlite"));
    bg.ctx->runtime.threads.request_stop();
    auto script = bg.watchers.script(b.path);
    script->push(Wait::Notice);
    script->push(Wait::Quiet);
    bg.threads.join_all();
    EXPECT_EQ(bg.scans.total(), 0);
}

TEST(Background, StartWatcherChannelNoticesFollowTheChannel) {
    auto [sender, receiver] = kesta::channel<core::WatchEvent>();
    ChannelNotices notices(std::move(receiver));
    sender.send(core::WatchEvent::created("/x/a.jpg"));
    sender.send(core::WatchEvent::rescan()); // an overflow counts as a change like any other
    EXPECT_TRUE(notices.next());
    EXPECT_EQ(notices.next_within(std::chrono::milliseconds(0)), Wait::Notice);
    EXPECT_EQ(notices.next_within(std::chrono::milliseconds(0)), Wait::Quiet);
    {
        auto gone = std::move(sender);
    }
    EXPECT_EQ(notices.next_within(std::chrono::milliseconds(0)), Wait::Closed);
    EXPECT_FALSE(notices.next());
}

TEST(Background, StartWatcherLibraryStartWatchesLocalScansNetworkSkipsOffline) {
    Background bg;
    auto local = bg.folder("local");
    auto nas = bg.folder("nas", State::Network);
    auto offline = bg.folder("offline", State::Offline);
    int imports = 0;
    bg.hooks->auto_import = [&](App&, const std::shared_ptr<LibCtx>& ctx) -> Result<void, std::string> {
        EXPECT_EQ(ctx, bg.ctx);
        ++imports;
        return fail(std::string("auto-import folder is gone"));
    };

    // The watch loop waits for notices until its watcher goes: recorded, not run.
    bg.threads.held_prefixes = {"watch-"};
    ::testing::internal::CaptureStderr();
    start_library(bg.app, bg.ctx);
    bg.threads.join_all();
    EXPECT_EQ(::testing::internal::GetCapturedStderr(),
              fmt::format("\n[library] Test ({})\n[auto-import] auto-import folder is gone\n",
                          (bg.dir / "library.sqlite").string()));
    EXPECT_EQ(bg.threads.names().front(), "open-library");
    EXPECT_TRUE(bg.watched(local.id));
    EXPECT_FALSE(bg.watched(nas.id));
    EXPECT_FALSE(bg.watched(offline.id));
    EXPECT_EQ(bg.scans.count(local.id), 1);
    EXPECT_EQ(bg.scans.count(nas.id), 1);
    EXPECT_EQ(bg.scans.count(offline.id), 0);
    EXPECT_EQ(imports, 1);
    EXPECT_EQ(bg.ctx->net_roots(), std::vector<std::filesystem::path>{nas.path});
}

} // namespace
} // namespace kesta::app
