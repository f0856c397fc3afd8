// Owned threads: a group's stop reaches every thread and its join ends them by name, a thread that
// ignores the stop is named and given up on instead of hanging the caller, a stopping group starts
// nothing, and a thread may drop the last owner of its own group.
#include "kesta/app/app.hpp"
#include "kesta/app/main_loop.hpp"
#include "kesta/app/shell_services.hpp"
#include "kesta/app/threads.hpp"
#include "library/state.hpp"

#include "thread_names.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <memory>
#include <thread>

using namespace kesta::app;
using kesta::app::testing::thread_names;
using std::chrono::steady_clock;

namespace {

constexpr auto kLong = std::chrono::seconds(30);

// Starts a loop that runs until stopped and waits until the system shows it by name.
void start_loop(ThreadGroup& group, const std::string& name) {
    std::promise<void> started;
    auto up = started.get_future();
    ASSERT_TRUE(group.start(name, [&started](std::stop_token stop) {
        started.set_value();
        while (sleep_unless_stopped(stop, std::chrono::milliseconds(10))) {
        }
    }));
    up.wait();
    for (int i = 0; i < 1000 && thread_names().count(name) == 0; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

} // namespace

TEST(ThreadGroup, StopReachesEveryThreadAndTheJoinEndsThemByName) {
    ThreadGroup group;
    start_loop(group, "t-loop-a");
    start_loop(group, "t-loop-b-with-a-long-name");
    EXPECT_EQ(group.running(), (std::vector<std::string>{"t-loop-a", "t-loop-b-with-a-long-name"}));
    // The system keeps 15 bytes of a name.
    EXPECT_EQ(thread_names().count("t-loop-b-with-a"), 1u);

    EXPECT_TRUE(group.stop_and_join(steady_clock::now() + kLong).empty());
    EXPECT_TRUE(group.running().empty());
    EXPECT_EQ(thread_names().count("t-loop-a"), 0u);
    EXPECT_EQ(thread_names().count("t-loop-b-with-a"), 0u);

    // A stopping group starts nothing more.
    std::atomic<bool> ran{false};
    auto refused = group.start("t-late", [&](std::stop_token) { ran = true; });
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error(), "stopping");
    EXPECT_FALSE(ran);
}

TEST(ThreadGroup, AThreadIgnoringItsStopIsNamedAndLeftWithoutHangingTheCaller) {
    std::promise<void> release;
    std::shared_future<void> released = release.get_future().share();
    std::promise<void> ended;
    auto done = ended.get_future();
    {
        ThreadGroup group;
        start_loop(group, "t-polite");
        ASSERT_TRUE(group.start("t-stubborn", [released, &ended](std::stop_token) {
            released.wait();
            ended.set_value();
        }));
        const auto asked = steady_clock::now();
        auto left = group.stop_and_join(asked + std::chrono::milliseconds(200));
        EXPECT_LT(steady_clock::now() - asked, std::chrono::seconds(5));
        EXPECT_EQ(left, std::vector<std::string>{"t-stubborn"});
        EXPECT_EQ(thread_names().count("t-polite"), 0u);
        group.abandon();
        // The group's end does not wait for the thread it gave up on.
    }
    release.set_value();
    EXPECT_EQ(done.wait_for(kLong), std::future_status::ready);
}

TEST(ThreadGroup, ThreadsThatEndedAreJoinedByLaterStartsAndExceptionsStayInTheirThread) {
    ThreadGroup group;
    ::testing::internal::CaptureStderr();
    std::promise<void> thrown;
    ASSERT_TRUE(group.start("t-throws", [&](std::stop_token) {
        struct Signal {
            std::promise<void>& p;
            ~Signal() { p.set_value(); }
        } signal{thrown};
        throw std::runtime_error("bad file");
    }));
    thrown.get_future().wait();
    while (!group.running().empty())
        std::this_thread::yield();
    ASSERT_TRUE(group.start("t-next", [](std::stop_token) {}));
    EXPECT_TRUE(group.stop_and_join(steady_clock::now() + kLong).empty());
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "[thread] t-throws: bad file\n");
}

TEST(ThreadGroup, AThreadMayDropTheLastOwnerOfItsGroup) {
    auto group = std::make_shared<ThreadGroup>();
    std::promise<void> dropped;
    auto done = dropped.get_future();
    std::promise<void> go;
    auto ready = go.get_future().share();
    ASSERT_TRUE(group->start("t-last-owner", [holder = group, ready, &dropped](std::stop_token) mutable {
        ready.wait();
        holder.reset(); // the group ends on its own thread
        dropped.set_value();
    }));
    group.reset();
    go.set_value();
    EXPECT_EQ(done.wait_for(kLong), std::future_status::ready);
}

TEST(ThreadGroup, SleepEndsAtTheStop) {
    std::stop_source source;
    EXPECT_TRUE(sleep_unless_stopped(source.get_token(), std::chrono::milliseconds(1)));
    std::jthread stopper([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        source.request_stop();
    });
    const auto asked = steady_clock::now();
    EXPECT_FALSE(sleep_unless_stopped(source.get_token(), kLong));
    EXPECT_LT(steady_clock::now() - asked, std::chrono::seconds(10));
}

TEST(AppThreads, TheExitNamesAThreadThatIgnoresItsStopAndStillReturns) {
    std::promise<void> release;
    std::shared_future<void> released = release.get_future().share();
    std::promise<void> ended;
    auto done = ended.get_future();
    {
        App app(std::make_shared<QueueLoop>(), std::make_shared<RecordingServices>());
        start_loop(app.threads().threads(), "t-service");
        ASSERT_TRUE(app.threads().threads().start("t-stubborn", [released, &ended](std::stop_token) {
            released.wait();
            ended.set_value();
        }));
        ::testing::internal::CaptureStderr();
        const auto asked = steady_clock::now();
        EXPECT_FALSE(stop_app_threads(app));
        // The stop budget, and not the stubborn thread, sets how long the exit waits.
        EXPECT_LT(steady_clock::now() - asked, kStopBudget + std::chrono::seconds(3));
        EXPECT_EQ(::testing::internal::GetCapturedStderr(), "[exit] thread did not stop: t-stubborn\n");
        EXPECT_EQ(thread_names().count("t-service"), 0u);
    }
    release.set_value();
    EXPECT_EQ(done.wait_for(kLong), std::future_status::ready);
}
