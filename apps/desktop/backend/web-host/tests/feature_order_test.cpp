// The order the composition starts the features in and the exit stops them in, and a feature's
// work that begins in its own start.
#include "collect/feature.hpp"
#include "web-host/features.hpp"

#include "kesta/app/app.hpp"

#include "library_commands_support.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace kesta::app {
namespace {

// A feature that logs its start and stop into a log it shares with the others.
class LoggingFeature final : public Feature {
public:
    LoggingFeature(std::string name, std::vector<std::string>& log) : name_(std::move(name)), log_(log) {}
    Result<void, std::string> declare(CommandRouter&) override { return {}; }
    void start() override { log_.push_back("start " + name_); }
    std::vector<std::string> stop(Deadline) override {
        if (!stopped_)
            log_.push_back("stop " + name_);
        stopped_ = true;
        return {};
    }

private:
    std::string name_;
    std::vector<std::string>& log_;
    bool stopped_ = false;
};

TEST(FeatureComposition, StartsInTheDeclaredOrderAndTheExitStopsInTheReverse) {
    std::vector<std::string> log;
    App app(std::make_shared<QueueLoop>(), std::make_shared<RecordingServices>());
    const std::vector<std::shared_ptr<Feature>> order{std::make_shared<LoggingFeature>("a", log),
                                                      std::make_shared<LoggingFeature>("b", log),
                                                      std::make_shared<LoggingFeature>("c", log)};
    stop_in_reverse_at_exit(app, order);
    start_in_order(order);
    (void)app.threads().stop_all(Deadline::clock::now() + std::chrono::seconds(30));
    EXPECT_EQ(log, (std::vector<std::string>{"start a", "start b", "start c", "stop c", "stop b", "stop a"}));
}

TEST(FeatureComposition, TheStartOrderHoldsEveryFeatureOnceAndTheCollectionStartsItsServer) {
    testing::Road road;
    FeatureSet& set = compose_features(road.app);
    const auto order = set.start_order();
    std::vector<Feature*> listed;
    for (const auto& f : order)
        listed.push_back(f.get());
    std::vector<Feature*> all = set.all();
    std::ranges::sort(listed);
    std::ranges::sort(all);
    EXPECT_EQ(listed, all);
    EXPECT_TRUE(std::ranges::adjacent_find(listed) == listed.end());
    // The collection's server binds before the library's own start, the plug-ins after it.
    const auto at = [&order](const Feature* f) {
        return std::ranges::find_if(order, [f](const auto& g) { return g.get() == f; }) - order.begin();
    };
    EXPECT_LT(at(set.collect.get()), at(set.after_library()));

    // Its server is the collection's own work: its start binds it, the exit closes it.
    set.collect->start();
    {
        std::lock_guard lk(set.collect->server()->mu);
        EXPECT_TRUE(set.collect->server()->handle) << "the collection's start bound no server";
    }
    (void)road.app.threads().stop_all(Deadline::clock::now() + std::chrono::seconds(30));
    std::lock_guard lk(set.collect->server()->mu);
    EXPECT_TRUE(set.collect->server()->closed);
    EXPECT_FALSE(set.collect->server()->handle);
}

} // namespace
} // namespace kesta::app
