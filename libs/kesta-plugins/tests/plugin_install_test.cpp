#include "kesta/plugins/install.hpp"

#include "kesta/base/handles.hpp"
#include "kesta/base/temp_dir.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "test_files.hpp"
#include <zip.h>

#include <fcntl.h>
#include <fstream>
#include <iterator>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

namespace {
namespace install_test {

namespace fs = std::filesystem;
using kesta::plugin::testing::put_file;
using kesta::plugin::testing::slurp;
using namespace kesta::plugin;
using kesta::plugin::PluginListing;

std::string manifest(std::string_view id, std::string_view version = "1.0.0", std::string_view tail = "") {
    return fmt::format(R"({{"manifestVersion":1,"id":"{}","name":"Demo","version":"{}",)"
                       R"("window":{{"entry":"index.html"}}{}}})",
                       id, version, tail);
}

struct Entry {
    std::string name;
    std::string data;
    std::uint32_t unix_mode = 0; // 0: left as libzip writes it
    bool encrypt = false;
};

// A zip written with libzip; folder entries end in "/".
void make_zip(const fs::path& path, const std::vector<Entry>& entries) {
    int err = 0;
    zip_t* za = zip_open(path.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &err);
    ASSERT_NE(za, nullptr);
    for (const auto& e : entries) {
        zip_int64_t i;
        if (e.name.ends_with('/') && e.data.empty()) {
            i = zip_dir_add(za, e.name.c_str(), ZIP_FL_ENC_RAW);
        } else {
            zip_source_t* src = zip_source_buffer(za, e.data.data(), e.data.size(), 0);
            i = zip_file_add(za, e.name.c_str(), src, ZIP_FL_ENC_RAW);
        }
        ASSERT_GE(i, 0) << e.name << ": " << zip_strerror(za);
        if (e.unix_mode)
            zip_file_set_external_attributes(za, i, 0, ZIP_OPSYS_UNIX, e.unix_mode << 16);
        if (e.encrypt) {
            ASSERT_EQ(zip_file_set_encryption(za, i, ZIP_EM_AES_256, "secret"), 0);
        }
    }
    ASSERT_EQ(zip_close(za), 0);
}

struct Rig {
    kesta::TempDir dir{"kesta-install"};
    fs::path plugins = dir / "plugins";
    fs::path staging_root = plugins / ".staging";
    std::shared_ptr<PluginRegistry> reg = PluginRegistry::open(dir.path()).value();

    // A package folder of `id` at `version` with an index page.
    fs::path package(std::string_view id, std::string_view version = "1.0.0", std::string_view tail = "") {
        fs::path p = dir / fmt::format("pkg-{}-{}-{}", id, version, counter++);
        put_file(p / "index.html", fmt::format("<p>{}</p>", version));
        put_file(p / "zelvik-plugin.json", manifest(id, version, tail));
        return p;
    }
    std::string stage_error(const fs::path& p) {
        auto r = stage_install(*reg, p);
        return r ? "ok" : r.error().text();
    }
    std::size_t staging_folders() {
        std::error_code ec;
        return static_cast<std::size_t>(
            std::distance(fs::directory_iterator(staging_root, ec), fs::directory_iterator()));
    }
    PluginListing install(const fs::path& p, bool grant) {
        auto staged = stage_install(*reg, p);
        EXPECT_TRUE(staged) << staged.error().text();
        auto done = commit_install(*reg, staged->staging_id, grant);
        EXPECT_TRUE(done) << done.error().text();
        return done ? *done : PluginListing{};
    }
    int counter = 0;
};

TEST(PluginStaging, ZipLayoutsFindTheManifest) {
    Rig r;
    const std::string m = manifest("demo.one");
    struct Case {
        const char* what;
        std::vector<Entry> entries;
        std::string outcome; // "top", "folder" or the error
    } cases[] = {
        {"one folder", {{"demo/", ""}, {"demo/zelvik-plugin.json", m}, {"demo/index.html", "x"}}, "folder"},
        {"one folder and __MACOSX",
         {{"demo/zelvik-plugin.json", m}, {"demo/index.html", "x"}, {"__MACOSX/demo/._index.html", "rsrc"}},
         "folder"},
        {"manifest at the top", {{"zelvik-plugin.json", m}, {"index.html", "x"}, {"more/a.txt", "a"}}, "top"},
        {"two folders",
         {{"demo/zelvik-plugin.json", m}, {"demo/index.html", "x"}, {"other/a.txt", "a"}},
         "invalid: zelvik-plugin.json not found in the package"},
        {"a folder and a file",
         {{"demo/zelvik-plugin.json", m}, {"demo/index.html", "x"}, {"readme.txt", "a"}},
         "invalid: zelvik-plugin.json not found in the package"},
        {"back slash", {{"a\\", ""}}, R"(invalid: unsafe path "a\\")"},
        {"parent", {{"../x", "x"}}, R"(invalid: unsafe path "../x")"},
        {"absolute", {{"/x", "x"}}, R"(invalid: unsafe path "/x")"},
        {"link",
         {{"zelvik-plugin.json", m}, {"index.html", "x", 0120777}},
         "invalid: symlink not allowed: index.html"},
        {"duplicate", {{"a/x/", ""}, {"a/x", "data"}}, "cannot write a/x (duplicate entry?): "},
        {"encrypted", {{"zelvik-plugin.json", m, 0, true}}, "invalid: zip entry 0: "},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        fs::path zip = r.dir / fmt::format("case-{}.zkplugin", r.counter++);
        make_zip(zip, c.entries);
        auto staged = stage_install(*r.reg, zip);
        if (c.outcome == "top" || c.outcome == "folder") {
            ASSERT_TRUE(staged) << staged.error().text();
            EXPECT_EQ(staged->staging_id.size(), 32u);
            EXPECT_EQ(staged->manifest.id, "demo.one");
            EXPECT_EQ(staged->replaces_version, std::nullopt);
            const Staged& rec = r.reg->staged().at(staged->staging_id);
            EXPECT_EQ(rec.staging_dir, r.staging_root / staged->staging_id);
            EXPECT_EQ(rec.root, c.outcome == "top" ? rec.staging_dir : rec.staging_dir / "demo");
            EXPECT_FALSE(fs::exists(rec.staging_dir / "__MACOSX"));
            cancel_install(*r.reg, staged->staging_id);
        } else {
            ASSERT_FALSE(staged);
            EXPECT_NE(staged.error().text().find(c.outcome), std::string::npos) << staged.error().text();
        }
        EXPECT_EQ(r.staging_folders(), 0u) << "nothing left behind";
    }
    EXPECT_TRUE(r.reg->staged().empty());
    EXPECT_FALSE(fs::exists(r.dir / "x"));
}

TEST(PluginStaging, NamesThatAreNotUtf8) {
    Rig r;
    // A zip name in code page 437 arrives as UTF-8: 0x81 is "ü".
    fs::path zip = r.dir / "cp437.zip";
    make_zip(zip, {{"zelvik-plugin.json", manifest("demo.one")}, {"index.html", "x"}, {"gr\x81n.txt", "g"}});
    auto staged = stage_install(*r.reg, zip);
    ASSERT_TRUE(staged) << staged.error().text();
    EXPECT_EQ(slurp(r.reg->staged().at(staged->staging_id).root / "gr\xC3\xBCn.txt"), "g");

    fs::path folder = r.package("demo.two");
    put_file(folder / "bad\xFFname", "x");
    EXPECT_EQ(r.stage_error(folder), "invalid: file name is not UTF-8");
}

// A file name is one line of drawn text: control and format characters and line separators in
// it are refused, in a folder package and in a zip alike.
TEST(PluginStaging, FileNamesWithControlOrFormatCharactersAreRefused) {
    Rig r;
    const struct {
        const char* name;
        const char* quoted;
    } cases[] = {
        {"a\x1b[2Jb.txt", R"("a\u{1b}[2Jb.txt")"},
        {"a\x7f.txt", R"("a\u{7f}.txt")"},
        {"a\u0085.txt", R"("a\u{85}.txt")"},
        {"a\u2028b.txt", R"("a\u{2028}b.txt")"},
        {"a\u2029b.txt", R"("a\u{2029}b.txt")"},
        {"gnp\u202e.exe", R"("gnp\u{202e}.exe")"},
        {"in\u2060dex.html", R"("in\u{2060}dex.html")"},
        {"a\uFFF9b", R"("a\u{fff9}b")"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.quoted);
        const std::string refusal = fmt::format("invalid: unsafe path {}", c.quoted);
        fs::path folder = r.package("demo.one");
        put_file(folder / c.name, "x");
        EXPECT_EQ(r.stage_error(folder), refusal);
        fs::path zip = r.dir / fmt::format("names-{}.zip", r.counter++);
        make_zip(zip, {{"zelvik-plugin.json", manifest("demo.one")}, {"index.html", "x"}, {c.name, "x"}});
        EXPECT_EQ(r.stage_error(zip), refusal);
    }
    EXPECT_EQ(r.staging_folders(), 0u);
}

TEST(PluginStaging, PackageLimits) {
    Rig r;
    const std::string m = manifest("demo.one");
    // Sizes are judged before the file is opened: a sparse file of no zip at all.
    auto sparse = [&](std::uint64_t size) {
        fs::path p = r.dir / fmt::format("sparse-{}", size);
        kesta::UniqueFd fd(::open(p.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644));
        EXPECT_EQ(::ftruncate(fd.get(), static_cast<off_t>(size)), 0);
        return p;
    };
    EXPECT_EQ(r.stage_error(sparse(kMaxPackageBytes + 1)), "limit: package is larger than 50 MB");
    EXPECT_TRUE(r.stage_error(sparse(kMaxPackageBytes)).starts_with("invalid: not a .zkplugin (zip) file: "));

    std::vector<Entry> files{{"zelvik-plugin.json", m}, {"index.html", "x"}};
    for (int i = 0; files.size() < kMaxPackageFiles; ++i)
        files.push_back({fmt::format("f/{}", i), ""});
    fs::path ok = r.dir / "2000.zip";
    make_zip(ok, files);
    EXPECT_EQ(r.stage_error(ok), "ok");
    files.push_back({"f/last", ""});
    fs::path over = r.dir / "2001.zip";
    make_zip(over, files);
    EXPECT_EQ(r.stage_error(over), "limit: package has more than 2000 files");

    std::vector<Entry> folders;
    for (std::uint64_t i = 0; i <= kMaxZipEntries; ++i)
        folders.push_back({fmt::format("d{}/", i), ""});
    fs::path many = r.dir / "4001.zip";
    make_zip(many, folders);
    EXPECT_EQ(r.stage_error(many), "limit: package has more than 2000 files");

    std::string deep;
    for (std::size_t i = 0; i < kMaxPackageDepth - 1; ++i)
        deep += fmt::format("d{}/", i);
    fs::path depth32 = r.dir / "deep32.zip";
    make_zip(depth32, {{"zelvik-plugin.json", m}, {"index.html", "x"}, {deep + "f", "x"}});
    EXPECT_EQ(r.stage_error(depth32), "ok");
    fs::path depth33 = r.dir / "deep33.zip";
    make_zip(depth33, {{"zelvik-plugin.json", m}, {"index.html", "x"}, {deep + "e/f", "x"}});
    EXPECT_EQ(r.stage_error(depth33), "invalid: folders nested too deep");

    // 60 MB of zeros in two entries, each declared under the limit: the copy itself stops at 50 MiB.
    fs::path bomb = r.dir / "bomb.zip";
    std::string zeros(30'000'000, '\0');
    make_zip(bomb, {{"zelvik-plugin.json", m}, {"a.bin", zeros}, {"b.bin", zeros}});
    zeros.clear();
    EXPECT_LT(fs::file_size(bomb), kMaxPackageBytes);
    EXPECT_EQ(r.stage_error(bomb), "limit: package is larger than 50 MB");
    std::size_t before = r.reg->staged().size();
    EXPECT_EQ(before, 2u) << "only the two accepted packages are staged";
}

TEST(PluginStaging, FolderPackages) {
    Rig r;
    fs::path p = r.package("demo.one");
    put_file(p / ".git" / "HEAD", "ref");
    put_file(p / "sub" / ".DS_Store", "x");
    put_file(p / "sub" / "a.txt", "a");
    auto staged = stage_install(*r.reg, p);
    ASSERT_TRUE(staged) << staged.error().text();
    const fs::path root = r.reg->staged().at(staged->staging_id).root;
    EXPECT_EQ(slurp(root / "sub" / "a.txt"), "a");
    EXPECT_FALSE(fs::exists(root / ".git"));
    EXPECT_FALSE(fs::exists(root / "sub" / ".DS_Store"));

    // Staging twice gives two stagings.
    auto again = stage_install(*r.reg, p);
    ASSERT_TRUE(again);
    EXPECT_NE(again->staging_id, staged->staging_id);
    EXPECT_EQ(r.staging_folders(), 2u);

    fs::path linked = r.package("demo.two");
    fs::create_symlink("/etc/passwd", linked / "passwd");
    EXPECT_EQ(r.stage_error(linked), "invalid: symlink not allowed: passwd");
    fs::path piped = r.package("demo.three");
    ASSERT_EQ(::mkfifo((piped / "pipe").c_str(), 0600), 0);
    EXPECT_EQ(r.stage_error(piped), "invalid: special file not allowed: pipe");
    fs::create_directory_symlink(p, r.dir / "link-to-package");
    EXPECT_EQ(r.stage_error(r.dir / "link-to-package"), "invalid: the package is a symlink");
    EXPECT_EQ(r.stage_error(r.dir / "missing"), "not found");
    EXPECT_EQ(r.staging_folders(), 2u);

    fs::path deep = r.package("demo.deep");
    fs::path at = deep;
    for (std::size_t i = 0; i < kMaxPackageDepth; ++i)
        at /= "d";
    put_file(at / "f", "x");
    EXPECT_EQ(r.stage_error(deep), "ok");
    put_file(at / "e" / "f", "x");
    EXPECT_EQ(r.stage_error(deep), "invalid: folders nested too deep");
}

TEST(PluginStaging, ReplacedVersionAndStaleStagings) {
    Rig r;
    r.install(r.package("demo.one"), true);
    put_file(r.plugins / "broken.one" / "zelvik-plugin.json", "{");
    r.reg->reload();
    EXPECT_EQ(stage_install(*r.reg, r.package("demo.one", "1.1.0"))->replaces_version, "1.0.0");
    EXPECT_EQ(stage_install(*r.reg, r.package("broken.one"))->replaces_version, "");
    EXPECT_EQ(stage_install(*r.reg, r.package("new.one"))->replaces_version, std::nullopt);

    // An hour old stays; a second more goes, with its record at the next staging.
    auto age = [](const fs::path& p, std::int64_t seconds) {
        timespec t[2]{};
        ::clock_gettime(CLOCK_REALTIME, &t[0]);
        t[1] = t[0];
        t[1].tv_sec -= seconds;
        ASSERT_EQ(::utimensat(AT_FDCWD, p.c_str(), t, AT_SYMLINK_NOFOLLOW), 0);
    };
    auto young = stage_install(*r.reg, r.package("young.one")).value();
    auto old = stage_install(*r.reg, r.package("old.one")).value();
    age(r.staging_root / young.staging_id, 3599);
    age(r.staging_root / old.staging_id, 3601);
    ASSERT_TRUE(stage_install(*r.reg, r.package("next.one")));
    EXPECT_TRUE(r.reg->staged().contains(young.staging_id));
    EXPECT_FALSE(r.reg->staged().contains(old.staging_id));
    EXPECT_EQ(commit_install(*r.reg, old.staging_id, true).error().text(), "not found");
}

TEST(PluginInstall, CommitAndTheNewState) {
    Rig r;
    PluginListing fresh = r.install(r.package("demo.one"), true);
    EXPECT_TRUE(fresh.enabled && fresh.granted);
    EXPECT_EQ(fresh.dir, r.plugins / "demo.one");
    EXPECT_EQ(slurp(r.plugins / "demo.one" / "index.html"), "<p>1.0.0</p>");
    const std::int64_t installed_at = r.reg->states().at("demo.one").installed_at_ms;
    EXPECT_GT(installed_at, 0);

    // Same asks: the grant moves to the new version, enabled and the install time stay.
    ASSERT_TRUE(r.reg->set_pinned("demo.one", true));
    PluginListing same = r.install(r.package("demo.one", "1.1.0"), false);
    EXPECT_TRUE(same.enabled);
    EXPECT_TRUE(same.pinned);
    EXPECT_EQ(same.manifest.version, "1.1.0");
    EXPECT_EQ(r.reg->states().at("demo.one").granted_for_version, "1.1.0");
    EXPECT_EQ(r.reg->states().at("demo.one").installed_at_ms, installed_at);
    EXPECT_EQ(slurp(r.plugins / "demo.one" / "index.html"), "<p>1.1.0</p>");

    // Asking more: disabled with the old grants without a grant, granted anew with one.
    PluginListing more = r.install(r.package("demo.one", "1.2.0", R"(,"permissions":["tags.read"])"), false);
    EXPECT_FALSE(more.enabled);
    EXPECT_TRUE(more.needs_review);
    EXPECT_EQ(r.reg->states().at("demo.one").granted_for_version, "1.1.0");
    PluginListing granted =
        r.install(r.package("demo.one", "1.3.0", R"(,"permissions":["tags.read"])"), true);
    EXPECT_TRUE(granted.enabled && granted.granted);
    EXPECT_EQ(r.reg->states().at("demo.one").granted_permissions, std::vector<std::string>{"tags.read"});

    // Never granted, asking nothing: a commit without a grant leaves it disabled.
    r.install(r.package("plain.one"), false);
    PluginListing plain = r.install(r.package("plain.one", "2.0.0"), false);
    EXPECT_FALSE(plain.enabled || plain.granted);

    EXPECT_EQ(r.staging_folders(), 0u);
    EXPECT_EQ(read_states(slurp(r.plugins / "state.json")).value(), r.reg->states());
}

TEST(PluginInstall, CommitRefusals) {
    Rig r;
    r.install(r.package("demo.one"), true);
    auto staged = stage_install(*r.reg, r.package("demo.one", "2.0.0")).value();
    fs::path root = r.reg->staged().at(staged.staging_id).root;
    put_file(root / "zelvik-plugin.json", manifest("demo.one", "2.0.1"));
    EXPECT_EQ(commit_install(*r.reg, staged.staging_id, true).error().text(),
              "invalid: package changed after the check");
    EXPECT_EQ(commit_install(*r.reg, staged.staging_id, true).error().text(), "not found");
    EXPECT_EQ(r.reg->get("demo.one")->manifest.version, "1.0.0");
    EXPECT_EQ(slurp(r.plugins / "demo.one" / "index.html"), "<p>1.0.0</p>");
    EXPECT_EQ(r.staging_folders(), 0u);

    auto twice = stage_install(*r.reg, r.package("demo.two")).value();
    ASSERT_TRUE(commit_install(*r.reg, twice.staging_id, false));
    EXPECT_EQ(commit_install(*r.reg, twice.staging_id, false).error().text(), "not found");
    cancel_install(*r.reg, "0123");
    cancel_install(*r.reg, twice.staging_id);
}

TEST(PluginInstall, StateWriteFailureInstallsNothing) {
    for (bool fresh : {false, true}) {
        SCOPED_TRACE(fresh);
        Rig r;
        if (!fresh)
            r.install(r.package("demo.one"), true);
        const auto before = r.reg->get("demo.one");
        const auto states = r.reg->states();
        auto staged = stage_install(*r.reg, r.package("demo.one", "2.0.0")).value();
        // A folder in the state file's place makes its rename fail, for root too.
        fs::remove(r.plugins / "state.json");
        fs::create_directory(r.plugins / "state.json");
        auto done = commit_install(*r.reg, staged.staging_id, true);
        ASSERT_FALSE(done);
        EXPECT_TRUE(done.error().text().starts_with("core: io: ")) << done.error().text();
        EXPECT_EQ(r.reg->get("demo.one"), before);
        EXPECT_EQ(r.reg->states(), states);
        if (fresh)
            EXPECT_FALSE(fs::exists(r.plugins / "demo.one"));
        else
            EXPECT_EQ(slurp(r.plugins / "demo.one" / "index.html"), "<p>1.0.0</p>");
        EXPECT_EQ(r.staging_folders(), 0u);
    }
}

// A staging that starts while a commit has the old version out of place waits for the commit, so
// its sweep never removes that version, however old it looks.
TEST(PluginInstall, SweepDuringCommitKeepsOldVersion) {
    Rig r;
    r.install(r.package("demo.one"), true);
    auto staged = stage_install(*r.reg, r.package("demo.one", "2.0.0")).value();
    const fs::path staging_dir = r.staging_root / staged.staging_id;
    fs::path aside = staging_dir;
    aside += ".old";
    std::jthread other;
    bool other_done = false;
    kesta::plugin::testing::set_commit_hook([&] {
        timespec t[2]{};
        ::clock_gettime(CLOCK_REALTIME, &t[0]);
        t[1] = t[0];
        t[1].tv_sec -= 4000;
        for (const fs::path& p : {staging_dir, aside, staging_dir / "demo.one"})
            ::utimensat(AT_FDCWD, p.c_str(), t, AT_SYMLINK_NOFOLLOW);
        other = std::jthread([&] {
            EXPECT_TRUE(stage_install(*r.reg, r.package("demo.two")));
            other_done = true;
        });
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        // Then the commit's next step fails.
        fs::remove(r.plugins / "state.json");
        fs::create_directory(r.plugins / "state.json");
    });
    auto done = commit_install(*r.reg, staged.staging_id, true);
    kesta::plugin::testing::set_commit_hook({});
    other.join();
    EXPECT_TRUE(other_done);
    ASSERT_FALSE(done);
    EXPECT_EQ(slurp(r.plugins / "demo.one" / "index.html"), "<p>1.0.0</p>");
    EXPECT_EQ(slurp(r.plugins / "demo.one" / "zelvik-plugin.json"), manifest("demo.one"));
    EXPECT_EQ(r.reg->get("demo.one")->manifest.version, "1.0.0");
}

TEST(PluginInstall, Uninstall) {
    Rig r;
    for (const char* id : {"Ab", "-x"})
        EXPECT_EQ(uninstall(*r.reg, id).error().text(), fmt::format("invalid: bad plugin id \"{}\"", id));
    EXPECT_EQ(uninstall(*r.reg, std::string(65, 'a')).error().text(),
              fmt::format("invalid: bad plugin id \"{}\"", std::string(65, 'a')));
    EXPECT_EQ(uninstall(*r.reg, "not.here").error().text(), "not found");

    r.install(r.package("demo.one"), true);
    ASSERT_TRUE(r.reg->storage("demo.one").set("k", kesta::json::Value(1)));
    ASSERT_TRUE(uninstall(*r.reg, "demo.one"));
    EXPECT_FALSE(fs::exists(r.plugins / "demo.one"));
    EXPECT_FALSE(fs::exists(r.dir / "plugin-data" / "demo.one"));
    EXPECT_EQ(r.reg->get("demo.one"), std::nullopt);
    EXPECT_FALSE(read_states(slurp(r.plugins / "state.json")).value().contains("demo.one"));

    // A storage folder that is a link goes as a link.
    r.install(r.package("demo.two"), false);
    put_file(r.dir / "elsewhere" / "keep", "x");
    fs::create_directory_symlink(r.dir / "elsewhere", r.dir / "plugin-data" / "demo.two");
    ASSERT_TRUE(uninstall(*r.reg, "demo.two"));
    EXPECT_FALSE(fs::exists(fs::symlink_status(r.dir / "plugin-data" / "demo.two")));
    EXPECT_EQ(slurp(r.dir / "elsewhere" / "keep"), "x");

    // A broken install can be removed too, storage or not.
    put_file(r.plugins / "broken.one" / "zelvik-plugin.json", "{");
    r.reg->reload();
    ASSERT_TRUE(uninstall(*r.reg, "broken.one"));
}

} // namespace install_test
} // namespace
