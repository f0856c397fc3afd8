// The cache janitor and the volume monitor, one pass or cycle at a time, on a hand-moved clock.
#include "background/library_start.hpp"
#include "background/monitor.hpp"
#include "background_support.hpp"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace kesta::app {
namespace {

namespace fs = std::filesystem;
using testing::Background;
using State = testing::ScriptedVolumes::State;

constexpr std::uint64_t MiB = 1024 * 1024;
constexpr std::string_view kTimeoutLine = "[volumes] kiểm ổ quá 3s+ (ổ mạng treo?), bỏ qua lượt này\n";

// A cache entry of `size` bytes that takes no disk space, `age_s` seconds old.
void sparse_entry(const fs::path& cache, int n, std::uint64_t size, int age_s) {
    fs::path p = cache / "00" / fmt::format("{:016x}-00000000.jpg", n);
    fs::create_directories(p.parent_path());
    int fd = ::open(p.c_str(), O_CREAT | O_WRONLY | O_TRUNC, 0600);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::ftruncate(fd, static_cast<off_t>(size)), 0);
    struct timespec times[2];
    ::clock_gettime(CLOCK_REALTIME, &times[0]);
    times[0].tv_sec -= age_s;
    times[1] = times[0];
    ASSERT_EQ(::futimens(fd, times), 0);
    ::close(fd);
}

std::size_t cache_entries(const fs::path& cache) {
    std::size_t n = 0;
    for (const auto& e : fs::recursive_directory_iterator(cache))
        n += e.path().extension() == ".jpg";
    return n;
}

TEST(Background, JanitorCeilingFollowsTheLibrarySize) {
    struct Case {
        Result<std::int64_t, core::CoreError> total;
        std::uint64_t ceiling;
    };
    const Case cases[] = {
        {10'000'000'000, 134'217'728},  // 0.15 % would be 15 MB: the floor
        {200'000'000'000, 300'000'000}, // 286 MiB
        {100'000'000'000, 150'000'000},
        {0, 134'217'728},
        {-5, 134'217'728},
        {fail(core::CoreError::sqlite("database is locked")), 134'217'728},
    };
    for (const auto& c : cases)
        EXPECT_EQ(cache_ceiling(c.total), c.ceiling) << (c.total ? *c.total : -1);
}

TEST(Background, JanitorTrimsOnlyTheLargeCacheAndSaysWhatItRemoved) {
    Background bg(true);
    const fs::path large = bg.state->large->dir();
    const fs::path thumbs = bg.state->thumbs->dir();
    for (int i = 0; i < 4; ++i)
        sparse_entry(large, i, 64 * MiB, 400 - i * 100);
    sparse_entry(thumbs, 9, 512 * MiB, 1000);

    // An empty library keeps 128 MiB; trimming goes down to 90 % of it, oldest first.
    ::testing::internal::CaptureStderr();
    janitor_pass(bg.app);
    EXPECT_EQ(::testing::internal::GetCapturedStderr(),
              "[cache] large: 256 → 64 MB (trần 128 MB), xoá 3 file\n");
    EXPECT_EQ(cache_entries(large), 1u);
    EXPECT_EQ(cache_entries(thumbs), 1u);

    // A pass that removes nothing says nothing.
    ::testing::internal::CaptureStderr();
    janitor_pass(bg.app);
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
}

TEST(Background, JanitorCeilingOfALargeLibraryShowsInWholeMebibytes) {
    Background bg(true);
    auto f = bg.folder("a");
    testing::add_item(*bg.lib, f.id, "big.mov", "mov", 200'000'000'000, 0);
    const fs::path large = bg.state->large->dir();
    sparse_entry(large, 1, 200 * MiB, 200);
    sparse_entry(large, 2, 200 * MiB, 100);
    ::testing::internal::CaptureStderr();
    janitor_pass(bg.app);
    EXPECT_EQ(::testing::internal::GetCapturedStderr(),
              "[cache] large: 400 → 200 MB (trần 286 MB), xoá 1 file\n");
}

TEST(Background, VolumeMonitorHungCheckIsReportedOnceAndLaterCyclesSkipSilently) {
    Background bg;
    auto nas = bg.folder("nas", State::Network);
    bg.volumes.set(nas.path, State::Hang);
    VolumeMonitor monitor(bg.app);

    ::testing::internal::CaptureStderr();
    std::thread first([&] { monitor.cycle(); });
    bg.volumes.gate().await_arrivals(1);
    bg.clock->await_waiters(1);
    bg.clock->advance(kVolumeWait);
    first.join();
    // While the probe hangs no second probe starts, and nothing is said.
    monitor.cycle();
    monitor.cycle();
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), kTimeoutLine);
    EXPECT_EQ(bg.threads.count("volume-check"), 1);
    EXPECT_TRUE(bg.state->volume_check_running.load());

    // The probe returns at last and clears the flag; the next cycle probes again.
    bg.volumes.gate().open();
    bg.threads.join_all();
    EXPECT_FALSE(bg.state->volume_check_running.load());
    ::testing::internal::CaptureStderr();
    monitor.cycle();
    bg.threads.join_all();
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
    EXPECT_EQ(bg.threads.count("volume-check"), 2);
    EXPECT_EQ(monitor.cycles(), 4u);
}

TEST(Background, VolumeMonitorCheckThatThrowsStillClearsTheFlag) {
    Background bg;
    auto f = bg.folder("a");
    bg.volumes.set(f.path, State::Throw);
    VolumeMonitor monitor(bg.app);
    ::testing::internal::CaptureStderr();
    monitor.cycle();
    bg.threads.join_all();
    EXPECT_EQ(::testing::internal::GetCapturedStderr(),
              "[volumes] probe failed\n" + std::string(kTimeoutLine));
    EXPECT_FALSE(bg.state->volume_check_running.load());

    bg.volumes.set(f.path, State::Online);
    monitor.cycle();
    bg.threads.join_all();
    EXPECT_EQ(bg.threads.count("volume-check"), 2);
}

TEST(Background, VolumeMonitorFollowsAnUnpluggedAndReturningDrive) {
    Background bg;
    auto card = bg.folder("card");
    std::vector<std::vector<core::Folder>> statuses;
    bg.hooks->folders_status = [&](App&, const std::shared_ptr<LibCtx>& ctx,
                                   std::span<const core::Folder> changed) {
        EXPECT_EQ(ctx, bg.ctx);
        statuses.emplace_back(changed.begin(), changed.end());
    };
    start_watcher(bg.app, bg.ctx, card);
    VolumeMonitor monitor(bg.app);

    bg.volumes.set(card.path, State::Offline);
    monitor.cycle();
    bg.threads.join_all(); // the probe, and the watch loop that ends with its closed channel
    EXPECT_FALSE(bg.watched(card.id));
    ASSERT_EQ(statuses.size(), 1u);
    ASSERT_EQ(statuses[0].size(), 1u);
    EXPECT_EQ(statuses[0][0].id, card.id);
    EXPECT_FALSE(statuses[0][0].online);
    EXPECT_EQ(bg.scans.count(card.id), 0);

    bg.volumes.set(card.path, State::Online);
    monitor.cycle();
    EXPECT_TRUE(bg.watched(card.id));
    EXPECT_EQ(bg.watchers.starts(), 2);
    bg.watchers.script(card.path)->close();
    bg.threads.join_all();
    EXPECT_EQ(bg.scans.count(card.id), 1);
    ASSERT_EQ(statuses.size(), 2u);
    EXPECT_TRUE(statuses[1][0].online);

    // A cycle without changes tells nobody.
    monitor.cycle();
    bg.threads.join_all();
    EXPECT_EQ(statuses.size(), 2u);
}

TEST(Background, VolumeMonitorRescansNetworkFoldersEveryNinthAnsweredCycle) {
    Background bg;
    auto nas = bg.folder("nas", State::Network);
    VolumeMonitor monitor(bg.app);
    auto run_cycles = [&](std::uint32_t last) {
        std::vector<std::uint32_t> rescans;
        while (monitor.cycles() < last) {
            const int before = bg.scans.count(nas.id);
            monitor.cycle();
            bg.threads.join_all();
            if (bg.scans.count(nas.id) > before)
                rescans.push_back(monitor.cycles());
        }
        return rescans;
    };
    EXPECT_EQ(run_cycles(17), std::vector<std::uint32_t>{9});

    // Cycle 18 times out: no rescan, and the cycles skipped meanwhile count on.
    bg.volumes.set(nas.path, State::Hang);
    ::testing::internal::CaptureStderr();
    std::thread timed_out([&] { monitor.cycle(); });
    bg.clock->await_waiters(1);
    bg.clock->advance(kVolumeWait);
    timed_out.join();
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), kTimeoutLine);
    EXPECT_EQ(bg.scans.count(nas.id), 1);
    bg.volumes.gate().open();
    bg.threads.join_all();
    EXPECT_EQ(run_cycles(27), std::vector<std::uint32_t>{27});
}

TEST(Background, VolumeMonitorWithoutAppStateOnlyCounts) {
    auto hooks = std::make_shared<BackgroundHooks>();
    testing::Threads threads;
    hooks->spawn = threads.spawner();
    App app{std::make_shared<QueueLoop>(), std::make_shared<RecordingServices>()};
    app.manage(hooks);
    VolumeMonitor monitor(app);
    monitor.cycle();
    EXPECT_EQ(monitor.cycles(), 1u);
    EXPECT_TRUE(threads.names().empty());
}

} // namespace
} // namespace kesta::app
