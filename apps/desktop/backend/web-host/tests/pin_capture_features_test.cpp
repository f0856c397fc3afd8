// The pin and capture features as the composition builds them, against the App's exit: the stop
// request reaches their threads with the App's own, and they are joined before the App's state
// goes, with or without the exit.
#include "capture/feature.hpp"
#include "pin/feature.hpp"
#include "web-host/features.hpp"

#include "kesta/app/app.hpp"
#include "kesta/app/main_loop.hpp"
#include "kesta/app/shell_services.hpp"
#include "kesta/app/threads.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

using namespace kesta;
using namespace kesta::app;

namespace pin_capture_features_test {

// Records, when the App's state goes, whether every thread had ended by then.
struct Witness {
    std::vector<std::shared_ptr<std::atomic<bool>>> ended;
    std::shared_ptr<std::atomic<bool>> ended_first;
    ~Witness() {
        bool all = true;
        for (const auto& e : ended)
            all = all && e->load();
        ended_first->store(all);
    }
};

// A thread that ends a while after its stop is asked for.
void start_slow_stopper(ThreadGroup& group, std::string name, std::shared_ptr<std::atomic<bool>> ended) {
    ASSERT_TRUE(group.start(std::move(name), [ended](std::stop_token stop) {
        while (!stop.stop_requested())
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        ended->store(true);
    }));
}

TEST(PinCaptureFeatures, TheExitAsksTheirThreadsFirstAndJoinsThemBeforeTheStateGoes) {
    for (const bool with_exit : {true, false}) {
        SCOPED_TRACE(with_exit ? "the exit" : "an App dropped without its exit");
        auto app =
            std::make_unique<App>(std::make_shared<QueueLoop>(), std::make_shared<RecordingServices>());
        // Held past the App: only the App's own end may join the threads.
        FeatureSet features = compose_features(*app);
        ASSERT_TRUE(features.pin && features.capture);
        auto pin_ended = std::make_shared<std::atomic<bool>>(false);
        auto capture_ended = std::make_shared<std::atomic<bool>>(false);
        auto ended_first = std::make_shared<std::atomic<bool>>(false);
        app->manage(std::make_shared<Witness>(Witness{{pin_ended, capture_ended}, ended_first}));
        start_slow_stopper(features.pin->threads(), "pin-watch", pin_ended);
        start_slow_stopper(features.capture->threads(), "capture", capture_ended);
        std::atomic<bool> asked_before_steps{false};
        // Newer than the features' steps, so it runs first.
        app->threads().on_exit([&](Deadline) {
            asked_before_steps =
                features.pin->threads().stop_requested() && features.capture->threads().stop_requested();
            return std::vector<std::string>{};
        });
        if (with_exit) {
            EXPECT_TRUE(app->threads().stop_all(Deadline::clock::now() + kStopBudget).empty());
            EXPECT_TRUE(asked_before_steps) << "the App's stop reaches the features' threads at once";
            EXPECT_TRUE(pin_ended->load());
            EXPECT_TRUE(capture_ended->load());
        }
        app.reset();
        EXPECT_TRUE(ended_first->load());
    }
}

} // namespace pin_capture_features_test
