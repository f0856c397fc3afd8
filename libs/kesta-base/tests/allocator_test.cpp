#include "kesta/base/allocator.hpp"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>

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

} // namespace
