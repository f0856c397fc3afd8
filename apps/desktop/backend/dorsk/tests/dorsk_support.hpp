#pragma once
// What the Dorsk state, move and command tests share: a loop clock that never waits, the log
// capture, and a Road whose Dorsk client talks to the loopback fake service.
#include "dorsk/feature.hpp"
#include "fakes/dorsk/fake_service.hpp"
#include "library_commands_support.hpp"

#include "kesta/base/log.hpp"
#include "kesta/base/testing/log_capture.hpp"
#include "kesta/cloud/dorsk_client.hpp"
#include "kesta/cloud/memory_store.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace kesta::app::testing {

// Back-off waits pass at once.
class InstantClock final : public cloud::http::Clock {
public:
    std::chrono::steady_clock::time_point now() override {
        return std::chrono::steady_clock::time_point(std::chrono::nanoseconds(elapsed_.load()));
    }
    void sleep_for(cloud::http::Duration d) override {
        elapsed_ += std::chrono::duration_cast<std::chrono::nanoseconds>(d).count();
    }

private:
    std::atomic<std::int64_t> elapsed_{0};
};

using LogLines = log::testing::LogCapture;

inline constexpr std::string_view kDeviceToken = "dkd_paired0001";

// A Road whose Dorsk client is built for the fake; `paired` stores a pairing with the fake's
// device "dev-1" (studio name "Studio Sen" in the store and at the service). The Dorsk feature over
// the road's states and the rig's Dorsk state is the rig's own, as the composition builds it; a
// feature the composition builds on the road gets a state of its own with the same client.
struct DorskRoad {
    fakes::FakeDorsk fake;
    std::shared_ptr<Dorsk> state = std::make_shared<Dorsk>();

private:
    // Before the road: the finder of a rating edit may hold the feature until the App's threads end.
    std::shared_ptr<dorsk::DorskFeature> feature_;

public:
    Road road;

    explicit DorskRoad(bool paired = false) {
        state->make_client = [this] {
            cloud::DorskConfig config;
            config.studio_domain = "dorsk.test";
            config.clock = std::make_shared<InstantClock>();
            return std::make_shared<cloud::DorskClient>(
                std::make_unique<cloud::testing::MemoryStore>(road.dorsk_item), std::move(config));
        };
        road.app.state<DorskClientSeams>()->make_client = state->make_client;
        if (paired) {
            fake.add_device(std::string(kDeviceToken), "dev-1");
            store(fake.base());
        }
    }
    ~DorskRoad() {
        const auto deadline = Deadline::clock::now() + std::chrono::seconds(30);
        (void)road.app.threads().threads().stop_and_join(deadline);
        if (feature_)
            (void)feature_->stop(deadline);
    }

    // The feature, built on first use without start().
    dorsk::DorskFeature& feature() { return feature_ ? *feature_ : compose(); }
    // Builds the feature with `seams` (before any use of feature()), registers it with the App as
    // the composition does, its stop as an exit step, and declares it on the road's router: its
    // commands answer there and its events reach the road's sink.
    dorsk::DorskFeature& compose(dorsk::DorskSeams seams = {}) {
        EXPECT_FALSE(feature_) << "the Dorsk feature is built once";
        feature_ = std::make_shared<dorsk::DorskFeature>(FeatureContext(road.app), state, std::move(seams));
        road.app.manage(feature_);
        stop_at_exit(road.app, feature_);
        auto declared = feature_->declare(road.router);
        EXPECT_TRUE(declared) << declared.error();
        return *feature_;
    }

    void store(const std::string& server, const std::string& studio = "Studio Sen") {
        road.dorsk_item->value.emplace(
            cloud::encode_session(cloud::Session{server, "dev-1", SecretString(kDeviceToken), studio})
                .view());
    }
    cloud::DorskClient& client() { return *state->client(); }
    std::size_t count(std::string_view event) {
        std::size_t n = 0;
        for (const auto& name : road.event_names())
            n += name == event;
        return n;
    }
    // Waits until no "dorsk-me" thread runs (a guard against a hang, not a timing).
    void settle() {
        for (int i = 0; i < 3000; ++i) {
            bool running = false;
            for (const auto& name : feature().threads().running())
                running = running || name.starts_with("dorsk-me");
            if (!running)
                return;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        ADD_FAILURE() << "a dorsk-me thread still runs";
    }
};

} // namespace kesta::app::testing
