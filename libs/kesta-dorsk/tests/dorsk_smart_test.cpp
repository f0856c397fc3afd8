/*
 * Checks the smart folders made for an album, the ids recorded for them under "kesta" in the
 * album's settings_json, and the print limit kept in the same document. The recorded group id
 * links the calls: any integer there stops a second group from being made, and forgetting an album
 * uses it to find the group to delete. Tests insert albums with the settings text to try, make one
 * call, and compare the stored text and the folder tree. Rewritten documents are expected with
 * sorted keys, so key order in the expected texts matters.
 */
#include "core_support.hpp"
#include "kesta/core/smart_rules.hpp"
#include "kesta/dorsk/dorsk.hpp"
#include "kesta/dorsk/store.hpp"

#include <gtest/gtest.h>

#include <fmt/core.h>

#include <string>
#include <vector>

namespace kc = kesta::core;
namespace kd = kesta::core::dorsk;
namespace kj = kesta::json;
using kc::testing::TestLibrary;

namespace {

// Album rows with their settings, and the album smart folders as the sidebar holds them.
class DorskAlbumFolders : public ::testing::Test {
protected:
    // The settings go in unchecked, so a test can plant text that is not JSON.
    std::int64_t album(const std::string& settings, const std::string& status = "draft",
                       const std::string& title = "Cưới An") {
        auto w = kc::LibraryTesting::writer(*lib);
        auto r = w->execute("INSERT INTO dorsk_albums(server_url, title, settings_json, status, created_ms) "
                            "VALUES('https://d.example', ?, ?, ?, 0)",
                            title, settings, status);
        EXPECT_TRUE(r.has_value()) << (r ? "" : r.error().text());
        return w->last_insert_rowid();
    }

    // An empty result means that nothing was made, as for a deleted or already recorded album. A
    // failed call also ends up empty, but is reported as a test failure first.
    std::optional<std::int64_t> ensure(std::int64_t album_id) {
        auto r = kc::dorsk::dorsk_ensure_smart_folders(*lib, album_id, "Client hearts", "Print", "Has notes");
        EXPECT_TRUE(r.has_value()) << (r ? "" : r.error().text());
        return r.value_or(std::nullopt);
    }

    // Returns the stored text itself rather than parsed JSON, so spacing and key order take part
    // in the comparison.
    std::string settings(std::int64_t album_id) {
        auto rows =
            lib.query_texts(fmt::format("SELECT settings_json FROM dorsk_albums WHERE id={}", album_id));
        return rows.empty() ? "" : rows[0];
    }

    // "name" for the top level, "  name" below it, in sidebar order.
    std::vector<std::string> tree() {
        // A group and its folders share the first sort key: group 4 sorts under its own id, and
        // its folders under parent 4. The second key puts the group before them. This works for
        // one level of nesting.
        return lib.query_texts(
            "SELECT CASE WHEN parent_id IS NULL THEN '' ELSE '  ' END || name FROM smart_folders "
            "ORDER BY COALESCE(parent_id, id), parent_id IS NOT NULL, sort_order");
    }

    std::int64_t folders() { return lib.query_int("SELECT COUNT(*) FROM smart_folders"); }

    TestLibrary lib;
};

using Tree = std::vector<std::string>;

// Builds the rules expected of one folder: the album condition first, then the one that sets the
// folder apart.
kc::SmartNode album_rules(std::int64_t album, kc::SmartRule second) {
    kc::SmartGroup all;
    all.children = {kc::SmartRule{"dorskAlbum", "is", kj::Value(album)}, std::move(second)};
    return all;
}

} // namespace

class DorskSmart : public DorskAlbumFolders {};
class DorskForget : public DorskAlbumFolders {};
class DorskPrintLimit : public DorskAlbumFolders {};

TEST_F(DorskSmart, GroupWithItsThreeFoldersIsRecorded) {
    // The spaces around "Tim" are there to show that the tag is trimmed for the folder's rule
    // while the settings keep it as written.
    const auto id =
        album(R"({"album":{"printLimit":3},"kesta":{"pickedTag":" Tim ","printTag":"In","x":1}})");
    const auto group = ensure(id);
    ASSERT_TRUE(group);
    EXPECT_EQ(tree(), (Tree{"Cưới An", "  Client hearts", "  Print", "  Has notes"}));
    // Only smartGroupId is added; the print limit, both tags and the unknown key "x" stay.
    EXPECT_EQ(settings(id), fmt::format(R"({{"album":{{"printLimit":3}},"kesta":{{"pickedTag":" Tim ",)"
                                        R"("printTag":"In","smartGroupId":{},"x":1}}}})",
                                        *group));

    // In sort_order, so each index matches a row of the query below. The notes folder tests for
    // presence and therefore has no value to compare with.
    const kc::SmartNode expected[] = {
        album_rules(id, {"tags", "is", kj::Value("Tim")}),
        album_rules(id, {"tags", "is", kj::Value("In")}),
        album_rules(id, {"clientNote", "isNotEmpty", kj::Value()}),
    };
    const auto rules = lib.query_texts(
        fmt::format("SELECT rules_json FROM smart_folders WHERE parent_id={} ORDER BY sort_order", *group));
    // Has to end the test on a mismatch, because the loop indexes three rows.
    ASSERT_EQ(rules.size(), 3u);
    for (std::size_t i = 0; i < 3; ++i)
        EXPECT_EQ(kc::parse_smart_rules(rules[i]).value(), expected[i]) << rules[i];
    EXPECT_EQ(lib.query_int(fmt::format("SELECT is_group FROM smart_folders WHERE id={}", *group)), 1);

    // Recorded: later calls make nothing.
    EXPECT_FALSE(ensure(id));
    EXPECT_EQ(folders(), 4);
}

TEST_F(DorskSmart, RecordedOrDeletedAlbumsGetNothing) {
    // An integer counts as a record even if no such folder exists: 999 is missing and -4 names
    // none, yet neither album gets a new group. The first album has no record but is deleted.
    const std::int64_t albums[] = {album("{}", "deleted"), album(R"({"kesta":{"smartGroupId":999}})"),
                                   album(R"({"kesta":{"smartGroupId":-4}})")};
    for (auto id : albums)
        EXPECT_FALSE(ensure(id));
    EXPECT_EQ(folders(), 0);
    // An unknown album is an error, not the empty result that the albums above give.
    auto unknown = kc::dorsk::dorsk_ensure_smart_folders(*lib, 777, "a", "b", "c");
    ASSERT_FALSE(unknown.has_value());
    EXPECT_EQ(unknown.error().text(), "not found: dorsk album 777");
}

TEST_F(DorskSmart, SettingsWithoutAUsableRecordGetOne) {
    struct Case {
        std::string settings;
        Tree tree;
        std::string recorded; // {} stands for the new group's id
    };
    // Only an integer is a usable record, so "5" and 1.5 are replaced. A "kesta" that is not an
    // object, or a text that is not JSON, gives way to a new object, while a neighbour such as "z"
    // is kept. A blank tag leaves out its folder, but an absent tag does not: the first five cases
    // have no tags and still get all three.
    const Case cases[] = {
        {R"({"kesta":{"smartGroupId":"5"}})",
         {"Cưới An", "  Client hearts", "  Print", "  Has notes"},
         R"({{"kesta":{{"smartGroupId":{}}}}})"},
        {R"({"kesta":{"smartGroupId":1.5}})",
         {"Cưới An", "  Client hearts", "  Print", "  Has notes"},
         R"({{"kesta":{{"smartGroupId":{}}}}})"},
        {R"({"z":[1]})",
         {"Cưới An", "  Client hearts", "  Print", "  Has notes"},
         R"({{"kesta":{{"smartGroupId":{}}},"z":[1]}})"},
        {R"({"kesta":"text"})",
         {"Cưới An", "  Client hearts", "  Print", "  Has notes"},
         R"({{"kesta":{{"smartGroupId":{}}}}})"},
        {"not json",
         {"Cưới An", "  Client hearts", "  Print", "  Has notes"},
         R"({{"kesta":{{"smartGroupId":{}}}}})"},
        {R"({"kesta":{"pickedTag":"  "}})",
         {"Cưới An", "  Print", "  Has notes"},
         R"({{"kesta":{{"pickedTag":"  ","smartGroupId":{}}}}})"},
        {R"({"kesta":{"pickedTag":"","printTag":" "}})",
         {"Cưới An", "  Has notes"},
         R"({{"kesta":{{"pickedTag":"","printTag":" ","smartGroupId":{}}}}})"},
    };
    for (const auto& c : cases) {
        // Removes the group of the case before, so the tree shows this album's folders alone. The
        // albums themselves pile up, which does no harm here.
        lib.exec("DELETE FROM smart_folders");
        const auto id = album(c.settings);
        const auto group = ensure(id);
        ASSERT_TRUE(group) << c.settings;
        EXPECT_EQ(tree(), c.tree) << c.settings;
        // The expected text is a format string chosen at run time, hence fmt::runtime and the
        // doubled braces in the table.
        EXPECT_EQ(settings(id), fmt::format(fmt::runtime(c.recorded), *group)) << c.settings;
    }
}

TEST_F(DorskSmart, LongTitleNamesTheGroupByItsFirst100Characters) {
    // The title has 120 characters, and the first 100 take 300 bytes. A limit counted in bytes
    // would stop after 33 letters.
    const std::string title = kc::testing::repeat("ả", 100) + kc::testing::repeat("b", 20);
    ASSERT_TRUE(ensure(album("{}", "draft", title)));
    EXPECT_EQ(tree().front(), kc::testing::repeat("ả", 100));
}

TEST_F(DorskSmart, AFailureLeavesNoHalfGroup) {
    const auto id = album(R"({"kesta":{}})");
    // The second folder of the group is the third row.
    lib.exec(
        "CREATE TEMP TRIGGER refuse_folder BEFORE INSERT ON smart_folders "
        "WHEN (SELECT COUNT(*) FROM smart_folders) >= 2 BEGIN SELECT RAISE(ABORT, 'folder refused'); END");
    // Called directly because the ensure helper would report the expected failure as a test
    // failure.
    auto failed = kc::dorsk::dorsk_ensure_smart_folders(*lib, id, "Client hearts", "Print", "Has notes");
    ASSERT_FALSE(failed.has_value());
    EXPECT_NE(failed.error().text().find("folder refused"), std::string::npos);
    // Two rows, the group and its first folder, were already in when the trigger aborted the
    // third. Both must be gone, and no group id may stay recorded, or the retry below would make
    // nothing.
    EXPECT_EQ(folders(), 0);
    EXPECT_EQ(settings(id), R"({"kesta":{}})");

    lib.exec("DROP TRIGGER temp.refuse_folder");
    const auto group = ensure(id);
    ASSERT_TRUE(group);
    EXPECT_EQ(tree(), (Tree{"Cưới An", "  Client hearts", "  Print", "  Has notes"}));
}

TEST_F(DorskSmart, FinalFolderIsRecordedOnlyInAKestaObject) {
    struct Case {
        std::string settings, stored;
    };
    // The id is stored without any folder 12 existing. Without a "kesta" object there is nowhere
    // to put it, and the call still succeeds. The document is written anew even then: the second
    // case loses its space and gets sorted keys, and a text that is not JSON becomes an empty
    // object.
    const Case cases[] = {
        {R"({"kesta":{"smartGroupId":4},"z":1})", R"({"kesta":{"finalSmartId":12,"smartGroupId":4},"z":1})"},
        {R"({"kesta":"x", "album": {}})", R"({"album":{},"kesta":"x"})"},
        {R"({"album":{}})", R"({"album":{}})"},
        {"[3]", "[3]"},
        {"not json", "{}"},
    };
    for (const auto& c : cases) {
        const auto id = album(c.settings);
        auto r = kd::record_final_smart_id(*lib, id, 12);
        ASSERT_TRUE(r.has_value()) << r.error().text();
        EXPECT_EQ(settings(id), c.stored) << c.settings;
    }
    EXPECT_FALSE(kd::record_final_smart_id(*lib, 777, 12).has_value());
}

// An unknown limit (none) is no limit in the block, not the 0 that lets the client print nothing.
TEST_F(DorskPrintLimit, LimitIsClampedIntoTheAlbumBlock) {
    // The order matters, since all limits go to one album in turn. Each empty limit follows a
    // stored one and must remove its key. Numbers are clamped to 0 to 5000, so -3 gives 0 and 9999
    // gives 5000.
    const std::pair<std::optional<std::int64_t>, std::string> limits[] = {
        {-3, R"("printLimit":0,)"}, {0, R"("printLimit":0,)"},       {120, R"("printLimit":120,)"},
        {std::nullopt, ""},         {9999, R"("printLimit":5000,)"}, {std::nullopt, ""},
    };
    const auto id = album(R"({"album":{"title":"x"}})");
    for (const auto& [given, stored] : limits) {
        ASSERT_TRUE(kc::dorsk::dorsk_set_print_limit(*lib, id, given).has_value());
        // The stored piece brings its own comma, so an empty piece leaves the block with the title
        // alone.
        EXPECT_EQ(settings(id), fmt::format(R"({{"album":{{{}"title":"x"}}}})", stored))
            << given.value_or(-1);
    }
}

TEST_F(DorskPrintLimit, DocumentsWithoutAnAlbumObjectGetOne) {
    struct Case {
        std::string settings, stored;
    };
    // An "album" that is not an object is replaced and its neighbours are kept. If the whole
    // document is not an object, nothing of it remains, so the array is lost.
    const Case cases[] = {
        {R"({"kesta":{"x":1}})", R"({"album":{"printLimit":7},"kesta":{"x":1}})"},
        {R"({"album":"text","z":[1]})", R"({"album":{"printLimit":7},"z":[1]})"},
        {"not json", R"({"album":{"printLimit":7}})"},
        {"[1]", R"({"album":{"printLimit":7}})"},
    };
    for (const auto& c : cases) {
        const auto id = album(c.settings);
        ASSERT_TRUE(kc::dorsk::dorsk_set_print_limit(*lib, id, 7).has_value());
        EXPECT_EQ(settings(id), c.stored) << c.settings;
    }
    const auto before = lib.query_texts("SELECT settings_json FROM dorsk_albums ORDER BY id");
    // For an unknown album this call succeeds and changes no row, unlike ensuring or forgetting,
    // which report it as not found.
    EXPECT_TRUE(kc::dorsk::dorsk_set_print_limit(*lib, 777, 7).has_value());
    EXPECT_EQ(lib.query_texts("SELECT settings_json FROM dorsk_albums ORDER BY id"), before);
}

TEST_F(DorskForget, OwnGroupGoesWithTheAlbum) {
    const auto id = album(R"({"kesta":{}})");
    // Both groups have folders of the same names, so the title tells in the tree which group was
    // left.
    const auto other = album(R"({"kesta":{}})", "draft", "Khác");
    ASSERT_TRUE(ensure(id));
    ASSERT_TRUE(ensure(other));
    ASSERT_TRUE(kc::dorsk::dorsk_forget_album(*lib, id).has_value());
    EXPECT_EQ(tree(), (Tree{"Khác", "  Client hearts", "  Print", "  Has notes"}));
    // Forgetting keeps the album row and only marks it.
    EXPECT_EQ(lib.query_texts(fmt::format("SELECT status FROM dorsk_albums WHERE id={}", id)),
              std::vector<std::string>{"deleted"});
}

TEST_F(DorskForget, GroupTheUserChangedStays) {
    struct Case {
        std::string name;
        std::string change; // {0} the group, {1} the album
    };
    // Each change makes the group differ from what was created: another name, one folder more,
    // with or without rules, or no folders left. One difference is enough to keep it.
    const Case cases[] = {
        {"renamed", "UPDATE smart_folders SET name='Mine' WHERE id={0}"},
        {"further folder",
         "INSERT INTO smart_folders(parent_id, name, rules_json, created_ms) VALUES({0}, 'x', "
         "'{{\"kind\":\"rule\",\"field\":\"rating\",\"op\":\"gte\",\"value\":4}}', 0)"},
        {"folder without rules",
         "INSERT INTO smart_folders(parent_id, name, created_ms) VALUES({0}, 'x', 0)"},
        {"no folders", "DELETE FROM smart_folders WHERE parent_id={0}"},
    };
    for (const auto& c : cases) {
        // The group of the case before is still there, as that case requires, and would blur the
        // counts.
        lib.exec("DELETE FROM smart_folders");
        const auto id = album(R"({"kesta":{}})");
        const auto group = ensure(id);
        ASSERT_TRUE(group);
        lib.exec(fmt::format(fmt::runtime(c.change), *group, id));
        // Counted after the change, so a difference can come only from forgetting the album.
        const auto before = folders();
        ASSERT_TRUE(kc::dorsk::dorsk_forget_album(*lib, id).has_value()) << c.name;
        EXPECT_EQ(folders(), before) << c.name;
    }
}

TEST_F(DorskForget, AlbumWithoutAGroupIsOnlyMarked) {
    const auto none = album("{}");
    const auto gone = album(R"({"kesta":{}})");
    // Deleting the group's row takes its three folders along; otherwise the final count would be 7
    // instead of 4.
    lib.exec(fmt::format("DELETE FROM smart_folders WHERE id={}", ensure(gone).value()));
    ASSERT_TRUE(ensure(album("{}", "draft", "Khác")));
    // The first album comes twice, to show that forgetting an already deleted album succeeds and
    // stamps it again.
    for (auto id : {none, gone, none}) {
        // Sets the time to a known low value, so anything above 1 proves that the call wrote a new
        // one.
        lib.exec(fmt::format("UPDATE dorsk_albums SET remote_deleted_ms=1 WHERE id={}", id));
        ASSERT_TRUE(kc::dorsk::dorsk_forget_album(*lib, id).has_value());
        EXPECT_GT(lib.query_int(fmt::format("SELECT remote_deleted_ms FROM dorsk_albums WHERE id={}", id)),
                  1);
    }
    EXPECT_EQ(folders(), 4);
    auto unknown = kc::dorsk::dorsk_forget_album(*lib, 777);
    ASSERT_FALSE(unknown.has_value());
    EXPECT_EQ(unknown.error().text(), "not found: dorsk album 777");
}
