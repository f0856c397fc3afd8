// The composition of the collection and assistant features: the lock setup registered before it,
// and the two handles that readers outside the features reach through the set, never the App (the
// Pinterest window's save through the server's slot, the exit's decline of the waiting card).
#include "ai/feature.hpp"
#include "collect/feature.hpp"
#include "library/applock.hpp"
#include "web-host/features.hpp"

#include "kesta/app/app.hpp"
#include "kesta/base/channel.hpp"
#include "kesta/base/temp_dir.hpp"

#include "library_commands_support.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <memory>

namespace kesta::app {
namespace {

TEST(FeatureComposition, CollectAndAssistantUseTheAppsLockAndKeepTheirHandlesOffTheApp) {
    TempDir dir{"features-collect-ai"};
    App app(std::make_shared<QueueLoop>(), std::make_shared<RecordingServices>());
    auto lock = AppLock::load(dir.path() / "app-lock.json");
    app.manage(lock);
    FeatureSet& set = compose_features(app);
    ASSERT_TRUE(set.collect && set.ai);
    const auto all = set.all();
    EXPECT_NE(std::ranges::find(all, set.collect.get()), all.end());
    EXPECT_NE(std::ranges::find(all, set.ai.get()), all.end());

    lock->set_locked(true);
    EXPECT_TRUE(set.collect->locked());
    EXPECT_TRUE(set.ai->locked());
    lock->set_locked(false);
    EXPECT_FALSE(set.collect->locked());

    // The server's slot is the feature's alone: the Pinterest window reaches it through the set.
    EXPECT_FALSE(app.state<CollectServer>());
    EXPECT_TRUE(set.collect->server());

    // The exit, which stops the composed features, declines the card waiting in the feature's slot.
    auto [tx, rx] = channel<bool>();
    set.ai->pending()->put(ai_bridge::Pending{std::move(tx), ::kesta::ai::Pending{7, {}, 0}});
    EXPECT_TRUE(app.threads().stop_all(Deadline::clock::now() + kStopBudget).empty());
    auto heard = rx.recv_for(std::chrono::milliseconds(0));
    ASSERT_TRUE(heard) << "no answer reached the waiting request";
    EXPECT_FALSE(*heard);
    EXPECT_FALSE(set.ai->pending()->card());
}

} // namespace
} // namespace kesta::app
