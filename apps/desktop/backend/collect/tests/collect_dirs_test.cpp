// The download folder of the collection: its file, the current choice, the default folder and
// its set-up, and the three commands of the download tab, over a real library.
#include "collect/collect.hpp"
#include "collect/dirs.hpp"
#include "collect/feature.hpp"
#include "collect/server_state.hpp"
#include "desktop/menu_language.hpp"
#include "desktop/shell_helpers.hpp"

#include "background_support.hpp"
#include "collect_host_support.hpp"
#include "library_commands_support.hpp"

#include "kesta/base/file_text.hpp"
#include "kesta/base/temp_dir.hpp"
#include "kesta/core/library/folders.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <thread>
#include <unistd.h>

namespace {

namespace fs = std::filesystem;
namespace collect = kesta::app::collect;
using kesta::app::testing::collect_watching_host;
using kesta::app::testing::error_of;
using kesta::app::testing::Road;
using kesta::app::testing::ScriptedVolumes;

// Replaces the whole file, so each text in a loop stands alone. The stream closes on return, and
// the code under test then reads the complete content.
void write_text(const fs::path& file, std::string_view text) {
    std::ofstream out(file, std::ios::binary | std::ios::trunc);
    out << text;
}

// A Road whose media folder lies in a Pictures folder of its own, and whose volumes the test
// decides.
struct DirsRig {
    // The Pictures folder has to exist first: media() resolves it with fs::canonical, which throws
    // for a missing path. The scripted volume probe goes in before a test adds folders, and
    // declaring the feature puts its commands on the router that status() asks.
    DirsRig() {
        fs::create_directories(pictures);
        road.library.core_lib->folders().set_volume_probe(volumes.probe());
        auto registered = collect_feature->declare(road.router);
        EXPECT_TRUE(registered) << registered.error();
    }
    // The scans and watchers a set-up started end here, before the library goes.
    ~DirsRig() {
        // One deadline covers both stops, so together they get 60 seconds. They run in the body
        // because the members go afterwards in reverse order, the temporary folder before the
        // library, and a scan still running would lose its files.
        const auto deadline = kesta::app::Deadline::clock::now() + std::chrono::seconds(60);
        (void)kesta::app::stop_app_threads(road.app, deadline);
        (void)road.ctx->runtime.stop(deadline);
    }
    DirsRig(const DirsRig&) = delete;
    DirsRig& operator=(const DirsRig&) = delete;

    collect::CollectFeature& feature() { return *collect_feature; }
    fs::path data() const { return road.state->data_dir; }
    fs::path dirs_file() const { return data() / "collect-dirs.json"; }
    std::string key() const { return road.ctx->key; }
    // Only the parent is resolved, since "Zelvik" often does not exist yet. Resolving matters when
    // the temporary folder is reached through a symbolic link: expected paths are compared as
    // text.
    fs::path media() const { return fs::canonical(pictures) / "Zelvik"; }

    // Creates the folder on disk before adding it. A failure marks the test and returns an empty
    // Folder, as gtest's ASSERT macros cannot be used in a function that returns a value.
    kesta::core::Folder add_folder(const fs::path& path, std::string_view kind = "dir") {
        fs::create_directories(path);
        auto f = road.ctx->lib->folders().add_folder(path, kind);
        EXPECT_TRUE(f) << (f ? "" : f.error().text());
        return f ? *f : kesta::core::Folder{};
    }
    // Scripting the volume alone changes nothing in the library; the refresh makes it ask the
    // probe and take over the state. A failed ASSERT leaves this helper only, not the calling
    // test.
    void set_offline(const fs::path& path) {
        volumes.set(path, ScriptedVolumes::State::Offline);
        auto r = road.ctx->lib->folders().refresh_volume_status();
        ASSERT_TRUE(r) << r.error().text();
    }
    std::size_t folder_count() { return road.ctx->lib->folders().folders().value().size(); }
    std::string status() { return road.answer("collect_status", "{}"); }

    // The order of these members matters: the volumes outlive the road whose library holds their
    // probe, the Pictures path needs the temporary folder, and the feature needs both the road and
    // that path.
    ScriptedVolumes volumes;
    Road road;
    kesta::TempDir xdg{"collect-xdg"};
    fs::path pictures = xdg / "Pictures";
    std::shared_ptr<collect::CollectFeature> collect_feature = std::make_shared<collect::CollectFeature>(
        kesta::app::FeatureContext(road.app), collect_watching_host(road.app),
        collect::CollectSeams{[p = pictures] { return kesta::app::media_dir(p, std::nullopt); }});
};

// The expected answer while no server runs, hence the null port. The path is put between quotes
// without escaping, so it suits only paths free of quotes and backslashes.
std::string status_json(std::optional<std::int64_t> id, std::optional<std::string> dir) {
    return Road::J("{\"port\":null,\"folderId\":" + (id ? std::to_string(*id) : "null") +
                   ",\"downloadDir\":" + (dir ? "\"" + *dir + "\"" : "null") + "}");
}

TEST(CollectDir, FirstReadyingSetsUpTheDefaultAndRecordsIt) {
    DirsRig rig;
    EXPECT_TRUE(std::holds_alternative<collect::Unset>(collect::current_dir(rig.feature())));
    EXPECT_FALSE(fs::exists(rig.dirs_file()));
    const std::size_t before = rig.folder_count();

    // The one call does it all: creates the directory, adds it to the library and records its id.
    // The checks below look at each of these separately.
    auto r = collect::ready(rig.feature());
    ASSERT_TRUE(r) << r.error();
    const std::string want = (rig.media() / "Tải về").string();
    EXPECT_EQ(r->path, want);
    EXPECT_TRUE(r->created);
    EXPECT_TRUE(fs::is_directory(want));
    ASSERT_EQ(rig.folder_count(), before + 1);

    auto chosen = collect::current_dir(rig.feature());
    ASSERT_TRUE(std::holds_alternative<collect::Ready>(chosen));
    const auto ready = std::get<collect::Ready>(chosen);
    EXPECT_EQ(ready.path, want);
    auto folder = rig.road.ctx->lib->folders().folder(ready.id).value();
    ASSERT_TRUE(folder);
    EXPECT_EQ(folder->kind, "dir");

    // Pretty, two spaces, the one member.
    EXPECT_EQ(kesta::read_file_text(rig.dirs_file()).value(),
              "{\n  \"" + rig.key() + "\": " + std::to_string(ready.id) + "\n}\n");
    // Read back through the loader too, so the exact text above and the reader are shown to agree.
    EXPECT_EQ(collect::load_dirs(rig.data()), (std::map<std::string, std::int64_t>{{rig.key(), ready.id}}));

    // Other events are ignored; of these two exactly one each must come, the library change before
    // the notice of the new folder.
    std::vector<std::string> names;
    for (const auto& e : rig.road.sink->events())
        if (e.name == "library-changed" || e.name == "collect-dir-auto")
            names.push_back(e.name);
    EXPECT_EQ(names, (std::vector<std::string>{"library-changed", "collect-dir-auto"}));
    // This loop would pass with no matching event, but the list checked just above has proved that
    // there is one.
    for (const auto& e : rig.road.sink->events()) {
        if (e.name == "collect-dir-auto") {
            EXPECT_EQ(kesta::json::to_json(e.payload).value(),
                      Road::J("{\"folderId\":" + std::to_string(ready.id) + ",\"path\":\"" + want + "\"}"));
        }
    }

    // Once set up, the folder is answered as it is.
    auto again = collect::ready(rig.feature());
    // A second call finds the recorded choice: same path, created false and no further folder in
    // the library.
    ASSERT_TRUE(again) << again.error();
    EXPECT_EQ(again->path, want);
    EXPECT_FALSE(again->created);
    EXPECT_EQ(rig.folder_count(), before + 1);
    EXPECT_EQ(rig.status(), status_json(ready.id, want));
}

TEST(CollectDir, MalformedFileReadsAsEmptyAndIsReplacedWhole) {
    DirsRig rig;
    const std::string k = "0123456789abcdef";
    // Each text breaks one rule: no content, no JSON, not an object, an id that is a string, a
    // fraction or above the 64-bit range (about 9.2 times 10 to the 18th), and anything after the
    // object. In the last, one null member makes the good one beside it void too.
    for (std::string_view text : {
             "",
             "not json",
             "[1]",
             "{\"0123456789abcdef\": \"7\"}",
             "{\"0123456789abcdef\": 1.5}",
             "{\"0123456789abcdef\": 99999999999999999999}",
             "{\"0123456789abcdef\": 7} x",
             "{\"0123456789abcdef\": 7}{}",
             "{\"0123456789abcdef\": 7, \"other\": null}",
         }) {
        write_text(rig.dirs_file(), text);
        EXPECT_TRUE(collect::load_dirs(rig.data()).empty()) << text;
    }
    // The counterpart: blanks around the object are fine, and a negative number is a valid entry
    // here, since the loader checks the form of an id and not whether a folder has it.
    write_text(rig.dirs_file(), " {\"0123456789abcdef\": -7}\n ");
    EXPECT_EQ(collect::load_dirs(rig.data()), (std::map<std::string, std::int64_t>{{k, -7}}));

    write_text(rig.dirs_file(), "{\"0123456789abcdef\": 7, broken");
    // Writing over a broken file starts from the empty reading, so the 7 that could be seen in the
    // broken text is not rescued; only the new entry remains.
    ASSERT_TRUE(collect::set_dir(rig.feature().dirs(), rig.data(), "fedcba9876543210", 3));
    EXPECT_EQ(collect::load_dirs(rig.data()), (std::map<std::string, std::int64_t>{{"fedcba9876543210", 3}}));

    // Removal keeps the other libraries' members.
    ASSERT_TRUE(collect::set_dir(rig.feature().dirs(), rig.data(), k, 9));
    ASSERT_TRUE(collect::set_dir(rig.feature().dirs(), rig.data(), "fedcba9876543210", std::nullopt));
    EXPECT_EQ(collect::load_dirs(rig.data()), (std::map<std::string, std::int64_t>{{k, 9}}));
    // No temporary is left beside the file.
    std::size_t entries = 0;
    // Counts by name prefix, so a temporary named after the file would raise the count to 2.
    for (const auto& e : fs::directory_iterator(rig.data()))
        entries += e.path().filename().string().starts_with("collect-dirs") ? 1 : 0;
    EXPECT_EQ(entries, 1u);
}

TEST(CollectDir, RemovedOrNonDirChoiceIsUnsetAndSetsUpTheDefaultAgain) {
    DirsRig rig;
    collect::DirsState& st = rig.feature().dirs();
    const auto bookmarks = rig.add_folder(rig.xdg / "marks", "bookmarks");
    // Two ways for a record to lead nowhere: a folder that exists but is of kind "bookmarks", and
    // an id no folder has. Both count as no choice, not as an error.
    for (std::int64_t id : {bookmarks.id, std::int64_t{987654}}) {
        ASSERT_TRUE(collect::set_dir(st, rig.data(), rig.key(), id));
        EXPECT_TRUE(std::holds_alternative<collect::Unset>(collect::current_dir(rig.feature()))) << id;
    }
    // The file still names 987654 at this point. The set-up has to replace that entry, or the next
    // look would find no folder again.
    auto r = collect::ready(rig.feature());
    ASSERT_TRUE(r) << r.error();
    EXPECT_TRUE(r->created);
    EXPECT_NE(collect::load_dirs(rig.data()).at(rig.key()), 987654);
}

TEST(CollectDir, OfflineChoiceFailsEverySaveAndShowsNoFolder) {
    DirsRig rig;
    const auto disk = rig.add_folder(rig.xdg / "disk");
    ASSERT_TRUE(collect::set_dir(rig.feature().dirs(), rig.data(), rig.key(), disk.id));
    // Checked while online first, so the nulls at the end are shown to come from the volume and
    // not from a choice that never held.
    EXPECT_EQ(rig.status(), status_json(disk.id, disk.path));
    rig.set_offline(disk.path);

    EXPECT_TRUE(std::holds_alternative<collect::Offline>(collect::current_dir(rig.feature())));
    const std::size_t before = rig.folder_count();
    // Twice, to show that the first failure neither clears the choice nor puts a default folder in
    // its place; the unchanged folder count confirms it.
    for (int i = 0; i < 2; ++i) {
        auto r = collect::ready(rig.feature());
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error(), collect::kOfflineDir);
    }
    EXPECT_EQ(rig.folder_count(), before);
    EXPECT_EQ(rig.status(), status_json(std::nullopt, std::nullopt));
}

TEST(CollectDir, DefaultChecksOverlapWithEveryFolder) {
    {
        // The same folder already in the library is no conflict and is taken as it is.
        DirsRig rig;
        // Added under the very path of the default, so the set-up must adopt this folder and
        // record its id.
        const auto same = rig.add_folder(rig.media() / "Tải về");
        auto r = collect::ready(rig.feature());
        ASSERT_TRUE(r) << r.error();
        EXPECT_EQ(r->path, same.path);
        EXPECT_EQ(collect::load_dirs(rig.data()).at(rig.key()), same.id);
    }
    // Overlap is tried in both directions: Pictures lies above the default folder, "shoot" lies
    // below it.
    for (const char* which : {"pictures", "inside"}) {
        DirsRig rig;
        const fs::path path =
            std::string(which) == "pictures" ? rig.pictures : rig.media() / "Tải về" / "shoot";
        // Offline and of another kind counts too.
        const auto over = rig.add_folder(path, "import");
        rig.set_offline(over.path);
        // The text names both paths, the wanted one and the one in the way, so the user can tell
        // which folder causes the refusal.
        const auto want = "cannot create the default download folder " + (rig.media() / "Tải về").string() +
                          " because it overlaps " + over.path +
                          " (already in the library); pick a download folder in Preferences → Download";
        // The look ahead and the real set-up must refuse with the same words, and neither may
        // leave a record behind.
        auto d = collect::default_dir(rig.feature());
        ASSERT_FALSE(d);
        EXPECT_EQ(d.error(), want);
        auto r = collect::ready(rig.feature());
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error(), want);
        EXPECT_FALSE(fs::exists(rig.dirs_file()));
    }
    {
        // "Zelvik2" is not inside "Zelvik".
        DirsRig rig;
        rig.add_folder(rig.pictures / "Zelvik2");
        EXPECT_TRUE(collect::default_dir(rig.feature()));
    }
}

TEST(CollectDir, FailuresBeforeAndAfterTheFolderIsAdded) {
    {
        DirsRig rig;
        // Swapped after the feature was built, which works because the function is called at the
        // set-up and not at construction. Its own error text is replaced by the fixed one.
        rig.feature().dirs().media_dir = [] {
            return kesta::Result<fs::path, std::string>(
                kesta::fail(std::string("no Pictures or home folder")));
        };
        auto r = collect::ready(rig.feature());
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error(), collect::kNoMediaDir);
    }
    {
        // A file where the media folder should be.
        DirsRig rig;
        // A plain file in this place makes it impossible to create a directory beneath it. Only
        // the start of the message is compared, because the rest depends on the system.
        write_text(rig.pictures / "Zelvik", "x");
        auto r = collect::ready(rig.feature());
        ASSERT_FALSE(r);
        EXPECT_TRUE(r.error().starts_with("cannot create " + (rig.media() / "Tải về").string() + ": "))
            << r.error();
    }
    {
        // The record cannot be put in place (a folder holds its name): the new folder stays in
        // the library, unrecorded.
        DirsRig rig;
        const std::size_t before = rig.folder_count();
        // A directory with content stands where the record should go, so a file cannot be put in
        // its place. The folder is added before the record is written, hence one more folder and
        // still no choice.
        fs::create_directories(rig.dirs_file() / "x");
        auto r = collect::ready(rig.feature());
        ASSERT_FALSE(r);
        EXPECT_EQ(rig.folder_count(), before + 1);
        EXPECT_TRUE(std::holds_alternative<collect::Unset>(collect::current_dir(rig.feature())));
    }
    {
        // An application without a library state: the choice is Unavailable, which differs from
        // Unset, as no default may be set up then.
        kesta::app::App app(std::make_shared<kesta::app::QueueLoop>(),
                            std::make_shared<kesta::app::RecordingServices>());
        collect::CollectFeature bare(kesta::app::FeatureContext(app), {});
        EXPECT_TRUE(std::holds_alternative<collect::Unavailable>(collect::current_dir(bare)));
        EXPECT_EQ(collect::ready(bare).error(), collect::kAppNotReady);
        EXPECT_EQ(collect::default_dir(bare).error(), collect::kAppNotReady);
    }
}

TEST(CollectDir, TwoFirstSavesSetUpOneFolder) {
    DirsRig rig;
    const std::size_t before = rig.folder_count();
    // Optionals give each thread a slot of its own to fill. They are read only after the inner
    // block, whose end joins both threads.
    std::optional<kesta::Result<collect::ReadyDir, std::string>> a, b;
    {
        // Both pass their first look while the set-up is held back.
        std::unique_lock hold(rig.feature().dirs().ready);
        std::jthread ta([&] { a = collect::ready(rig.feature()); });
        std::jthread tb([&] { b = collect::ready(rig.feature()); });
        // Gives both threads time to look at the choice and reach the held mutex. A thread
        // arriving after the set-up would find the folder recorded and answer created false, which
        // the checks below do not expect.
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        // Needed before the block ends: the threads are declared after the lock and so joined
        // before it is released, and they would wait for the mutex forever.
        hold.unlock();
    }
    ASSERT_TRUE(*a) << a->error();
    ASSERT_TRUE(*b) << b->error();
    EXPECT_EQ((*a)->path, (*b)->path);
    // Both report the folder as new, since both found none at their first look, although only one
    // folder was added.
    EXPECT_TRUE((*a)->created);
    EXPECT_TRUE((*b)->created);
    EXPECT_EQ(rig.folder_count(), before + 1);
    EXPECT_EQ(collect::load_dirs(rig.data()).size(), 1u);
}

TEST(CollectDir, SetCollectDirAcceptsOnlyOnlineDirFolders) {
    DirsRig rig;
    const auto good = rig.add_folder(rig.xdg / "good");
    const auto off = rig.add_folder(rig.xdg / "off");
    const auto marks = rig.add_folder(rig.xdg / "marks", "bookmarks");
    rig.set_offline(off.path);
    // An offline folder, one of the wrong kind and an unknown id all get the same answer, and none
    // of them may create the record file.
    for (std::int64_t id : {off.id, marks.id, std::int64_t{424242}})
        EXPECT_EQ(rig.road.answer("set_collect_dir", "{\"folderId\":" + std::to_string(id) + "}"),
                  std::string("error: ") + std::string(collect::kNotOnlineDir))
            << id;
    EXPECT_FALSE(fs::exists(rig.dirs_file()));

    // The event count is taken before the command, so choosing a folder by hand is shown to send
    // none, unlike the automatic set-up.
    const std::size_t events = rig.road.sink->events().size();
    EXPECT_EQ(rig.road.answer("set_collect_dir", "{\"folderId\":" + std::to_string(good.id) + "}"), "null");
    EXPECT_EQ(rig.status(), status_json(good.id, good.path));
    EXPECT_EQ(rig.road.sink->events().size(), events) << "no event";
    // An explicit null and a missing member both clear the choice. It is set again on each pass,
    // otherwise the second form would have nothing to clear.
    for (const char* clear : {"{\"folderId\":null}", "{}"}) {
        ASSERT_TRUE(collect::set_dir(rig.feature().dirs(), rig.data(), rig.key(), good.id));
        EXPECT_EQ(rig.road.answer("set_collect_dir", clear), "null") << clear;
        EXPECT_FALSE(collect::load_dirs(rig.data()).contains(rig.key())) << clear;
        EXPECT_EQ(rig.status(), status_json(std::nullopt, std::nullopt));
    }
}

// Lets a real server start without a library. The revoke test sends it no requests, so empty lists
// and refusals are enough.
class NullSink final : public kesta::collect::CollectSink {
public:
    kesta::collect::CollectStatus status() override { return {}; }
    std::vector<kesta::collect::VFolder> vfolders() override { return {}; }
    std::vector<std::string> tags() override { return {}; }
    void show_pairing_code(std::string_view, std::string_view) override {}
    void pairing_finished() override {}
    kesta::Result<kesta::collect::DownloadDir, std::string> prepare_download_dir() override {
        return kesta::fail(std::string("none"));
    }
    std::optional<std::int64_t> find_duplicate(const fs::path&, const kesta::collect::ImportMeta&) override {
        return std::nullopt;
    }
    void saved(std::span<const std::int64_t>, std::span<const std::int64_t>) override {}
    kesta::Result<void, kesta::collect::SinkRefusal> reveal(std::span<const std::int64_t>) override {
        return kesta::fail(kesta::collect::SinkRefusal{});
    }
    kesta::Result<kesta::collect::VFolder, kesta::collect::SinkRefusal>
    create_vfolder(std::optional<std::int64_t>, std::string_view) override {
        return kesta::fail(kesta::collect::SinkRefusal{{}, "none"});
    }
    kesta::Result<std::int64_t, std::string> import(const fs::path&,
                                                    const kesta::collect::ImportMeta&) override {
        return kesta::fail(std::string("none"));
    }
    kesta::Result<kesta::collect::BookmarkAdded, kesta::collect::SinkRefusal>
    add_bookmark(const kesta::collect::ImportMeta&,
                 const std::optional<kesta::collect::CoverPicture>&) override {
        return kesta::fail(kesta::collect::SinkRefusal{{}, "none"});
    }
};

TEST(CollectDir, RevokeNeedsARunningServerAndDeletesTheTokenFile) {
    DirsRig rig;
    EXPECT_EQ(rig.road.answer("revoke_collect_tokens", "{}"), "error: collect server not running");
    // Asking for the server registers its slot, still without a handle. The command has to look
    // inside the slot, not just at whether there is one.
    auto empty = rig.feature().server();
    EXPECT_EQ(rig.road.answer("revoke_collect_tokens", "{}"), "error: collect server not running")
        << "a registered slot without a server";

    const fs::path tokens = rig.data() / "collect-tokens.json";
    write_text(tokens, R"({"version":1,"tokens":[]})");
    auto config = kesta::app::collect_config(rig.data(), [] { return std::vector<std::string>{}; });
    // Away from the application's own ports, which a running copy may hold.
    config.first_port = static_cast<std::uint16_t>(42000 + (::getpid() % 400) * 20);
    config.port_count = 20;
    auto handle = kesta::collect::start(config, std::make_shared<NullSink>());
    ASSERT_TRUE(handle) << handle.error().message();
    // Read before the handle is moved into the slot, as the local one is no longer usable after
    // that.
    const auto port = handle->port();
    {
        // The slot is shared with the commands, so it is filled under its mutex, and the inner
        // block releases the mutex before the commands are asked.
        std::lock_guard lk(empty->mu);
        empty->handle.emplace(std::move(*handle));
    }
    EXPECT_EQ(rig.status(),
              Road::J("{\"port\":" + std::to_string(port) + ",\"folderId\":null,\"downloadDir\":null}"));
    // Both effects are checked: the command answers success, and the token file written above is
    // gone from the disk.
    EXPECT_EQ(rig.road.answer("revoke_collect_tokens", "{}"), "null");
    EXPECT_FALSE(fs::exists(tokens));
    std::lock_guard lk(empty->mu);
    // Drops the server's handle while the rig and its data folder still exist; the rig, declared
    // first, is destroyed last.
    empty->handle.reset();
}

} // namespace
