// Adding a part of one library to another: what arrives for each kind of scope, what never leaves
// (trashed items, locked folders, smart folders, Quick Access, events), the refusals that leave the
// target as it was, and the private temporary copy that is gone after every call.
#include "kesta/core/other_library.hpp"

#include "kesta/core/library.hpp"
#include "kesta/core/library_copy.hpp"
#include "vfolders_support.hpp"

#include <fmt/core.h>
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <set>

using namespace kesta;
using namespace kesta::core;
using namespace kesta::core::testing;
using namespace kesta::core::testing::vft;

namespace {

namespace fs = std::filesystem;

// Stands in for a stored hash. The tests only hand it to set_vfolder_lock and never enter a
// password, since locks are opened straight through set_vfolder_unlocked.
constexpr std::string_view kLockHash = "$argon2id$v=19$m=19456,t=2,p=1$c2FsdA$aGFzaA";

// Binary mode keeps every byte, so comparing two results shows whether a file changed at all. A
// file that cannot be opened reads as an empty string.
std::string content_of(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Names of the entries of a folder that start with `prefix` (none when the folder is missing).
std::set<std::string> entries(const fs::path& dir, std::string_view prefix = "") {
    std::set<std::string> out;
    std::error_code ec;
    // With the error code a missing folder gives an empty range instead of an exception, so "no
    // such folder" and "no such entry" look the same to callers.
    for (const auto& e : fs::directory_iterator(dir, ec))
        if (e.path().filename().string().starts_with(prefix))
            out.insert(e.path().filename().string());
    return out;
}

// The source library A:
//   items: a RAW with its JPEG and a trashed MOV as companions; a trashed item; items filed in the
//          virtual folders below; a RAW whose JPEG companion lies in the locked folder
//   Clients > Album > {Ceremony, Party}; Secret (locked); Opened (lock open); Private (locked
//   below: Private > Hidden (locked) > Deeper); Empty > Empty child
//   tags on the items, tag groups People (bride, groom) and Places (church), a smart folder, a
//   Quick Access entry and the event rows the edits made
struct OtherLibrary : ::testing::Test {
    FolderLibrary a;
    // The paths below are built from this folder, and members are initialised in declaration
    // order, so it must stay above them, as cache_root must stay above cache.
    kesta::TempDir home;
    fs::path target = home / "B.sqlite";
    fs::path cache_root = home / "cache";
    fs::path cache = cache_root / "com.zelvik.kesta";
    // Empty when the variable was not set at all, which TearDown must tell apart from a variable
    // set to an empty string.
    std::optional<std::string> old_cache;

    // Item ids filled by SetUp. The item `both` is filed in Party and in the locked Secret, so it
    // shows which of the two wins.
    std::int64_t raw = 0, jpg = 0, mov = 0, trashed = 0, ceremony_item = 0, party_item = 0, both = 0,
                 secret_item = 0, opened_item = 0, raw2 = 0, jpg2 = 0;
    std::int64_t clients = 0, album = 0, ceremony = 0, party = 0, secret = 0, opened = 0, priv = 0,
                 hidden = 0, deeper = 0, empty = 0, people = 0, places = 0;

    // The cache variable is redirected before any export runs, as the tests expect the temporary
    // copy below cache_root. The environment belongs to the whole process, which is why TearDown
    // has to put it back.
    void SetUp() override {
        if (const char* old = std::getenv("XDG_CACHE_HOME"))
            old_cache = old;
        ::setenv("XDG_CACHE_HOME", cache_root.c_str(), 1);

        raw = a.add_item({.name = "IMG_1.CR3"});
        jpg = a.add_item({.name = "IMG_1.JPG", .companion_of = raw});
        mov = a.add_item({.name = "IMG_1.MOV", .trashed_at_ms = 5, .companion_of = raw});
        trashed = a.add_item({.name = "old.jpg", .trashed_at_ms = 1});
        ceremony_item = a.add_item({.name = "vows.jpg"});
        party_item = a.add_item({.name = "dance.jpg"});
        both = a.add_item({.name = "both.jpg"});
        secret_item = a.add_item({.name = "secret.jpg"});
        opened_item = a.add_item({.name = "opened.jpg"});
        raw2 = a.add_item({.name = "IMG_2.CR3"});
        jpg2 = a.add_item({.name = "IMG_2.JPG", .companion_of = raw2});

        clients = a.vfolder("Clients");
        album = a.vfolder("Album", clients);
        ceremony = a.vfolder("Ceremony", album);
        party = a.vfolder("Party", album);
        secret = a.vfolder("Secret");
        opened = a.vfolder("Opened");
        priv = a.vfolder("Private");
        hidden = a.vfolder("Hidden", priv);
        deeper = a.vfolder("Deeper", hidden);
        empty = a.vfolder("Empty");
        a.vfolder("Empty child", empty);
        // The reported count must equal the number of ids passed, so a filing that falls short
        // shows up here and not as a puzzling result in a later test.
        const auto file = [&](std::int64_t folder, std::vector<std::int64_t> ids) {
            EXPECT_EQ(ok(a->vfolders().change_vfolder_items(folder, ids, true)), ids.size());
        };
        // Only the JPEG is filed, not its RAW. An export of Album that followed the link from
        // companion to primary would therefore bring one item too many.
        file(album, {jpg, trashed});
        file(ceremony, {ceremony_item});
        file(party, {party_item, both});
        // The RAW of jpg2 is in no folder, so exporting raw2 must bring the RAW and leave its
        // companion behind.
        file(secret, {secret_item, both, jpg2});
        file(opened, {opened_item});
        // Private itself gets no lock. Exporting it meets a lock further down, while exporting
        // Deeper meets one further up, which makes two separate refusals.
        for (std::int64_t folder : {secret, opened, hidden})
            ASSERT_OK(a->locks().set_vfolder_lock(folder, kLockHash, ""));
        // Opened keeps its lock but counts as open, unlike Secret and Hidden, which stay closed.
        ASSERT_OK(a->locks().set_vfolder_unlocked(opened, true));

        const std::vector<std::int64_t> tagged{jpg, party_item};
        ok(a->tags().add_tags(tagged, std::vector<std::string>{"bride"}));
        // This tag sits on the locked item alone, so finding it in B would mean that something
        // about that item got out.
        ok(a->tags().add_tags(std::vector<std::int64_t>{secret_item},
                              std::vector<std::string>{"secret tag"}));
        ok(a->edits().add_comment(jpg, "lovely", std::nullopt));
        people = ok(a->groups().create_tag_group("People", std::string("red"))).id;
        places = ok(a->groups().create_tag_group("Places", std::string("green"))).id;
        // No item carries "groom" or "church", so these two can reach B only by way of their
        // groups.
        ASSERT_OK(a->groups().add_tags_to_group(people, std::vector<std::string>{"bride", "groom"}));
        ASSERT_OK(a->groups().add_tags_to_group(places, std::vector<std::string>{"church"}));
        a.smart("Five stars");
        ASSERT_OK(a->quick_access().set_quick_access("vfolder", std::vector<std::int64_t>{album}, true));
        ASSERT_OK(a->edits().set_rating(jpg, 5));
        // Without event rows in A, the later check that B's event count stays the same would prove
        // nothing.
        ASSERT_GT(a.query_int("SELECT count(*) FROM events"), 0);

        // B: a library with a virtual folder and a tag of its own.
        auto b = Library::open_deferred(target);
        ASSERT_TRUE(b) << b.error().text();
        ok((*b)->vfolders().create_vfolder(std::nullopt, "B's own"));
        ok((*b)->groups().create_tag_group("B group", std::nullopt));
        // B knows "bride" before any export, so bringing over the group People has just one new
        // tag to add, "groom".
        ASSERT_OK((*b)->groups().add_tags_to_group(ok((*b)->groups().tag_groups())[0].id,
                                                   std::vector<std::string>{"bride"}));
    }

    // Runs after failed tests too, so the redirected cache path does not carry over into tests
    // that follow in the same process.
    void TearDown() override {
        if (old_cache)
            ::setenv("XDG_CACHE_HOME", old_cache->c_str(), 1);
        else
            ::unsetenv("XDG_CACHE_HOME");
    }

    // The export with a look at its temporary path; `seen` gets the path and its folder's mode.
    Result<MergeReport, CoreError> add(const OtherLibraryScope& scope, const fs::path& to,
                                       other_library::Clock clock = {},
                                       std::function<void(const fs::path&)> meanwhile = {}) {
        other_library::Hooks hooks;
        hooks.clock = std::move(clock);
        // Called once the private folder exists but before the copy is written, which is why the
        // folder must be there and the path itself must still be free. Using symlink_status means
        // that even a dangling link would count as something in the way.
        hooks.on_temp_path = [&](const fs::path& p) {
            struct stat st{};
            EXPECT_EQ(::lstat(p.parent_path().c_str(), &st), 0);
            // The mask drops the file type and keeps the permission and special bits, so the mode
            // can be compared with 0700 exactly.
            seen.push_back({p, st.st_mode & 07777});
            EXPECT_FALSE(fs::exists(fs::symlink_status(p)));
            // Runs after the checks above, so a test may put something at the path without
            // tripping them.
            if (meanwhile)
                meanwhile(p);
        };
        auto r = other_library::add_to_other_library(*a, to, scope, hooks);
        // Done for refused and failed exports as well as successful ones, before the caller looks
        // at the result.
        expect_no_copy_left();
        return r;
    }
    Result<MergeReport, CoreError> add(const OtherLibraryScope& scope) { return add(scope, target); }

    // Looks at every path seen so far in the test, then at the cache folder and the system's
    // temporary folder. An export refused before it made a cache folder passes too, because
    // entries() gives an empty set for a missing folder.
    void expect_no_copy_left() {
        for (const auto& s : seen)
            EXPECT_FALSE(fs::exists(fs::symlink_status(s.path.parent_path()))) << s.path;
        EXPECT_EQ(entries(cache), std::set<std::string>{}) << "the cache folder holds only what exports left";
        EXPECT_EQ(entries(fs::temp_directory_path(), "zelvik-kesta-export-"), std::set<std::string>{});
    }

    // Answers come back as text, so numbers and truth values are compared as strings such as "1".
    std::string b(const std::string& sql) { return sqlite3_cli(target, sql); }

    struct Seen {
        fs::path path;
        unsigned mode = 0;
    };
    std::vector<Seen> seen;
};

TEST_F(OtherLibrary, VirtualFolderArrivesTopLevelWithItsTreeAndNothingThatStaysHome) {
    const std::string events_before = b("SELECT count(*) FROM events");
    auto r = add(other_scope::VFolder{album});
    ASSERT_TRUE(r) << r.error().text();

    // Album lies under Clients in A. Clients is not exported, so Album has to lose its parent
    // instead of pointing at a folder B does not have.
    EXPECT_EQ(b("SELECT parent_id IS NULL FROM vfolders WHERE name='Album'"), "1");
    // The inner query sorts the names first, so that the joined text has a fixed order to compare
    // with.
    EXPECT_EQ(b("SELECT group_concat(c.name, ',') FROM (SELECT v.name FROM vfolders v JOIN vfolders p ON "
                "v.parent_id=p.id WHERE p.name='Album' ORDER BY v.name) c"),
              "Ceremony,Party");
    EXPECT_EQ(b("SELECT count(*) FROM vfolders WHERE name IN ('Clients','Secret','Opened','Empty')"), "0");
    // The tree's live items: the JPEG without its RAW (companions follow a chosen item, never lead
    // to it), and not "both", which the locked folder holds too.
    EXPECT_EQ(b("SELECT group_concat(name, ',') FROM (SELECT name FROM items ORDER BY name)"),
              "IMG_1.JPG,dance.jpg,vows.jpg");
    EXPECT_EQ(
        b("SELECT group_concat(x, ',') FROM (SELECT v.name || '/' || i.name x FROM vfolder_items m JOIN "
          "vfolders v ON v.id=m.vfolder_id JOIN items i ON i.id=m.item_id ORDER BY x)"),
        "Album/IMG_1.JPG,Ceremony/vows.jpg,Party/dance.jpg");
    EXPECT_EQ(b("SELECT rating FROM items WHERE name='IMG_1.JPG'"), "5");
    EXPECT_EQ(b("SELECT text FROM comments"), "lovely");
    EXPECT_EQ(b("SELECT count(*) FROM smart_folders"), "0");
    EXPECT_EQ(b("SELECT count(*) FROM quick_access"), "0");
    // Compared with the count taken before the export, because B may have event rows from its own
    // setup.
    EXPECT_EQ(b("SELECT count(*) FROM events"), events_before);
    // The JPEG's tag "bride" belongs to People in A, yet exporting a folder does not bring that
    // group along.
    EXPECT_EQ(b("SELECT group_concat(name) FROM tag_groups"), "B group");
    EXPECT_EQ(b("SELECT count(*) FROM vfolder_locks"), "0");
    // Album, Ceremony and Party make three folders, with one live, unlocked item in each.
    EXPECT_EQ(r->vfolders, 3u);
    EXPECT_EQ(r->items_added, 3u);
    EXPECT_EQ(r->smart_folders, 0u);
    EXPECT_EQ(r->source_folders.size(), 1u);
    // A successful merge leaves one backup file next to the target; the refusal test expects none.
    EXPECT_EQ(entries(home.path(), "backup-merge-").size(), 1u);

    // An empty tree travels as well.
    r = add(other_scope::VFolder{empty});
    ASSERT_TRUE(r) << r.error().text();
    // The truth value and the name are joined, so "1 Empty child" says both that Empty is at the
    // top level and that its child came with it.
    EXPECT_EQ(b("SELECT (p.parent_id IS NULL) || ' ' || c.name FROM vfolders c JOIN vfolders p ON "
                "c.parent_id=p.id WHERE p.name='Empty'"),
              "1 Empty child");
    EXPECT_EQ(r->items_added, 0u);
    // The report covers this call alone: Empty and its child, without the three folders of the
    // first export.
    EXPECT_EQ(r->vfolders, 2u);

    // This library was only read, and the copy always lay in a private folder of the cache.
    EXPECT_EQ(a.query_int("SELECT parent_id FROM vfolders WHERE id=" + std::to_string(album)), clients);
    // SetUp adds eleven items, trashed and locked ones included, and all of them must still be in
    // A.
    EXPECT_EQ(a.query_int("SELECT count(*) FROM items"), 11);
    ASSERT_EQ(seen.size(), 2u);
    for (const auto& s : seen) {
        // Two levels up from the file is the cache folder, so each copy had a folder to itself in
        // between.
        EXPECT_EQ(s.path.parent_path().parent_path(), cache);
        EXPECT_EQ(s.mode, 0700u);
    }
}

TEST_F(OtherLibrary, ItemsBringTheirLiveCompanionsAndNoFolderStructure) {
    struct Case {
        const char* what;
        std::vector<std::int64_t> ids;
        std::string names;
    };
    const Case cases[] = {
        {"a RAW brings its JPEG, not its trashed MOV", {raw}, "IMG_1.CR3,IMG_1.JPG"},
        {"a JPEG alone", {jpg}, "IMG_1.JPG"},
        {"trashed and locked items stay, an open lock hides nothing",
         {trashed, secret_item, opened_item, jpg},
         "IMG_1.JPG,opened.jpg"},
        {"a companion in a locked folder stays", {raw2}, "IMG_2.CR3"},
        {"unknown ids are passed over", {999, party_item}, "dance.jpg"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Each case starts from a new B. Otherwise items from the case before would appear in the
        // list of names.
        remove_db_files(target);
        {
            // The inner block ends the handle's life before the export opens the same file.
            auto fresh = Library::open_deferred(target);
            ASSERT_TRUE(fresh);
            ok((*fresh)->vfolders().create_vfolder(std::nullopt, "B's own"));
        }
        auto r = add(other_scope::Items{c.ids}, target);
        ASSERT_TRUE(r) << r.error().text();
        EXPECT_EQ(b("SELECT group_concat(name, ',') FROM (SELECT name FROM items ORDER BY name)"), c.names);
        EXPECT_EQ(b("SELECT group_concat(name) FROM vfolders"), "B's own");
        EXPECT_EQ(b("SELECT count(*) FROM tag_groups"), "0");
        EXPECT_EQ(b("SELECT count(*) FROM vfolder_items"), "0");
        // One comma fewer than there are names: "IMG_1.CR3,IMG_1.JPG" has one comma and stands for
        // two items. This holds because no case expects an empty list.
        EXPECT_EQ(r->items_added,
                  static_cast<std::uint64_t>(std::count(c.names.begin(), c.names.end(), ',') + 1));
    }
    // The companion link and the used tags travel; tags no exported item uses do not.
    auto r = add(other_scope::Items{{raw}}, target);
    ASSERT_TRUE(r);
    EXPECT_EQ(b("SELECT c.name FROM items c JOIN items p ON c.companion_of=p.id WHERE p.name='IMG_1.CR3'"),
              "IMG_1.JPG");
    // B still holds dance.jpg from the last case, which carries "bride" as well. A single name in
    // the result shows that the tag was matched with the existing one and not added twice.
    EXPECT_EQ(b("SELECT group_concat(name) FROM tags"), "bride");
}

TEST_F(OtherLibrary, TagGroupsBringTheGroupsAndTheirTagsAlone) {
    // The unknown id 999 is passed over because a known group stands beside it. A list of nothing
    // but unknown ids is refused, as the next test shows.
    auto r = add(other_scope::TagGroups{{people, 999}});
    ASSERT_TRUE(r) << r.error().text();
    // B's own group has no colour. Without ifnull the joined text would be NULL, and group_concat
    // would leave that row out.
    EXPECT_EQ(b("SELECT group_concat(name || ' ' || ifnull(color, '-'), ',') FROM (SELECT * FROM tag_groups "
                "ORDER BY id)"),
              "B group -,People red");
    EXPECT_EQ(
        b("SELECT group_concat(t.name, ',') FROM (SELECT t.name FROM tag_group_members m JOIN tag_groups g "
          "ON g.id=m.group_id JOIN tags t ON t.id=m.tag_id WHERE g.name='People' ORDER BY t.name) t"),
        "bride,groom");
    EXPECT_EQ(b("SELECT count(*) FROM tags WHERE name IN ('church','secret tag')"), "0");
    // Three values are joined: zero items, zero source folders, and the names of the virtual
    // folders, which gives "00B's own".
    EXPECT_EQ(b("SELECT (SELECT count(*) FROM items) || (SELECT count(*) FROM folders) || "
                "(SELECT group_concat(name) FROM vfolders)"),
              "00B's own");
    // B had "bride" already.
    EXPECT_EQ(r->tags, 1u);
    EXPECT_EQ(r->items_added + r->vfolders + r->source_folders.size(), 0u);
}

TEST_F(OtherLibrary, RefusalsChangeNeitherLibrary) {
    // Trashed so that the first case below holds nothing but trashed items. This edits A only, and
    // B's bytes are read afterwards.
    ok(a->edits().set_trashed(std::vector<std::int64_t>{ceremony_item}, true));
    const fs::path link = home / "link.sqlite";
    // The link has a different path from A's file, so comparing the two paths as text would not
    // show that they are one library.
    fs::create_symlink(a.file(), link);
    struct Case {
        const char* what;
        OtherLibraryScope scope;
        fs::path to;
        std::string text;
    };
    // Items that may not leave are dropped silently, and the call is refused only when none
    // remain. A folder is refused outright if a closed lock lies on it, above it or below it. The
    // name with the NUL byte is built with an explicit length, since a plain C string would end
    // after "B".
    const Case cases[] = {
        {"all items trashed", other_scope::Items{{trashed, mov, ceremony_item}}, target,
         "invalid argument: no item"},
        {"only items of the locked folder", other_scope::Items{{secret_item, both}}, target,
         "invalid argument: no item"},
        {"no items", other_scope::Items{{}}, target, "invalid argument: no item"},
        {"a locked sub-folder", other_scope::VFolder{priv}, target, "invalid argument: folderLocked"},
        {"a locked parent", other_scope::VFolder{deeper}, target, "invalid argument: folderLocked"},
        {"the locked folder itself", other_scope::VFolder{secret}, target, "invalid argument: folderLocked"},
        {"no tag group", other_scope::TagGroups{{}}, target, "invalid argument: no tag group"},
        {"unknown tag groups", other_scope::TagGroups{{998, 999}}, target,
         "invalid argument: tag group not found"},
        {"unknown virtual folder", other_scope::VFolder{999}, target,
         "invalid argument: virtual folder 999 not found"},
        {"this library through a link", other_scope::Items{{jpg}}, link, "invalid argument: same library"},
        {"a NUL byte", other_scope::Items{{jpg}}, fs::path(std::string("B\0.sqlite", 9)),
         "io: file name contained an unexpected NUL byte"},
        {"a target that is not there", other_scope::Items{{jpg}}, home / "none.sqlite",
         "io: No such file or directory (os error 2)"},
    };
    const std::string before = content_of(target);
    const std::int64_t a_items = a.query_int("SELECT count(*) FROM items");
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        auto r = add(c.scope, c.to);
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error().text(), c.text);
        // B is compared even where the case names another target, so a refused call may not touch
        // it in any way.
        EXPECT_EQ(content_of(target), before);
        EXPECT_EQ(entries(home.path(), "backup-merge-"), std::set<std::string>{});
    }
    // The message of this refusal starts like that of other invalid arguments, so its kind is
    // checked separately.
    EXPECT_EQ(add(other_scope::Items{{jpg}}, link).error().kind(), CoreError::Kind::SameLibrary);
    EXPECT_EQ(a.query_int("SELECT count(*) FROM items"), a_items);
    // Clients, Secret, Opened, Private and Empty are the five top-level folders of A.
    EXPECT_EQ(a.query_int("SELECT count(*) FROM vfolders WHERE parent_id IS NULL"), 5);
}

TEST_F(OtherLibrary, TemporaryNamesCarryProcessClockAndCounter) {
    // A clock that stands still gives both exports the same time, leaving the counter as the only
    // part of the name that can differ.
    const auto one_ms = [] { return std::int64_t{1}; };
    ASSERT_TRUE(add(other_scope::Items{{jpg}}, target, one_ms));
    ASSERT_TRUE(add(other_scope::Items{{jpg}}, target, one_ms));
    ASSERT_EQ(seen.size(), 2u);
    const std::string prefix = fmt::format("zelvik-kesta-export-{}-1-", ::getpid());
    std::vector<std::uint64_t> counters;
    for (const auto& s : seen) {
        const std::string name = s.path.filename().string();
        ASSERT_TRUE(name.starts_with(prefix) && name.ends_with(".sqlite")) << name;
        // Parsing stops at the first character that is not a digit, so a remainder such as
        // "7.sqlite" gives 7.
        counters.push_back(std::stoull(name.substr(prefix.size())));
    }
    // Only the step between the two is checked, because exports made earlier in the same process
    // may already have moved the counter on.
    EXPECT_EQ(counters[1], counters[0] + 1);
    EXPECT_NE(seen[0].path.parent_path(), seen[1].path.parent_path());
}

TEST_F(OtherLibrary, AFailedCopyLeavesNoFileAndTheTargetUnchanged) {
    const std::string before = content_of(target);
    // Something in the copy's way makes VACUUM INTO fail.
    auto r = add(other_scope::Items{{jpg}}, target, {},
                 [](const fs::path& p) { fs::create_directories(p / "in the way"); });
    // The blocked path is now a folder with something in it, so add() also checks here that the
    // clean-up removes more than a single file.
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().kind(), CoreError::Kind::Sqlite) << r.error().text();
    EXPECT_EQ(content_of(target), before);

    // A cache folder that cannot be made is an I/O failure before anything is copied.
    fs::remove_all(cache_root);
    // The temporary stream closes at the end of the statement, leaving a plain file where the
    // cache folder's parent should be, so no folder can be made below it.
    std::ofstream(cache_root) << "a file";
    // Goes through the library's own merge() entry, which takes no hooks, so nothing is added to
    // `seen`.
    r = a->merge().add_to_other_library(target, other_scope::Items{{jpg}});
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().kind(), CoreError::Kind::Io) << r.error().text();
    EXPECT_EQ(content_of(target), before);
}

// The step on its own, on a second connection to a library standing in for the copy.
TEST(DropLockedItems, RemovesItemsOfClosedFoldersAndTheirSubtrees) {
    FolderLibrary lib;
    const std::int64_t top = lib.vfolder("Top"), below = lib.vfolder("Below", top),
                       open = lib.vfolder("Open");
    // Filed in no folder, so it must survive every kind of lock below.
    lib.add_item({.name = "free.jpg"});
    const std::int64_t in_top = lib.add_item({.name = "top.jpg"}),
                       in_below = lib.add_item({.name = "below.jpg"}),
                       in_open = lib.add_item({.name = "o.jpg"});
    ok(lib->vfolders().change_vfolder_items(top, std::vector<std::int64_t>{in_top}, true));
    ok(lib->vfolders().change_vfolder_items(below, std::vector<std::int64_t>{in_below}, true));
    ok(lib->vfolders().change_vfolder_items(open, std::vector<std::int64_t>{in_open}, true));

    // The locks are set through `lib` and read through this connection, so each call has to find
    // the state stored in the file at that moment.
    Connection copy = raw_connection(lib.file());
    // keep_i lists the ids still to be exported. As a temporary table it exists on this connection
    // alone.
    exec(copy, "CREATE TEMP TABLE keep_i(id INTEGER PRIMARY KEY); INSERT INTO keep_i SELECT id FROM items");
    const auto kept = [&] {
        return query_texts(copy, "SELECT group_concat(i.name, ',') FROM (SELECT name FROM items WHERE id IN "
                                 "(SELECT id FROM keep_i) ORDER BY name) i")[0];
    };
    // No lock at all, or only open ones: nothing leaves.
    ASSERT_TRUE(other_library::drop_locked_items(copy, LockView::Flags));
    ASSERT_OK(lib->locks().set_vfolder_lock(open, kLockHash, ""));
    ASSERT_OK(lib->locks().set_vfolder_unlocked(open, true));
    ASSERT_TRUE(other_library::drop_locked_items(copy, LockView::Flags));
    EXPECT_EQ(kept(), "below.jpg,free.jpg,o.jpg,top.jpg");
    EXPECT_EQ(other_library::keep_i_count(copy).value(), 4);

    // The lock is on Top only, yet below.jpg leaves along with top.jpg, because a closed folder
    // closes everything under it.
    ASSERT_OK(lib->locks().set_vfolder_lock(top, kLockHash, ""));
    ASSERT_TRUE(other_library::drop_locked_items(copy, LockView::Flags));
    EXPECT_EQ(kept(), "free.jpg,o.jpg");
    // Another process's view: every lock is closed.
    ASSERT_TRUE(other_library::drop_locked_items(copy, LockView::AllClosed));
    EXPECT_EQ(kept(), "free.jpg");

    // A copy without keep_i is a store error, not a crash.
    Connection bare = raw_connection(lib.file());
    auto r = other_library::drop_locked_items(bare, LockView::Flags);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().kind(), CoreError::Kind::Sqlite);
}

} // namespace
