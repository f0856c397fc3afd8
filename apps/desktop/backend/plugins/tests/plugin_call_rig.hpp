#pragma once
// The plug-in calls' rig: the road of the application with the plug-ins of a data folder, called
// as the plug-in web views call it.
#include "eval_window_host.hpp"
#include "forwarding_services.hpp"
#include "library_commands_support.hpp"
#include "plugins_road.hpp"

#include "plugins/feature.hpp"
#include "plugins/host.hpp"

#include "kesta/app/windows.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <future>
#include <memory>
#include <string>
#include <string_view>

namespace plugin_call_test {

using namespace kesta;
using namespace kesta::app;
using app::testing::EvalHost;
using app::testing::PluginsOf;
using app::testing::PluginsOnRoad;
using app::testing::Road;

// The road of the application over a test library, with the plug-ins of the data folder:
// "demo.frames" (a window; items.read, items.writeMeta, files.read; named "Palette"),
// "demo.nofiles" (no files.read) and "demo.off" (never granted). `forwarding`, when given, stands
// in for the recording services and `services` is the one it hands its calls to. `plugins_of`
// gives the road its plug-ins feature.
struct Rig {
    std::shared_ptr<ShellServices> shell;
    RecordingServices* services;
    Road road;
    PluginsOnRoad plugins;
    std::shared_ptr<plugins::PluginHost> host;

    explicit Rig(std::shared_ptr<app::testing::ForwardingServices> forwarding = nullptr,
                 const PluginsOf& plugins_of = app::testing::plugins_alone)
        : shell(forwarding ? std::shared_ptr<ShellServices>(forwarding)
                           : std::make_shared<RecordingServices>()),
          services(forwarding ? &forwarding->inner : static_cast<RecordingServices*>(shell.get())),
          road(true, true, shell), plugins(plugins_of(road)) {
        put("demo.frames", "Palette", R"("items.read","items.writeMeta","files.read")");
        put("demo.nofiles", "No files", R"("items.read")");
        put("demo.off", "Off", R"("files.read")");
        auto opened = plugins.feature().open(data());
        EXPECT_TRUE(opened) << (opened ? "" : opened.error());
        host = plugins.feature().plugin_host();
        EXPECT_TRUE(host->registry().set_granted("demo.frames", true));
        EXPECT_TRUE(host->registry().set_granted("demo.nofiles", true));
        plugins.use_windows(std::static_pointer_cast<WindowHost>(std::make_shared<EvalHost>(*services)));
        services->add_window("plugin:demo_frames");
    }
    std::filesystem::path data() const { return road.state->data_dir; }
    void put(const std::string& id, const std::string& name, const std::string& permissions) {
        const auto folder = data() / "plugins" / id;
        std::filesystem::create_directories(folder);
        std::ofstream(folder / "index.html") << "<p>hi</p>";
        std::ofstream(folder / "zelvik-plugin.json")
            << fmt::format(R"({{"manifestVersion":1,"id":"{}","name":"{}","version":"1.0.0",)"
                           R"("permissions":[{}],"network":[],"window":{{"entry":"index.html"}}}})",
                           id, name, permissions);
    }

    // One call from the web view `label` (its window of the same label, or "main" for an
    // inspector), through the router as the window shell sends it.
    Reply call(std::string_view label, std::string_view method, std::string_view args = "[]") {
        const std::string window =
            std::string_view(label).starts_with("plugin-insp:") ? "main" : std::string(label);
        auto parsed = json::from_json<json::Value>(args);
        EXPECT_TRUE(parsed) << args;
        json::Object o;
        o["method"] = json::Value(method);
        o["args"] = parsed ? std::move(*parsed) : json::Value();
        std::promise<Reply> answered;
        auto fut = answered.get_future();
        road.router.call(CallContext{window, std::string(label), true}, "plugin_call",
                         json::Value(std::move(o)),
                         Responder([&answered](Reply r) { answered.set_value(std::move(r)); }));
        EXPECT_EQ(fut.wait_for(std::chrono::seconds(60)), std::future_status::ready) << method;
        return fut.get();
    }
    // The reply as text: the value, the error object, or "<n bytes>".
    std::string text(std::string_view label, std::string_view method, std::string_view args = "[]") {
        Reply r = call(label, method, args);
        if (r.ok && r.bytes)
            return fmt::format("<{} bytes>", r.bytes->size());
        return json::write_value(r.body);
    }
    // The file of an item, as the library holds it.
    std::filesystem::path file_of(std::int64_t id) {
        auto rows = road.library.core_lib.query_texts("SELECT f.path || '/' || i.rel_path FROM items i JOIN "
                                                      "folders f ON f.id = i.folder_id WHERE i.id=" +
                                                      std::to_string(id));
        EXPECT_EQ(rows.size(), 1u);
        return rows.empty() ? std::filesystem::path() : std::filesystem::path(rows.front());
    }
    std::size_t count(std::string_view event) {
        auto names = road.event_names();
        return static_cast<std::size_t>(std::ranges::count(names, std::string(event)));
    }
};

inline std::string error_object(std::string_view code, std::string_view message) {
    return fmt::format(R"({{"code":"{}","message":"{}"}})", code, message);
}

} // namespace plugin_call_test
