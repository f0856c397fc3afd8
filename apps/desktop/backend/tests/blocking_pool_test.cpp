/*
 * Exercises a thread pool from the outside: growth up to its bound, queueing beyond it, retirement
 * of idle threads, a job that throws, and destruction with work still queued. Jobs that must stay
 * busy block in a gate, so the thread and queue counts hold still while the test reads them.
 * States the pool reaches in its own time are polled instead.
 */
#include "shell-core/blocking_pool.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <stdexcept>
#include <thread>

using namespace kesta::app;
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
        // A job that arrives after release finds open already true and passes straight through, so
        // queued jobs need no second release.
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
    // The last check catches a condition that came true during the final sleep.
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
    // Without this wait the counts could be read before the jobs have started. Of 7 jobs, 3 hold a
    // thread each and 4 stay queued.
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
    // There is one thread at most, so the second job runs only if the exception did not stop the
    // pool.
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
    // No polling here: the pool's destructor has returned, so all 50 jobs must already have run.
    EXPECT_EQ(done, 50);
}

} // namespace
