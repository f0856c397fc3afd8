/*
 * Observes a thread pool from inside its own jobs, which report the name and nice value of the
 * thread they run on through promises, atomics or a locked set. Other tests cover how parallel_for
 * treats indices, exceptions and nesting, and what happens to queued jobs when the pool is
 * destroyed. Pools with a single worker are used where the order of jobs or the identity of the
 * thread matters.
 */
#include "kesta/base/pool.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <future>
#include <mutex>
#include <pthread.h>
#include <set>
#include <stdexcept>
#include <sys/resource.h>
#include <thread>
#include <unistd.h>

namespace {

// On Linux the nice value belongs to the thread, so the thread id is passed where the process id
// would name the main thread.
int own_nice() {
    errno = 0;
    return ::getpriority(PRIO_PROCESS, static_cast<id_t>(::gettid()));
}

// The kernel keeps 15 bytes and a terminator, so 32 zeroed bytes leave room and the text is always
// terminated.
std::string own_name() {
    char buf[32] = {};
    pthread_getname_np(pthread_self(), buf, sizeof buf);
    return buf;
}

} // namespace

TEST(ThreadPool, WorkersCarryTheirNames) {
    auto pool = kesta::ThreadPool::start(3, [](std::size_t i) { return "warm-" + std::to_string(i); });
    ASSERT_TRUE(pool);
    EXPECT_EQ((*pool)->size(), 3u);
    std::mutex mu;
    // Bodies run on several workers at once, so the set is changed under the mutex. Not every
    // worker has to appear in it, but a name from outside the pool, such as the caller's, fails
    // the test.
    std::set<std::string> names;
    (*pool)->parallel_for(64, [&](std::size_t) {
        std::lock_guard lk(mu);
        names.insert(own_name());
    });
    for (const auto& n : names)
        EXPECT_TRUE(n == "warm-0" || n == "warm-1" || n == "warm-2") << n;
}

// Background workers yield the processors, and so do the helper threads a job starts (a
// strip-parallel decode); a normal pool and the thread that started either keep their priority.
// The step is relative to the starting thread's own nice value, capped at 19: each case starts its
// pools from a thread niced that much above this one (as a program started with `nice` is), so the
// cases hold however the suite itself is niced.
TEST(ThreadPool, BackgroundWorkersAndTheirThreadsAreNiced) {
    const int mine = own_nice();
    for (const int above : {0, 4, 12}) {
        const int start = std::min(mine + above, 19);
        // Raising the nice value is usually not reversible without privileges, so it happens in a
        // thread that ends with the case. The suite's own thread stays as it was, which the last
        // line checks.
        std::thread([&] {
            ASSERT_EQ(::setpriority(PRIO_PROCESS, static_cast<id_t>(::gettid()), start), 0);
            auto niced = kesta::ThreadPool::start(2, nullptr, kesta::ThreadPool::Priority::Background);
            auto normal = kesta::ThreadPool::start(1, nullptr);
            ASSERT_TRUE(niced && normal);
            std::promise<std::pair<int, int>> got;
            (*niced)->spawn([&] {
                int helper = 0;
                // A new thread inherits the nice value of the thread that creates it, so the
                // helper must report the worker's value.
                std::thread([&] { helper = own_nice(); }).join();
                got.set_value({own_nice(), helper});
            });
            const auto [worker, helper] = got.get_future().get();
            // The sum is capped at 19, the highest nice value: a start of 19 leaves the workers at
            // 19.
            EXPECT_EQ(worker, std::min(start + kesta::ThreadPool::kBackgroundNice, 19))
                << "started at " << start;
            EXPECT_EQ(helper, worker);
            std::promise<int> plain;
            (*normal)->spawn([&] { plain.set_value(own_nice()); });
            EXPECT_EQ(plain.get_future().get(), start);
            EXPECT_EQ(own_nice(), start);
        }).join();
    }
    EXPECT_EQ(own_nice(), mine);
}

// Linux thread names hold at most 15 bytes, and a cut inside a UTF-8 sequence would leave a broken
// character. In the last row the letter covers bytes 14 to 16, so the name ends after 14.
TEST(ThreadPool, NamesAreCutToFifteenBytesAtACharacterBoundary) {
    struct Case {
        std::string given, kept;
    };
    const Case cases[] = {
        {"warm-net", "warm-net"},
        {"exactly-15-byte", "exactly-15-byte"},
        {"sixteen-bytes-xx", "sixteen-bytes-x"},
        // "ả" is three bytes starting at byte 14: it is dropped whole.
        {"abcdefghijklmn\xe1\xba\xa3z", "abcdefghijklmn"},
    };
    for (const auto& c : cases) {
        auto pool = kesta::ThreadPool::start(1, [&](std::size_t) { return c.given; });
        ASSERT_TRUE(pool);
        std::promise<std::string> got;
        (*pool)->spawn([&] { got.set_value(own_name()); });
        // The single worker runs the job, so the name it reads is the one made from this row.
        EXPECT_EQ(got.get_future().get(), c.kept) << c.given;
    }
}

TEST(ThreadPool, ParallelForRunsEveryIndexOnceAndRethrows) {
    auto pool = kesta::ThreadPool::start(4, nullptr);
    ASSERT_TRUE(pool);
    // One counter per index: exactly 1 in each shows that no index was skipped or run twice.
    std::vector<std::atomic<int>> hits(1000);
    (*pool)->parallel_for(hits.size(), [&](std::size_t i) { hits[i]++; });
    for (auto& h : hits)
        EXPECT_EQ(h.load(), 1);

    std::atomic<int> ran{0};
    EXPECT_THROW((*pool)->parallel_for(50,
                                       [&](std::size_t i) {
                                           ran++;
                                           // One index of fifty throws. The exception reaches the
                                           // caller only after the others have run, so the count
                                           // read right after the throw is already 50.
                                           if (i == 7)
                                               throw std::runtime_error("bad item");
                                       }),
                 std::runtime_error);
    EXPECT_EQ(ran.load(), 50) << "the other indices still run";
    (*pool)->parallel_for(0, [](std::size_t) { FAIL(); });
}

// The only worker is busy with the outer job, so an inner loop that waited for a free worker would
// hang. The indices 0 to 9 have to run all the same, and they add up to 45.
TEST(ThreadPool, NestedParallelForOnASingleWorkerDoesNotWaitOnItself) {
    auto pool = kesta::ThreadPool::start(1, nullptr);
    ASSERT_TRUE(pool);
    std::promise<int> sum;
    (*pool)->spawn([&] {
        std::atomic<int> s{0};
        (*pool)->parallel_for(10, [&](std::size_t i) { s += static_cast<int>(i); });
        sum.set_value(s);
    });
    EXPECT_EQ(sum.get_future().get(), 45);
}

TEST(ThreadPool, FailingJobLeavesWorkerAliveAndQueuedJobsFinishBeforeJoin) {
    std::atomic<int> done{0};
    testing::internal::CaptureStderr();
    {
        // The name matters here because it appears in the line written about the failed job.
        auto pool = kesta::ThreadPool::start(1, [](std::size_t) { return std::string("warm-net"); });
        ASSERT_TRUE(pool);
        (*pool)->spawn([] { throw std::runtime_error("boom"); });
        // Queued behind the throwing job on the same worker, so they run only if that worker
        // survives the exception.
        for (int i = 0; i < 20; ++i)
            (*pool)->spawn([&] { done++; });
    }
    // The pool's destructor has run by now: it finishes the queue and joins the worker, so the
    // count is final and the captured text complete.
    EXPECT_EQ(done.load(), 20);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "[pool] job on warm-net failed: boom\n");
}
