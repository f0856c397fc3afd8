// The conversion and Drive features as the composition builds them: they use the App's sidecar
// writers and Drive state, and their threads hear the App's stop with the App's own and are joined
// before the App's state goes, with or without the exit.
#include "convert/feature.hpp"
#include "desktop/sidecar_writers.hpp"
#include "drive/feature.hpp"
#include "library/early_states.hpp"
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

namespace convert_drive_features_test {

// Records, when the App's state goes, whether the features' threads had ended by then.
struct Witness {
    std::shared_ptr<std::atomic<int>> ended;
    std::shared_ptr<std::atomic<int>> ended_first;
    ~Witness() { ended_first->store(ended->load()); }
};

// A thread that ends a while after its stop is asked for, as a job between two files does.
void start_slow_stopper(ThreadGroup& group, const char* name, std::shared_ptr<std::atomic<int>> ended) {
    ASSERT_TRUE(group.start(name, [ended](std::stop_token stop) {
        while (!stop.stop_requested())
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        ++*ended;
    }));
}

std::unique_ptr<App> new_app() {
    return std::make_unique<App>(std::make_shared<QueueLoop>(), std::make_shared<RecordingServices>());
}

TEST(ConvertDriveFeatures, TheyUseTheAppsWritersAndDriveState) {
    auto app = new_app();
    auto writers = std::make_shared<SidecarWriters>();
    auto drive_state = std::make_shared<Drive>();
    ASSERT_TRUE(app->manage(writers));
    ASSERT_TRUE(app->manage(drive_state));
    auto& set = compose_features(*app);
    ASSERT_TRUE(set.convert && set.drive);
    EXPECT_EQ(set.convert->writers(), writers);
    EXPECT_EQ(&set.drive->state(), drive_state.get());

    // Without them registered, the Drive state is made and registered with the App.
    auto bare = new_app();
    auto& made = compose_features(*bare);
    EXPECT_EQ(made.convert->writers(), nullptr);
    EXPECT_EQ(&made.drive->state(), bare->state<Drive>().get());
}

TEST(ConvertDriveFeatures, TheExitAsksTheirThreadsFirstAndJoinsThemBeforeTheStateGoes) {
    for (const bool with_exit : {true, false}) {
        SCOPED_TRACE(with_exit ? "the exit" : "an App dropped without its exit");
        auto app = new_app();
        // Held past the App: only the App's own end may join the threads.
        auto& set = compose_features(*app);
        auto convert = set.convert;
        auto drive = set.drive;
        auto ended = std::make_shared<std::atomic<int>>(0);
        auto ended_first = std::make_shared<std::atomic<int>>(0);
        app->manage(std::make_shared<Witness>(Witness{ended, ended_first}));
        start_slow_stopper(convert->threads(), "convert", ended);
        start_slow_stopper(drive->threads(), "drive-upload", ended);
        start_slow_stopper(drive->threads(), "drive-auth", ended);
        std::atomic<bool> asked_before_steps{false};
        // Newer than the features' steps, so it runs first.
        app->threads().on_exit([&](Deadline) {
            asked_before_steps = convert->threads().stop_requested() && drive->threads().stop_requested();
            return std::vector<std::string>{};
        });
        if (with_exit) {
            EXPECT_TRUE(app->threads().stop_all(Deadline::clock::now() + kStopBudget).empty());
            EXPECT_TRUE(asked_before_steps) << "the App's stop reaches the features' threads at once";
            EXPECT_EQ(ended->load(), 3);
        }
        app.reset();
        EXPECT_EQ(ended_first->load(), 3);
    }
}

} // namespace convert_drive_features_test
