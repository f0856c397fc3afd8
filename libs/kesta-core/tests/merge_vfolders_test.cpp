/*
 * Covers the copying of virtual and smart folders, from two helpers up to whole merges.
 * parent_order sorts folders so that a parent is inserted before its children, and sets aside
 * those with no way up to a root. Copied folders get new ids; remap_folder_rules uses the map from
 * old to new ids to rewrite smart folder rules that name a virtual folder, so the virtual folders
 * have to be copied first. A folder that cannot be copied gives an error line and the merge goes
 * on.
 */
#include "merge_support.hpp"

#include <fmt/core.h>
#include <gtest/gtest.h>

using namespace kesta::core;
using namespace kesta::core::testing;

TEST(ParentOrder, PlacesParentsFirstAndLeavesOutWhatHasNone) {
    using Nodes = std::vector<std::pair<std::int64_t, std::optional<std::int64_t>>>;
    // order and left_over hold positions in nodes, not ids.
    struct Case {
        Nodes nodes;
        std::vector<std::size_t> order;
        std::vector<std::size_t> left_over;
    };
    // In the third case position 1 (id 2) is placed first, then position 2 (id 5), whose parent is
    // now there; id 1 has to wait for id 5 and comes last. A cycle, a folder hanging below it and
    // a folder that is its own parent never reach a root, so they are left over.
    const Case cases[] = {
        {{}, {}, {}},
        {{{1, std::nullopt}, {2, 1}, {3, 2}}, {0, 1, 2}, {}},
        {{{1, 5}, {2, std::nullopt}, {5, 2}}, {1, 2, 0}, {}},      // parent with a higher id: a later pass
        {{{1, 99}, {2, 1}, {3, std::nullopt}}, {2}, {0, 1}},       // missing parent and the node below it
        {{{1, 2}, {2, 1}, {3, 1}, {4, std::nullopt}}, {3}, {0, 1, 2}}, // a two-folder cycle
        {{{1, 1}}, {}, {0}},
    };
    for (const auto& c : cases) {
        const auto placed = merge::parent_order(c.nodes);
        EXPECT_EQ(placed.order, c.order);
        EXPECT_EQ(placed.left_over, c.left_over);
    }
}

TEST(RemapRules, RewritesOnlyFolderRules) {
    const merge::VfolderMap map = {{12, 112}};
    struct Case {
        std::string in;
        std::string out;
        std::uint32_t missing;
    };
    // A folder rule with is or isNot gets -1 and adds one to the count when its value is no mapped
    // integer: absent, 12.5, the text "12" or a number too large for int64. Keeping 99 could point
    // the rule at an unrelated folder that has this id here. Other fields and operators, and nodes
    // of an unexpected shape, pass through unchanged.
    const Case cases[] = {
        {R"({"kind":"rule","field":"folders","op":"is","value":12})",
         R"({"field":"folders","kind":"rule","op":"is","value":112})", 0},
        {R"({"kind":"rule","field":"folders","op":"isNot","value":99})",
         R"({"field":"folders","kind":"rule","op":"isNot","value":-1})", 1},
        {R"({"kind":"rule","field":"folders","op":"is"})", R"({"field":"folders","kind":"rule","op":"is","value":-1})",
         1},
        {R"({"kind":"rule","field":"folders","op":"is","value":12.5})",
         R"({"field":"folders","kind":"rule","op":"is","value":-1})", 1},
        {R"({"kind":"rule","field":"folders","op":"is","value":"12"})",
         R"({"field":"folders","kind":"rule","op":"is","value":-1})", 1},
        {R"({"kind":"rule","field":"folders","op":"is","value":18446744073709551615})",
         R"({"field":"folders","kind":"rule","op":"is","value":-1})", 1},
        {R"({"kind":"rule","field":"rating","op":"is","value":12})", R"({"field":"rating","kind":"rule","op":"is","value":12})",
         0},
        {R"({"kind":"rule","field":"folders","op":"contains","value":12})",
         R"({"field":"folders","kind":"rule","op":"contains","value":12})", 0},
        {R"({"kind":"group"})", R"({"kind":"group"})", 0},
        {R"({"kind":"group","children":{}})", R"({"children":{},"kind":"group"})", 0},
        {R"({"kind":"group","children":[{"kind":"rule","field":"folders","op":"is","value":12},)"
         R"({"kind":"group","children":[{"kind":"rule","field":"folders","op":"is","value":7}]},5]})",
         R"({"children":[{"field":"folders","kind":"rule","op":"is","value":112},)"
         R"({"children":[{"field":"folders","kind":"rule","op":"is","value":-1}],"kind":"group"},5],"kind":"group"})",
         1},
        {R"({"kind":7,"value":12})", R"({"kind":7,"value":12})", 0},
        {R"([1,2])", R"([1,2])", 0},
    };
    for (const auto& c : cases) {
        auto tree = kesta::json::parse_value(c.in);
        ASSERT_TRUE(tree.has_value()) << c.in;
        EXPECT_EQ(merge::remap_folder_rules(*tree, map), c.missing) << c.in;
        // The tree was changed in place. Keys are written in sorted order, so the expected text
        // can differ even where no rule was rewritten.
        EXPECT_EQ(kesta::json::write_value(*tree), c.out);
    }
}

TEST(MergeVfolders, CopiesFoldersAfterTheOwnOnesWithTheirMembers) {
    TestLibrary lib;
    // Five own folders take the orders 0 to 4, and own0 already holds imp-1, the import id that
    // folder A brings along.
    for (int i = 0; i < 5; ++i)
        lib.exec(fmt::format("INSERT INTO vfolders(name, sort_order, created_ms, import_id) VALUES('own{}', {}, 0, {})",
                             i, i, i == 0 ? "'imp-1'" : "NULL"));
    const std::int64_t before = lib.query_int("SELECT max(id) FROM vfolders");
    kesta::TempDir other;
    const auto file = other_library(
        other,
        "INSERT INTO folders(id, path, name, added_at_ms) VALUES(1, '/p', 'p', 0);"
        "INSERT INTO items(id, folder_id, rel_path, name, ext, size, mtime_ms, added_at_ms) VALUES"
        "(1, 1, 'a.jpg', 'a.jpg', 'jpg', 1, 0, 0), (2, 1, '../b.jpg', 'b.jpg', 'jpg', 1, 0, 0);"
        "INSERT INTO vfolders(id, parent_id, name, sort_order, created_ms, import_id, color, auto_tags) VALUES"
        "(1, NULL, 'A', 0, 11, 'imp-1', 'red', '[\"x\"]'), (2, NULL, 'B', 1, 12, 'imp-2', NULL, '[]'),"
        "(3, 6, 'child', 4, 13, NULL, NULL, '[]'), (4, NULL, 'C', 3, 14, NULL, NULL, '[]'),"
        "(5, NULL, 'neg', -3, 15, NULL, NULL, '[]'), (6, NULL, 'late parent', 9, 16, NULL, NULL, '[]'),"
        "(7, 99, 'orphan \"x\"', 0, 17, NULL, NULL, '[]'), (8, 7, 'below orphan', 0, 18, NULL, NULL, '[]'),"
        "(9, 10, 'cyc a', 0, 19, NULL, NULL, '[]'), (10, 9, 'cyc b', 0, 20, NULL, NULL, '[]');"
        "INSERT INTO vfolder_items VALUES(1, 1), (1, 2), (7, 1), (3, 1);"
        "INSERT INTO smart_folders(id, parent_id, name, is_group, rules_json, sort_order, created_ms) VALUES"
        "(1, NULL, 'S', 0, '{\"kind\":\"group\",\"mode\":\"all\",\"children\":[{\"kind\":\"rule\",\"field\":\"folders\","
        "\"op\":\"is\",\"value\":1},{\"kind\":\"rule\",\"field\":\"folders\",\"op\":\"isNot\",\"value\":99},"
        "{\"kind\":\"rule\",\"field\":\"title\",\"op\":\"is\",\"value\":\"Ảnh\"}]}', 2, 21),"
        "(2, 1, 'bad json', 0, '{not json', 0, 22), (3, NULL, 'empty', 1, NULL, 0, 23),"
        "(4, 5, 'lost', 0, NULL, 0, 24);");
    auto report = merged(lib, file);
    EXPECT_EQ(report.vfolders, 6u);
    EXPECT_EQ(report.smart_folders, 3u);
    // Smart folders without a usable parent are reported before the others are copied, so "lost"
    // stands ahead of the warning for S. The broken JSON of smart folder 2 gives no error.
    EXPECT_EQ(report.errors,
              (std::vector<std::string>{"item ../b.jpg: invalid argument: unsafe file path",
                                        "virtual folder \"orphan \\\"x\\\"\": parent missing or cyclic, skipped",
                                        "virtual folder \"below orphan\": parent missing or cyclic, skipped",
                                        "virtual folder \"cyc a\": parent missing or cyclic, skipped",
                                        "virtual folder \"cyc b\": parent missing or cyclic, skipped",
                                        "smart folder \"lost\": parent missing or cyclic, skipped",
                                        "smart folder S: 1 rule(s) pointed at a virtual folder that was not copied"}));
    const std::string copies = "SELECT v.name || ':' || coalesce(p.name, '-') || ':' || v.sort_order || ':' || "
                               "coalesce(v.import_id, '-') || ':' || v.created_ms FROM vfolders v LEFT JOIN vfolders p "
                               "ON p.id=v.parent_id WHERE v.id>" + std::to_string(before) + " ORDER BY v.id";
    // Root folders follow the own ones, at 5 plus their order: B 5 + 1 = 6, C 5 + 3 = 8. A
    // negative order counts as 0, so neg gets 5. child sits under a new parent and keeps 4; it is
    // inserted after late parent despite its lower source id. A loses imp-1, which own0 holds.
    EXPECT_EQ(lib.query_texts(copies), (std::vector<std::string>{"A:-:5:-:11", "B:-:6:imp-2:12", "C:-:8:-:14",
                                                                 "neg:-:5:-:15", "late parent:-:14:-:16",
                                                                 "child:late parent:4:-:13"}));
    // Two of the four member rows arrive: one of the others names the refused item, one the orphan
    // folder, and neither of those has a new id to map to.
    EXPECT_EQ(lib.query_texts("SELECT v.name FROM vfolder_items m JOIN vfolders v ON v.id=m.vfolder_id ORDER BY v.id"),
              (std::vector<std::string>{"A", "child"}));

    const std::int64_t a = lib.query_int("SELECT id FROM vfolders WHERE name='A'");
    // Rule value 1 becomes the new id of A, and 99 becomes -1. Text that does not parse as JSON is
    // copied as it stands, and absent rules stay NULL. S keeps order 2, as this library had no
    // smart folders to follow.
    EXPECT_EQ(lib.query_texts("SELECT name || '|' || coalesce(rules_json, '-') || '|' || sort_order || '|' || "
                              "coalesce(parent_id, '-') FROM smart_folders ORDER BY id"),
              (std::vector<std::string>{
                  fmt::format("S|{{\"children\":[{{\"field\":\"folders\",\"kind\":\"rule\",\"op\":\"is\",\"value\":{}}},"
                              "{{\"field\":\"folders\",\"kind\":\"rule\",\"op\":\"isNot\",\"value\":-1}},"
                              "{{\"field\":\"title\",\"kind\":\"rule\",\"op\":\"is\",\"value\":\"Ảnh\"}}],"
                              "\"kind\":\"group\",\"mode\":\"all\"}}|2|-",
                              a),
                  fmt::format("bad json|{{not json|0|{}", lib.query_int("SELECT id FROM smart_folders WHERE name='S'")),
                  "empty|-|0|-"}));

    // Merged again: the folders come a second time, their import ids now taken.
    auto again = merged(lib, file);
    // Virtual folders are not matched by name the way tags are, so B exists twice now. The second
    // copy has to drop imp-2, which the first one keeps.
    EXPECT_EQ(again.vfolders, 6u);
    EXPECT_EQ(lib.query_int("SELECT count(*) FROM vfolders WHERE import_id='imp-2'"), 1);
    EXPECT_EQ(lib.query_int("SELECT count(*) FROM vfolders WHERE name='B'"), 2);
}

// Both kids have a parent in the source, so they are not left over; they fail later, when that
// parent turns out to have no new id. Their message therefore differs from the one for a missing
// or cyclic parent.
TEST(MergeVfolders, AFolderThatFailsTakesItsChildrenAlong) {
    TestLibrary lib;
    lib.exec("CREATE TEMP TRIGGER refuse BEFORE INSERT ON vfolders WHEN NEW.name='Bad' BEGIN "
             "SELECT RAISE(ABORT, 'folder refused'); END;"
             "CREATE TEMP TRIGGER refuse_smart BEFORE INSERT ON smart_folders WHEN NEW.name='Bad' BEGIN "
             "SELECT RAISE(ABORT, 'smart refused'); END;");
    kesta::TempDir other;
    const auto file = other_library(
        other, "INSERT INTO vfolders(id, parent_id, name, created_ms) VALUES(1, NULL, 'Bad', 0), (2, 1, 'kid', 0);"
               "INSERT INTO smart_folders(id, parent_id, name, rules_json, created_ms) VALUES(1, NULL, 'Bad', "
               "'{\"kind\":\"rule\",\"field\":\"folders\",\"op\":\"is\",\"value\":1}', 0), (2, 1, 'kid', NULL, 0);");
    auto report = merged(lib, file);
    // The rules of smart folder Bad are remapped before its row is inserted, which gives it two
    // lines: its rule names virtual folder 1, which was not copied, and then the trigger refuses
    // the row.
    EXPECT_EQ(report.errors,
              (std::vector<std::string>{"virtual folder Bad: sqlite: folder refused",
                                        "virtual folder kid: invalid argument: parent was not copied",
                                        "smart folder Bad: 1 rule(s) pointed at a virtual folder that was not copied",
                                        "smart folder Bad: sqlite: smart refused",
                                        "smart folder kid: invalid argument: parent was not copied"}));
    EXPECT_EQ(report.vfolders, 0u);
    EXPECT_EQ(report.smart_folders, 0u);
}
