#include "kesta/base/allocator.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <thread>
#include <vector>

namespace {

TEST(Allocator, ResidentSizeFollowsTouchedMemoryAndBoundsTheGiveBack) {
    const auto before = kesta::resident_bytes();
    ASSERT_TRUE(before);
    constexpr std::size_t kBytes = std::size_t{64} << 20;
    auto block = std::make_unique<unsigned char[]>(kBytes);
    std::memset(block.get(), 1, kBytes); // pages count once touched
    const auto after = kesta::resident_bytes();
    ASSERT_TRUE(after);
    EXPECT_GE(*after, *before + kBytes * 3 / 4);

    // Below the bound nothing is given back; past it, it is.
    EXPECT_FALSE(kesta::give_back_free_memory_over(*after * 4));
    EXPECT_TRUE(kesta::give_back_free_memory_over(0));
}

// Encoders give back from several threads at once, possibly as the first call of the process into
// the allocator: each thread must end cleanly afterwards.
TEST(Allocator, FirstGiveBacksFromManyThreadsAtOnceLeaveTheThreadsSound) {
    GTEST_FLAG_SET(death_test_style, "threadsafe"); // a fresh process, whose allocator nobody used yet
    EXPECT_EXIT(
        {
            for (int round = 0; round < 20; ++round) {
                std::atomic<int> ready{0};
                std::vector<std::thread> threads;
                for (int i = 0; i < 8; ++i)
                    threads.emplace_back([&ready] {
                        ++ready;
                        while (ready.load() < 8) {
                        }
                        (void)kesta::give_back_free_memory_over(0);
                    });
                for (auto& t : threads)
                    t.join();
            }
            std::exit(0);
        },
        ::testing::ExitedWithCode(0), "");
}

} // namespace
