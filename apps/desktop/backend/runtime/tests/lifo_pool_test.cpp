/*
 * Exercises LifoPool's job order, its overflow and its handling of a throwing job, plus the sizes
 * that view_workers and make_view_pools give. The tests about waiting jobs first park every worker
 * with BusyWorkers, so that later submits can only queue or push others out, then set `open` to
 * let the queue drain. Their jobs hold references to locals of the test, so these tests wait on a
 * promise or latch before they read the final results and return.
 */
#include "runtime/lifo_pool.hpp"

#include <gtest/gtest.h>

#include <future>
#include <latch>
#include <mutex>
#include <stdexcept>
#include <string>
#include <vector>

using namespace kesta::app;

namespace {

// Holds every worker of a pool busy until released, so that later jobs stay queued.
struct BusyWorkers {
    // Good for one release: a promise can be set only once, and every parked job waits on the same
    // shared future.
    std::promise<void> open;
    std::shared_future<void> opened = open.get_future().share();

    void occupy(LifoPool& pool, std::size_t workers) {
        for (std::size_t i = 0; i < workers; ++i) {
            std::promise<void> started;
            auto f = started.get_future();
            pool.submit([p = std::move(started), o = opened](bool) mutable {
                p.set_value();
                o.wait();
            });
            // Waiting for each job to start means the queue is empty when this returns, so the
            // counts the tests check include only their own jobs.
            f.wait();
        }
    }
};

struct Log {
    std::mutex mu;
    std::vector<std::string> runs;
    void add(std::string s) {
        std::lock_guard lk(mu);
        runs.push_back(std::move(s));
    }
};

} // namespace

TEST(LifoPool, BusyWorkerServesNewestFirst) {
    LifoPool pool(1, 192, "t-order");
    BusyWorkers busy;
    busy.occupy(pool, 1);
    Log log;
    std::promise<void> done;
    // Needs no lock, since the pool's single worker runs all three jobs one after another.
    int left = 3;
    for (std::string name : {"A", "B", "C"}) {
        pool.submit([&, name](bool superseded) {
            // The "!" would show up in the log, so the plain names expected below also prove that
            // no job was superseded.
            log.add(name + (superseded ? "!" : ""));
            if (--left == 0)
                done.set_value();
        });
    }
    EXPECT_EQ(pool.waiting(), 3u);
    busy.open.set_value();
    done.get_future().wait();
    EXPECT_EQ(log.runs, (std::vector<std::string>{"C", "B", "A"}));
}

TEST(LifoPool, OverflowSupersedesOldestOnTheSubmittingThread) {
    LifoPool pool(2, 192, "t-over");
    BusyWorkers busy;
    busy.occupy(pool, 2);
    Log log;
    // 192 jobs that wait plus 2 that are pushed out; superseded jobs count down too, or the final
    // wait would never end.
    std::latch all(194);
    std::vector<std::thread::id> where(194);
    for (int i = 0; i < 194; ++i) {
        pool.submit([&, i](bool superseded) {
            if (superseded) {
                where[i] = std::this_thread::get_id();
                log.add(std::to_string(i));
            }
            all.count_down();
        });
    }
    // The 193rd and 194th waiting jobs pushed out jobs 0 and 1, at once and on this thread.
    {
        std::lock_guard lk(log.mu);
        EXPECT_EQ(log.runs, (std::vector<std::string>{"0", "1"}));
    }
    EXPECT_EQ(where[0], std::this_thread::get_id());
    EXPECT_EQ(where[1], std::this_thread::get_id());
    EXPECT_EQ(pool.waiting(), 192u);
    busy.open.set_value();
    all.wait();
    EXPECT_EQ(log.runs.size(), 2u) << "every other job ran once, on a worker";
}

TEST(LifoPool, ZeroWaitingSupersedesWhatNoWorkerTook) {
    // Nothing can wait, so even with an idle worker every job is pushed out by its own submit.
    LifoPool pool(1, 0, "t-zero");
    bool superseded = false;
    pool.submit([&](bool s) { superseded = s; });
    EXPECT_TRUE(superseded);
    EXPECT_EQ(pool.waiting(), 0u);
}

TEST(LifoPool, IdleWorkerRunsJobAndSurvivesAThrowingJob) {
    LifoPool pool(1, 4, "t-idle");
    pool.submit([](bool) { throw std::runtime_error("boom"); });
    std::promise<bool> flag;
    auto f = flag.get_future();
    // With a single worker, this job can report false only if that same worker outlived the
    // exception.
    pool.submit([&](bool s) { flag.set_value(s); });
    EXPECT_FALSE(f.get()) << "the worker lives on after a job threw";
}

TEST(LifoPool, ViewWorkerCountsAreHeld) {
    EXPECT_EQ(view_workers(1), 2u);
    EXPECT_EQ(view_workers(6), 6u);
    EXPECT_EQ(view_workers(64), 8u);
    auto pools = make_view_pools(4);
    EXPECT_EQ(pools.view->max_waiting(), 192u);
    EXPECT_EQ(pools.view_net->max_waiting(), 96u);
    EXPECT_EQ(pools.view_net->name(), "view-net");
}
