#pragma once
// The plug-ins feature of a test road, as the composition builds it: the road's application state
// and the shell's window host, none until the test hands one in. The feature's own tests declare it
// alone; a test above the features hands in the one its composition of every family built.
#include "library_commands_support.hpp"
#include "plugins/feature.hpp"

#include "kesta/app/app.hpp"
#include "kesta/app/windows.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <mutex>

namespace kesta::app::testing {

class PluginsOnRoad {
public:
    // Declares the feature alone on the road's router; the App holds it, as it holds the composed one.
    explicit PluginsOnRoad(Road& road) : app_(road.app), windows_(std::make_shared<WindowsSlot>()) {
        FeatureContext context(road.app);
        context.windows = [slot = windows_] { return slot->get(); };
        feature_ = std::make_shared<plugins::PluginsFeature>(
            context, [&road] { return road.state; },
            [&app = road.app](std::shared_ptr<plugins::PluginHost> host) { app.manage(std::move(host)); });
        road.app.manage(feature_);
        auto declared = feature_->declare(road.router);
        EXPECT_TRUE(declared) << (declared ? "" : declared.error());
    }
    // The feature a composition built and declared; its window host is the App's.
    PluginsOnRoad(Road& road, plugins::PluginsFeature& composed)
        : app_(road.app), feature_(std::shared_ptr<plugins::PluginsFeature>(), &composed) {}

    plugins::PluginsFeature& feature() const { return *feature_; }

    // The shell's window host, registered with the App as the shells register theirs.
    void use_windows(std::shared_ptr<WindowHost> windows) {
        app_.manage(windows);
        if (windows_)
            windows_->set(std::move(windows));
    }

private:
    class WindowsSlot {
    public:
        std::shared_ptr<WindowHost> get() {
            std::lock_guard lk(mu_);
            return host_;
        }
        void set(std::shared_ptr<WindowHost> host) {
            std::lock_guard lk(mu_);
            host_ = std::move(host);
        }

    private:
        std::mutex mu_;
        std::shared_ptr<WindowHost> host_;
    };

    App& app_;
    std::shared_ptr<WindowsSlot> windows_; // null for a composed feature
    std::shared_ptr<plugins::PluginsFeature> feature_;
};

// How a rig's road gets its plug-ins feature; the feature's own tests declare it alone.
using PluginsOf = std::function<PluginsOnRoad(Road&)>;

inline PluginsOnRoad plugins_alone(Road& road) {
    return PluginsOnRoad(road);
}

} // namespace kesta::app::testing
