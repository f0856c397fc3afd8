/*
 * Checks a bounded channel from both ends: when full it refuses or blocks the sender, and once
 * closed it fails sends while the receiver still drains what was queued. Blocking sends run on a
 * second thread with its own copy of the sender, and atomics carry their results back.
 */
#include <kesta/base/channel.hpp>

#include <atomic>
#include <chrono>
#include <thread>

#include <gtest/gtest.h>

namespace kesta {
namespace {

using namespace std::chrono_literals;

TEST(BoundedChannel, TrySendLeavesTheValueWithTheCallerWhenFull) {
    auto [tx, rx] = bounded_channel<std::string>(2);
    std::string a = "a", b = "b", c = "c";
    EXPECT_EQ(tx.try_send(a), TrySend::Sent);
    EXPECT_EQ(tx.try_send(b), TrySend::Sent);
    EXPECT_EQ(tx.try_send(c), TrySend::Full);
    EXPECT_EQ(c, "c");
    EXPECT_EQ(rx.recv().value(), "a");
    EXPECT_EQ(tx.try_send(c), TrySend::Sent);
    EXPECT_EQ(rx.recv().value(), "b");
    EXPECT_EQ(rx.recv().value(), "c");
    EXPECT_EQ(rx.try_recv().error(), RecvError::Timeout);
    rx.close();
    std::string d = "d";
    EXPECT_EQ(tx.try_send(d), TrySend::Closed);
    EXPECT_EQ(d, "d");
}

TEST(BoundedChannel, SendWaitsForRoomAndFailsWhenTheReceiverGoes) {
    auto [tx, rx] = bounded_channel<int>(1);
    ASSERT_TRUE(tx.send(1));
    std::atomic<bool> second{false};
    std::thread t([&, tx = tx] { second = tx.send(2); });
    // A slow thread start cannot fail the test, since second stays false either way; the pause
    // gives a send that wrongly does not wait time to show.
    std::this_thread::sleep_for(20ms);
    EXPECT_FALSE(second);
    EXPECT_EQ(rx.recv().value(), 1);
    t.join();
    EXPECT_TRUE(second);
    EXPECT_EQ(rx.recv().value(), 2);

    ASSERT_TRUE(tx.send(3));
    std::atomic<int> answer{-1};
    std::thread waiting([&, tx = tx] { answer = tx.send(4) ? 1 : 0; });
    std::this_thread::sleep_for(20ms);
    rx.close(); // wakes the waiting sender
    waiting.join();
    EXPECT_EQ(answer, 0);
}

TEST(BoundedChannel, TheReceiverDrainsThenReadsClosed) {
    auto [tx, rx] = bounded_channel<int>(4);
    auto tx2 = tx;
    ASSERT_TRUE(tx.send(1));
    ASSERT_TRUE(tx2.send(2));
    tx.close();
    EXPECT_EQ(rx.recv().value(), 1);
    {
        // Moving tx2 into this scope drops the last open sender at the closing brace, so after the
        // queued 2 the receiver reads Closed instead of waiting.
        auto gone = std::move(tx2);
    }
    EXPECT_EQ(rx.recv().value(), 2);
    EXPECT_EQ(rx.recv().error(), RecvError::Closed);
    EXPECT_EQ(rx.try_recv().error(), RecvError::Closed);
}

} // namespace
} // namespace kesta
