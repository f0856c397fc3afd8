// The smart-folder store (tree, rules, counts) and the smart-folder icon setting.
#include "vfolders_support.hpp"

#include <fmt/core.h>

namespace kesta::core::testing::vft {
namespace {

using Kind = CoreError::Kind;

// Matches ratings above 3, so of two items rated 5 and 1 it picks the first.
constexpr std::string_view kRated = R"({"kind":"rule","field":"rating","op":"gt","value":3})";

// Holds a new library for each test, so the tests can rely on the exact row counts and on
// positions that start at 0.
class SmartFolderStore : public ::testing::Test {
protected:
    FolderLibrary lib;
};

TEST_F(SmartFolderStore, CreateAppendsTrimsAndCountsLiveItems) {
    // Two live items and two that are not. The trashed and the missing one are rated 5 so that
    // they would match the rating rule as well, and the count of 1 further down would be wrong if
    // either were let in.
    lib.add_item({.rating = 5});
    lib.add_item({.rating = 1});
    lib.add_item({.rating = 5, .trashed_at_ms = 1});
    lib.add_item({.rating = 5, .missing = true});

    const SmartFolder all =
        ok(lib->vfolders().create_smart_folder(std::nullopt, "  Picks \t", false, std::nullopt));
    EXPECT_EQ(all.name, "Picks");
    EXPECT_EQ(all.sort_order, 0);
    EXPECT_FALSE(all.rules.has_value());
    EXPECT_EQ(all.item_count, 2); // live items only
    // A folder without rules is stored with SQL NULL, not with an empty text or an empty rule
    // group. Such a folder matches every live item, which gives the count of 2 above.
    EXPECT_EQ(lib.query_int(fmt::format("SELECT rules_json IS NULL FROM smart_folders WHERE id={}", all.id)),
              1);

    const SmartFolder group =
        ok(lib->vfolders().create_smart_folder(std::nullopt, "Albums", true, std::nullopt));
    // Groups and plain folders share one numbering among siblings, so the group follows Picks at
    // 0.
    EXPECT_EQ(group.sort_order, 1);
    EXPECT_TRUE(group.is_group);
    // A group reports 0 although two live items exist: having no rules means "everything" for a
    // folder but not for a group.
    EXPECT_EQ(group.item_count, 0);

    const SmartFolder rated = ok(lib->vfolders().create_smart_folder(group.id, "Best", false, rules(kRated)));
    EXPECT_EQ(rated.parent_id, group.id);
    // Positions are counted per parent, so the first child of the group starts again at 0.
    EXPECT_EQ(rated.sort_order, 0);
    EXPECT_EQ(rated.item_count, 1);
    EXPECT_EQ(rated.rules, rules(kRated));
    // The stored text is compared with the output of write_smart_rules, so the check does not
    // depend on the key order or spacing of the literal.
    EXPECT_EQ(lib.query_texts(fmt::format("SELECT rules_json FROM smart_folders WHERE id={}", rated.id)),
              std::vector<std::string>{write_smart_rules(rules(kRated))});
    EXPECT_GT(lib.query_int(fmt::format("SELECT created_ms FROM smart_folders WHERE id={}", rated.id)), 0);
}

TEST_F(SmartFolderStore, CreateRefusesBadInputAndWritesNothing) {
    // Serves as the parent that is not a group, and is the one row that must remain when all the
    // refused calls are done.
    const auto folder = lib.smart("Plain");
    // Each row is a call with a single fault and the exact error it must give. The rules of the
    // last row do parse, and their text value "3" for a numeric field is refused when the folder
    // is created.
    const struct {
        std::optional<std::int64_t> parent;
        std::string name;
        bool group;
        std::optional<SmartNode> rules;
        Kind kind;
        std::string text;
    } cases[] = {
        {std::nullopt, "   ", false, std::nullopt, Kind::InvalidArgument, "invalid argument: name is empty"},
        {std::nullopt, "G", true, rules(kRated), Kind::InvalidArgument,
         "invalid argument: a group cannot have rules"},
        {folder, "Child", false, std::nullopt, Kind::InvalidArgument,
         "invalid argument: parent must be a group"},
        {999, "Child", false, std::nullopt, Kind::NotFound, "not found: smart folder 999"},
        {std::nullopt, "Bad", false, rules(R"({"kind":"rule","field":"rating","op":"is","value":"3"})"),
         Kind::InvalidArgument, "invalid argument: rating is: value must be a number"},
    };
    for (const auto& c : cases) {
        // Names the failing row in the test output, as all rows share the same source line. An
        // unexpected success ends the test there, because EXPECT_CORE_ERROR asserts the failure
        // first.
        SCOPED_TRACE(c.text);
        EXPECT_CORE_ERROR(lib->vfolders().create_smart_folder(c.parent, c.name, c.group, c.rules), c.kind,
                          c.text);
    }
    EXPECT_EQ(lib.query_int("SELECT COUNT(*) FROM smart_folders"), 1);
}

TEST_F(SmartFolderStore, ListingOrderAndUnreadableRules) {
    // G2 is created before G1, so its id and position are the lower ones and its children must be
    // listed first in spite of the names.
    const auto g2 = lib.group("G2");
    const auto g1 = lib.group("G1");
    const auto top = lib.smart("Top");
    const auto in_g2 = lib.smart("in g2", g2);
    const auto in_g1b = lib.smart("in g1 b", g1);
    const auto in_g1a = lib.smart("in g1 a", g1);
    // Puts in_g1a before in_g1b although its id is higher, so the listing has to order siblings by
    // position and not by id.
    ASSERT_OK(lib->vfolders().move_smart_folder(in_g1a, g1, 0));
    lib.add_item();
    // The doubled brace is fmt's escape, so the column receives a single opening brace, which is
    // not valid JSON.
    lib.exec(fmt::format("UPDATE smart_folders SET rules_json='{{' WHERE id={}", in_g2));

    // Has to exist before the listing runs, since the warnings expected below are logged while the
    // folders are read.
    WarningLog log;
    const auto listed = ok(lib->vfolders().smart_folders());
    std::vector<std::int64_t> ids;
    for (const auto& f : listed)
        ids.push_back(f.id);
    // Top level first; then the children of each parent, parents by id.
    EXPECT_EQ(ids, (std::vector<std::int64_t>{g2, g1, top, in_g2, in_g1a, in_g1b}));
    // Index 3 is in_g2. Unreadable rules must not be taken for missing ones: this folder counts 0
    // items, while Top, which has no rules, counts the one live item. The listing as a whole still
    // succeeds.
    const auto& broken = listed[3];
    EXPECT_FALSE(broken.rules.has_value());
    EXPECT_EQ(broken.item_count, 0);
    EXPECT_EQ(listed[2].item_count, 1);
    const auto lines = log.lines();
    // An assertion and not an expectation, because the next checks index both lines. One damaged
    // folder gives two warnings, of which the first names its id.
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_TRUE(
        lines[0].starts_with(fmt::format("kesta_core::smart|smart folder {}: invalid argument:", in_g2)))
        << lines[0];
    EXPECT_TRUE(lines[1].starts_with("kesta_core::smart|smart folder: broken rules_json: ")) << lines[1];
}

TEST_F(SmartFolderStore, UpdateRenamesReplacesRulesAndRollsBack) {
    const auto group = lib.group("Group");
    const auto folder = lib.smart("Folder");

    EXPECT_CORE_ERROR(lib->vfolders().update_smart_folder(77, std::nullopt, std::nullopt), Kind::NotFound,
                      "not found: smart folder 77");
    // Neither a name nor rules is given: for an existing folder that is accepted and changes
    // nothing, while the unknown id above fails even with nothing to change.
    ASSERT_OK(lib->vfolders().update_smart_folder(folder, std::nullopt, std::nullopt));
    // The new name is valid and only the rules are refused, so the names read below show that the
    // rename was not kept on its own.
    EXPECT_CORE_ERROR(lib->vfolders().update_smart_folder(group, std::string("Renamed"), rules(kRated)),
                      Kind::InvalidArgument, "invalid argument: a group cannot have rules");
    EXPECT_CORE_ERROR(lib->vfolders().update_smart_folder(folder, std::string(" "), std::nullopt),
                      Kind::InvalidArgument, "invalid argument: name is empty");
    EXPECT_EQ(lib.names("smart_folders", std::nullopt), (std::vector<std::string>{"Group", "Folder"}));

    ASSERT_OK(lib->vfolders().update_smart_folder(folder, std::string(" Best "), rules(kRated)));
    // An absent value means "leave as it is", so this call must not clear the rules that were just
    // stored.
    ASSERT_OK(lib->vfolders().update_smart_folder(folder, std::nullopt, std::nullopt)); // keeps the rules
    const auto listed = ok(lib->vfolders().smart_folders());
    // The group holds position 0, which puts the folder at index 1.
    EXPECT_EQ(listed[1].name, "Best");
    EXPECT_EQ(listed[1].rules, rules(kRated));
}

TEST_F(SmartFolderStore, MoveRenumbersDestinationAndLeavesGapsBehind) {
    const auto a = lib.group("A");
    const auto b = lib.group("B");
    const auto c = lib.smart("C");
    const auto a1 = lib.smart("a1", a);
    const auto a2 = lib.smart("a2", a);
    const auto a3 = lib.smart("a3", a);

    // The top level is numbered anew from 0 to 3 around a2. The old parent is not touched, so a1
    // and a3 keep 0 and 2 with a gap between them.
    ASSERT_OK(lib->vfolders().move_smart_folder(a2, std::nullopt, 0));
    EXPECT_EQ(lib.orders("smart_folders", std::nullopt),
              (std::vector<std::string>{id_order(a2, 0), id_order(a, 1), id_order(b, 2), id_order(c, 3)}));
    EXPECT_EQ(lib.orders("smart_folders", a), (std::vector<std::string>{id_order(a1, 0), id_order(a3, 2)}));

    // Indexes are clamped to the sibling list: -5 puts a1 first and 1000 puts a3 last. C then goes
    // in at 1, between the two, and B ends as a1, C, a3.
    ASSERT_OK(lib->vfolders().move_smart_folder(a1, b, -5));
    ASSERT_OK(lib->vfolders().move_smart_folder(a3, b, 1000));
    ASSERT_OK(lib->vfolders().move_smart_folder(c, b, 1));
    EXPECT_EQ(lib.orders("smart_folders", b),
              (std::vector<std::string>{id_order(a1, 0), id_order(c, 1), id_order(a3, 2)}));
}

TEST_F(SmartFolderStore, MoveRefusesLoopsNonGroupsAndDamagedTrees) {
    const auto a = lib.group("A");
    const auto sub = lib.group("sub", a);
    const auto subsub = lib.group("subsub", sub);
    const auto leaf = lib.smart("leaf");
    // Taken before the refused moves, so that the comparison after them shows that no position at
    // the top level changed.
    const auto before = lib.orders("smart_folders", std::nullopt);

    const std::string into_itself = "invalid argument: cannot move a folder into itself or its descendant";
    // The target lies two levels below a, so looking at the direct children alone would not find
    // the loop.
    EXPECT_CORE_ERROR(lib->vfolders().move_smart_folder(a, subsub, 0), Kind::InvalidArgument, into_itself);
    EXPECT_CORE_ERROR(lib->vfolders().move_smart_folder(a, a, 0), Kind::InvalidArgument, into_itself);
    EXPECT_CORE_ERROR(lib->vfolders().move_smart_folder(a, leaf, 0), Kind::InvalidArgument,
                      "invalid argument: parent must be a group");
    EXPECT_CORE_ERROR(lib->vfolders().move_smart_folder(99, a, 0), Kind::NotFound,
                      "not found: smart folder 99");
    EXPECT_CORE_ERROR(lib->vfolders().move_smart_folder(a, 98, 0), Kind::NotFound,
                      "not found: smart folder 98");
    EXPECT_EQ(lib.orders("smart_folders", std::nullopt), before);

    // Two groups that hold each other: the walk up from either never reaches the top.
    const auto x = lib.group("x");
    // y starts as a normal child of x; the update below then makes y the parent of x as well,
    // which closes the loop behind the store's back.
    const auto y = lib.group("y", x);
    lib.exec(fmt::format("UPDATE smart_folders SET parent_id={} WHERE id={}", y, x));
    // The folder being moved is not part of the loop. The error comes from the walk up from the
    // new parent, and the check below shows that leaf stayed at the top level.
    EXPECT_CORE_ERROR(lib->vfolders().move_smart_folder(leaf, y, 0), Kind::InvalidArgument,
                      "invalid argument: smart folder tree is corrupt (cycle)");
    EXPECT_EQ(lib.query_int(fmt::format("SELECT parent_id IS NULL FROM smart_folders WHERE id={}", leaf)), 1);

    // An ancestor whose row is gone is named.
    lib.exec("PRAGMA foreign_keys=OFF");
    // Foreign keys are off just around this update, which stores a parent id that no row has.
    lib.exec(fmt::format("UPDATE smart_folders SET parent_id=4242 WHERE id={}", a));
    lib.exec("PRAGMA foreign_keys=ON");
    // The target sub is intact and so is its parent a. The walk goes from sub to a and then to
    // 4242, so the error names the missing ancestor and not one of the ids passed in.
    EXPECT_CORE_ERROR(lib->vfolders().move_smart_folder(leaf, sub, 0), Kind::NotFound,
                      "not found: smart folder 4242");
}

TEST_F(SmartFolderStore, DeleteTakesTheSubtreeAndItsQuickAccessEntries) {
    // The leaf sits two levels below the deleted group, so removing only the direct children would
    // leave it and its Quick Access entry behind.
    const auto top = lib.group("Top");
    const auto mid = lib.group("Mid", top);
    const auto leaf = lib.smart("Leaf", mid);
    const auto other = lib.smart("Other");
    const std::vector<std::int64_t> entries{leaf, other};
    ASSERT_OK(lib->quick_access().set_quick_access("smart", entries, true));

    ASSERT_OK(lib->vfolders().delete_smart_folder(top));
    EXPECT_EQ(lib.query_int("SELECT COUNT(*) FROM smart_folders"), 1);
    // The leaf had position 0 and the other folder 1. Deleting does not renumber the list, so 1
    // stays.
    EXPECT_EQ(lib.quick_rows(), (std::vector<std::string>{fmt::format("smart {}:1", other)}));
    EXPECT_CORE_ERROR(lib->vfolders().delete_smart_folder(top), Kind::NotFound,
                      fmt::format("not found: smart folder {}", top));
    (void)mid;
}

class SmartFolderIcons : public ::testing::Test {
protected:
    FolderLibrary lib;
    std::string stored() {
        auto v = lib.query_texts("SELECT value FROM settings WHERE key='smart_folder_icons'");
        return v.empty() ? "<none>" : v[0];
    }
};

TEST_F(SmartFolderIcons, SetKeepsIdsInNumericOrder) {
    EXPECT_TRUE(ok(lib->icons().smart_folder_icons()).empty());
    std::vector<std::int64_t> ids;
    // Ten folders are needed to reach ids of different lengths. With ids 1 to 10 the icons below
    // go to 7, 3 and 10: sorted as text, "10" would come first, while the expected order is 3, 7,
    // 10.
    for (int i = 0; i < 10; ++i)
        ids.push_back(lib.smart("s" + std::to_string(i)));
    ASSERT_OK(lib->icons().set_smart_folder_icon(ids[6], std::string("star")));
    ASSERT_OK(lib->icons().set_smart_folder_icon(ids[2], std::string("heart")));
    ASSERT_OK(lib->icons().set_smart_folder_icon(ids[9], std::string("bolt")));
    // Inside the raw string fmt reads a doubled brace as a literal one, so the result is a plain
    // JSON object.
    const std::string expected =
        fmt::format(R"({{"{}":"heart","{}":"star","{}":"bolt"}})", ids[2], ids[6], ids[9]);
    // As another program sees the file.
    EXPECT_EQ(sqlite3_cli(lib.file(), "SELECT value FROM settings WHERE key='smart_folder_icons'"), expected);
    EXPECT_EQ(ok(lib->icons().smart_folder_icons()),
              (json::IconMap{{ids[2], "heart"}, {ids[6], "star"}, {ids[9], "bolt"}}));

    // An absent icon removes the key from the map and does not leave an empty value behind.
    ASSERT_OK(lib->icons().set_smart_folder_icon(ids[6], std::nullopt));
    EXPECT_EQ(stored(), fmt::format(R"({{"{}":"heart","{}":"bolt"}})", ids[2], ids[9]));
}

TEST_F(SmartFolderIcons, IconLengthCountsCharacters) {
    const auto id = lib.smart("s");
    // Reaches 64 characters with far more than 64 bytes, so a limit measured in bytes would refuse
    // a name that must be accepted.
    std::string sixty_four;
    for (int i = 0; i < 32; ++i)
        sixty_four += "ả"; // two bytes each
    for (int i = 0; i < 32; ++i)
        sixty_four += "x";
    ASSERT_OK(lib->icons().set_smart_folder_icon(id, sixty_four));
    EXPECT_EQ(ok(lib->icons().smart_folder_icons()).at(id), sixty_four);

    const std::string before = stored();
    // One character over the limit, and the empty name. The empty text is not a way to clear an
    // icon; only an absent value does that.
    for (const std::string& bad : {sixty_four + "y", std::string()}) {
        EXPECT_CORE_ERROR(lib->icons().set_smart_folder_icon(id, bad), Kind::InvalidArgument,
                          "invalid argument: bad icon name");
    }
    EXPECT_EQ(stored(), before);
}

TEST_F(SmartFolderIcons, UnknownFolderFailsAndLeavesTheSetting) {
    const auto id = lib.smart("s");
    ASSERT_OK(lib->icons().set_smart_folder_icon(id, std::string("star")));
    const std::string before = stored();
    // Both setting and clearing are tried: even a clear, which would have nothing to remove, is
    // refused for an unknown folder.
    for (const auto& icon : {std::optional<std::string>("star"), std::optional<std::string>()}) {
        // This call reports an unknown folder as InvalidArgument, unlike the folder store, which
        // uses NotFound.
        EXPECT_CORE_ERROR(lib->icons().set_smart_folder_icon(42, icon), Kind::InvalidArgument,
                          "invalid argument: smart folder 42 not found");
    }
    EXPECT_EQ(stored(), before);
}

TEST_F(SmartFolderIcons, DeletedFoldersArePrunedAtTheNextChange) {
    const auto gone = lib.smart("gone");
    const auto group = lib.group("group");
    const auto kept = lib.smart("kept");
    ASSERT_OK(lib->icons().set_smart_folder_icon(gone, std::string("a")));
    // Groups may carry icons as well, so pruning has to keep the ids of groups along with those of
    // plain folders.
    ASSERT_OK(lib->icons().set_smart_folder_icon(group, std::string("b")));
    ASSERT_OK(lib->vfolders().delete_smart_folder(gone));
    EXPECT_EQ(ok(lib->icons().smart_folder_icons()).count(gone), 1u); // still there until the next change

    // Clearing an icon the folder never had still rewrites the map, pruned.
    ASSERT_OK(lib->icons().set_smart_folder_icon(kept, std::nullopt));
    // The entry of the deleted folder is gone, and kept was never added, since its icon was
    // cleared.
    EXPECT_EQ(ok(lib->icons().smart_folder_icons()), (json::IconMap{{group, "b"}}));
}

TEST_F(SmartFolderIcons, UnreadableSettingCountsAsEmpty) {
    const auto id = lib.smart("s");
    // The text is not JSON. Reading gives an empty map without an error, and the next change
    // replaces the text with a valid one that holds just the new icon.
    lib.exec("INSERT INTO settings(key, value) VALUES('smart_folder_icons', 'bare')");
    EXPECT_TRUE(ok(lib->icons().smart_folder_icons()).empty());
    ASSERT_OK(lib->icons().set_smart_folder_icon(id, std::string("star")));
    EXPECT_EQ(stored(), fmt::format(R"({{"{}":"star"}})", id));
}

} // namespace
} // namespace kesta::core::testing::vft
