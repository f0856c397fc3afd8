// The plug-in management commands over the command road: what each answers, what the registry
// keeps, the windows they close, and the one "plugins-changed" of each change. Packages are
// .zkplugin files written here with libzip.
#include "eval_window_host.hpp"
#include "library_commands_support.hpp"
#include "plugins_road.hpp"

#include "plugins/feature.hpp"
#include "plugins/host.hpp"
#include "plugins/plugin_manage.hpp"

#include "kesta/app/windows.hpp"
#include "kesta/base/temp_dir.hpp"

#include "forwarding_services.hpp"
#include "shell_test_support.hpp"

#include <fmt/format.h>
#include <zip.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <regex>

namespace plugin_commands_test {

using namespace kesta;
using namespace kesta::app;
using app::testing::EvalHost;
using app::testing::PluginsOnRoad;
using app::testing::Road;
namespace fs = std::filesystem;

// The tests prepend "error: " and compare the whole reply, so this must match the feature's
// refusal text exactly.
constexpr std::string_view kNoHost = "Hệ plugin chưa mở được";

// A "demo.frames" package of `version`: a window page asking for `permissions` (JSON list items),
// `tail` added to the manifest.
std::string manifest_text(std::string_view version, std::string_view permissions,
                          std::string_view tail = "") {
    // The doubled braces are fmt's escapes for literal ones. `permissions` is pasted in raw, so
    // its items bring their own quotes. `tail` lands inside the window object after the entry and
    // must start with a comma: `,"service":true` gives
    // `"window":{"entry":"index.html","service":true}`.
    return fmt::format(R"({{"manifestVersion":1,"id":"demo.frames","name":"Frames","version":"{}",)"
                       R"("permissions":[{}],"window":{{"entry":"index.html"{}}}}})",
                       version, permissions, tail);
}

// Returns void because the ASSERT macros leave the function with a plain return. A failure here
// marks the test as failed but does not stop the caller, which goes on with the path it has.
void write_zip(const fs::path& file, const std::string& manifest) {
    int err = 0;
    // ZIP_TRUNCATE ignores the contents of an archive already at this path, so no old entries can
    // mix with the new ones.
    zip_t* za = zip_open(file.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &err);
    ASSERT_NE(za, nullptr) << file;
    const std::string page = "<p>frames</p>";
    // Pointers keep both pairs of one type, as the braced list needs, and avoid copying the texts.
    for (const auto& [name, data] :
         {std::pair{"zelvik-plugin.json", &manifest}, std::pair{"index.html", &page}}) {
        // The final 0 leaves ownership of the bytes with the caller. libzip reads them when the
        // archive is closed, so `manifest` and `page` must both live until zip_close returns.
        zip_source_t* src = zip_source_buffer(za, data->data(), data->size(), 0);
        // The result is the entry's index, so 0 is a success for the first file. Once added, the
        // source belongs to the archive and must not be freed here.
        ASSERT_GE(zip_file_add(za, name, src, ZIP_FL_ENC_UTF_8), 0) << zip_strerror(za);
    }
    // The archive is written to disk here, not by the calls that add entries, so a write error
    // shows up at this point.
    ASSERT_EQ(zip_close(za), 0);
}

// The road with the plug-ins feature, the plug-in host over the data folder (unless asked without), a
// window host that records, and a sink of a plug-in window beside the main one.
struct Rig {
    // Shared by the road and the window host, so calls from either end up in the one log that
    // window_work() and the tests read. It is declared before `road`, whose initializer uses it,
    // as `plugins` in turn uses `road`.
    std::shared_ptr<RecordingServices> services = std::make_shared<RecordingServices>();
    Road road{true, true, services};
    PluginsOnRoad plugins{road};
    std::shared_ptr<plugins::PluginHost> host;
    // Guards `elsewhere`, which the sink appends to and sent_elsewhere() copies.
    std::mutex mu;
    std::vector<std::string> elsewhere; // events that reached the plug-in window's sink

    // With `with_host` false, `host` stays null while the windows and the sink are still set up. A
    // given `data_dir` moves the plug-in host's folder but not the road's own data folder.
    explicit Rig(bool with_host = true, std::optional<fs::path> data_dir = std::nullopt) {
        plugins.use_windows(std::static_pointer_cast<WindowHost>(std::make_shared<EvalHost>(*services)));
        road.bus->add_sink("plugin:demo_frames", "plugin:demo_frames",
                           [this](std::string_view name, const json::Value&) {
                               std::lock_guard lk(mu);
                               elsewhere.emplace_back(name);
                           });
        data = data_dir.value_or(road.state->data_dir);
        if (with_host) {
            // A failed open is reported with EXPECT, since gtest's fatal assertions cannot be used
            // in a constructor.
            auto opened = plugins.feature().open(data);
            EXPECT_TRUE(opened) << (opened ? "" : opened.error());
            host = plugins.feature().plugin_host();
        }
    }

    // The running number keeps files of the same version apart: two calls for 1.2.0 may give
    // demo-1.2.0-2.zkplugin and demo-1.2.0-3.zkplugin. An earlier package is therefore not
    // overwritten by a later one.
    fs::path package(std::string_view version, std::string_view permissions = R"("items.read")",
                     std::string_view tail = "") {
        // Beside the data folder, whose own path a test may make unwritable as text.
        fs::path file = road.state->data_dir / fmt::format("demo-{}-{}.zkplugin", version, packages++);
        write_zip(file, manifest_text(version, permissions, tail));
        return file;
    }

    // The reply as JSON text, or "error: " and the refusal's text.
    std::string text_of(std::string_view name, const json::Value& args) {
        Reply r = road.call_value(name, args);
        if (r.ok)
            return json::to_json(r.body).value();
        // A refusal whose body is not a string is shown as its JSON, so a failing comparison still
        // prints something useful.
        const std::string* t = r.body.as_string();
        return "error: " + (t ? *t : json::to_json(r.body).value());
    }
    // Takes the arguments as JSON text. Text that does not parse fails the test, and the command
    // is then still called, with a default value.
    std::string text(std::string_view name, std::string_view args = "{}") {
        auto v = json::from_json<json::Value>(args);
        EXPECT_TRUE(v) << args;
        return text_of(name, v ? *v : json::Value());
    }
    // For commands that must succeed. A refusal fails the test and prints its body, but the body
    // is still returned, so callers may receive the refusal instead of the expected object.
    json::Value value(std::string_view name, const json::Value& args) {
        Reply r = road.call_value(name, args);
        EXPECT_TRUE(r.ok) << name << ": " << json::to_json(r.body).value();
        return r.body;
    }

    // Gives the staging id, or an empty string if the answer has none. The path travels as JSON
    // text, so it has to be valid UTF-8.
    std::string stage(const fs::path& package) {
        json::Value answer =
            value("stage_plugin_install", json::Object{{"path", json::Value(package.string())}});
        const std::string* id = answer.find("stagingId") ? answer.find("stagingId")->as_string() : nullptr;
        return id ? *id : std::string();
    }
    // Success gives the committed plug-in's listing as JSON text, and a refusal gives text
    // starting with "error". Callers tell the two apart by that prefix.
    std::string commit(const std::string& staging_id, bool grant) {
        return text_of("commit_plugin_install",
                       json::Object{{"stagingId", json::Value(staging_id)}, {"grant", json::Value(grant)}});
    }
    // Writes a fresh package, stages it and commits it in one go. `grant` is the user's consent to
    // what the manifest asks for; without it, an update still keeps grants that already cover the
    // new manifest.
    std::string install(std::string_view version, bool grant,
                        std::string_view permissions = R"("items.read")", std::string_view tail = "") {
        return commit(stage(package(version, permissions, tail)), grant);
    }

    // "granted=… review=… enabled=… pinned=… error=…" of one listing of list_plugins.
    std::string flags(std::string_view id = "demo.frames") {
        // Asks through the command instead of the registry, so the flags are those a caller of
        // list_plugins would see.
        json::Value list = value("list_plugins", json::Object{});
        const json::Array* rows = list.as_array();
        if (!rows)
            return "no list";
        for (const auto& row : *rows) {
            const json::Value* m = row.find("manifest");
            // Rows without a manifest are passed over; in the others the id must be a string,
            // since it is read without a check.
            if (!m || *m->find("id")->as_string() != id)
                continue;
            // A null error and a missing one both read as "-". The error's text is left out, so
            // tests that care about it take it from the row itself.
            const json::Value* err = row.find("error");
            return fmt::format("granted={} review={} enabled={} pinned={} error={}",
                               *row.find("granted")->as_bool(), *row.find("needsReview")->as_bool(),
                               *row.find("enabled")->as_bool(), *row.find("pinned")->as_bool(),
                               err && err->is_string() ? "set" : "-");
        }
        return "not listed";
    }
    // Counts from the start of the rig, unlike window_work(), which starts from the last look.
    // Tests therefore give running totals: 1 after an install, 2 after a later uninstall.
    std::size_t changes() {
        auto names = road.event_names();
        return static_cast<std::size_t>(std::ranges::count(names, std::string(kPluginsChangedEvent)));
    }
    // Returns a copy made under the lock, so the caller can read it while the sink goes on adding.
    std::vector<std::string> sent_elsewhere() {
        std::lock_guard lk(mu);
        return elsewhere;
    }
    // The window work since the last look, in order: "<label> beforeExit" (or "<label> event")
    // for a page event, "<label> <op>" for a window operation, "<label> open" for a new plug-in
    // window.
    std::vector<std::string> window_work() {
        std::vector<std::string> out;
        // One snapshot serves both the loop and the new mark, so a call recorded in the meantime
        // is left for the next look instead of being lost.
        const auto calls = services->calls();
        for (std::size_t i = seen_calls; i < calls.size(); ++i) {
            const auto& c = calls[i];
            // Calls without a label, such as open_path, concern no window and are skipped.
            const json::Value* label = c.args.find("label");
            if (!label)
                continue;
            if (c.op == "evaluate") {
                // The page event is known only from the script text, so a script that mentions
                // beforeExit counts as the exit notice and any other as a plain event.
                const bool exit = c.args.find("script")->as_string()->find("beforeExit") != std::string::npos;
                out.push_back(*label->as_string() + (exit ? " beforeExit" : " event"));
            } else if (c.op == "window_op") {
                out.push_back(*label->as_string() + " " + *c.args.find("op")->as_string());
            } else if (c.op == "open_plugin_window") {
                out.push_back(*label->as_string() + " open");
            }
        }
        // Moves past the skipped calls too. Each look therefore uses up the log, and some tests
        // call this just to discard what their preparation caused.
        seen_calls = calls.size();
        return out;
    }
    // Index of the first recorded call that window_work() has not looked at yet.
    std::size_t seen_calls = 0;

    // The folder the plug-in host is opened on; with the host left out it is set all the same.
    fs::path data;
    int packages = 0;
};

// A successful change sends exactly one "plugins-changed", to the main window; a refusal none.
#define EXPECT_CHANGES(rig, n)                                                                               \
    do {                                                                                                     \
        EXPECT_EQ((rig).changes(), std::size_t(n));                                                          \
        EXPECT_TRUE((rig).sent_elsewhere().empty());                                                         \
    } while (0)

// Reads the state file from disk, so it shows what was saved and not what the registry holds in
// memory. An id that is not in the file gives a default state and no failure.
kesta::plugin::PluginState stored(const Rig& rig, std::string_view id = "demo.frames") {
    auto states = kesta::plugin::read_states(app::testing::read_file(rig.data / "plugins" / "state.json"));
    EXPECT_TRUE(states) << (states ? "" : states.error());
    if (!states || !states->contains(id))
        return {};
    return states->find(id)->second;
}

TEST(PluginCommands, WithoutAHostEveryCommandButRevealRefuses) {
    // Declared before the rig so that it outlives it; reveal_plugins_dir works below this home's
    // data folder.
    app::testing::ScopedHome home;
    Rig rig(false);
    // The arguments are complete for every command, so argument reading cannot be what refuses
    // them. "00" is no real staging id, yet the missing host is what gets reported.
    const std::pair<const char*, const char*> calls[] = {
        {"list_plugins", "{}"},
        {"stage_plugin_install", R"({"path":"/nowhere/demo.zkplugin"})"},
        {"commit_plugin_install", R"({"stagingId":"00","grant":true})"},
        {"cancel_plugin_install", R"({"stagingId":"00"})"},
        {"set_plugin_enabled", R"({"id":"demo.frames","enabled":true})"},
        {"set_plugin_granted", R"({"id":"demo.frames","granted":true})"},
        {"set_plugin_pinned", R"({"id":"demo.frames","pinned":true})"},
        {"uninstall_plugin", R"({"id":"demo.frames"})"},
    };
    for (const auto& [name, args] : calls)
        EXPECT_EQ(rig.text(name, args), "error: " + std::string(kNoHost)) << name;
    // Arguments are read before the host is looked for.
    EXPECT_EQ(
        rig.text("set_plugin_pinned", R"({"id":"demo.frames"})").rfind("error: invalid args `pinned`", 0),
        0u);
    // Revealing needs no open host: it makes the folder and shows it by path.
    EXPECT_EQ(rig.text("reveal_plugins_dir"), "null");
    EXPECT_TRUE(fs::is_directory(home.data() / "plugins"));
    EXPECT_TRUE(rig.window_work().empty());
    EXPECT_CHANGES(rig, 0);
}

TEST(PluginCommands, ListingsOfAnEmptyFolderAndOfABrokenManifest) {
    Rig rig;
    EXPECT_EQ(rig.text("list_plugins"), "[]");

    const fs::path broken = rig.data / "plugins" / "demo.broken";
    // The JSON breaks off after the colon, so the manifest cannot be parsed and the plug-in
    // becomes a load error.
    app::testing::write_file(broken / "zelvik-plugin.json", "{\"manifestVersion\":");
    // Found by the listing's own reload, not by an earlier one.
    EXPECT_EQ(rig.flags("demo.broken"), "granted=false review=false enabled=false pinned=false error=set");
    // A plug-in that failed to load can still be pinned, and that counts as a change like any
    // other.
    ASSERT_EQ(rig.text("set_plugin_pinned", R"({"id":"demo.broken","pinned":true})"), "null");
    EXPECT_CHANGES(rig, 1);

    json::Value list = rig.value("list_plugins", json::Object{});
    ASSERT_EQ(list.as_array()->size(), 1u);
    const json::Value& row = list.as_array()->front();
    // With no readable manifest the listing fills one in: the folder's name serves as id and name,
    // the version is 0.0.0, and the rest is null or empty.
    EXPECT_EQ(json::to_json(*row.find("manifest")).value(),
              Road::J(R"({"manifestVersion":1,"id":"demo.broken","name":"demo.broken","version":"0.0.0",
                          "description":null,"author":null,"icon":null,"minAppVersion":null,"platforms":[],
                          "permissions":[],"network":[],"window":null,"inspector":null,"preview":null})"));
    EXPECT_EQ(*row.find("dir")->as_string(), broken.string());
    EXPECT_EQ(rig.flags("demo.broken"), "granted=false review=false enabled=false pinned=true error=set");

    // A load error refuses enabling and granting with its text, and changes nothing.
    const std::string load_error = *row.find("error")->as_string();
    // The refusal repeats the listing's own error text behind "invalid: ", so the expected value
    // is built from the row just read.
    EXPECT_EQ(rig.text("set_plugin_enabled", R"({"id":"demo.broken","enabled":true})"),
              "error: invalid: " + load_error);
    EXPECT_EQ(rig.text("set_plugin_granted", R"({"id":"demo.broken","granted":true})"),
              "error: invalid: " + load_error);
    EXPECT_EQ(rig.flags("demo.broken"), "granted=false review=false enabled=false pinned=true error=set");
    EXPECT_CHANGES(rig, 1);

    // Removed by hand: gone from the next listing.
    fs::remove_all(broken);
    // The pin set earlier does not keep the row alive once the folder is gone.
    EXPECT_EQ(rig.text("list_plugins"), "[]");
}

TEST(PluginCommands, StageCommitAndCancel) {
    Rig rig;
    const fs::path pkg = rig.package("1.0.0");
    json::Value staged = rig.value("stage_plugin_install", json::Object{{"path", json::Value(pkg.string())}});
    const std::string id = *staged.find("stagingId")->as_string();
    // 32 lowercase hex digits; the id also names the folder of the staged copy.
    EXPECT_TRUE(std::regex_match(id, std::regex("[0-9a-f]{32}"))) << id;
    EXPECT_EQ(*staged.find("manifest")->find("version")->as_string(), "1.0.0");
    // The key has to be present with a null value for a first install; leaving it out would fail
    // here.
    EXPECT_TRUE(staged.find("replacesVersion") && staged.find("replacesVersion")->is_null());
    // Staging installs nothing and says nothing.
    EXPECT_FALSE(fs::exists(rig.data / "plugins" / "demo.frames"));
    EXPECT_EQ(rig.text("list_plugins"), "[]");
    EXPECT_CHANGES(rig, 0);

    // The commit answers with the new plug-in's row, so a caller needs no second list_plugins.
    // Consent given here also switches the plug-in on.
    json::Value listing = rig.value(
        "commit_plugin_install", json::Object{{"stagingId", json::Value(id)}, {"grant", json::Value(true)}});
    EXPECT_EQ(*listing.find("granted")->as_bool(), true);
    EXPECT_EQ(*listing.find("enabled")->as_bool(), true);
    EXPECT_EQ(*listing.find("dir")->as_string(), (rig.data / "plugins" / "demo.frames").string());
    EXPECT_CHANGES(rig, 1);
    // The pretty state file keeps each field on a line of its own.
    EXPECT_NE(
        app::testing::read_file(rig.data / "plugins" / "state.json").find(R"("grantedForVersion": "1.0.0")"),
        std::string::npos);

    // A staging id serves one commit.
    EXPECT_EQ(rig.commit(id, true), "error: not found");
    // Cancelling an unknown id succeeds quietly, whereas committing one is refused.
    EXPECT_EQ(rig.text("cancel_plugin_install", R"({"stagingId":"0123456789abcdef0123456789abcdef"})"),
              "null");

    // The same id again: the installed version is what it replaces; a cancel drops the copy.
    json::Value again =
        rig.value("stage_plugin_install", json::Object{{"path", json::Value(rig.package("1.1.0").string())}});
    EXPECT_EQ(*again.find("replacesVersion")->as_string(), "1.0.0");
    const std::string second = *again.find("stagingId")->as_string();
    // Confirms that the staged copy exists, so that its absence after the cancel proves something.
    ASSERT_TRUE(fs::exists(rig.data / "plugins" / ".staging" / second));
    EXPECT_EQ(rig.text_of("cancel_plugin_install", json::Object{{"stagingId", json::Value(second)}}), "null");
    EXPECT_FALSE(fs::exists(rig.data / "plugins" / ".staging" / second));
    EXPECT_EQ(rig.commit(second, true), "error: not found");
    EXPECT_EQ(stored(rig).granted_for_version, "1.0.0");
    // Still the one change from the first commit: the second staging, the cancel and the refused
    // commits added none.
    EXPECT_CHANGES(rig, 1);

    // Staging refusals are the registry's texts.
    EXPECT_EQ(rig.text_of("stage_plugin_install",
                          json::Object{{"path", json::Value((rig.data / "none").string())}}),
              "error: not found");
}

TEST(PluginCommands, UpdatesKeepTheirGrantsOnlyWhileTheGrantsCoverThem) {
    Rig rig;
    // The base that the steps build on: 1.0.0 approved for items.read, then pinned to show that
    // the pin survives every update.
    ASSERT_NE(rig.install("1.0.0", true), "");
    ASSERT_EQ(rig.flags(), "granted=true review=false enabled=true pinned=false error=-");
    ASSERT_EQ(rig.text("set_plugin_pinned", R"({"id":"demo.frames","pinned":true})"), "null");

    struct Step {
        const char* what;
        const char* version;
        const char* permissions;
        const char* tail;
        bool grant;
        const char* flags;
        const char* granted_for; // the state's grantedForVersion afterwards
    } steps[] = {
        {"same asks, no consent: carried over", "1.1.0", R"("items.read")", "", false,
         "granted=true review=false enabled=true pinned=true error=-", "1.1.0"},
        {"one more permission, no consent", "1.2.0", R"("items.read","files.read")", "", false,
         "granted=false review=true enabled=false pinned=true error=-", "1.1.0"},
        {"one more permission, consent", "1.2.0", R"("items.read","files.read")", "", true,
         "granted=true review=false enabled=true pinned=true error=-", "1.2.0"},
        {"a background service, no new permission", "1.3.0", R"("items.read","files.read")",
         R"(,"service":true)", false, "granted=false review=true enabled=false pinned=true error=-", "1.2.0"},
    };
    // The steps share one rig and depend on their order, each updating what the one before left.
    // The version granted for moves only when the grants cover the new manifest: 1.1.0 asks the
    // same and moves it, 1.2.0 without consent leaves it at 1.1.0, and the same 1.2.0 with consent
    // moves it.
    for (const auto& s : steps) {
        SCOPED_TRACE(s.what);
        const std::string answer = rig.install(s.version, s.grant, s.permissions, s.tail);
        ASSERT_FALSE(answer.starts_with("error")) << answer;
        // review=true marks a plug-in whose earlier approval no longer covers what it asks. One
        // that was never approved shows granted=false with review=false, as GrantEnableAndPin
        // expects.
        EXPECT_EQ(rig.flags(), s.flags);
        EXPECT_EQ(stored(rig).granted_for_version, s.granted_for);
    }
    // One for the first install, one for the pin and four for the steps; updates that end up
    // switched off count too.
    EXPECT_CHANGES(rig, 6);
}

TEST(PluginCommands, GrantEnableAndPin) {
    Rig rig;
    // Installing without consent succeeds and lists the plug-in, but leaves it neither granted nor
    // enabled.
    ASSERT_FALSE(rig.install("1.0.0", false).starts_with("error"));
    const std::string fresh = "granted=false review=false enabled=false pinned=false error=-";
    ASSERT_EQ(rig.flags(), fresh);
    ASSERT_EQ(rig.changes(), 1u);

    // Enabling does not grant on its own; approval has to come first.
    EXPECT_EQ(rig.text("set_plugin_enabled", R"({"id":"demo.frames","enabled":true})"),
              "error: permission denied: approve the plugin permissions first");
    EXPECT_EQ(rig.flags(), fresh);
    EXPECT_CHANGES(rig, 1);

    // Refusals of ids: unknown, in capitals.
    for (const char* name : {"set_plugin_enabled", "set_plugin_granted", "set_plugin_pinned"})
        for (const char* id : {"demo.none", "Demo.Frames"}) {
            // "set_plugin_" is 11 characters long, so "set_plugin_enabled" leaves "enabled", the
            // name of the argument the command needs. With a wrong name the refusal would be about
            // the arguments and not the id.
            const std::string flag = std::string(name).substr(11);
            EXPECT_EQ(rig.text(name, fmt::format(R"({{"id":"{}","{}":true}})", id, flag)), "error: not found")
                << name << " " << id;
        }
    EXPECT_CHANGES(rig, 1);

    // Run in this order on one plug-in. Granting also switches it on and revoking switches it off,
    // while the pin stays set through the revoke.
    const std::pair<const char*, const char*> steps[] = {
        {R"({"id":"demo.frames","granted":true})",
         "granted=true review=false enabled=true pinned=false error=-"},
        {R"({"id":"demo.frames","enabled":false})",
         "granted=true review=false enabled=false pinned=false error=-"},
        {R"({"id":"demo.frames","enabled":true})",
         "granted=true review=false enabled=true pinned=false error=-"},
        {R"({"id":"demo.frames","pinned":true})",
         "granted=true review=false enabled=true pinned=true error=-"},
        {R"({"id":"demo.frames","granted":false})",
         "granted=false review=false enabled=false pinned=true error=-"},
    };
    // Starts at 1 for the install above and goes up once per step, ending at 6.
    std::size_t changes = 1;
    for (const auto& [args, flags] : steps) {
        const std::string a = args;
        // Picks the command from the flag named in the arguments. Each entry names just one, and
        // the id contains none of the words.
        const char* name = a.find("granted") != std::string::npos   ? "set_plugin_granted"
                           : a.find("enabled") != std::string::npos ? "set_plugin_enabled"
                                                                    : "set_plugin_pinned";
        ASSERT_EQ(rig.text(name, args), "null") << args;
        EXPECT_EQ(rig.flags(), flags) << args;
        EXPECT_CHANGES(rig, ++changes);
    }
    // Revoking empties the grants; the service and inspector flags stay as they were.
    auto s = stored(rig);
    EXPECT_TRUE(s.granted_permissions.empty() && s.granted_network.empty() && s.granted_for_version.empty());
}

TEST(PluginCommands, APackageChangedAfterStagingIsRefusedAndTheInstalledOneStays) {
    Rig rig;
    ASSERT_FALSE(rig.install("1.0.0", true).starts_with("error"));
    const std::string id = rig.stage(rig.package("1.1.0"));
    // Swaps the staged manifest for one of the same version that also asks for files.read. Without
    // the check at commit, the consent would cover a permission that was not in the manifest shown
    // at staging.
    app::testing::write_file(rig.data / "plugins" / ".staging" / id / "zelvik-plugin.json",
                             manifest_text("1.1.0", R"("items.read","files.read")"));
    EXPECT_EQ(rig.commit(id, true), "error: invalid: package changed after the check");
    // The refused commit also drops the staged copy, which is why a second try finds nothing.
    EXPECT_FALSE(fs::exists(rig.data / "plugins" / ".staging" / id));
    EXPECT_EQ(rig.commit(id, true), "error: not found");
    // Asks the registry directly, so the version is checked in memory as well as through the
    // listing below.
    EXPECT_EQ(rig.host->registry().get("demo.frames")->manifest.version, "1.0.0");
    EXPECT_EQ(rig.flags(), "granted=true review=false enabled=true pinned=false error=-");
    EXPECT_CHANGES(rig, 1);
}

TEST(PluginCommands, UninstallRemovesFolderDataAndState) {
    Rig rig;
    ASSERT_FALSE(rig.install("1.0.0", true).starts_with("error"));
    // Gives the plug-in some data of its own, so that the uninstall has a data folder to remove.
    app::testing::write_file(rig.data / "plugin-data" / "demo.frames" / "kv.json", "{}");
    // Unlike the set_plugin commands, which answer "not found" to capitals, uninstalling checks
    // the form of the id and names the bad one.
    EXPECT_EQ(rig.text("uninstall_plugin", R"({"id":"Demo.Frames"})"),
              R"(error: invalid: bad plugin id "Demo.Frames")");
    EXPECT_EQ(rig.text("uninstall_plugin", R"({"id":"demo.none"})"), "error: not found");
    EXPECT_CHANGES(rig, 1);
    EXPECT_EQ(rig.text("uninstall_plugin", R"({"id":"demo.frames"})"), "null");
    EXPECT_FALSE(fs::exists(rig.data / "plugins" / "demo.frames"));
    EXPECT_FALSE(fs::exists(rig.data / "plugin-data" / "demo.frames"));
    // Reads the states directly because stored() returns a default for a missing id and could not
    // show that the entry is gone.
    auto states = kesta::plugin::read_states(app::testing::read_file(rig.data / "plugins" / "state.json"));
    ASSERT_TRUE(states);
    EXPECT_FALSE(states->contains("demo.frames"));
    EXPECT_EQ(rig.text("list_plugins"), "[]");
    EXPECT_CHANGES(rig, 2);
}

TEST(PluginCommands, AFolderWhosePathIsNotUtf8FailsTheListingAndTheCommit) {
    TempDir dir("kesta-plugin-cmds");
    // The byte 0xFF never occurs in valid UTF-8, so this path cannot be turned into JSON text.
    const fs::path data = dir / "data\xff";
    Rig rig(true, data);
    const std::string invalid = "error: path contains invalid UTF-8 characters";
    // Staging still works: the package itself lies in the road's data folder, whose path is plain
    // text, and no path below `data` has to be given back yet.
    const std::string id = rig.stage(rig.package("1.0.0"));
    EXPECT_EQ(rig.commit(id, true), invalid);
    EXPECT_EQ(rig.text("list_plugins"), invalid);
}

TEST(PluginCommands, RevealMakesThePluginsFolderAndShowsIt) {
    app::testing::ScopedHome home;
    // What exists beforehand.
    for (std::string_view made : {"nothing", "the data folder", "both folders"}) {
        SCOPED_TRACE(made);
        // The home is shared by all three rounds, so whatever the last one left is cleared first.
        fs::remove_all(home.data());
        if (made == "the data folder")
            fs::create_directories(home.data());
        if (made == "both folders")
            fs::create_directories(home.data() / "plugins");
        Rig rig;
        EXPECT_EQ(rig.text("reveal_plugins_dir"), "null");
        EXPECT_TRUE(fs::is_directory(home.data() / "plugins"));
        // The data folder ends up owner-only, 0700, in each round, even where create_directories
        // above made it with the process's default mode. The mask drops the set-id and sticky bits
        // from the comparison.
        EXPECT_EQ((fs::status(home.data()).permissions() & fs::perms::all), fs::perms::owner_all);
        auto opened = rig.services->calls("open_path");
        // Has to be fatal, since the first entry is read next.
        ASSERT_EQ(opened.size(), 1u);
        EXPECT_EQ(
            json::to_json(opened[0]).value(),
            json::to_json(json::Object{{"path", json::Value((home.data() / "plugins").string())}}).value());
        EXPECT_CHANGES(rig, 0);
    }
}

using Work = std::vector<std::string>;

TEST(PluginCommandsWindows, EachChangeBringsThePluginsWindowsInLine) {
    Rig rig;
    ASSERT_FALSE(rig.install("1.0.0", true).starts_with("error"));
    // A first install with no window open and no service causes no window work.
    EXPECT_EQ(rig.window_work(), Work{});

    // An update closes the open window; the page hears of it first.
    rig.services->add_window("plugin:demo_frames");
    ASSERT_FALSE(rig.install("1.1.0", true).starts_with("error"));
    // The label is the id with its dot turned into an underscore. The parentheses around the list
    // are needed because the preprocessor would otherwise split the macro's arguments at the
    // comma.
    EXPECT_EQ(rig.window_work(), (Work{"plugin:demo_frames beforeExit", "plugin:demo_frames destroy"}));

    // Refusals touch no window.
    rig.services->add_window("plugin:demo_frames");
    // Clears the log so that the check after the refusals sees their work alone.
    rig.window_work();
    const std::string stale = rig.stage(rig.package("1.2.0"));
    ASSERT_EQ(rig.text("cancel_plugin_install", "{\"stagingId\":\"" + stale + "\"}"), "null");
    EXPECT_EQ(rig.commit(stale, true), "error: not found");
    EXPECT_EQ(rig.text("set_plugin_granted", R"({"id":"demo.none","granted":false})"), "error: not found");
    EXPECT_EQ(rig.text("set_plugin_enabled", R"({"id":"demo.none","enabled":false})"), "error: not found");
    EXPECT_EQ(rig.window_work(), Work{});

    // Pinning leaves the windows alone; revoking closes them, and so does switching off.
    ASSERT_EQ(rig.text("set_plugin_pinned", R"({"id":"demo.frames","pinned":true})"), "null");
    EXPECT_EQ(rig.window_work(), Work{});
    // Closes the window added before the refusals, which has stayed open through them and the pin.
    ASSERT_EQ(rig.text("set_plugin_granted", R"({"id":"demo.frames","granted":false})"), "null");
    EXPECT_EQ(rig.window_work(), (Work{"plugin:demo_frames beforeExit", "plugin:demo_frames destroy"}));
    ASSERT_EQ(rig.text("set_plugin_granted", R"({"id":"demo.frames","granted":true})"), "null");
    rig.services->add_window("plugin:demo_frames");
    // Discards whatever the new grant and the added window recorded, leaving just the switch-off
    // to be checked.
    rig.window_work();
    ASSERT_EQ(rig.text("set_plugin_enabled", R"({"id":"demo.frames","enabled":false})"), "null");
    EXPECT_EQ(rig.window_work(), (Work{"plugin:demo_frames beforeExit", "plugin:demo_frames destroy"}));

    // A background service: started by the grant that covers it and by switching on, stopped by
    // switching off. Installing it without consent starts nothing.
    ASSERT_FALSE(rig.install("1.3.0", false, R"("items.read")", R"(,"service":true)").starts_with("error"));
    EXPECT_EQ(rig.window_work(), Work{});
    // The service gets a window of its own, labelled "plugin-svc:" instead of "plugin:", and it
    // opens as part of the grant without a further call.
    ASSERT_EQ(rig.text("set_plugin_granted", R"({"id":"demo.frames","granted":true})"), "null");
    EXPECT_EQ(rig.window_work(), Work{"plugin-svc:demo_frames open"});
    ASSERT_EQ(rig.text("set_plugin_enabled", R"({"id":"demo.frames","enabled":false})"), "null");
    // The service's window came from the grant, so no add_window is needed; it closes in the same
    // order as a page window.
    EXPECT_EQ(rig.window_work(),
              (Work{"plugin-svc:demo_frames beforeExit", "plugin-svc:demo_frames destroy"}));
    ASSERT_EQ(rig.text("set_plugin_enabled", R"({"id":"demo.frames","enabled":true})"), "null");
    EXPECT_EQ(rig.window_work(), Work{"plugin-svc:demo_frames open"});
    // An update of a running service restarts it on the new files.
    ASSERT_FALSE(rig.install("1.4.0", false, R"("items.read")", R"(,"service":true)").starts_with("error"));
    // The asks are the same as in 1.3.0, so the grant carries over without consent. The old window
    // must be gone before the new one opens, as both use the same label.
    EXPECT_EQ(rig.window_work(), (Work{"plugin-svc:demo_frames beforeExit", "plugin-svc:demo_frames destroy",
                                       "plugin-svc:demo_frames open"}));
    EXPECT_TRUE(rig.sent_elsewhere().empty());
}

TEST(PluginCommandsWindows, UninstallClosesTheWindowsBeforeTheIdIsJudged) {
    Rig rig;
    // The label keeps the capitals of the id as given. The window is found from that text alone,
    // so it closes although the id is then refused.
    rig.services->add_window("plugin:Demo_Frames");
    EXPECT_EQ(rig.text("uninstall_plugin", R"({"id":"Demo.Frames"})"),
              R"(error: invalid: bad plugin id "Demo.Frames")");
    EXPECT_EQ(rig.window_work(), (Work{"plugin:Demo_Frames beforeExit", "plugin:Demo_Frames destroy"}));
    // Closing a window is no change to the plug-ins, so the refused uninstall sends nothing.
    EXPECT_CHANGES(rig, 0);

    ASSERT_FALSE(rig.install("1.0.0", true).starts_with("error"));
    rig.services->add_window("plugin:demo_frames");
    // Discards the install's work, so that the check below sees only what the uninstall does.
    rig.window_work();
    EXPECT_EQ(rig.text("uninstall_plugin", R"({"id":"demo.frames"})"), "null");
    EXPECT_EQ(rig.window_work(), (Work{"plugin:demo_frames beforeExit", "plugin:demo_frames destroy"}));
    EXPECT_CHANGES(rig, 2);
}

// The plug-ins folder's path taken by a file; the file manager unable to open it.
TEST(PluginCommands, RevealFailures) {
    app::testing::ScopedHome home;
    {
        app::testing::write_file(home.data() / "plugins", "not a folder");
        Rig rig;
        const std::string answer = rig.text("reveal_plugins_dir");
        // Either text is accepted, since making a folder over a file can fail as EEXIST or as
        // ENOTDIR.
        EXPECT_TRUE(answer == "error: File exists" || answer == "error: Not a directory") << answer;
        // The failure comes before the file manager is asked, so nothing is shown.
        EXPECT_TRUE(rig.services->calls("open_path").empty());
        // Frees the path again: the second half uses the same home and must get as far as opening
        // the folder.
        fs::remove(home.data() / "plugins");
    }
    // Overrides open_path alone, so making the folder succeeds and just the last step fails.
    struct Refusing final : app::testing::ForwardingServices {
        Result<void, std::string> open_path(const fs::path&) override {
            return fail(std::string("no file manager"));
        }
    };
    auto services = std::make_shared<Refusing>();
    // Built by hand because Rig is tied to RecordingServices. No host is opened, as revealing does
    // not need one.
    Road road(true, true, services);
    PluginsOnRoad plugins(road);
    // The "open: " prefix tells a failure to show the folder from a failure to make it, which
    // carries the system's text alone.
    EXPECT_EQ(road.answer("reveal_plugins_dir", "{}"), "error: open: no file manager");
}

} // namespace plugin_commands_test
