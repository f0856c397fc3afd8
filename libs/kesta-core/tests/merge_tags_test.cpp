/*
 * Merges tags and tag groups straight into a test library, with no source file, through a TagIds
 * map of tag names. The map is loaded first, then merge_source_tags and merge_tag_groups look
 * names up in it and extend it, so a tag made for one row is found by the next; created counts the
 * new ones. A row that SQLite refuses becomes an error line and the rest go on.
 */
#include "kesta/core/library_testing.hpp"
#include "merge_support.hpp"

#include <gtest/gtest.h>

using namespace kesta::core;
using namespace kesta::core::testing;

namespace {

merge::TagIds tag_ids(TestLibrary& lib) {
    auto w = LibraryTesting::writer(*lib);
    return merge::load_tag_ids(*w).value();
}

} // namespace

TEST(MergeTags, NamesMatchInAsciiCaseOnlyAndStarsAreOnlySet) {
    TestLibrary lib;
    lib.exec("INSERT INTO tags(name, starred) VALUES('Wedding', 0), ('đám', 0), ('Kept', 1), ('Plain', 0)");
    auto ids = tag_ids(lib);
    std::vector<std::string> errors;
    // A true star is copied onto a match, and a false one does not clear it: kept leaves Kept at
    // 1. NEW finds the row that new made just before, so its false changes nothing.
    const merge::SourceTag tags[] = {{"wedding", true}, {"Đám", false}, {"kept", false}, {"PLAIN", true},
                                     {"new", true},     {"NEW", false}};
    ASSERT_TRUE(merge::merge_source_tags(*lib, tags, ids, errors).has_value());
    EXPECT_TRUE(errors.empty());
    EXPECT_EQ(ids.created, 2u); // Đám (no case folding beyond ASCII) and new, once
    EXPECT_EQ(lib.query_texts("SELECT name || ':' || starred FROM tags ORDER BY id"),
              (std::vector<std::string>{"Wedding:1", "đám:0", "Kept:1", "Plain:1", "Đám:0", "new:1"}));
}

TEST(MergeTags, AFailedLookupLeavesTheMapAndCountAsTheyWere) {
    TestLibrary lib;
    lib.exec("CREATE TEMP TRIGGER refuse BEFORE INSERT ON tags WHEN NEW.name='bad' BEGIN "
             "SELECT RAISE(ABORT, 'tag refused'); END");
    auto ids = tag_ids(lib);
    std::vector<std::string> errors;
    const merge::SourceTag tags[] = {{"bad", true}, {"good", false}};
    ASSERT_TRUE(merge::merge_source_tags(*lib, tags, ids, errors).has_value());
    EXPECT_EQ(errors, std::vector<std::string>{"tag \"bad\": sqlite: tag refused"});
    EXPECT_EQ(ids.created, 1u);
    // An entry for bad would hand out the id of a row that was never stored.
    EXPECT_FALSE(ids.map.contains("bad"));
    EXPECT_TRUE(ids.map.contains("good"));
}

TEST(MergeTags, GroupsMatchByNameOrFollowTheExistingOnes) {
    TestLibrary lib;
    lib.exec("INSERT INTO tag_groups(id, name, color, sort_order) VALUES(1, 'Clients', NULL, 0), (2, 'Shoots', "
             "'red', 1), (3, 'c', NULL, 2), (4, 'd', NULL, 3), (5, 'e', NULL, 4);"
             "INSERT INTO tags(id, name) VALUES(1, 'anna');"
             "INSERT INTO tag_group_members VALUES(1, 1);"
             "CREATE TEMP TRIGGER refuse BEFORE INSERT ON tag_groups WHEN NEW.name='Bad' BEGIN "
             "SELECT RAISE(ABORT, 'group refused'); END");
    auto ids = tag_ids(lib);
    std::vector<std::string> errors;
    const merge::SourceTagGroup groups[] = {
        {10, "CLIENTS", "blue", 9}, {11, "shoots", "green", 0}, {12, "New A", std::nullopt, 0},
        {13, "New B", "pink", 1},   {14, "Bad", std::nullopt, 0}, {15, "New C", std::nullopt, 2},
    };
    // Anna is a member already and must not be added twice. bob is created by the second row and
    // found again by the last.
    const merge::SourceGroupMember members[] = {{10, "Anna"}, {10, "bob"}, {14, "lost"}, {13, "bob"}};
    ASSERT_TRUE(merge::merge_tag_groups(*lib, groups, errors, members, ids).has_value());
    EXPECT_EQ(errors, std::vector<std::string>{"tag group \"Bad\": sqlite: group refused"});
    // A matched group keeps its place and its colour; blue gets in because Clients had none. Each
    // new group goes one past the highest order so far, plus its own order: 4 + 1 + 0 = 5, 5 + 1 +
    // 1 = 7, 7 + 1 + 2 = 10.
    EXPECT_EQ(lib.query_texts("SELECT name || ':' || coalesce(color, '-') || ':' || sort_order FROM tag_groups "
                              "ORDER BY id"),
              (std::vector<std::string>{"Clients:blue:0", "Shoots:red:1", "c:-:2", "d:-:3", "e:-:4", "New A:-:5",
                                        "New B:pink:7", "New C:-:10"}));
    EXPECT_EQ(lib.query_texts("SELECT g.name || '/' || t.name FROM tag_group_members m JOIN tag_groups g ON "
                              "g.id=m.group_id JOIN tags t ON t.id=m.tag_id ORDER BY g.id, t.id"),
              (std::vector<std::string>{"Clients/anna", "Clients/bob", "New B/bob"}));
    EXPECT_EQ(ids.created, 1u); // bob; "lost" belonged to the failed group
}
