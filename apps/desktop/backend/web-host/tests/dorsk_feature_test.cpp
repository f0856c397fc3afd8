// The Dorsk feature's threads against the App's exit: the stop request reaches them with the App's
// own, and they are joined before the App's state goes, with or without the exit. The state the
// composition hands the feature.
#include "dorsk_support.hpp"

#include "dorsk/feature.hpp"
#include "dorsk/state.hpp"
#include "web-host/features.hpp"

#include "kesta/cloud/dorsk_client.hpp"

#include <atomic>
#include <chrono>
#include <memory>
#include <thread>

using namespace kesta;
using namespace kesta::app;
using namespace kesta::app::testing;

namespace dorsk_feature_test {

// Records, when the App's state goes, whether the feature's thread had ended by then.
struct Witness {
    std::shared_ptr<std::atomic<bool>> ended;
    std::shared_ptr<std::atomic<bool>> ended_first;
    ~Witness() { ended_first->store(ended->load()); }
};

// A thread that ends a while after its stop is asked for, as a job between two steps does.
void start_slow_stopper(dorsk::DorskFeature& feature, std::shared_ptr<std::atomic<bool>> ended) {
    ASSERT_TRUE(feature.threads().start("dorsk-upload", [ended](std::stop_token stop) {
        while (!stop.stop_requested())
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        ended->store(true);
    }));
}

TEST(DorskFeature, TheExitAsksItsThreadsFirstAndJoinsThemBeforeTheStateGoes) {
    for (const bool with_exit : {true, false}) {
        SCOPED_TRACE(with_exit ? "the exit" : "an App dropped without its exit");
        auto app =
            std::make_unique<App>(std::make_shared<QueueLoop>(), std::make_shared<RecordingServices>());
        // Held past the App: only the App's own end may join the thread.
        auto feature = compose_features(*app).dorsk;
        ASSERT_TRUE(feature);
        ASSERT_EQ(compose_features(*app).dorsk, feature) << "one feature per App";
        auto ended = std::make_shared<std::atomic<bool>>(false);
        auto ended_first = std::make_shared<std::atomic<bool>>(false);
        app->manage(std::make_shared<Witness>(Witness{ended, ended_first}));
        start_slow_stopper(*feature, ended);
        std::atomic<bool> asked_before_steps{false};
        // Newer than the feature's step, so it runs first.
        app->threads().on_exit([&](Deadline) {
            asked_before_steps = feature->threads().stop_requested();
            return std::vector<std::string>{};
        });
        if (with_exit) {
            EXPECT_TRUE(app->threads().stop_all(Deadline::clock::now() + kStopBudget).empty());
            EXPECT_TRUE(asked_before_steps) << "the App's stop reaches the feature's threads at once";
            EXPECT_TRUE(ended->load());
        }
        app.reset();
        EXPECT_TRUE(ended_first->load());
    }
}

// The composition builds the Dorsk state for the feature alone, its client from the seam the road
// registered: the App keeps no Dorsk state, and the pairing is read from the seam's store.
TEST(DorskFeature, TheCompositionHandsItsStateToTheFeatureAlone) {
    Road road;
    road.dorsk_item->value.emplace(cloud::encode_session(cloud::Session{"https://studio-a.dorsk.test",
                                                                        "dev-1", SecretString("dkd_x1"), "S"})
                                       .view());
    auto feature = compose_features(road.app).dorsk;
    ASSERT_TRUE(feature);
    EXPECT_FALSE(road.app.state<Dorsk>());
    auto paired = dorsk::paired_client(*feature);
    ASSERT_TRUE(paired) << paired.error().message;
    EXPECT_EQ(paired->account, (cloud::PairedAccount{"https://studio-a.dorsk.test", "dev-1", "S"}));
    EXPECT_EQ(paired->client, feature->state().client());
}

} // namespace dorsk_feature_test
