/*
 * Tests the limit of two permits by taking them from several threads and reading counters shared
 * by the whole process. Each test must therefore give back its permits before the next one starts.
 * The waking test orders its steps with a mutex, a condition variable and the count of blocked
 * requests instead of sleeps. A second request from one thread behaves differently in debug and
 * release builds, so each has its own test.
 */
#include "kesta/decode/heavy.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

namespace kesta::decode {
namespace {

// Polls with no time limit, so a condition that never comes true hangs the test.
void wait_until(const std::function<bool()>& done) {
    while (!done())
        std::this_thread::yield();
}

TEST(Permit, EightThreadsNeverExceedTwo) {
    std::atomic<int> inside{0}, max_inside{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; ++t) {
        threads.emplace_back([&] {
            for (int i = 0; i < 200; ++i) {
                auto p = Permit::acquire();
                int now = ++inside;
                int seen = max_inside.load();
                // A failed exchange reloads seen, so the loop ends once the maximum is at least
                // now: with now 2 and seen 1 it stores 2, or stops if another thread did so first.
                while (now > seen && !max_inside.compare_exchange_weak(seen, now)) {
                }
                std::this_thread::yield();
                // Counted down while p is still alive, so inside never exceeds the permits really
                // held.
                --inside;
            }
        });
    }
    for (auto& t : threads)
        t.join();
    // Never more than two; that two fit at once is shown below without leaning on the scheduler.
    EXPECT_LE(max_inside.load(), 2);
    EXPECT_EQ(Permit::stats().outstanding, 0u);
}

TEST(Permit, OneDropWakesExactlyOneWaiter) {
    std::optional<Permit> a = Permit::acquire();
    std::optional<Permit> b;
    // Taken on another thread because this one already holds a, and a second request here would be
    // a nested one.
    std::thread hold_b([&] { b.emplace(Permit::acquire()); });
    hold_b.join();
    EXPECT_EQ(Permit::stats().outstanding, 2u);

    std::mutex mu;
    std::condition_variable cv;
    int passed = 0;
    bool finish = false;
    std::vector<std::thread> waiters;
    for (int i = 0; i < 3; ++i) {
        waiters.emplace_back([&] {
            auto p = Permit::acquire();
            std::unique_lock lock(mu);
            ++passed;
            cv.notify_all();
            // Waiting here keeps p alive, so its slot stays taken until finish is set.
            cv.wait(lock, [&] { return finish; });
        });
    }
    wait_until([] { return Permit::stats().waiting == 3; });
    EXPECT_EQ(passed, 0);

    a.reset();
    {
        std::unique_lock lock(mu);
        cv.wait(lock, [&] { return passed == 1; });
    }
    // The passer holds the freed slot, so the other two are still blocked at the limit.
    auto s = Permit::stats();
    EXPECT_EQ(s.outstanding, 2u);
    EXPECT_EQ(s.waiting, 2u);
    EXPECT_EQ(passed, 1);

    std::thread drop_b([&] { b.reset(); });
    drop_b.join();
    {
        std::unique_lock lock(mu);
        cv.wait(lock, [&] { return passed == 2; });
        // The third waiter gets a slot only when one of the first two leaves, and it then finds
        // finish already set.
        finish = true;
        cv.notify_all();
    }
    for (auto& t : waiters)
        t.join();
    EXPECT_EQ(Permit::stats().outstanding, 0u);
}

TEST(Permit, TracksHoldersPerThreadAndReleasesOnMove) {
    EXPECT_EQ(Permit::held_by_this_thread(), 0u);
    {
        auto p = Permit::acquire();
        EXPECT_EQ(Permit::held_by_this_thread(), 1u);
        Permit q = std::move(p);
        EXPECT_EQ(Permit::stats().outstanding, 1u); // moving does not take a second slot
    }
    EXPECT_EQ(Permit::held_by_this_thread(), 0u);
    EXPECT_EQ(Permit::stats().outstanding, 0u);
}

#ifndef NDEBUG
TEST(PermitDeathTest, NestedAcquireStopsDebugBuilds) {
    EXPECT_DEATH(
        {
            auto p = Permit::acquire();
            auto q = Permit::acquire();
        },
        "do not nest");
}
#endif

TEST(Permit, CountsRequestsFromAThreadThatHoldsOne) {
#ifndef NDEBUG
    GTEST_SKIP() << "debug builds stop on a nested request";
#else
    const auto before = Permit::nested_requests();
    {
        Permit outer = Permit::acquire();
        EXPECT_EQ(Permit::nested_requests(), before);
        Permit inner = Permit::acquire(); // a free slot, so it does not block here
        EXPECT_EQ(Permit::nested_requests(), before + 1);
    }
    // Both earlier permits are gone by now, so this request is not nested and the counter stays
    // put.
    Permit again = Permit::acquire();
    EXPECT_EQ(Permit::nested_requests(), before + 1);
#endif
}

} // namespace
} // namespace kesta::decode
