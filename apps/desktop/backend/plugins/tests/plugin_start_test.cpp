// The plug-ins' start: the registry of the data folder, the service windows of the usable
// plug-ins (a failure said on standard error, the others started all the same), and the library's
// news forwarded to the plug-ins that read items.
#include "library_commands_support.hpp"
#include "plugin_test_support.hpp"

#include "plugins/feature.hpp"

#include "kesta/app/windows.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace kesta::app {
namespace {

namespace fs = std::filesystem;

// The service windows asked for (one refused), and the library news their pages hear.
class ServiceViews final : public WindowHost {
public:
    Result<void, std::string> open_window(const WindowSpec&) override { return {}; }
    void float_on_all_spaces(std::string_view) override {}
    void set_window_opacity(std::string_view, double) override {}
    std::optional<std::string> focused_single_view_window() override { return std::nullopt; }
    // The label is noted in `asked` before the refusal, so `asked` holds every attempt and
    // `opened` only the successes. Labels carry the plug-in id with its dots turned into
    // underscores: "d.fails" is asked for as "plugin-svc:d_fails".
    Result<PluginWindowOpened, std::string> open_plugin_window(const PluginViewSpec& spec,
                                                               std::size_t) override {
        std::lock_guard lock(mu);
        asked.push_back(spec.label);
        if (spec.label == "plugin-svc:d_fails")
            return fail(std::string("window framework refused"));
        opened.push_back(spec.label);
        return PluginWindowOpened::Created;
    }
    // Adds one entry per matching script, so the length of `heard` counts deliveries. Scripts
    // without libraryChanged are ignored.
    void evaluate(std::string_view label, std::string script) override {
        std::lock_guard lock(mu);
        if (script.find("libraryChanged") != std::string::npos)
            heard.emplace_back(label);
    }
    // Lists only windows that did open, so the refused service is not among the pages that can be
    // told anything.
    std::vector<std::string> web_view_labels() override {
        std::lock_guard lock(mu);
        return opened;
    }

    // Guards the three vectors below; the tests take it too when they read them.
    std::mutex mu;
    std::vector<std::string> asked;
    std::vector<std::string> opened;
    std::vector<std::string> heard;
};

// `permissions` is a whole JSON array with its brackets, "[]" for none. Each manifest declares its
// window as a service.
void install_service(const fs::path& data, std::string_view id, std::string_view permissions) {
    const auto folder = data / "plugins" / std::string(id);
    fs::create_directories(folder);
    std::ofstream(folder / "svc.html") << "<p>service</p>";
    std::ofstream(folder / "zelvik-plugin.json")
        << fmt::format(R"({{"manifestVersion":1,"id":"{}","name":"Service","version":"1.0.0",)"
                       R"("permissions":{},"window":{{"entry":"svc.html","service":true}}}})",
                       id, permissions);
}

TEST(PluginStart, ServiceWindowsOfUsablePlugInsAndTheLibrarysNewsReachThem) {
    testing::Road road;
    const fs::path data = road.state->data_dir;
    for (std::string_view id : {"a.off", "b.ungranted", "c.broken", "d.fails", "e.works"})
        install_service(data, id, R"(["items.read"])");
    // Usable but without items.read: its window must open, yet no library news may reach it.
    install_service(data, "f.blind", "[]");
    // Replaces the valid manifest with text that is not JSON, while the plug-in's folder stays in
    // place.
    std::ofstream(data / "plugins" / "c.broken" / "zelvik-plugin.json") << "{";
    {
        // "b.ungranted" is left out of the ids, and "a.off" is included and then disabled, so each
        // is unusable for its own reason. The block drops this registry before the feature opens
        // the same folder.
        auto registry = testing::open_plugins(data, {"a.off", "d.fails", "e.works", "f.blind"});
        ASSERT_TRUE(registry);
        ASSERT_TRUE(registry->set_enabled("a.off", false));
    }
    auto views = std::make_shared<ServiceViews>();
    // The window host has to be registered before `start`, which already asks it for the service
    // windows.
    road.app.manage(std::static_pointer_cast<WindowHost>(views));
    auto feature = std::make_shared<plugins::PluginsFeature>(FeatureContext(road.app));

    ::testing::internal::CaptureStderr();
    feature->start();
    const std::string err = ::testing::internal::GetCapturedStderr();
    // The whole output is compared, so the disabled, ungranted and broken plug-ins must be passed
    // over without a line of their own.
    EXPECT_EQ(err, "[plugin] d.fails: window framework refused\n");
    {
        std::lock_guard lock(views->mu);
        // "e_works" and "f_blind" follow "d_fails", so one refusal does not end the loop over the
        // plug-ins.
        EXPECT_EQ(views->asked, (std::vector<std::string>{"plugin-svc:d_fails", "plugin-svc:e_works",
                                                          "plugin-svc:f_blind"}));
    }
    // Three events go out while the feature runs and one after `stop`. "e.works" is expected to
    // hear two notices in all, and "f.blind" none.
    road.bus->emit("library-switched", json::Object{{"key", json::Value("0123456789abcdef")}});
    road.bus->emit("library-changed", json::Value());
    road.bus->emit("scan-done", json::Value());
    (void)feature->stop(Deadline::clock::now() + std::chrono::seconds(30));
    road.bus->emit("library-changed", json::Value());
    std::lock_guard lock(views->mu);
    EXPECT_EQ(views->heard, (std::vector<std::string>{"plugin-svc:e_works", "plugin-svc:e_works"}));
}

TEST(PluginStart, ARegistryThatCannotOpenLeavesNoHostAndSaysWhy) {
    testing::Road road;
    // The data folder's plug-ins folder is a file.
    std::ofstream(road.state->data_dir / "plugins") << "x";
    // `start` returns nothing, so a failed opening shows only on standard error and in the null
    // host checked below.
    plugins::PluginsFeature feature{FeatureContext(road.app)};
    ::testing::internal::CaptureStderr();
    feature.start();
    const std::string err = ::testing::internal::GetCapturedStderr();
    EXPECT_TRUE(err.starts_with("[plugin] core: io: ")) << err;
    EXPECT_EQ(feature.plugin_host(), nullptr);
}

} // namespace
} // namespace kesta::app
