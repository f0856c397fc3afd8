// The ranks of the library's locks: taken in order they nest, out of order the process stops at
// once instead of deadlocking later under load.
#include "core_support.hpp"
#include "kesta/core/guarded.hpp"
#include "kesta/core/library_testing.hpp"

#include <gtest/gtest.h>

#include <memory>
#include <thread>

namespace kesta::core {
namespace {

using testing::TestLibrary;

TEST(LockOrder, LocksTakenInRankOrderNestAndLetGo) {
    RankedMutex<LockRank::folder_ops> ops;
    Guarded<int, LockRank::writer> value(std::in_place, 1);
    {
        auto held = ops.lock();
        auto v = value.lock();
        EXPECT_TRUE(lock_order::holds(LockRank::folder_ops));
        EXPECT_TRUE(lock_order::holds(LockRank::writer));
        *v = 2;
        held.unlock();
        EXPECT_FALSE(lock_order::holds(LockRank::folder_ops));
    }
    EXPECT_FALSE(lock_order::holds(LockRank::writer));
    // Released ranks may be taken again, in any order.
    auto v = value.lock();
    EXPECT_EQ(*v, 2);
    // Another thread holds nothing of this one's.
    std::thread([&] {
        EXPECT_FALSE(lock_order::holds(LockRank::writer));
        auto other = ops.lock();
    }).join();
}

TEST(LockOrderDeathTest, OutOfOrderOrTwiceAborts) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    RankedMutex<LockRank::folder_ops> ops;
    Guarded<int, LockRank::writer> conn(std::in_place, 0);
    EXPECT_DEATH(
        {
            auto w = conn.lock();
            auto o = ops.lock();
        },
        "lock order violated: taking folder_ops while holding writer");
    EXPECT_DEATH(
        {
            auto w = conn.lock();
            auto again = conn.lock();
        },
        "taking writer while holding writer");
}

// A guard let go on another thread would leave its rank marked on the thread that took it, and
// that thread's next take would fail as a violation it never made.
TEST(LockOrderDeathTest, AGuardLetGoOnAnotherThreadAborts) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    RankedMutex<LockRank::folder_ops> ops;
    using Conn = Guarded<int, LockRank::writer>;
    Conn conn(std::in_place, 0);
    EXPECT_DEATH(
        {
            auto held = ops.lock();
            std::thread([moved = std::move(held)]() mutable { moved.unlock(); }).join();
        },
        "lock order violated: folder_ops let go on a thread that did not take it");
    EXPECT_DEATH(
        {
            auto w = std::make_unique<Conn::Guard>(conn.lock());
            std::thread([&] { w.reset(); }).join();
        },
        "lock order violated: writer let go on a thread that did not take it");
    // Moved within its thread, a guard lets go as it should.
    {
        auto held = ops.lock();
        auto moved = std::move(held);
        EXPECT_TRUE(lock_order::holds(LockRank::folder_ops));
    }
    EXPECT_FALSE(lock_order::holds(LockRank::folder_ops));
}

TEST(LockOrderDeathTest, StoreOperationUnderTheWriterAborts) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    TestLibrary t;
    const std::int64_t folder = t.add_folder("/p");
    EXPECT_DEATH(
        {
            auto w = LibraryTesting::writer(*t);
            (void)t->folders().remove_folder(folder);
        },
        "taking folder_ops while holding writer");
    // In order, the same operation runs.
    EXPECT_TRUE(t->folders().remove_folder(folder).has_value());
}

} // namespace
} // namespace kesta::core
