// The conversion and Drive features as the composition builds them: conversion uses the App's
// sidecar writers, Drive a state of its own whose client is put together as the App's seams say,
// and their threads hear the App's stop with the App's own and are joined before the App's state
// goes, with or without the exit.
#include "convert/feature.hpp"
#include "desktop/sidecar_writers.hpp"
#include "drive/drive_state.hpp"
#include "drive/feature.hpp"
#include "road/client_seams.hpp"
#include "web-host/features.hpp"

#include "kesta/app/app.hpp"
#include "kesta/app/main_loop.hpp"
#include "kesta/app/shell_services.hpp"
#include "kesta/app/threads.hpp"
#include "kesta/base/temp_dir.hpp"
#include "kesta/cloud/drive_sign_in.hpp"
#include "kesta/cloud/memory_store.hpp"
#include "kesta/cloud/oauth_config.hpp"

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

TEST(ConvertDriveFeatures, TheyUseTheAppsWritersAndTheDriveFeatureOwnsItsState) {
    auto app = new_app();
    auto writers = std::make_shared<SidecarWriters>();
    ASSERT_TRUE(app->manage(writers));
    auto& set = compose_features(*app);
    ASSERT_TRUE(set.convert && set.drive);
    EXPECT_EQ(set.convert->writers(), writers);
    // The Drive state is handed to its feature alone: nothing finds it on the App.
    EXPECT_FALSE(app->state<Drive>());
    EXPECT_FALSE(set.drive->state().parts.make_store) << "no seams: the product's keychain item";

    auto bare = new_app();
    auto& made = compose_features(*bare);
    EXPECT_EQ(made.convert->writers(), nullptr);
    EXPECT_FALSE(bare->state<Drive>());
}

TEST(ConvertDriveFeatures, TheDriveClientIsPutTogetherAsTheAppsSeamsSay) {
    auto app = new_app();
    auto item = std::make_shared<cloud::testing::MemoryItem>();
    auto seams = std::make_shared<DriveClientSeams>();
    int stores = 0;
    seams->embedded = [] {
        cloud::OAuthConfig c;
        c.client_id = "kesta-test.apps.fake";
        return std::optional<cloud::OAuthConfig>(std::move(c));
    };
    seams->make_store = [&stores, item] {
        ++stores;
        return std::unique_ptr<cloud::SecretStore>(std::make_unique<cloud::testing::MemoryStore>(item));
    };
    item->value.emplace(
        cloud::stored_sign_in_json({SecretString("r1"), "owner@example.test", std::nullopt, std::nullopt})
            .view());
    ASSERT_TRUE(app->manage(seams));
    Drive& drive = compose_features(*app).drive->state();
    TempDir data{"kesta-drive-seams"};
    auto client = drive::client(drive, data.path());
    ASSERT_TRUE(client) << client.error().display_text();
    EXPECT_EQ(stores, 1) << "the sign-in is kept in the App's store, not the system keychain";
    auto account = (*client)->account();
    ASSERT_TRUE(account);
    EXPECT_EQ(account->value_or("<none>"), "owner@example.test");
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
