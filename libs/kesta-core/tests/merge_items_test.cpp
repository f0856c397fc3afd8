/*
 * Merges another library's folders and items into an open one and checks what is kept, filled in,
 * added or refused. Source folders are first mapped to a local folder plus a path prefix; items
 * then use that map to find their local match or their new place, and companion links are
 * translated from source ids to local ids. Problems with single folders or items are collected as
 * texts in the report while the merge goes on. Most tests run the whole merge on a prepared file,
 * and two call the folder step or the item batch directly with rows built in memory.
 */
#include "merge_support.hpp"

#include "kesta/base/clock.hpp"

#include <fmt/core.h>
#include <gtest/gtest.h>

#include <fstream>

using namespace kesta::core;
using namespace kesta::core::testing;
namespace fs = std::filesystem;

namespace {

// The name is the last component of the path, as for "/p/shoot", which gives "shoot".
merge::SourceFolder source_folder(std::int64_t id, std::string path, std::string kind = "dir") {
    return merge::SourceFolder{id, path, fs::path(path).filename().string(), std::move(kind), std::nullopt, "local",
                               std::nullopt};
}

// Both extra strings must start with ", " and name as many columns as values. They go into the SQL
// as they stand, so the caller quotes text values. A separate name lets a test store one that does
// not match the relative path.
std::string item(int id, int folder, const std::string& rel, const std::string& more_columns = "",
                 const std::string& more_values = "", std::optional<std::string> name = std::nullopt) {
    return fmt::format("INSERT INTO items(id, folder_id, rel_path, name, ext, size, mtime_ms, added_at_ms{}) "
                       "VALUES({}, {}, '{}', '{}', 'jpg', 1, 0, 0{});",
                       more_columns, id, folder, rel, name.value_or(fs::path(rel).filename().string()), more_values);
}

} // namespace

TEST(MergeFolders, MapsOntoEqualAndContainingFoldersAndSkipsTheRest) {
    TestLibrary lib;
    // Two local folders set the scene: /p will contain or equal some of the source folders, while
    // /q/shoot lies inside one of them.
    const std::int64_t p = lib.add_folder("/p");
    const std::int64_t shoot = lib.add_folder("/q/shoot");
    // Order matters, since each folder is compared with those already there, including ones added
    // a moment before: /x is new, so /x/y then lies inside it. "//p/./" is cleaned up to /p,
    // whereas a relative path, one with ".." or an empty one is refused.
    const merge::SourceFolder folders[] = {
        source_folder(1, "/p/shoot"),       source_folder(2, "/q"),          source_folder(3, "/x"),
        source_folder(4, "/x/y"),           source_folder(5, "//p/./"),      source_folder(6, "relative"),
        source_folder(7, "/a/../p"),        source_folder(8, ""),            source_folder(9, "/b", "bookmarks"),
        source_folder(10, "/lr", "lr"),     source_folder(11, "/imp", "import"), source_folder(12, "/pa"),
    };
    std::vector<std::int64_t> added;
    std::vector<std::string> errors;
    merge::FolderMap map;
    // Taken before the merge so that the check on added_at_ms can tell that new folders carry the
    // time of the merge.
    const std::int64_t before = kesta::now_ms();
    // The last argument names the source's legacy kind, so folders of kind "lr" are stored as
    // "import". The bookmarks folder arrives as an ordinary "dir".
    ASSERT_TRUE(merge::merge_folders(*lib, folders, added, errors, map, std::string("lr")).has_value());

    // A skipped folder leaves one text, in source order, and the call as a whole still succeeds.
    EXPECT_EQ(errors, (std::vector<std::string>{"folder /q: contains /q/shoot already in this library, skipped",
                                                "folder relative: unsafe path, skipped",
                                                "folder /a/../p: unsafe path, skipped",
                                                "folder : unsafe path, skipped"}));
    EXPECT_EQ(map.at(1).folder_id, p);
    // The prefix goes in front of each item's relative path: a.jpg in the source's /p/shoot
    // becomes shoot/a.jpg in the local /p.
    EXPECT_EQ(map.at(1).prefix, "shoot/");
    // A skipped folder has no entry in the map, which is how its items are later recognised as
    // having no place.
    EXPECT_FALSE(map.contains(2));
    // Both point to the one new folder; /x/y is not added as a second one.
    EXPECT_EQ(map.at(4).folder_id, map.at(3).folder_id);
    EXPECT_EQ(map.at(4).prefix, "y/");
    EXPECT_EQ(map.at(5).folder_id, p);
    EXPECT_EQ(map.at(5).prefix, "");
    EXPECT_EQ(added.size(), 5u); // /x, /b, /lr, /imp, /pa (a sibling of /p, not inside it)
    EXPECT_EQ(lib.query_texts("SELECT path || ':' || kind FROM folders WHERE id>" + std::to_string(shoot) +
                              " ORDER BY id"),
              (std::vector<std::string>{"/x:dir", "/b:dir", "/lr:import", "/imp:import", "/pa:dir"}));
    EXPECT_GE(lib.query_int("SELECT min(added_at_ms) FROM folders WHERE id>" + std::to_string(shoot)), before);

    // The other way round: the inner folder comes first, and the outer one then contains it.
    TestLibrary second;
    // The outcome depends on the order: /x/y is added first, and /x is then refused because it
    // would contain it.
    const merge::SourceFolder reversed[] = {source_folder(1, "/x/y"), source_folder(2, "/x")};
    std::vector<std::int64_t> added2;
    std::vector<std::string> errors2;
    merge::FolderMap map2;
    ASSERT_TRUE(merge::merge_folders(*second, reversed, added2, errors2, map2, std::nullopt).has_value());
    EXPECT_EQ(added2.size(), 1u);
    EXPECT_EQ(errors2, std::vector<std::string>{"folder /x: contains /x/y already in this library, skipped"});
}

TEST(MergeItems, MatchedItemsAreOnlyFilledWhereEmpty) {
    TestLibrary lib;
    const std::int64_t p = lib.add_folder("/p");
    // The three rows differ in what they already hold: the first is partly filled, the second
    // empty apart from blanks, the third filled except for its rating.
    lib.exec(fmt::format(
        "INSERT INTO items(id, folder_id, rel_path, name, ext, size, mtime_ms, added_at_ms, rating, label, note, url, "
        "title, path_key) VALUES"
        "(1, {0}, 'shoot/a.jpg', 'a.jpg', 'jpg', 1, 0, 0, 3, NULL, 'a', '', NULL, 'shoot/a.jpg'),"
        "(2, {0}, 'shoot/b.jpg', 'b.jpg', 'jpg', 1, 0, 0, 0, NULL, '', ' ', ' ', 'shoot/b.jpg'),"
        "(3, {0}, 'shoot/c.jpg', 'c.jpg', 'jpg', 1, 0, 0, 0, 'blue', 'has b inside', 'http://here', 'Mine', "
        "'shoot/c.jpg');"
        "INSERT INTO comments(item_id, text, x, created_ms) VALUES(1, 'seen', 0.5, 10);",
        p));
    kesta::TempDir other;
    // The source folder is /p/shoot while the local one is /p, so the items match only through the
    // prefix: a.jpg meets shoot/a.jpg.
    const auto file = other_library(
        other, "INSERT INTO folders(id, path, name, added_at_ms) VALUES(1, '/p/shoot', 'shoot', 0);" +
                   item(1, 1, "a.jpg", ", rating, label, note, url, title", ", 5, 'Red', ' b ', ' http://x ', ' T '") +
                   item(2, 1, "b.jpg", ", rating, label, url, title", ", 4, 'red', 'http://y', 'Title'") +
                   item(3, 1, "c.jpg", ", rating, label, note, url, title", ", 7, 'red', 'b', 'http://z', 'Other'") +
                   "INSERT INTO comments(item_id, text, created_ms) VALUES(1, 'seen', 10), (1, 'new', 11);");
    auto report = merged(lib, file);
    EXPECT_EQ(report.items_merged, 3u);
    EXPECT_EQ(report.items_added, 0u);
    // No folder was added, because the source folder lies within an existing one.
    EXPECT_TRUE(report.source_folders.empty());
    // Item 1 keeps its rating of 3 against 5, ignores the label 'Red', and gains the trimmed note
    // on a new line. Item 2 takes everything offered, as blanks count as empty. Item 3 keeps its
    // own values; its note already contains b, and the rating 7 is not taken even though its own
    // is 0.
    const std::vector<std::string> expected = {
        "3||a\nb|http://x|T",
        "4|red||http://y|Title",
        "0|blue|has b inside|http://here|Mine",
    };
    // In SQL a NULL operand makes the whole joined text NULL, hence the coalesce calls.
    const std::string rows = "SELECT rating || '|' || coalesce(label, '') || '|' || note || '|' || trim(url) || '|' || "
                             "trim(coalesce(title, '')) FROM items ORDER BY id";
    EXPECT_EQ(lib.query_texts(rows), expected);
    // The comment 'seen' has the same text and time on both sides and is not added twice, although
    // only the local one has a position.
    EXPECT_EQ(lib.query_texts("SELECT text FROM comments WHERE item_id=1 ORDER BY id"),
              (std::vector<std::string>{"seen", "new"}));

    // A second merge of the same file changes nothing.
    merged(lib, file);
    EXPECT_EQ(lib.query_texts(rows), expected);
    EXPECT_EQ(lib.query_int("SELECT count(*) FROM comments"), 2);
}

TEST(MergeItems, NewItemsKeepTheirValuesUnderTheirFolder) {
    TestLibrary lib;
    lib.add_folder("/elsewhere");
    // This item occupies the import id 'taken', which one of the merged items also carries.
    lib.exec("INSERT INTO items(folder_id, rel_path, name, ext, size, mtime_ms, added_at_ms, import_id) "
             "VALUES(1, 'z.jpg', 'z.jpg', 'jpg', 1, 0, 0, 'taken')");
    kesta::TempDir photos;
    // The source folder is a real directory holding just this one file, so the merge can find
    // here.jpg on disk but neither of the other two.
    std::ofstream(photos / "here.jpg") << "x";
    kesta::TempDir other;
    const auto file = other_library(
        other,
        fmt::format("INSERT INTO folders(id, path, name, added_at_ms) VALUES(1, '{}', 'photos', 0);", photos.path().string()) +
            item(1, 1, "here.jpg", ", rating, label, import_id, note", ", 9, 'Weird', 'taken', 'n'") +
            item(2, 1, "gone.jpg", ", import_id, companion_of", ", 'free', 1") +
            item(3, 1, "orphan.mov", ", companion_of", ", 99") +
            "INSERT INTO tags(id, name) VALUES(1, 'Cưới');"
            "INSERT INTO item_tags VALUES(1, 1), (2, 1);"
            "INSERT INTO comments(item_id, text, x, y, w, h, created_ms) VALUES(2, 'look', 0.1, 0.2, 0.3, 0.4, 5);");
    auto report = merged(lib, file);
    EXPECT_EQ(report.items_added, 3u);
    // One tag was created, though two items carry it.
    EXPECT_EQ(report.tags, 1u);
    ASSERT_EQ(report.source_folders.size(), 1u);
    const std::string folder = std::to_string(report.source_folders[0]);
    const std::int64_t here = lib.query_int("SELECT id FROM items WHERE rel_path='here.jpg'");
    // Unlike a matched item, a new one keeps the rating 9 and the label 'Weird' as they are.
    // here.jpg loses its import id because it is in use; gone.jpg keeps 'free' and is marked
    // missing. Source item 99 does not exist, so orphan.mov has no link.
    EXPECT_EQ(lib.query_texts("SELECT rel_path || '|' || missing || '|' || rating || '|' || coalesce(label, '-') || "
                              "'|' || coalesce(import_id, '-') || '|' || coalesce(companion_of, '-') || '|' || "
                              "path_key FROM items WHERE folder_id=" + folder + " ORDER BY id"),
              (std::vector<std::string>{"here.jpg|0|9|Weird|-|-|here.jpg",
                                        fmt::format("gone.jpg|1|0|-|free|{}|gone.jpg", here),
                                        "orphan.mov|1|0|-|-|-|orphan.mov"}));
    const std::int64_t gone = lib.query_int("SELECT id FROM items WHERE rel_path='gone.jpg'");
    EXPECT_EQ(lib.query_int("SELECT count(*) FROM item_tags"), 2);
    // The fields are joined without separators: look, 0.1, 0.2, 0.3, 0.4 and 5.
    EXPECT_EQ(lib.query_texts("SELECT text || x || y || w || h || created_ms FROM comments WHERE item_id=" +
                              std::to_string(gone)),
              std::vector<std::string>{"look0.10.20.30.45"});
    // The search finds the tag 'Cưới' without its accents, and on both items, so the search rows
    // of merged items include their tags.
    EXPECT_EQ(lib.query_int("SELECT count(*) FROM items_fts WHERE items_fts MATCH 'cuoi'"), 2);
}

TEST(MergeItems, CompanionsLinkToTheCopyOfTheirPrimary) {
    TestLibrary lib;
    const std::int64_t p = lib.add_folder("/p");
    // The local id 7 differs from the source's id 1 for the same file, so a link copied without
    // translation would show.
    lib.exec(fmt::format("INSERT INTO items(id, folder_id, rel_path, name, ext, size, mtime_ms, added_at_ms, path_key) "
                         "VALUES(7, {}, 'a.cr3', 'a.cr3', 'cr3', 1, 0, 0, 'a.cr3')",
                         p));
    kesta::TempDir other;
    const auto file = other_library(
        other, "INSERT INTO folders(id, path, name, added_at_ms) VALUES(1, '/p', 'p', 0);" + item(1, 1, "a.cr3") +
                   item(2, 1, "a.jpg", ", companion_of", ", 1") + item(3, 1, "b.jpg", ", companion_of", ", 40"));
    auto report = merged(lib, file);
    EXPECT_EQ(report.items_merged, 1u);
    EXPECT_EQ(report.items_added, 2u);
    // a.jpg pointed to source item 1, which was matched with local item 7, so its link becomes 7.
    // Source item 40 does not exist, and b.jpg stays without a link.
    EXPECT_EQ(lib.query_texts("SELECT rel_path || ':' || coalesce(companion_of, '-') FROM items ORDER BY id"),
              (std::vector<std::string>{"a.cr3:-", "a.jpg:7", "b.jpg:-"}));
}

TEST(MergeItems, AFailedItemLeavesNoTraceAndTheBatchGoesOn) {
    TestLibrary lib;
    // The trigger refuses a comment, which makes first.jpg fail after work on it has already
    // begun.
    lib.exec("CREATE TEMP TRIGGER refuse BEFORE INSERT ON comments WHEN NEW.text='boom' BEGIN "
             "SELECT RAISE(ABORT, 'comment refused'); END");
    kesta::TempDir other;
    // Items 3 to 6 are refused for their data: a path leading upwards, a folder that was itself
    // skipped, a name holding a slash, and the name "..". The last two have harmless relative
    // paths, so the name is checked on its own.
    const auto file = other_library(
        other,
        "INSERT INTO folders(id, path, name, added_at_ms) VALUES(1, '/p', 'p', 0), (2, 'rel', 'rel', 0);" +
            item(1, 1, "first.jpg") + item(2, 1, "second.jpg") + item(3, 1, "../up.jpg") + item(4, 2, "x.jpg") +
            item(5, 1, "bad.jpg", "", "", "a/b") + item(6, 1, "dots.jpg", "", "", "..") +
            "INSERT INTO tags(id, name) VALUES(1, 'fresh');"
            "INSERT INTO item_tags VALUES(1, 1), (2, 1);"
            "INSERT INTO comments(item_id, text, created_ms) VALUES(1, 'boom', 1);");
    auto report = merged(lib, file);
    // Folder errors come first because folders are merged before items; the item errors follow in
    // id order.
    EXPECT_EQ(report.errors, (std::vector<std::string>{"folder rel: unsafe path, skipped",
                                                       "item first.jpg: sqlite: comment refused",
                                                       "item ../up.jpg: invalid argument: unsafe file path",
                                                       "item x.jpg: invalid argument: its folder was not merged",
                                                       "item bad.jpg: invalid argument: unsafe file path",
                                                       "item dots.jpg: invalid argument: unsafe file path"}));
    EXPECT_EQ(report.items_added, 1u);
    EXPECT_EQ(lib.query_texts("SELECT rel_path FROM items"), std::vector<std::string>{"second.jpg"});
    // Both items carried the tag, but the link of first.jpg was undone with it.
    EXPECT_EQ(lib.query_int("SELECT count(*) FROM item_tags"), 1);
    // The tag was made for first.jpg, undone, and made again for second.jpg, yet it counts once.
    EXPECT_EQ(report.tags, 1u);
}

TEST(MergeItems, TagsMadeByAFailedItemAreForgottenWithIt) {
    TestLibrary lib;
    const std::int64_t p = lib.add_folder("/p");
    lib.exec("CREATE TEMP TRIGGER refuse BEFORE INSERT ON comments WHEN NEW.text='boom' BEGIN "
             "SELECT RAISE(ABORT, 'comment refused'); END");
    // Builds a row as the select statement would deliver it: source id first, source folder
    // second, and the third place, companion_of, left null. Numbers are spelled as std::int64_t so
    // that they are stored as that type.
    auto row = [](std::int64_t id, const std::string& rel) {
        merge::ItemRow r(merge::kItemRowSize, nullptr);
        r[0] = id;
        r[1] = std::int64_t{1};
        r[merge::item_position("rel_path")] = rel;
        r[merge::item_position("name")] = rel;
        r[merge::item_position("ext")] = std::string("jpg");
        // Columns not set here stay null, as the label does; these counters, times and flags get a
        // real 0.
        for (auto c : {"size", "mtime_ms", "added_at_ms", "rating", "dev", "inode", "read_failures", "media_checked",
                       "exif_checked"})
            r[merge::item_position(c)] = std::int64_t{0};
        r[merge::item_position("file_id")] = std::string();
        r[merge::item_position("note")] = std::string();
        r[merge::item_position("url")] = std::string();
        return r;
    };
    std::vector<merge::ItemRow> batch = {row(1, "a.jpg"), row(2, "b.jpg")};
    // Source folder 1 maps to the local folder without a prefix.
    const merge::FolderMap folders = {{1, {"", p}}};
    // The two spellings differ only in case and mean one tag. An id remembered from the failed
    // first item would point to a row that no longer exists, and the second item would be linked
    // to it.
    const merge::TagsByItem tags = {{1, {"Fresh"}}, {2, {"fresh"}}};
    const merge::CommentsByItem comments = {{1, {merge::SourceComment{"boom", {}, {}, {}, {}, 1}}}};
    merge::TagIds ids;
    merge::ItemMap items;
    merge::CompanionLinks links;
    std::uint64_t added = 0, merged_count = 0;
    std::vector<std::string> errors;
    // The call succeeds although one item fails; only the error list tells of it.
    ASSERT_TRUE(merge::merge_item_batch(*lib, std::move(batch), folders, tags, ids, comments, items, added,
                                        merged_count, errors, links)
                    .has_value());
    EXPECT_EQ(errors, std::vector<std::string>{"item a.jpg: sqlite: comment refused"});
    EXPECT_EQ(added, 1u);
    // The tag created for a.jpg is taken back from the counter too, so just the one made for b.jpg
    // remains.
    EXPECT_EQ(ids.created, 1u);
    // The failed item is not in the map, so no companion can be linked to it.
    EXPECT_EQ(items.size(), 1u);
    // The lower-case spelling shows that the row was made anew from the second item's tag, and the
    // join shows that the link leads to an existing row.
    EXPECT_EQ(lib.query_texts("SELECT t.name FROM item_tags it JOIN tags t ON t.id=it.tag_id"),
              std::vector<std::string>{"fresh"});
}
