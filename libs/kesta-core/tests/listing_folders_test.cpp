// The directory tree of a source folder, counted from the live items' relative paths, and the
// removal of a folder with everything that hangs on its items.
#include "core_support.hpp"
#include "kesta/core/library/edits.hpp"
#include "kesta/core/library/folders.hpp"
#include "kesta/core/library_testing.hpp"
#include "kesta/core/listing.hpp"
#include "query_fixture.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace kesta::core {
namespace {

using testing::QItem;
using testing::QueryLibrary;

// A failed call is recorded as a test failure and an empty DirNode comes back, so callers can go
// on comparing without touching an error. The test that expects an error calls dir_tree itself.
DirNode tree_of(QueryLibrary& t, std::int64_t folder) {
    auto r = t->folders().dir_tree(folder);
    EXPECT_TRUE(r.has_value()) << (r ? "" : r.error().text());
    return r.value_or(DirNode{});
}

// "name(count)[children]" with each node's relative path checked on the way.
std::string shape_of(const DirNode& n) {
    // The count in brackets covers the whole subtree: with x/b.jpg and x/y/c.jpg the node x prints
    // as "x(2)[y(1)]".
    std::string out = n.name + "(" + std::to_string(n.item_count) + ")";
    if (n.children.empty())
        return out;
    out += "[";
    for (std::size_t i = 0; i < n.children.size(); ++i) {
        const auto& c = n.children[i];
        // The root's relative path is empty, so its children must carry their bare name, without a
        // leading slash. Deeper nodes add one slash and their name.
        const std::string want_rel = n.rel_path.empty() ? c.name : n.rel_path + "/" + c.name;
        EXPECT_EQ(c.rel_path, want_rel);
        // This walk recurses once per level, which suits shallow trees. The test with 2000 levels
        // follows the nodes in a loop instead.
        out += (i ? " " : "") + shape_of(c);
    }
    return out + "]";
}

TEST(DirTree, CountsDirectoriesAndSortsThemByLowerCaseThenBytes) {
    QueryLibrary t;
    const auto folder = t.folder("/shoot", "Shoot");
    for (const char* rel : {"a.jpg", "x/b.jpg", "x/y/c.jpg", "X/d.jpg"})
        t.item({.rel_path = rel, .folder_id = folder});

    const DirNode root = tree_of(t, folder);
    EXPECT_EQ(root.rel_path, "");
    // The root counts all four items, a.jpg included, though only directories get nodes. X and x
    // stay two directories: they are equal in lower case, so the bytes decide and the capital
    // comes first.
    EXPECT_EQ(shape_of(root), "Shoot(4)[X(1) x(2)[y(1)]]");
    // Index 1 is x, because X sorts before it.
    EXPECT_EQ(root.children[1].children[0].rel_path, "x/y");
}

TEST(DirTree, ListsOnlyLiveItemsAndKeepsOddComponents) {
    QueryLibrary t;
    const auto folder = t.folder("/shoot");
    const auto other = t.folder("/elsewhere");
    const auto top = t.item({.rel_path = "top.jpg", .folder_id = folder});
    t.item({.rel_path = "Zebra/1.jpg", .folder_id = folder});
    t.item({.rel_path = "apple/2.jpg", .folder_id = folder});
    t.item({.rel_path = "Mango/3.jpg", .folder_id = folder});
    t.item({.rel_path = "a//b.jpg", .folder_id = folder}); // an empty name is a directory of its own
    // The next four items each miss the tree for a different reason: trashed, missing, companion
    // of another item, and in another folder. Their directories trash, gone, pair and other must
    // not show up even as empty nodes.
    t.item({.rel_path = "trash/t.jpg", .folder_id = folder, .trashed_at_ms = 1});
    t.item({.rel_path = "gone/g.jpg", .folder_id = folder, .missing = true});
    t.item({.rel_path = "pair/p.mov", .folder_id = folder, .companion_of = top});
    t.item({.rel_path = "other/o.jpg", .folder_id = other});

    // The five are top.jpg, Zebra/1.jpg, apple/2.jpg, Mango/3.jpg and a//b.jpg. The last gives a
    // child with an empty name below a, printed as "(1)". Plain byte order would have put Mango
    // and Zebra ahead of a and apple.
    EXPECT_EQ(shape_of(tree_of(t, folder)), "shoot(5)[a(1)[(1)] apple(1) Mango(1) Zebra(1)]");
}

TEST(DirTree, FoldersWithoutDirectoriesAndImportFoldersAreFlat) {
    QueryLibrary t;
    const auto flat = t.folder("/flat");
    t.item({.rel_path = "a.jpg", .folder_id = flat});
    t.item({.rel_path = "b.jpg", .folder_id = flat});
    EXPECT_EQ(shape_of(tree_of(t, flat)), "flat(2)");

    const auto import = t.folder("/imports", "Imports");
    // The kind is set by SQL on an existing row. It alone makes the tree flat, since the paths
    // added next do have directories.
    t.exec("UPDATE folders SET kind='import' WHERE id=" + std::to_string(import));
    for (const char* rel : {"2024/06/a.jpg", "2024/07/b.jpg", "c.jpg"})
        t.item({.rel_path = rel, .folder_id = import});
    t.item({.rel_path = "2024/x.jpg", .folder_id = import, .trashed_at_ms = 1});
    // Comparing whole nodes also proves that there are no children. The count is 3 because the
    // trashed 2024/x.jpg is left out here as well.
    EXPECT_EQ(tree_of(t, import), (DirNode{"", "Imports", 3, {}}));

    // A folder without items is still found: it yields a root with count 0, not an error.
    const auto empty = t.folder("/empty");
    EXPECT_EQ(tree_of(t, empty), (DirNode{"", "empty", 0, {}}));
}

TEST(DirTree, DeepPathsNeedNoRecursion) {
    QueryLibrary t;
    const auto folder = t.folder("/deep");
    std::string rel;
    // Each round adds one level, so the file lies below 2000 nested directories all named d.
    for (int n = 0; n < 2000; ++n)
        rel += "d/";
    t.item({.rel_path = rel + "f.jpg", .folder_id = folder});
    const DirNode root = tree_of(t, folder);
    int depth = 0;
    // Each directory has a single child, so following the first one reaches the bottom. The root
    // itself is not counted, which makes the depth equal to the number of d components.
    for (const DirNode* n = &root; !n->children.empty(); n = &n->children[0])
        ++depth;
    EXPECT_EQ(depth, 2000);
}

TEST(DirTree, UnknownFolderIsNotFound) {
    QueryLibrary t;
    auto r = t->folders().dir_tree(7);
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().text(), "not found: folder 7");
}

// A folder with items carrying tags, comments, memberships, events and search rows, next to a
// second folder whose item must survive.
struct TwoFolders {
    QueryLibrary t;
    std::int64_t doomed = 0, kept = 0;
    std::int64_t a = 0, b = 0, survivor = 0, vfolder = 0;

    // The doomed folder gets a live, a trashed and a missing item, because removal must take all
    // three and not just those that listings show.
    TwoFolders() {
        doomed = t.folder("/doomed");
        kept = t.folder("/kept");
        a = t.item({.rel_path = "a.jpg", .folder_id = doomed});
        b = t.item({.rel_path = "x/b.jpg", .folder_id = doomed, .trashed_at_ms = 3});
        t.item({.rel_path = "m.jpg", .folder_id = doomed, .missing = true});
        // The survivor is a companion of an item in the other folder, so removing that folder must
        // clear this link without deleting the survivor.
        survivor = t.item({.rel_path = "s.mov", .folder_id = kept, .companion_of = a});
        vfolder = t.vfolder("album");
        t.file(vfolder, a);
        t.file(vfolder, survivor);
        t.tag(a, "bride");
        t.tag(survivor, "bride");
        t.comment(b, "lovely", "dorsk", true);
        EXPECT_TRUE(t->edits().set_rating(a, 4).has_value());
        EXPECT_TRUE(t->edits().set_rating(survivor, 2).has_value());
    }

    // A failed query gives -1, which no count can equal, so it cannot pass for an expected number.
    std::int64_t count(const std::string& sql) {
        return LibraryTesting::with_reader(*t, [&](Connection& c) { return c.query_i64(sql); }).value_or(-1);
    }
};

TEST(RemoveFolder, LeavesNothingOfTheFolderBehindAndKeepsTheRest) {
    TwoFolders f;
    // The folder is marked offline first so that the last check means something: a leftover entry
    // in the online map would still read as offline.
    f.t->folders().set_folder_online(f.doomed, false);
    ASSERT_TRUE(f.t->folders().remove_folder(f.doomed).has_value());

    const auto file = f.t.dir / "library.sqlite";
    // The database is read by its file path here, not through the library's own connections. The
    // one search row left is the survivor's.
    EXPECT_EQ(testing::sqlite3_cli(file, "SELECT count(*) FROM items_fts"), "1");
    EXPECT_EQ(
        testing::sqlite3_cli(file, "SELECT count(*) FROM items WHERE folder_id=" + std::to_string(f.doomed)),
        "0");
    // Together with the total of 1 below, this shows that the remaining event belongs to the
    // survivor.
    EXPECT_EQ(f.count("SELECT count(*) FROM events WHERE item_id<>" + std::to_string(f.survivor)), 0);
    EXPECT_EQ(f.count("SELECT count(*) FROM events"), 1);
    EXPECT_EQ(f.count("SELECT count(*) FROM item_tags"), 1);
    EXPECT_EQ(f.count("SELECT count(*) FROM comments"), 0);
    EXPECT_EQ(f.count("SELECT count(*) FROM vfolder_items"), 1);
    EXPECT_EQ(f.count("SELECT count(*) FROM folders"), 1);
    // Tags and virtual folders themselves stay; the survivor loses its link into the folder.
    EXPECT_EQ(f.count("SELECT count(*) FROM tags"), 1);
    EXPECT_EQ(f.count("SELECT count(*) FROM vfolders"), 1);
    EXPECT_EQ(
        f.count("SELECT count(*) FROM items WHERE companion_of IS NULL AND id=" + std::to_string(f.survivor)),
        1);
    // The online map forgot the folder: an unknown folder reads as online.
    EXPECT_TRUE(f.t->folders().folder_online(f.doomed));
}

TEST(RemoveFolder, UnknownFolderChangesNothing) {
    TwoFolders f;
    const auto before_fts = f.count("SELECT count(*) FROM items_fts");
    const auto before_events = f.count("SELECT count(*) FROM events");
    // Id 7 belongs to neither folder of the fixture, and the refusal must come without any search
    // row or event being lost.
    auto r = f.t->folders().remove_folder(7);
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().text(), "not found: folder 7");
    EXPECT_EQ(f.count("SELECT count(*) FROM items_fts"), before_fts);
    EXPECT_EQ(f.count("SELECT count(*) FROM events"), before_events);
}

TEST(RemoveFolder, FailureRollsEveryStepBack) {
    TwoFolders f;
    f.t->folders().set_folder_online(f.doomed, false);
    const auto before_fts = f.count("SELECT count(*) FROM items_fts");
    const auto before_events = f.count("SELECT count(*) FROM events");
    // Refused at the last statement, after the search rows and events were already deleted.
    f.t.exec("CREATE TEMP TRIGGER refuse_folder_delete BEFORE DELETE ON folders BEGIN SELECT RAISE(ABORT, "
             "'refused'); END");

    // A TEMP trigger exists only on the connection that created it, so this failure also shows
    // that the fixture's exec and the removal share one connection.
    auto r = f.t->folders().remove_folder(f.doomed);
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().kind(), CoreError::Kind::Sqlite);
    EXPECT_EQ(f.count("SELECT count(*) FROM items_fts"), before_fts);
    EXPECT_EQ(f.count("SELECT count(*) FROM events"), before_events);
    // The three are a.jpg, x/b.jpg and m.jpg, back in place with their rows.
    EXPECT_EQ(f.count("SELECT count(*) FROM items WHERE folder_id=" + std::to_string(f.doomed)), 3);
    // The online map is not part of the database transaction, so its entry must be dropped only
    // once the removal has succeeded.
    EXPECT_FALSE(f.t->folders().folder_online(f.doomed));

    // The write connection is usable again afterwards.
    f.t.exec("DROP TRIGGER temp.refuse_folder_delete");
    EXPECT_TRUE(f.t->folders().remove_folder(f.doomed).has_value());
}

} // namespace
} // namespace kesta::core
