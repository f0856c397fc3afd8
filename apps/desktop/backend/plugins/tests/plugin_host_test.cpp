// The plug-in host's own state (the calls each plug-in has in flight, its permission check, the
// selection) and the error object and names that plug-in calls answer with.
#include "plugins/errors.hpp"
#include "plugins/feature.hpp"
#include "plugins/host.hpp"
#include "plugins/labels.hpp"

#include "kesta/app/app.hpp"
#include "kesta/app/main_loop.hpp"
#include "kesta/app/shell_services.hpp"

#include "kesta/base/json.hpp"
#include "kesta/base/temp_dir.hpp"

#include <fmt/core.h>
#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <thread>
#include <vector>

namespace plugin_host_test {

using namespace kesta;
using app::plugins::PendingSlot;
using app::plugins::PluginHost;
using kesta::plugin::ErrorKind;
using kesta::plugin::Permission;
using kesta::plugin::PluginError;

// A data folder with three plug-ins: "demo.frames" (granted, enabled, files.read), "demo.nofiles"
// (granted, enabled, without files.read) and "demo.off" (never granted).
struct Plugins {
    // Members are destroyed in reverse order, so `reg` lets go of its registry before the folder
    // object goes.
    TempDir dir{"kesta-plugin-host"};
    std::shared_ptr<kesta::plugin::PluginRegistry> reg;

    // The manifests are on disk before the registry opens. The grants come afterwards through that
    // registry, and "demo.off" gets none although its manifest asks for files.read.
    Plugins() {
        put("demo.frames", R"("items.read","items.writeMeta","files.read")");
        put("demo.nofiles", R"("items.read")");
        put("demo.off", R"("files.read")");
        auto opened = kesta::plugin::PluginRegistry::open(dir.path());
        EXPECT_TRUE(opened) << (opened ? "" : opened.error().text());
        reg = *opened;
        EXPECT_TRUE(reg->set_granted("demo.frames", true));
        EXPECT_TRUE(reg->set_granted("demo.nofiles", true));
    }
    // `permissions` goes unescaped between the brackets of a JSON array, so callers pass quoted
    // names separated by commas, such as "items.read","files.read". The doubled braces are fmt's
    // escape for a single one.
    void put(const std::string& id, const std::string& permissions) {
        const auto folder = dir / "plugins" / id;
        std::filesystem::create_directories(folder);
        // The stream is a temporary, so the file is flushed and closed at the end of the
        // statement, before the registry reads the folder.
        std::ofstream(folder / "index.html") << "<p>hi</p>";
        std::ofstream(folder / "zelvik-plugin.json")
            << fmt::format(R"({{"manifestVersion":1,"id":"{}","name":"Demo","version":"1.0.0",)"
                           R"("permissions":[{}],"network":[],"window":{{"entry":"index.html"}}}})",
                           id, permissions);
    }
};

TEST(PluginHost, AtMostFiftyCallsInFlightPerPluginAndTheEntryGoesWithTheLast) {
    Plugins p;
    PluginHost host(p.reg);
    std::vector<PendingSlot> slots;
    // Each slot is kept in the vector, because a slot gives its place back when it is destroyed.
    // Dropping them here would leave the count at zero and the limit untested.
    for (int i = 0; i < 50; ++i) {
        auto slot = host.begin_call("demo.frames");
        ASSERT_TRUE(slot) << i;
        slots.push_back(std::move(*slot));
    }
    auto refused = host.begin_call("demo.frames");
    ASSERT_FALSE(refused);
    EXPECT_EQ(json::write_value(app::plugins::err_json(refused.error())),
              R"({"code":"limit","message":"more than 50 calls pending"})");
    // `pending` answers a count while the plug-in has an entry and nullopt once its last slot is
    // gone, so an idle plug-in never shows as 0.
    EXPECT_EQ(host.pending("demo.frames"), std::optional<std::size_t>(50)) << "a refusal changes nothing";
    // Another plug-in counts on its own.
    EXPECT_TRUE(host.begin_call("demo.nofiles"));
    EXPECT_EQ(host.pending("demo.nofiles"), std::nullopt) << "its one call ended with the statement";

    // The count falls from 50 to 49, which leaves exactly one place for the next call.
    slots.pop_back();
    auto again = host.begin_call("demo.frames");
    ASSERT_TRUE(again) << "a call that ended frees its place";
    // A slot moved elsewhere is released once, by its last owner.
    PendingSlot moved = std::move(*again);
    // Still 50: the 49 slots in the vector plus `moved`. The emptied `again` lives on to the end
    // of the test and must not release the place a second time.
    EXPECT_EQ(host.pending("demo.frames"), std::optional<std::size_t>(50));
    // This releases 49 places at once, and the one held by `moved` remains.
    slots.clear();
    EXPECT_EQ(host.pending("demo.frames"), std::optional<std::size_t>(1));
    {
        // `last` ends with this block and takes the count from 1 to none, which removes the entry.
        // `moved` is empty by then, so its own destruction changes nothing.
        PendingSlot last = std::move(moved);
    }
    EXPECT_EQ(host.pending("demo.frames"), std::nullopt);
}

// Eight threads make 20 attempts each, 160 for 50 places, and no slot is released while they run.
// Exactly 50 must succeed: more would mean that checking and counting are not one step, fewer that
// a place was lost.
TEST(PluginHost, ConcurrentCallsNeverPassTheLimit) {
    Plugins p;
    PluginHost host(p.reg);
    std::atomic<int> taken{0};
    std::mutex mu;
    std::vector<PendingSlot> held;
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; ++t)
        threads.emplace_back([&] {
            for (int i = 0; i < 20; ++i)
                if (auto slot = host.begin_call("demo.frames")) {
                    ++taken;
                    // The mutex guards only the vector. `begin_call` runs outside it, so the
                    // threads really meet inside the host and its own locking is what is tested.
                    std::lock_guard lock(mu);
                    held.push_back(std::move(*slot));
                }
        });
    for (auto& t : threads)
        t.join();
    EXPECT_EQ(taken.load(), 50);
    // All threads are joined, so the vector needs no lock here.
    held.clear();
    EXPECT_EQ(host.pending("demo.frames"), std::nullopt);
}

TEST(PluginHost, PermissionsOfUsablePluginsOnlyAndTheSelectionAsACopy) {
    Plugins p;
    PluginHost host(p.reg);
    struct Case {
        std::string id;
        Permission permission;
        bool has;
    };
    // A permission holds only if the plug-in is installed, granted and enabled and its manifest
    // lists it. "demo.off" fails for the missing grant, "demo.none" because no such plug-in
    // exists, and the other refusals because the manifest lacks the permission.
    const std::vector<Case> cases{
        {"demo.frames", Permission::FilesRead, true},  {"demo.frames", Permission::Network, false},
        {"demo.nofiles", Permission::ItemsRead, true}, {"demo.nofiles", Permission::FilesRead, false},
        {"demo.off", Permission::FilesRead, false},    {"demo.none", Permission::ItemsRead, false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(host.has(c.id, c.permission), c.has) << c.id;
    // The host was built before this change and shares the registry, so the check must read the
    // current state and not one remembered from construction.
    ASSERT_TRUE(p.reg->set_enabled("demo.frames", false));
    EXPECT_FALSE(host.has("demo.frames", Permission::FilesRead)) << "switched off";

    EXPECT_TRUE(host.selection().empty());
    // 9'007'199'254'740'993 is 2^53 + 1, which a double cannot hold: a trip through one would give
    // back ...992. The -1 shows that ids are kept as given, without filtering.
    host.set_selection({3, -1, 9'007'199'254'740'993});
    auto copy = host.selection();
    copy.push_back(4);
    EXPECT_EQ(host.selection(), (std::vector<std::int64_t>{3, -1, 9'007'199'254'740'993}));
}

TEST(PluginHost, ErrorObjectsAndNames) {
    // An error without a message leaves the "message" key out altogether, as notFound shows.
    const std::vector<std::pair<PluginError, std::string>> errors{
        {PluginError::not_found(), R"({"code":"notFound"})"},
        {PluginError::invalid("not a plugin window"),
         R"({"code":"invalid","message":"not a plugin window"})"},
        {PluginError::permission_denied("plugin is not enabled"),
         R"({"code":"permissionDenied","message":"plugin is not enabled"})"},
        {PluginError::limit("files.read reads at most 16 MB per call"),
         R"({"code":"limit","message":"files.read reads at most 16 MB per call"})"},
        {PluginError::core("io: No such file or directory"),
         R"({"code":"core","message":"io: No such file or directory"})"},
    };
    for (const auto& [error, object] : errors)
        EXPECT_EQ(json::write_value(app::plugins::err_json(error)), object);
    EXPECT_EQ(
        json::write_value(app::plugins::inspector_disabled()),
        R"({"code":"inspectorDisabled","message":"plugin inspector blocks are disabled in this version"})");

    // Encoding works on UTF-8 bytes, not characters: "é" is C3 A9 and becomes %C3%A9. Letters,
    // digits and -_.!~*'() stay as they are, as in JavaScript's encodeURIComponent. The last case
    // gives its length explicitly, since its leading zero byte would otherwise end the string.
    const std::vector<std::pair<std::string, std::string>> encoded{
        {"a é!", "a%20%C3%A9!"},
        {"00ff00ff00ff00ff", "00ff00ff00ff00ff"},
        {"-_.!~*'()", "-_.!~*'()"},
        {"/?&=#+%", "%2F%3F%26%3D%23%2B%25"},
        {std::string("\x00\xff", 2), "%00%FF"},
    };
    for (const auto& [text, want] : encoded)
        EXPECT_EQ(app::plugins::encode_component(text), want);

    for (std::string_view allowed : {"storage.get", "files.read", "app.info", "ui.notify", "items.get"})
        EXPECT_TRUE(app::plugins::inspector_may_call(allowed)) << allowed;
    // A bare group name without a method, an empty name and a name in different case are all
    // refused, so the match is on the exact text.
    for (std::string_view refused : {"window.close", "items", "network.fetch", "", "Items.get"})
        EXPECT_FALSE(app::plugins::inspector_may_call(refused)) << refused;
}

} // namespace plugin_host_test

namespace plugin_host_test {

TEST(PluginHost, StartUpRegistersTheHostOnlyWhenTheRegistryOpens) {
    Plugins p;
    app::App app{std::make_shared<app::QueueLoop>(), std::make_shared<app::RecordingServices>()};
    app::plugins::PluginsFeature opened{app::FeatureContext(app)};
    auto registry = opened.open(p.dir.path());
    ASSERT_TRUE(registry) << registry.error();
    auto host = opened.plugin_host();
    ASSERT_NE(host, nullptr);
    // Host and caller must hold the same registry object, or a grant changed through one would not
    // be seen by the other.
    EXPECT_EQ(host->shared_registry(), *registry);
    // The grant was made through `p.reg`, before this `open`, and is found again from the same
    // data folder.
    EXPECT_TRUE(host->has("demo.frames", Permission::FilesRead));
    EXPECT_TRUE(host->selection().empty());

    // A data folder that is a file: no registry, no host.
    const auto file = p.dir / "not-a-folder";
    std::ofstream(file) << "x";
    app::plugins::PluginsFeature refused{app::FeatureContext(app)};
    auto failed = refused.open(file);
    ASSERT_FALSE(failed);
    // Only the prefix is compared, because the rest of the message comes from the system.
    EXPECT_TRUE(failed.error().starts_with("core: io: ")) << failed.error();
    EXPECT_EQ(refused.plugin_host(), nullptr);
}

} // namespace plugin_host_test
