/*
 * Drives the plug-in registry over a scratch data folder. Plug-in folders and a state.json file
 * sit under "plugins", the state file remembers pins, enabling and grants, and "plugin-data" holds
 * each plug-in's own storage. Tests lay out folders and state before opening, or change them and
 * call reload, then compare the listing flags with what was saved. Setters write through to the
 * state file, so its text is checked after them. The functions that read, write, grant and compare
 * states are also tested on their own.
 */
#include "kesta/plugins/registry.hpp"

#include "kesta/base/log.hpp"
#include "kesta/base/temp_dir.hpp"
#include "kesta/base/testing/log_capture.hpp"

#include <gtest/gtest.h>

#include "test_files.hpp"

#include <fcntl.h>
#include <fstream>
#include <iterator>
#include <sys/stat.h>

namespace {
namespace registry_test {

namespace fs = std::filesystem;
using kesta::plugin::testing::put_file;
using kesta::plugin::testing::slurp;
using namespace kesta::plugin;
using kesta::plugin::Permission;
using kesta::plugin::PluginListing;
using kesta::plugin::PluginManifest;

// Turns a result without a value into "ok" or the error's display text, so success and refusal are
// checked by the same comparison.
std::string outcome(const kesta::Result<void, PluginError>& r) {
    return r ? "ok" : r.error().text();
}

// One data folder per object. The member order matters, because plugins is built from dir and
// state from plugins.
struct Data {
    kesta::TempDir dir{"kesta-plugins"};
    fs::path plugins = dir / "plugins";
    fs::path state = plugins / "state.json";

    // A plug-in folder with a manifest of `id` (the folder's own name unless given) and its page.
    void plugin(std::string_view folder, std::string_view tail = "", std::string_view version = "1.0.0",
                std::string_view id = {}) {
        // Calling this again for the same folder rewrites its manifest, which is how a test
        // installs an update.
        fs::path d = plugins / std::string(folder);
        put_file(d / "index.html", "<p>hi</p>");
        // Written for every plug-in, so that a tail declaring an inspector has a page to point at.
        put_file(d / "insp.html", "<p>insp</p>");
        // The tail is pasted in just before the closing brace, so it has to be empty or start with
        // a comma and a key. Doubled braces are how fmt writes single ones.
        put_file(d / "zelvik-plugin.json",
                 fmt::format(R"({{"manifestVersion":1,"id":"{}","name":"Demo","version":"{}",)"
                             R"("window":{{"entry":"index.html"}}{}}})",
                             id.empty() ? folder : id, version, tail));
    }

    // Uses EXPECT because ASSERT works only in functions that return void; a failed open therefore
    // gives a null pointer. It can be called again on the same folder to see what a new registry
    // reads from disk.
    std::shared_ptr<PluginRegistry> open() {
        auto r = PluginRegistry::open(dir.path());
        EXPECT_TRUE(r) << (r ? "" : r.error().text());
        return r ? *r : nullptr;
    }
};

// enabled, pinned, granted, needsReview and the error, as one line.
std::string flags(const std::optional<PluginListing>& l) {
    if (!l)
        return "absent";
    // A missing error is printed as "-", so a valid entry and one with an error never look alike.
    return fmt::format("enabled={} pinned={} granted={} review={} error={}", l->enabled, l->pinned,
                       l->granted, l->needs_review, l->error.value_or("-"));
}

// The flags of a valid plug-in for which nothing has been granted, pinned or enabled.
constexpr const char* kFresh = "enabled=false pinned=false granted=false review=false error=-";

// Opening creates the plugin-data folder but no state file. That appears with the first setter
// that succeeds, readable and writable by its owner alone.
TEST(PluginRegistry, NoStateFileIsSilentAndTheFirstSetterMakesIt) {
    Data d;
    d.plugin("demo.one");
    // Capturing has to start before the registry opens, since the state file is read at that
    // point.
    kesta::log::testing::LogCapture log;
    auto reg = d.open();
    EXPECT_EQ(flags(reg->get("demo.one")), kFresh);
    EXPECT_TRUE(log.messages(kesta::log::Level::Warn).empty());
    EXPECT_TRUE(fs::is_directory(d.dir / "plugin-data"));
    EXPECT_FALSE(fs::exists(d.state));

    ASSERT_EQ(outcome(reg->set_pinned("demo.one", true)), "ok");
    struct stat st{};
    ASSERT_EQ(::stat(d.state.c_str(), &st), 0);
    // The mask drops the file type bits and leaves only the permission bits.
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    EXPECT_EQ(outcome(reg->set_pinned("nobody.here", true)), "not found");
    EXPECT_EQ(outcome(reg->set_enabled("nobody.here", false)), "not found");
    EXPECT_EQ(outcome(reg->set_granted("nobody.here", true)), "not found");
    EXPECT_EQ(reg->get("nobody.here"), std::nullopt);
}

TEST(PluginRegistry, BrokenStateFileWarnsOnceAndIsKeptAside) {
    // The texts cover a wrong top level, a cut-off file, a null flag, a key repeated inside one
    // state, wrong value types and text after the end. A fault in one state makes the whole file
    // unreadable, not just that plug-in's part.
    const char* broken[] = {
        "[]",
        R"({"demo.one":{"enabled":true,"grantedForVersion":"1.0.0")",
        R"({"demo.one":{"enabled":null}})",
        R"({"demo.one":{"enabled":true,"enabled":true}})",
        R"({"demo.one":true})",
        R"({"demo.one":{"installedAtMs":1.5}})",
        R"({"demo.one":{"grantedPermissions":"items.read"}})",
        R"({} {})",
    };
    for (const char* text : broken) {
        SCOPED_TRACE(text);
        Data d;
        d.plugin("demo.one");
        put_file(d.state, text);
        kesta::log::testing::LogCapture log;
        auto reg = d.open();
        const auto warns = log.messages(kesta::log::Level::Warn);
        // Asserted and not merely expected, because the checks below index the first message.
        ASSERT_EQ(warns.size(), 1u);
        EXPECT_TRUE(warns[0].starts_with("plugins/state.json unreadable (")) << warns[0];
        EXPECT_TRUE(warns[0].ends_with("): every plugin disabled")) << warns[0];
        EXPECT_EQ(flags(reg->get("demo.one")), kFresh);
        EXPECT_EQ(slurp(d.state), text) << "left alone until the first save";

        ASSERT_EQ(outcome(reg->set_pinned("demo.one", true)), "ok");
        // The first save moves the broken text to state.json.bad and then writes a new file
        // holding only the state just changed. The += adds to the file name without a path
        // separator.
        EXPECT_EQ(slurp(fs::path(d.state) += ".bad"), text);
        EXPECT_EQ(read_states(slurp(d.state)).value().size(), 1u);
        // Later saves write over the good file only.
        ASSERT_EQ(outcome(reg->set_pinned("demo.one", false)), "ok");
        // If each save kept a copy, this second one would replace the broken text with the good
        // file.
        EXPECT_EQ(slurp(fs::path(d.state) += ".bad"), text);
    }
}

TEST(PluginRegistry, StateFileReading) {
    // Blanks around the object are allowed and the unknown key "colour" is ignored. Fields left
    // out keep their defaults.
    auto pinned_only = read_states(" \n{\"x\":{\"pinned\":true,\"colour\":[1]}}\t").value();
    PluginState want;
    want.pinned = true;
    EXPECT_EQ(pinned_only.at("x"), want);

    // A repeated id keeps the later state; keys are not held to the id rule.
    auto twice = read_states(R"({"Not An Id":{"pinned":true},"Not An Id":{"installedAtMs":-5}})").value();
    // The later object replaces the earlier one whole and is not merged with it: the first set
    // pinned to true, the second does not mention it, so it is false again.
    EXPECT_FALSE(twice.at("Not An Id").pinned);
    EXPECT_EQ(twice.at("Not An Id").installed_at_ms, -5);
    EXPECT_EQ(read_states("{}").value().size(), 0u);
    // One more than the largest signed 64-bit integer, 9223372036854775807, so the file is refused
    // and the value is not wrapped round.
    EXPECT_FALSE(read_states(R"({"x":{"installedAtMs":9223372036854775808}})"));

    Data d;
    d.plugin("demo.one");
    put_file(d.state, R"({"demo.one":{"pinned":true}})");
    EXPECT_EQ(flags(d.open()->get("demo.one")),
              "enabled=false pinned=true granted=false review=false error=-");
}

TEST(PluginRegistry, StateFileLayout) {
    Data d;
    d.plugin(
        "b.svc",
        R"(,"permissions":["tags.read","items.read"],"inspector":{"entry":"insp.html","extensions":["jpg"]})");
    d.plugin("a.net", R"(,"permissions":["network"],"network":["https://a.example"])");
    auto reg = d.open();
    // Granting copies what the manifest asks for, with permissions in manifest order, notes the
    // version and enables the plug-in at once. Pinning a.net below stores none of its requests.
    ASSERT_EQ(outcome(reg->set_granted("b.svc", true)), "ok");
    ASSERT_EQ(outcome(reg->set_pinned("a.net", true)), "ok");
    // The ids are sorted, so a.net comes first although b.svc was changed first. The comparison
    // also fixes the two-space indent, the one-line form of empty lists and the absence of a final
    // newline.
    EXPECT_EQ(slurp(d.state), R"({
  "a.net": {
    "enabled": false,
    "pinned": true,
    "grantedPermissions": [],
    "grantedNetwork": [],
    "grantedForVersion": "",
    "grantedService": false,
    "grantedInspector": false,
    "installedAtMs": 0
  },
  "b.svc": {
    "enabled": true,
    "pinned": false,
    "grantedPermissions": [
      "tags.read",
      "items.read"
    ],
    "grantedNetwork": [],
    "grantedForVersion": "1.0.0",
    "grantedService": false,
    "grantedInspector": true,
    "installedAtMs": 0
  }
})");
    EXPECT_EQ(write_states({}).value(), "{}");
    // What is written reads back as it was.
    PluginStates states = read_states(slurp(d.state)).value();
    EXPECT_EQ(write_states(states).value(), slurp(d.state));
}

// Two groups are mixed here. A folder with a bad name or manifest is still listed, with an error,
// while dot names, plain files and links leave no entry at all.
TEST(PluginRegistry, FoldersThatAreNotPlugins) {
    Data d;
    d.plugin("a0");
    d.plugin("a.b");
    d.plugin("a-b");
    d.plugin("My-Plugin");
    d.plugin("other.id", "", "1.0.0", "someone.else");
    put_file(d.plugins / "bad.manifest" / "zelvik-plugin.json", "{");
    d.plugin(".x");
    fs::create_directories(d.plugins / ".staging" / "pkg");
    put_file(d.plugins / "plain.file", "x");
    // The "../" puts this folder beside "plugins" and not inside it, so the link made next is the
    // only way it could be listed.
    d.plugin("../outside.one");
    fs::create_symlink(d.dir / "outside.one", d.plugins / "linked.one");
    auto reg = d.open();

    std::vector<std::string> names;
    for (const auto& l : reg->list())
        names.push_back(l.manifest.id);
    // Sorted by byte value: capitals come before small letters, and after the "a" the order is
    // "-", ".", "0".
    EXPECT_EQ(names, (std::vector<std::string>{"My-Plugin", "a-b", "a.b", "a0", "bad.manifest", "other.id"}));

    const std::string not_id = R"(folder name "My-Plugin" is not a plugin id)";
    auto my = reg->get("My-Plugin");
    ASSERT_TRUE(my);
    EXPECT_EQ(my->error, not_id);
    // A folder with an error is listed with a manifest made from its name and version 0.0.0. The
    // "Demo" and "1.0.0" in its file do not show through.
    PluginManifest placeholder;
    placeholder.id = placeholder.name = "My-Plugin";
    placeholder.version = "0.0.0";
    EXPECT_EQ(my->manifest, placeholder);
    EXPECT_EQ(my->dir, d.plugins / "My-Plugin");
    // The entry is filed under the folder's name, not under the id its manifest claims.
    EXPECT_EQ(reg->get("other.id")->error, R"(manifest id "someone.else" does not match folder)");
    EXPECT_TRUE(reg->get("bad.manifest")->error.value().starts_with("invalid: zelvik-plugin.json"));
    EXPECT_EQ(reg->get("a-b")->error, std::nullopt);
    EXPECT_EQ(reg->get("a0")->error, R"(folder name "a0" is not a plugin id)");

    // An error entry can be pinned and disabled, never enabled or granted.
    EXPECT_EQ(outcome(reg->set_pinned("My-Plugin", true)), "ok");
    EXPECT_EQ(outcome(reg->set_enabled("My-Plugin", false)), "ok");
    EXPECT_EQ(outcome(reg->set_enabled("My-Plugin", true)), "invalid: " + not_id);
    EXPECT_EQ(outcome(reg->set_granted("My-Plugin", true)), "invalid: " + not_id);
    // Even taking a grant back is refused for such an entry, while disabling it is allowed.
    EXPECT_EQ(outcome(reg->set_granted("My-Plugin", false)), "invalid: " + not_id);
    EXPECT_EQ(flags(reg->get("My-Plugin")),
              "enabled=false pinned=true granted=false review=false error=" + not_id);

    // A folder gone at the next reload leaves its state behind.
    fs::remove_all(d.plugins / "My-Plugin");
    reg->reload();
    EXPECT_EQ(reg->get("My-Plugin"), std::nullopt);
    EXPECT_TRUE(read_states(slurp(d.state)).value().contains("My-Plugin"));
}

TEST(PluginRegistry, UpdateAskingMoreNeedsReview) {
    Data d;
    d.plugin("demo.one", R"(,"permissions":["items.read"])");
    auto reg = d.open();
    EXPECT_EQ(outcome(reg->set_enabled("demo.one", true)),
              "permission denied: approve the plugin permissions first");
    ASSERT_EQ(outcome(reg->set_granted("demo.one", true)), "ok");
    EXPECT_EQ(flags(reg->get("demo.one")), "enabled=true pinned=false granted=true review=false error=-");
    ASSERT_EQ(outcome(reg->set_enabled("demo.one", false)), "ok");
    // Disabling leaves the grant in place, so enabling again needs no new approval.
    ASSERT_EQ(outcome(reg->set_enabled("demo.one", true)), "ok");

    // The stored grant covers items.read only, and the new manifest also asks for tags.read. After
    // the reload the plug-in therefore shows as neither granted nor enabled, and the review flag
    // tells it apart from one that was never approved.
    d.plugin("demo.one", R"(,"permissions":["items.read","tags.read"])", "1.1.0");
    reg->reload();
    EXPECT_EQ(flags(reg->get("demo.one")), "enabled=false pinned=false granted=false review=true error=-");
    EXPECT_EQ(outcome(reg->set_enabled("demo.one", true)),
              "permission denied: approve the plugin permissions first");
    EXPECT_EQ(outcome(reg->set_enabled("demo.one", false)), "ok") << "disabling is never refused";
    // Approving again stores the larger set and enables the plug-in, even though it was disabled
    // just before.
    ASSERT_EQ(outcome(reg->set_granted("demo.one", true)), "ok");
    EXPECT_EQ(flags(reg->get("demo.one")), "enabled=true pinned=false granted=true review=false error=-");

    // The flags come back the same from the file.
    auto again = d.open();
    // A second registry has only the files to go by, so equal lists show that nothing lives in
    // memory alone.
    EXPECT_EQ(again->list(), reg->list());
}

TEST(PluginRegistry, RevokingKeepsServiceAndInspectorFlags) {
    Data d;
    d.plugin("demo.one", R"(,"inspector":{"entry":"insp.html","extensions":["jpg"]})");
    auto reg = d.open();
    ASSERT_EQ(outcome(reg->set_granted("demo.one", true)), "ok");
    ASSERT_EQ(outcome(reg->set_pinned("demo.one", true)), "ok");
    ASSERT_EQ(outcome(reg->set_granted("demo.one", false)), "ok");
    // Revoking clears the permissions, the version and the enabled flag, but leaves the pin and
    // the inspector flag as they were.
    PluginState want;
    want.pinned = true;
    want.granted_inspector = true;
    EXPECT_EQ(read_states(slurp(d.state)).value().at("demo.one"), want);
    // The inspector flag left behind does not make the plug-in count as granted, nor does it ask
    // for a review.
    EXPECT_EQ(flags(reg->get("demo.one")), "enabled=false pinned=true granted=false review=false error=-");
}

TEST(PluginRegistry, GrantsCover) {
    PluginManifest bare;
    bare.version = "2.0.0";
    PluginManifest full = bare;
    // This manifest asks for everything a grant can hold, so each case below can take away one
    // thing.
    full.permissions = {Permission::TagsRead, Permission::Network};
    full.network = {"https://a.example", "https://b.example"};
    full.window = kesta::plugin::WindowSpec{};
    full.window->service = true;
    full.inspector = kesta::plugin::InspectorSpec{};
    full.preview = kesta::plugin::PreviewSpec{};

    PluginState granted;
    grant_manifest(granted, full);
    EXPECT_EQ(granted.granted_permissions, (std::vector<std::string>{"tags.read", "network"}));
    EXPECT_EQ(granted.granted_network, full.network);
    EXPECT_EQ(granted.granted_for_version, "2.0.0");
    EXPECT_TRUE(granted.granted_service && granted.granted_inspector);
    // Copying the grant does not enable anything by itself; it is the registry's set_granted that
    // does both.
    EXPECT_FALSE(granted.enabled);

    struct Case {
        const char* what;
        // A plain function pointer is enough, because none of the lambdas captures anything.
        void (*change)(PluginState&);
        bool covered;
    } cases[] = {
        {"all granted", [](PluginState&) {}, true},
        {"a permission missing", [](PluginState& s) { s.granted_permissions.pop_back(); }, false},
        {"an origin missing", [](PluginState& s) { s.granted_network.pop_back(); }, false},
        {"origins by exact text", [](PluginState& s) { s.granted_network[0] = "https://A.example"; }, false},
        {"no service", [](PluginState& s) { s.granted_service = false; }, false},
        {"no inspector", [](PluginState& s) { s.granted_inspector = false; }, false},
        {"the version plays no part", [](PluginState& s) { s.granted_for_version = "0.0.1"; }, true},
    };
    for (const auto& c : cases) {
        // A fresh copy for each case, so that the changes do not add up.
        PluginState s = granted;
        c.change(s);
        EXPECT_EQ(grants_cover(s, full), c.covered) << c.what;
    }
    // An empty state covers a manifest that asks for nothing, so coverage alone cannot tell a
    // granted plug-in from one never approved. The registry checks at the end of this test show
    // the stored version settling that.
    EXPECT_TRUE(grants_cover(PluginState{}, bare));
    PluginState plain;
    grant_manifest(plain, bare);
    EXPECT_FALSE(plain.granted_service || plain.granted_inspector);

    // A manifest asking nothing: granted once the version is set, not before.
    Data d;
    d.plugin("demo.one");
    // Both states say enabled and both manifests ask for nothing. demo.one has a granted version
    // and counts as granted, although that is 0.1.0 and the installed one is 1.0.0. demo.two has
    // none, so its enabled flag has no effect in the listing.
    put_file(d.state,
             R"({"demo.one":{"enabled":true,"grantedForVersion":"0.1.0"},"demo.two":{"enabled":true}})");
    d.plugin("demo.two");
    auto reg = d.open();
    EXPECT_EQ(flags(reg->get("demo.one")), "enabled=true pinned=false granted=true review=false error=-");
    EXPECT_EQ(flags(reg->get("demo.two")), kFresh);
}

TEST(PluginRegistry, FailedWriteChangesNothing) {
    Data d;
    d.plugin("demo.one", R"(,"permissions":["items.read"])");
    auto reg = d.open();
    ASSERT_EQ(outcome(reg->set_pinned("demo.one", true)), "ok");
    const std::string before = slurp(d.state);
    // A folder in the file's place makes the rename fail, for root too.
    fs::remove(d.state);
    fs::create_directory(d.state);
    auto r = reg->set_granted("demo.one", true);
    EXPECT_TRUE(outcome(r).starts_with("core: io: ")) << outcome(r);
    // A change that could not be saved must not show in memory either, so the listing still has
    // the earlier pin and no grant.
    EXPECT_EQ(flags(reg->get("demo.one")), "enabled=false pinned=true granted=false review=false error=-");
    EXPECT_TRUE(outcome(reg->set_pinned("demo.one", false)).starts_with("core: io: "));
    EXPECT_TRUE(reg->get("demo.one")->pinned);

    fs::remove(d.state);
    // The plug-in is already disabled, so this call changes no flag and serves only to force a
    // save. Had the failed grant or the failed unpinning stayed in memory, it would reach the file
    // now.
    ASSERT_EQ(outcome(reg->set_enabled("demo.one", false)), "ok");
    EXPECT_EQ(slurp(d.state), before) << "only the successful changes were kept";
}

TEST(PluginRegistry, OpenFailsWhenFoldersCannotBeMade) {
    Data d;
    // A plain file where the plugins folder belongs keeps that folder from being created.
    put_file(d.plugins, "a file");
    auto r = PluginRegistry::open(d.dir.path());
    ASSERT_FALSE(r);
    EXPECT_TRUE(r.error().text().starts_with("core: io: ")) << r.error().text();
    EXPECT_FALSE(fs::exists(d.dir / "plugin-data")) << "the second folder is not tried";
}

TEST(PluginRegistry, ResolveFileAndStorage) {
    Data d;
    d.plugin("demo.one");
    // The manifest is an array and not an object, so the plug-in is listed with an error, yet
    // files in its folder can still be resolved.
    put_file(d.plugins / "broken.one" / "page.html", "x");
    put_file(d.plugins / "broken.one" / "zelvik-plugin.json", "[]");
    auto reg = d.open();
    // A malformed id gets an error of its own, while a well-formed id without a folder gives "not
    // found".
    for (const char* id : {"ab", "Ab1", "-ab"})
        EXPECT_EQ(reg->resolve_file(id, "index.html").error().text(),
                  fmt::format("invalid: bad plugin id \"{}\"", id));
    EXPECT_EQ(reg->resolve_file("demo.two", "index.html").error().text(), "not found");
    EXPECT_EQ(reg->resolve_file("demo.one", "index.html").value(),
              fs::canonical(d.plugins / "demo.one/index.html"));
    EXPECT_EQ(reg->resolve_file("broken.one", "page.html").value(),
              fs::canonical(d.plugins / "broken.one/page.html"));
    // The target exists, so it is the path rule that refuses the request and not a missing file.
    EXPECT_EQ(reg->resolve_file("demo.one", "../broken.one/page.html").error().text(),
              R"(invalid: unsafe path "../broken.one/page.html")");

    // Malformed ids all lead to the one "_invalid" folder, so an id such as "../x" never becomes
    // part of a path.
    EXPECT_EQ(reg->storage("Ab_1").path(), d.dir / "plugin-data" / "_invalid" / "kv.json");
    EXPECT_EQ(reg->storage("../x").path(), d.dir / "plugin-data" / "_invalid" / "kv.json");
    EXPECT_EQ(reg->storage("not.installed").path(), d.dir / "plugin-data" / "not.installed" / "kv.json");
    // Asking for a store creates nothing on disk; the folder and its file come with the first
    // value set.
    EXPECT_FALSE(fs::exists(d.dir / "plugin-data" / "not.installed"));
    // Every store shares the registry's one storage lock.
    ASSERT_TRUE(reg->storage("demo.one").set("k", kesta::json::Value(1)));
    EXPECT_EQ(slurp(d.dir / "plugin-data" / "demo.one" / "kv.json"), R"({"k":1})");
}

TEST(PluginRegistry, SweepStagingRemovesOnlyStaleEntries) {
    Data d;
    fs::path root = d.plugins / ".staging";
    auto age = [](const fs::path& p, std::int64_t seconds_ago) {
        timespec now{};
        ::clock_gettime(CLOCK_REALTIME, &now);
        timespec times[2] = {now, now};
        // Only the modification time is moved back; the first element, the access time, stays at
        // now.
        times[1].tv_sec -= seconds_ago;
        // Sets the time on a link itself and not on what it points to, which old.link needs.
        ASSERT_EQ(::utimensat(AT_FDCWD, p.c_str(), times, AT_SYMLINK_NOFOLLOW), 0) << p;
    };
    put_file(root / "old.dir" / "inner" / "f", "x");
    put_file(root / "old.file", "x");
    put_file(root / "recent", "x");
    put_file(root / "future", "x");
    put_file(d.dir / "target" / "keep", "x");
    fs::create_directory_symlink(d.dir / "target", root / "old.link");
    // The times are set once everything is in place, because adding an entry to a folder renews
    // that folder's modification time. The file inside old.dir stays new, so it is the age of the
    // top entry that decides.
    age(root / "old.dir", 3700);
    // An age of 3601 seconds is swept and one of 3000 is kept, which brackets the limit.
    age(root / "old.file", 3601);
    age(root / "recent", 3000);
    // A negative age puts the time 600 seconds ahead of the clock, and such an entry must not be
    // taken for an old one.
    age(root / "future", -600);
    age(root / "old.link", 4000);
    // The target is made old as well, so its survival cannot be put down to a recent time.
    age(d.dir / "target", 4000);

    d.open(); // the sweep runs at open
    std::vector<std::string> left;
    for (const auto& e : fs::directory_iterator(root))
        left.push_back(e.path().filename().string());
    // A directory iterator gives its entries in no fixed order, so they are sorted before the
    // comparison.
    std::sort(left.begin(), left.end());
    EXPECT_EQ(left, (std::vector<std::string>{"future", "recent"}));
    EXPECT_TRUE(fs::exists(d.dir / "target" / "keep")) << "a link is removed, not followed";
    sweep_staging(d.dir / "missing"); // nothing to list is no fault
}

} // namespace registry_test
} // namespace
