// The order the composition starts the features in and the exit stops them in, and a feature's
// work that begins in its own start.
#include "collect/feature.hpp"
#include "plugins/feature.hpp"
#include "web-host/features.hpp"

#include "kesta/app/windows.hpp"

#include "kesta/app/app.hpp"

#include "library_commands_support.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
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

// The plug-in views a start opens, and the scripts their pages are sent.
class PluginViews final : public WindowHost {
public:
    Result<void, std::string> open_window(const WindowSpec&) override { return {}; }
    void float_on_all_spaces(std::string_view) override {}
    void set_window_opacity(std::string_view, double) override {}
    std::optional<std::string> focused_single_view_window() override { return std::nullopt; }
    Result<PluginWindowOpened, std::string> open_plugin_window(const PluginViewSpec& spec,
                                                               std::size_t) override {
        std::lock_guard lock(mu);
        opened.push_back(spec.label);
        return PluginWindowOpened::Created;
    }
    void evaluate(std::string_view label, std::string script) override {
        std::lock_guard lock(mu);
        if (script.find("libraryChanged") != std::string::npos)
            library_changed.emplace_back(label);
        if (script.find("beforeExit") != std::string::npos)
            before_exit.emplace_back(label);
    }
    std::vector<std::string> web_view_labels() override {
        std::lock_guard lock(mu);
        return opened;
    }

    std::mutex mu;
    std::vector<std::string> opened;
    std::vector<std::string> library_changed;
    std::vector<std::string> before_exit;
};

// The plug-ins' work is the feature's own: nothing opens before its start, its start opens the
// registry and the granted service, and the library's news reach that service until the stop.
TEST(FeatureComposition, ThePlugInsOpenInTheirOwnStartAndHearTheLibraryUntilTheirStop) {
    testing::Road road;
    const auto folder = road.state->data_dir / "plugins" / "demo.svc";
    std::filesystem::create_directories(folder);
    std::ofstream(folder / "svc.html") << "<p>service</p>";
    std::ofstream(folder / "zelvik-plugin.json")
        << R"({"manifestVersion":1,"id":"demo.svc","name":"Service","version":"1.0.0",)"
           R"("permissions":["items.read"],"window":{"entry":"svc.html","service":true}})";
    {
        auto registry = kesta::plugin::PluginRegistry::open(road.state->data_dir);
        ASSERT_TRUE(registry) << registry.error().text();
        ASSERT_TRUE((*registry)->set_granted("demo.svc", true));
    }
    auto views = std::make_shared<PluginViews>();
    road.app.manage(std::static_pointer_cast<WindowHost>(views));
    const FeatureSet& features = compose_features(road.app);
    auto& plugins = *features.plugins;

    road.bus->emit("library-changed", json::Value());
    EXPECT_FALSE(plugins.plugin_host()) << "the registry opened before the feature's start";
    plugins.start();
    ASSERT_TRUE(plugins.plugin_host()) << "the feature's start opened no registry";
    // The plug-in scheme finds the registry through the features' handle, as the transports hand it
    // over; an exit request reaches the plug-ins the same way.
    EXPECT_EQ(plugin_registry(features)(), plugins.plugin_host()->shared_registry());
    plugin_events(features).emit_to_plugins("beforeExit", json::Value());
    {
        std::lock_guard lock(views->mu);
        EXPECT_EQ(views->opened, std::vector<std::string>{"plugin-svc:demo_svc"});
        EXPECT_TRUE(views->library_changed.empty());
        EXPECT_EQ(views->before_exit, std::vector<std::string>{"plugin-svc:demo_svc"});
    }
    road.bus->emit("library-changed", json::Value());
    road.bus->emit("library-switched", json::Object{{"key", json::Value("0123456789abcdef")}});
    (void)plugins.stop(Deadline::clock::now() + std::chrono::seconds(30));
    road.bus->emit("library-changed", json::Value());
    std::lock_guard lock(views->mu);
    EXPECT_EQ(views->library_changed,
              (std::vector<std::string>{"plugin-svc:demo_svc", "plugin-svc:demo_svc"}));
}

} // namespace
} // namespace kesta::app
