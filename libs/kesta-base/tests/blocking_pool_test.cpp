#include "kesta/base/blocking_pool.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

using kesta::BlockingPool;
using namespace std::chrono_literals;

namespace {

// A gate that jobs wait on until the test opens it.
struct PoolGate {
    std::mutex mu;
    std::condition_variable cv;
    bool open = false;
    int waiting = 0;

    void wait() {
        std::unique_lock lk(mu);
        ++waiting;
        cv.notify_all();
        cv.wait(lk, [&] { return open; });
    }
    void wait_for_waiters(int n) {
        std::unique_lock lk(mu);
        cv.wait(lk, [&] { return waiting >= n; });
    }
    void release() {
        std::lock_guard lk(mu);
        open = true;
        cv.notify_all();
    }
};

// Polls a condition that the pool reaches on its own (threads retiring); bounded, not timed.
template <class F>
bool settles(F f) {
    for (int i = 0; i < 5000; ++i) {
        if (f())
            return true;
        std::this_thread::sleep_for(1ms);
    }
    return f();
}

TEST(BlockingPool, GrowsToItsBoundThenQueues) {
    BlockingPool pool({.max_threads = 3, .keep_alive = 10s, .thread_name = "t-blocking"});
    PoolGate gate;
    std::atomic<int> done{0};
    for (int i = 0; i < 7; ++i)
        pool.spawn([&] {
            gate.wait();
            ++done;
        });
    gate.wait_for_waiters(3);
    EXPECT_EQ(pool.threads(), 3u);
    EXPECT_EQ(pool.queued(), 4u);
    gate.release();
    EXPECT_TRUE(settles([&] { return done == 7; }));
    EXPECT_EQ(pool.threads(), 3u); // idle threads stay for their keep-alive time
}

TEST(BlockingPool, IdleThreadsRetireAndNewJobsStartAFreshOne) {
    BlockingPool pool({.max_threads = 4, .keep_alive = 1ms, .thread_name = "t-blocking"});
    std::atomic<int> done{0};
    for (int i = 0; i < 4; ++i)
        pool.spawn([&] { ++done; });
    EXPECT_TRUE(settles([&] { return done == 4 && pool.threads() == 0; }));
    pool.spawn([&] { ++done; });
    EXPECT_TRUE(settles([&] { return done == 5; }));
}

TEST(BlockingPool, AThrowingJobLeavesThePoolWorking) {
    BlockingPool pool({.max_threads = 1, .keep_alive = 10s, .thread_name = "t-blocking"});
    std::atomic<bool> ran{false};
    pool.spawn([] { throw std::runtime_error("boom"); });
    pool.spawn([&] { ran = true; });
    EXPECT_TRUE(settles([&] { return ran.load(); }));
}

TEST(BlockingPool, DestructionRunsEveryQueuedJob) {
    std::atomic<int> done{0};
    {
        BlockingPool pool({.max_threads = 1, .keep_alive = 10s, .thread_name = "t-blocking"});
        for (int i = 0; i < 50; ++i)
            pool.spawn([&] {
                std::this_thread::yield();
                ++done;
            });
    }
    EXPECT_EQ(done, 50);
}

// A job that holds its thread until its stop token fires, and says whether it saw the stop.
struct StoppableJobs {
    std::mutex mu;
    std::condition_variable_any cv;
    std::atomic<int> running{0};
    std::atomic<int> saw_stop{0};

    auto job() {
        return [this](std::stop_token stop) {
            ++running;
            std::unique_lock lk(mu);
            cv.wait(lk, stop, [] { return false; });
            if (stop.stop_requested())
                ++saw_stop;
        };
    }
};

TEST(BlockingPool, StopDropsTheQueueAndStopsTheRunningJobs) {
    StoppableJobs jobs;
    std::atomic<int> dropped{0};
    std::atomic<int> ran_queued{0};
    // What a responder does: a capture that reports when it goes without having run.
    struct Guard {
        explicit Guard(std::atomic<int>* d) : dropped(d) {}
        std::atomic<int>* dropped;
        bool ran = false;
        ~Guard() {
            if (dropped && !ran)
                ++*dropped;
        }
    };
    BlockingPool pool({.max_threads = 4, .keep_alive = 10s, .thread_name = "t-blocking"});
    for (int i = 0; i < 4; ++i)
        pool.spawn(jobs.job());
    for (int i = 0; i < 100; ++i)
        pool.spawn([&, g = std::make_shared<Guard>(&dropped)](std::stop_token) {
            g->ran = true;
            ++ran_queued;
        });
    ASSERT_TRUE(settles([&] { return jobs.running == 4; }));
    EXPECT_EQ(pool.queued(), 100u);

    auto left = pool.stop(std::chrono::steady_clock::now() + std::chrono::seconds(5));
    EXPECT_TRUE(left.empty()) << "every running job ended within the stop budget";
    EXPECT_EQ(jobs.saw_stop, 4);
    EXPECT_EQ(dropped, 100);
    EXPECT_EQ(ran_queued, 0);
    EXPECT_EQ(pool.threads(), 0u);

    // A job after the stop is dropped at once, never run.
    pool.spawn([&, g = std::make_shared<Guard>(&dropped)](std::stop_token) { g->ran = true; });
    EXPECT_EQ(dropped, 101);
}

TEST(BlockingPool, TheOwnersStopReachesRunningJobsAndAStuckJobIsNamed) {
    std::stop_source owner;
    StoppableJobs jobs;
    PoolGate stuck;
    std::atomic<bool> late_ran{false};
    {
        BlockingPool pool(
            {.max_threads = 2, .keep_alive = 10s, .thread_name = "t-stuck", .stop = owner.get_token()});
        pool.spawn(jobs.job());
        // A job that ignores its token.
        pool.spawn([&] { stuck.wait(); });
        ASSERT_TRUE(settles([&] { return jobs.running == 1; }));
        stuck.wait_for_waiters(1);
        owner.request_stop();
        EXPECT_TRUE(settles([&] { return jobs.saw_stop == 1; })) << "the owner's stop reaches the job";
        // From the owner's stop on, the pool takes no work: the thread freed by the stopped job
        // runs nothing more.
        pool.spawn([&] { late_ran = true; });

        // The stuck job outlives a short deadline and is named for it.
        auto left = pool.stop(std::chrono::steady_clock::now() + 50ms);
        EXPECT_EQ(left, (std::vector<std::string>{"t-stuck"}));
        stuck.release(); // the pool's end then waits for it
    }
    EXPECT_FALSE(late_ran);
}

} // namespace
