#include "scoped_threads.hpp"

#include <kesta/base/pool.hpp>

#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <set>
#include <thread>

namespace kesta::ingest::detail {
namespace {

// What the card scan and the ratings reader rely on when the system refuses threads: the ones
// that started share the counter and cover all the work; with none, the caller does it.
TEST(CardScanThreads, RefusedThreadsLeaveTheWorkToTheOthers) {
    struct Case {
        std::size_t asked, refused, ran;
    };
    for (const Case c : {Case{4, 0, 4}, Case{4, 3, 1}, Case{4, 2, 2}, Case{3, 3, 1}, Case{0, 0, 1}}) {
        std::size_t attempts = 0;
        const ThreadStarter start = [&](void* (*entry)(void*), void* arg) -> Result<pthread_t, std::string> {
            if (attempts++ < c.refused)
                return fail(std::string("Resource temporarily unavailable"));
            return start_thread(1u << 20, false, entry, arg);
        };
        constexpr std::size_t kWork = 1000;
        std::atomic<std::size_t> next{0};
        std::vector<std::atomic<int>> done(kWork);
        std::mutex mu;
        std::set<std::thread::id> threads;
        const std::size_t ran = run_scoped(
            c.asked, "test",
            [&] {
                {
                    std::lock_guard lock(mu);
                    threads.insert(std::this_thread::get_id());
                }
                for (std::size_t i; (i = next.fetch_add(1)) < kWork;)
                    done[i].fetch_add(1);
            },
            start);
        EXPECT_EQ(ran, c.ran) << c.asked << "/" << c.refused;
        EXPECT_EQ(threads.size(), c.ran);
        if (c.asked == c.refused) {
            EXPECT_TRUE(threads.count(std::this_thread::get_id())) << "the caller's thread did the work";
        }
        for (std::size_t i = 0; i < kWork; ++i)
            ASSERT_EQ(done[i].load(), 1) << "entry " << i << " with " << c.asked << "/" << c.refused;
    }
}

} // namespace
} // namespace kesta::ingest::detail
