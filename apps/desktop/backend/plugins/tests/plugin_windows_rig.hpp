/*
 * Writes seven plug-ins into a road's data folder, opens and grants them, and sends their window
 * requests to a recording host. A test sends a command through the road's router with one of the
 * call helpers, which wait for the reply. The command's window work then lands in PluginViewsHost,
 * which keeps the requests and adds labels to the RecordingServices it shares with the road. The
 * test compares the reply with those records, with the pushed events and with the window
 * operations the services logged.
 */
#pragma once
// The plug-in windows' rig: plug-ins of a data folder over a window host that records windows and
// child views, on a road whose plug-ins feature the test chooses.
#include "library_commands_support.hpp"
#include "plugins_road.hpp"

#include "plugins/feature.hpp"
#include "plugins/host.hpp"

#include "kesta/app/windows.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace plugin_windows_test {

using namespace kesta;
using namespace kesta::app;
using kesta::app::testing::error_of;
using kesta::app::testing::PluginsOf;
using kesta::app::testing::PluginsOnRoad;
using kesta::app::testing::Road;

// Windows and child views as labels in the recording services; every request kept in order.
class PluginViewsHost final : public WindowHost {
public:
    // Only a reference is kept, so the services must outlive this host. Rig ensures it by
    // declaring them first.
    explicit PluginViewsHost(RecordingServices& services) : services_(services) {}

    Result<void, std::string> open_window(const WindowSpec&) override { return {}; }
    void float_on_all_spaces(std::string_view) override {}
    void set_window_opacity(std::string_view, double) override {}
    std::optional<std::string> focused_single_view_window() override { return std::nullopt; }
    void evaluate(std::string_view label, std::string script) override {
        std::lock_guard lk(mu_);
        evaluated.emplace_back(label, std::move(script));
    }
    Result<PluginWindowOpened, std::string> open_plugin_window(const PluginViewSpec& spec,
                                                               std::size_t limit) override {
        std::lock_guard lk(mu_);
        const auto labels = services_.window_labels();
        if (std::ranges::find(labels, spec.label) != labels.end())
            return PluginWindowOpened::Existing;
        // A label that already exists was answered above, so asking again for a running service
        // gives Existing even at the limit. Only labels with the service prefix count: with a
        // limit of 3 and three services running, a fourth new one fails, while an ordinary window
        // still opens.
        if (spec.label.starts_with("plugin-svc:") &&
            static_cast<std::size_t>(std::ranges::count_if(
                labels, [](const std::string& l) { return l.starts_with("plugin-svc:"); })) >= limit)
            return fail(fmt::format("at most {} services can run at once", limit));
        // Adding the label here is what makes the next request for it find an existing window.
        services_.add_window(spec.label);
        windows.push_back(spec);
        return PluginWindowOpened::Created;
    }
    Result<void, std::string> open_plugin_child(const PluginViewSpec& spec, std::string_view parent,
                                                const ViewBounds& bounds) override {
        {
            // The request is recorded in a block of its own so that the lock is free during the
            // sleep. Holding it would make a second placing wait and hide the race this delay is
            // meant to bring out. An attempt that later fails is therefore recorded too.
            std::lock_guard lk(mu_);
            child_specs.push_back(spec);
            placed.push_back(bounds);
        }
        // Slow enough that two placings that both found no view would both get here.
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        std::lock_guard lk(mu_);
        // The insertion decides which of two racing requests wins: the first gets the view, the
        // second finds the label present and is told "taken".
        if (!children_.insert(spec.label).second)
            return fail(std::string("taken"));
        services_.add_web_view(spec.label, std::string(parent));
        return {};
    }
    Result<void, std::string> move_child(std::string_view label, double x, double y) override {
        std::lock_guard lk(mu_);
        if (!children_.contains(label))
            return fail(std::string("window not found"));
        // A move has no size, so -1 fills the places it does not set: moving to (5, 6) is kept as
        // {5, 6, -1, -1}. An unknown label fails above and leaves no record.
        placed.push_back({x, y, -1, -1});
        return {};
    }
    Result<void, std::string> resize_child(std::string_view label, double w, double h) override {
        std::lock_guard lk(mu_);
        if (!children_.contains(label))
            return fail(std::string("window not found"));
        // The counterpart of a move: here the position is -1, so a test can tell the two apart
        // within the one ordered list.
        placed.push_back({-1, -1, w, h});
        return {};
    }
    void close_child(std::string_view label) override {
        std::lock_guard lk(mu_);
        // Closing an unknown label does nothing, and `closed` gains an entry only when a view was
        // really there, so a repeated close is not counted twice.
        if (auto it = children_.find(label); it != children_.end()) {
            children_.erase(it);
            closed.emplace_back(label);
        }
    }
    std::vector<std::string> web_view_labels() override {
        auto out = services_.window_labels();
        std::lock_guard lk(mu_);
        // Child views come after the windows, in the sorted order of the set and not in the order
        // they were opened.
        out.insert(out.end(), children_.begin(), children_.end());
        return out;
    }

    // The events pushed into `label`, as "name payload".
    std::vector<std::string> events_of(std::string_view label) {
        std::lock_guard lk(mu_);
        std::vector<std::string> out;
        constexpr std::string_view head = "window.__kestaEvent&&window.__kestaEvent(";
        for (const auto& [l, script] : evaluated) {
            if (l != label || !script.starts_with(head))
                continue;
            // Cuts off the head and the closing parenthesis, which leaves the single JSON
            // argument. With {"name":"moved","payload":1} as that argument, the result is the text
            // "moved 1".
            auto v = json::from_json<json::Value>(
                std::string_view(script).substr(head.size(), script.size() - head.size() - 1));
            if (!v || !v->is_object())
                continue;
            const auto& o = *v->as_object();
            out.push_back(*o.at("name").as_string() + " " + json::write_value(o.at("payload")));
        }
        return out;
    }

    // Guards the public records below as well as `children_`, so a test that reads them while
    // calls may still be running has to hold it.
    std::mutex mu_;
    std::vector<std::pair<std::string, std::string>> evaluated;
    std::vector<PluginViewSpec> windows;
    std::vector<PluginViewSpec> child_specs;
    std::vector<ViewBounds> placed;
    std::vector<std::string> closed;

private:
    RecordingServices& services_;
    // The transparent comparator lets `find` and `contains` take a string_view without building a
    // string.
    std::set<std::string, std::less<>> children_;
};

// The plug-ins of the data folder:
//   demo.frames  window 640x480 (minWidth only), inspector, items.read
//   demo.plain   window and inspector, no permissions
//   demo.net     window, network granted for one origin
//   demo.svc, svc.one, svc.two, svc.three  service windows
// `plugins_of` gives the road its plug-ins feature.
struct Rig {
    // The order of these members matters: the road and the window host are built from the
    // services, and `plugins` from the road. Destruction runs the other way, so nothing outlives
    // what it refers to.
    std::shared_ptr<RecordingServices> services = std::make_shared<RecordingServices>();
    Road road{true, true, services};
    std::shared_ptr<PluginViewsHost> windows = std::make_shared<PluginViewsHost>(*services);
    PluginsOnRoad plugins;
    std::shared_ptr<plugins::PluginHost> host;

    explicit Rig(const PluginsOf& plugins_of = app::testing::plugins_alone) : plugins(plugins_of(road)) {
        // A fragment of manifest members without a trailing comma. The window fragments it is
        // appended to end in one, so the joined text stays valid JSON.
        const std::string inspector = R"("inspector":{"entry":"insp.html","extensions":["jpg"]})";
        put("demo.frames", R"(["items.read"])",
            R"("window":{"entry":"index.html","width":640,"height":480,"minWidth":300},)" + inspector);
        put("demo.plain", "[]", R"("window":{"entry":"index.html"},)" + inspector);
        put("demo.net", R"(["network"])",
            R"("network":["https://api.example.com"],"window":{"entry":"index.html"})");
        for (const char* id : {"demo.svc", "svc.one", "svc.two", "svc.three"})
            put(id, R"(["items.read"])", R"("window":{"entry":"svc.html","service":true})");
        // The constructor calls `open` and not `start`, and it does so after the manifests are
        // written, so the registry finds all of them.
        auto opened = feature().open(road.state->data_dir);
        EXPECT_TRUE(opened) << (opened ? "" : opened.error());
        host = feature().plugin_host();
        // Every plug-in is granted, so differences between them come from their manifests alone. A
        // failed grant is reported with the plug-in's own error, which points to a bad manifest.
        for (const char* id :
             {"demo.frames", "demo.plain", "demo.net", "demo.svc", "svc.one", "svc.two", "svc.three"})
            if (auto g = host->registry().set_granted(id, true); !g) {
                auto p = host->registry().get(id);
                ADD_FAILURE() << id << ": " << g.error().text() << " " << (p && p->error ? *p->error : "");
            }
        plugins.use_windows(std::static_pointer_cast<WindowHost>(windows));
        // `call` and `bounds` speak as "main", so that window has to exist among the labels.
        services->add_window("main");
    }
    plugins::PluginsFeature& feature() { return plugins.feature(); }
    void put(const std::string& id, const std::string& permissions, const std::string& rest) {
        const auto folder = road.state->data_dir / "plugins" / id;
        std::filesystem::create_directories(folder);
        // All three pages are written for every plug-in, so whichever entry its manifest names is
        // there.
        for (const char* page : {"index.html", "insp.html", "svc.html"})
            std::ofstream(folder / page) << "<p>page</p>";
        // `permissions` is a complete JSON array and `rest` one or more members, both inserted
        // unescaped. `rest` must not end in a comma, because the closing brace follows it
        // directly.
        std::ofstream(folder / "zelvik-plugin.json")
            << fmt::format(R"({{"manifestVersion":1,"id":"{}","name":"Name of {}","version":"1.0.0",)"
                           R"("permissions":{},{}}})",
                           id, id, permissions, rest);
    }
    // Sends a command as the window `label` and turns the router's callback into a return value.
    // The responder refers to the local promise, and `get` keeps this frame alive until the reply
    // is set.
    Reply call_from(std::string_view label, std::string_view name, std::string_view args) {
        auto parsed = json::from_json<json::Value>(args);
        EXPECT_TRUE(parsed) << args;
        std::promise<Reply> answered;
        auto fut = answered.get_future();
        road.router.call(CallContext{std::string(label), std::string(label), true}, name,
                         parsed ? std::move(*parsed) : json::Value(),
                         Responder([&answered](Reply r) { answered.set_value(std::move(r)); }));
        EXPECT_EQ(fut.wait_for(std::chrono::seconds(30)), std::future_status::ready) << name;
        return fut.get();
    }
    Reply call(std::string_view name, std::string_view args) { return call_from("main", name, args); }
    Reply run(std::string_view id) { return call("run_plugin", fmt::format(R"({{"id":"{}"}})", id)); }
    // Builds the arguments as JSON values instead of formatted text, so each double reaches the
    // command unrounded, even an infinity or NaN, which JSON text cannot express.
    Reply bounds(std::string_view id, double x, double y, double w, double h, bool visible) {
        json::Object o{{"pluginId", json::Value(id)}, {"x", json::Value(x)},
                       {"y", json::Value(y)},         {"w", json::Value(w)},
                       {"h", json::Value(h)},         {"visible", json::Value(visible)}};
        std::promise<Reply> answered;
        auto fut = answered.get_future();
        road.router.call(CallContext{"main", "main", true}, "set_inspector_plugin_bounds",
                         json::Value(std::move(o)),
                         Responder([&answered](Reply r) { answered.set_value(std::move(r)); }));
        EXPECT_EQ(fut.wait_for(std::chrono::seconds(30)), std::future_status::ready);
        return fut.get();
    }
    // The operations logged for one window, in the order the services return them; those of other
    // labels are skipped.
    std::vector<json::Value> ops(std::string_view label) {
        std::vector<json::Value> out;
        for (auto& c : services->calls("window_op"))
            if (*c.as_object()->at("label").as_string() == label)
                out.push_back(c.as_object()->at("op"));
        return out;
    }
    bool has_window(std::string_view label) {
        auto labels = services->window_labels();
        return std::ranges::find(labels, label) != labels.end();
    }
};

} // namespace plugin_windows_test
