// The virtual-folder tree: listing with rolled-up counts, create, rename, move, sort, duplicate,
// delete and the lock test of structural edits.
#include "vfolders_support.hpp"

#include "kesta/core/actor.hpp"
#include "kesta/core/library_testing.hpp"

#include <fmt/core.h>

#include <algorithm>
#include <random>

namespace kesta::core::testing::vft {
namespace {

using Kind = CoreError::Kind;

// Reads results back through the public listing where it can, so most tests check what a caller
// would see as well as what was stored.
class VFolderTree : public ::testing::Test {
protected:
    FolderLibrary lib;

    // Fetches the complete listing and picks out one folder; excluded is passed on to the listing.
    // If the id is absent the failure is recorded and a default folder returned, so the comparison
    // in the test goes on without a crash.
    VFolder listed(std::int64_t id, std::span<const std::int64_t> excluded = {}) {
        for (auto& f : ok(lib->vfolders().vfolders_outside(excluded)))
            if (f.id == id)
                return f;
        ADD_FAILURE() << "vfolder " << id << " not listed";
        return {};
    }
    std::int64_t count(std::int64_t id, std::span<const std::int64_t> excluded = {}) {
        return listed(id, excluded).item_count;
    }
};

TEST_F(VFolderTree, CreateTrimsAppendsAndReturnsDefaults) {
    const VFolder top = ok(lib->vfolders().create_vfolder(std::nullopt, "  Wedding \n"));
    // The fields not named here must hold their defaults, so this one comparison also covers the
    // parent, position, count, styles and flags of a new folder.
    EXPECT_EQ(top, (VFolder{.id = top.id, .name = "Wedding"}));
    // The returned folder must equal the one the listing reads back, so creation cannot report
    // values that were not stored.
    EXPECT_EQ(top, listed(top.id));

    const auto first = lib.vfolder("first", top.id);
    EXPECT_EQ(listed(first).sort_order, 0);
    const auto second = lib.vfolder("second", top.id);
    const auto third = lib.vfolder("third", top.id);
    // Both children now share position 3, so the next one must get 4, one above the highest.
    // Numbering by the count of children would give 3.
    lib.exec(fmt::format("UPDATE vfolders SET sort_order=3 WHERE id IN ({}, {})", second, third));
    EXPECT_EQ(ok(lib->vfolders().create_vfolder(top.id, "fourth")).sort_order, 4);

    EXPECT_CORE_ERROR(lib->vfolders().create_vfolder(std::nullopt, " \t "), Kind::InvalidArgument,
                      "invalid argument: name is empty");
    EXPECT_CORE_ERROR(lib->vfolders().create_vfolder(99, "x"), Kind::NotFound, "not found: vfolder 99");
    // The top folder and its four children; the two refused calls have added no row.
    EXPECT_EQ(lib.query_int("SELECT COUNT(*) FROM vfolders"), 5);
}

TEST_F(VFolderTree, RenameTrimsAndReportsUnknownFolders) {
    const auto id = lib.vfolder("old");
    ASSERT_OK(lib->vfolders().rename_vfolder(id, " new "));
    EXPECT_EQ(listed(id).name, "new");
    // The name is trimmed before the test for emptiness, so blanks alone are refused just like an
    // empty text.
    EXPECT_CORE_ERROR(lib->vfolders().rename_vfolder(id, "  "), Kind::InvalidArgument,
                      "invalid argument: name is empty");
    EXPECT_CORE_ERROR(lib->vfolders().rename_vfolder(55, "x"), Kind::NotFound, "not found: vfolder 55");
}

TEST_F(VFolderTree, ListingRollsUpShownSubfoldersAndCountsLiveItemsOnce) {
    const auto parent = lib.vfolder("parent");
    const auto child = lib.vfolder("child", parent);
    const auto grandchild = lib.vfolder("grandchild", child);
    const auto closed = lib.vfolder("closed");
    const auto hidden_child = lib.vfolder("hidden child", closed);
    // The flag sits on the folder that would receive the counts, so closed no longer takes in its
    // sub-folder, while the sub-folder's own count is not affected.
    lib.exec(fmt::format("UPDATE vfolders SET show_subfolder_content=0 WHERE id={}", closed));

    const auto both = lib.add_item();
    const auto deep = lib.add_item();
    const auto trashed = lib.add_item({.trashed_at_ms = 5});
    const auto missing = lib.add_item({.missing = true});
    const auto companion = lib.add_item({.companion_of = both});
    // Four items are filed directly in parent, but only the first is live: the others are trashed,
    // missing, or the companion of another item.
    for (auto item : {both, trashed, missing, companion})
        lib.member(parent, item);
    // Files the same item in parent and in its child, so adding up the counts of the two folders
    // would count it twice.
    lib.member(child, both);
    lib.member(grandchild, deep);
    // Files deep in a second branch as well, which the exclusion below uses to take it out of a
    // folder that is not itself excluded.
    lib.member(hidden_child, deep);

    EXPECT_EQ(count(parent), 2); // both once, deep rolled up through child
    EXPECT_EQ(count(child), 2);
    EXPECT_EQ(count(grandchild), 1);
    EXPECT_EQ(count(closed), 0); // its sub-folders do not roll up
    EXPECT_EQ(count(hidden_child), 1);

    // Members of an excluded folder count nowhere; their other memberships stay.
    const std::vector<std::int64_t> excluded{hidden_child};
    // The item deep is a member of the excluded folder, so it drops out everywhere: parent goes
    // from 2 to 1 and grandchild from 1 to 0.
    EXPECT_EQ(count(parent, excluded), 1);
    EXPECT_EQ(count(grandchild, excluded), 0);
    // Four rows for parent and one each for the other three folders. Excluding a folder affects
    // the listing alone and removes no membership.
    EXPECT_EQ(lib.query_int("SELECT COUNT(*) FROM vfolder_items"), 7);
}

// The roll-up as one recursive query, the listing's definition: each folder counts the live items
// of itself and of every sub-folder whose way up to it passes only folders that show their
// sub-folders' content. The listing must give the same counts on generated trees with mixed
// flags, folders filed twice under one ancestor, items gone in every way, exclusions and a loop.
constexpr std::string_view kReferenceCounts =
    "WITH RECURSIVE anc(desc_id, anc_id) AS (SELECT id, id FROM vfolders UNION\n"
    "SELECT a.desc_id, v.parent_id FROM anc a JOIN vfolders v ON v.id=a.anc_id\n"
    "JOIN vfolders p ON p.id=v.parent_id AND p.show_subfolder_content=1 WHERE v.parent_id IS NOT NULL),\n"
    "cnt AS (SELECT anc.anc_id AS id, COUNT(DISTINCT vi.item_id) AS n FROM anc\n"
    "JOIN vfolder_items vi ON vi.vfolder_id=anc.desc_id\n"
    "JOIN items i ON i.id=vi.item_id AND i.missing=0 AND i.trashed_at_ms IS NULL AND i.companion_of IS NULL\n"
    "WHERE vi.item_id NOT IN (SELECT item_id FROM vfolder_items WHERE vfolder_id IN ({}))\n"
    "GROUP BY anc.anc_id)\n"
    "SELECT v.id || ':' || COALESCE(cnt.n, 0) FROM vfolders v LEFT JOIN cnt ON cnt.id=v.id ORDER BY v.id";

TEST_F(VFolderTree, ListingCountsMatchTheRecursiveDefinitionOnGeneratedTrees) {
    // With a fixed seed std::mt19937 gives the same numbers on every platform, so a failing round
    // can be repeated.
    std::mt19937 random(20261219);
    // Plain modulo is used because the results of the standard distributions may differ between
    // library implementations, which would change the generated trees.
    const auto pick = [&](int n) { return static_cast<int>(random() % static_cast<unsigned>(n)); };
    for (int round = 0; round < 4; ++round) {
        // Each round starts from empty tables. Memberships go first, since they refer to the rows
        // of the other two.
        lib.exec("DELETE FROM vfolder_items; DELETE FROM vfolders; DELETE FROM items");
        std::vector<std::int64_t> folders;
        for (int f = 0; f < 40; ++f) {
            // The first folder is always top-level, which the damaged round relies on. Each later
            // one has a one in five chance of being top-level and otherwise goes under a folder
            // made earlier, so the generated tree has no loop.
            const std::optional<std::int64_t> parent =
                folders.empty() || pick(5) == 0
                    ? std::nullopt
                    : std::optional(
                          folders[static_cast<std::size_t>(pick(static_cast<int>(folders.size())))]);
            folders.push_back(lib.vfolder(fmt::format("f{}", f), parent));
        }
        // About one folder in three hides its sub-folders' content. The updates are gathered into
        // a single script to run them in one call.
        std::string flags;
        for (auto id : folders)
            if (pick(3) == 0)
                flags += fmt::format("UPDATE vfolders SET show_subfolder_content=0 WHERE id={};", id);
        if (!flags.empty())
            lib.exec(flags);
        std::vector<std::int64_t> items;
        for (int i = 0; i < 120; ++i) {
            ItemSpec spec;
            // Of eight equally likely cases one is trashed, one missing and one a companion, and
            // the other five leave the item live. The very first item has nothing to be a
            // companion of and then stays live too.
            switch (pick(8)) {
            case 0:
                spec.trashed_at_ms = 7;
                break;
            case 1:
                spec.missing = true;
                break;
            case 2:
                if (!items.empty())
                    spec.companion_of = items.front();
                break;
            default:
                break;
            }
            items.push_back(lib.add_item(spec));
        }
        std::string members;
        // Draws 400 pairs for 120 items, about three folders per item, so many items are filed
        // more than once below a shared ancestor. A pair drawn again is ignored by the insert.
        for (int m = 0; m < 400; ++m)
            members += fmt::format("INSERT OR IGNORE INTO vfolder_items(vfolder_id, item_id) VALUES({}, {});",
                                   folders[static_cast<std::size_t>(pick(40))],
                                   items[static_cast<std::size_t>(pick(120))]);
        lib.exec(members);
        if (round == 3) {
            // A damaged tree: the first top-level folder is hung below one of its own descendants.
            const std::int64_t top = folders.front();
            // Makes the child with the highest id the parent of its own parent. The EXISTS test
            // skips this when the folder has no children. The flag is switched on for the folder
            // and its children, because otherwise no count would travel around the loop and the
            // damage would have no effect on the result.
            lib.exec(fmt::format("UPDATE vfolders SET parent_id=(SELECT MAX(id) FROM vfolders WHERE "
                                 "parent_id={0}), show_subfolder_content=1 WHERE id={0} AND EXISTS(SELECT 1 "
                                 "FROM vfolders WHERE parent_id={0});"
                                 "UPDATE vfolders SET show_subfolder_content=1 WHERE parent_id={0}",
                                 top));
        }
        for (const std::vector<std::int64_t>& excluded :
             {std::vector<std::int64_t>{}, std::vector<std::int64_t>{folders[3], folders[17]}}) {
            // Starts with NULL so the list is valid SQL even when nothing is excluded; IN (NULL)
            // matches no folder. This does not upset the outer NOT IN, which compares against the
            // item ids of the subquery and not against this list.
            std::string in = "NULL";
            for (auto id : excluded)
                in += fmt::format(",{}", id);
            const auto expected = lib.query_texts(fmt::format(fmt::runtime(kReferenceCounts), in));
            auto listed = ok(lib->vfolders().vfolders_outside(excluded));
            // The listing orders folders by parent and position, while the query orders them by
            // id, so both have to be brought into the same order before the comparison.
            std::sort(listed.begin(), listed.end(),
                      [](const VFolder& a, const VFolder& b) { return a.id < b.id; });
            std::vector<std::string> got;
            for (const auto& f : listed)
                got.push_back(fmt::format("{}:{}", f.id, f.item_count));
            // The message gives the round and the number of exclusions, which with the fixed seed
            // is enough to find the tree that failed.
            EXPECT_EQ(got, expected) << "round " << round << ", " << excluded.size() << " excluded";
        }
    }
}

TEST_F(VFolderTree, ListingReadsPropertiesAndOrdersParentsFirst) {
    // Creating b first gives it the lower id and position 0, so an order by name would show up in
    // the result.
    const auto b = lib.vfolder("b");
    const auto a = lib.vfolder("a");
    const auto a1 = lib.vfolder("a1", a);
    const auto b1 = lib.vfolder("b1", b);
    lib.exec(fmt::format(
        "UPDATE vfolders SET color='red', icon='star', description='d', auto_tags='[\"x\",\"y\"]', "
        "show_subfolder_content=0 WHERE id={}",
        a));
    // Tags that cannot be read must not fail the listing; the folder is returned with no tags, as
    // the last check shows.
    lib.exec(fmt::format("UPDATE vfolders SET auto_tags='not json' WHERE id={}", b));
    const std::vector<std::int64_t> qa{a};
    ASSERT_OK(lib->quick_access().set_quick_access("vfolder", qa, true));

    const auto all = ok(lib->vfolders().vfolders_outside({}));
    std::vector<std::int64_t> ids;
    for (const auto& f : all)
        ids.push_back(f.id);
    // a1 was created before b1, yet b1 comes first, since its parent b stands before a.
    EXPECT_EQ(ids, (std::vector<std::int64_t>{b, a, b1, a1}));
    // Compares every field at once, including the Quick Access mark, which is not a column set
    // above but follows from the entry just added.
    EXPECT_EQ(all[1], (VFolder{.id = a,
                               .name = "a",
                               .sort_order = 1,
                               .color = "red",
                               .icon = "star",
                               .description = "d",
                               .quick_access = true,
                               .auto_tags = {"x", "y"},
                               .show_subfolder_content = false}));
    EXPECT_TRUE(all[0].auto_tags.empty());
}

// The lock sits on the middle folder of a chain of three, so each direction can be tried on its
// own: upwards from leaf, at mid itself, and downwards from top.
TEST_F(VFolderTree, LockTestLooksUpAlwaysAndAtSelfAndBelowOnRequest) {
    const auto top = lib.vfolder("top");
    const auto mid = lib.vfolder("mid", top);
    const auto leaf = lib.vfolder("leaf", mid);
    lib.lock(mid);
    // For mid the result changes with the self flag, and for top with the below flag. An id
    // without a folder gives false and not an error.
    const struct {
        std::int64_t id;
        bool self, below, expected;
    } cases[] = {
        {leaf, false, false, true}, // an ancestor is locked
        {mid, false, false, false}, {mid, true, false, true}, {top, false, false, false},
        {top, true, false, false},  {top, false, true, true}, {999, true, true, false},
    };
    auto w = LibraryTesting::writer(*lib);
    for (const auto& c : cases)
        EXPECT_EQ(ok(vfolder_lock_applies(*w, c.id, c.self, c.below)), c.expected)
            << c.id << " self " << c.self << " below " << c.below;
    // Opening the lock keeps its row, and the row alone must no longer hold the folder back, even
    // with both flags set.
    ASSERT_TRUE(w->execute("UPDATE vfolder_locks SET unlocked=1").has_value());
    EXPECT_FALSE(ok(vfolder_lock_applies(*w, leaf, true, true)));
    // Another process treats every lock as closed.
    EXPECT_TRUE(ok(vfolder_lock_applies(*w, leaf, true, true, LockView::AllClosed)));
}

// The open folders and the closed ones part the tree between them.
TEST_F(VFolderTree, OpenFoldersLeaveOutEveryClosedSubtree) {
    const auto top = lib.vfolder("top");
    const auto mid = lib.vfolder("mid", top);
    const auto leaf = lib.vfolder("leaf", mid);
    const auto side = lib.vfolder("side", top);
    const auto other = lib.vfolder("other");
    lib.lock(mid);
    using Ids = std::unordered_set<std::int64_t>;
    using Closed = std::vector<std::int64_t>;
    // The one closed lock takes out mid and also leaf, which has no lock of its own, while side, a
    // sibling of mid, stays open.
    EXPECT_EQ(ok(lib->vfolders().open_vfolder_ids()), (Ids{top, side, other}));
    // The closed ids come back as a vector and are compared in order, unlike the open ones, which
    // are an unordered set.
    EXPECT_EQ(ok(lib->vfolders().closed_vfolder_ids()), (Closed{mid, leaf}));
    // A parent loop the tree should never hold still ends.
    lib.exec("UPDATE vfolders SET parent_id=" + std::to_string(leaf) + " WHERE id=" + std::to_string(top));
    // Top now hangs below leaf, so top, mid and leaf form a loop with side attached to it. None of
    // them can be reached from the top level, and all four count as closed, including top and
    // side, which no lock covers.
    EXPECT_EQ(ok(lib->vfolders().open_vfolder_ids()), (Ids{other}));
    EXPECT_EQ(ok(lib->vfolders().closed_vfolder_ids()), (Closed{top, mid, leaf, side}));
    // The loop has to be undone first, because otherwise these folders would count as closed even
    // with the lock open.
    lib.exec("UPDATE vfolders SET parent_id=NULL WHERE id=" + std::to_string(top));
    lib.exec("UPDATE vfolder_locks SET unlocked=1");
    EXPECT_EQ(ok(lib->vfolders().open_vfolder_ids()), (Ids{top, mid, leaf, side, other}));
    EXPECT_EQ(ok(lib->vfolders().closed_vfolder_ids()), Closed{});
    auto w = LibraryTesting::writer(*lib);
    // The stored lock is open at this point, but this view ignores that, so the result is the same
    // as for the closed lock at the start.
    EXPECT_EQ(ok(open_vfolder_ids(*w, LockView::AllClosed)), (Ids{top, side, other}));
    EXPECT_EQ(ok(closed_vfolder_ids(*w, LockView::AllClosed)), (Closed{mid, leaf}));
}

TEST_F(VFolderTree, MovePlacesAtClampedIndexAndRenumbers) {
    const auto from = lib.vfolder("from");
    const auto to = lib.vfolder("to");
    const auto f0 = lib.vfolder("f0", from);
    const auto f1 = lib.vfolder("f1", from);
    const auto f2 = lib.vfolder("f2", from);
    const auto t0 = lib.vfolder("t0", to);
    const auto t1 = lib.vfolder("t1", to);
    const auto t2 = lib.vfolder("t2", to);

    // A negative index is taken as 0. The new siblings move up by one, while the folder left
    // behind keeps 0 and 2 with a gap.
    ASSERT_OK(lib->vfolders().move_vfolder(f1, to, -5));
    EXPECT_EQ(lib.orders("vfolders", to),
              (std::vector<std::string>{id_order(f1, 0), id_order(t0, 1), id_order(t1, 2), id_order(t2, 3)}));
    EXPECT_EQ(lib.orders("vfolders", from), (std::vector<std::string>{id_order(f0, 0), id_order(f2, 2)}));
    // Moves within the same parent. The folder is taken out of the list before the index is
    // clamped, so 99 becomes 3, the end of the other three siblings, and the positions stay
    // without a gap.
    ASSERT_OK(lib->vfolders().move_vfolder(f1, to, 99));
    EXPECT_EQ(lib.orders("vfolders", to),
              (std::vector<std::string>{id_order(t0, 0), id_order(t1, 1), id_order(t2, 2), id_order(f1, 3)}));
    // No parent means the top level, where the two existing folders move to 1 and 2.
    ASSERT_OK(lib->vfolders().move_vfolder(t2, std::nullopt, 0));
    EXPECT_EQ(lib.orders("vfolders", std::nullopt),
              (std::vector<std::string>{id_order(t2, 0), id_order(from, 1), id_order(to, 2)}));
}

TEST_F(VFolderTree, MoveRefusesLoopsLocksAndDamagedTrees) {
    const auto a = lib.vfolder("a");
    const auto child = lib.vfolder("child", a);
    const auto grandchild = lib.vfolder("grandchild", child);
    const auto other = lib.vfolder("other");
    const std::string into_itself = "invalid argument: cannot move a folder into itself or its descendant";
    // The target is two levels down, so the whole way up from the new parent has to be searched
    // for the folder being moved.
    EXPECT_CORE_ERROR(lib->vfolders().move_vfolder(a, grandchild, 0), Kind::InvalidArgument, into_itself);
    EXPECT_CORE_ERROR(lib->vfolders().move_vfolder(a, a, 0), Kind::InvalidArgument, into_itself);
    EXPECT_CORE_ERROR(lib->vfolders().move_vfolder(77, std::nullopt, 0), Kind::NotFound,
                      "not found: vfolder 77");
    // The error names the missing target, while the call above names the missing folder to be
    // moved.
    EXPECT_CORE_ERROR(lib->vfolders().move_vfolder(other, 78, 0), Kind::NotFound, "not found: vfolder 78");

    lib.lock(a);
    // The lock is on a, two levels above the folder being moved: a closed lock on an ancestor is
    // enough to refuse the move.
    EXPECT_CORE_ERROR(lib->vfolders().move_vfolder(grandchild, other, 0), Kind::FolderLocked,
                      "invalid argument: folderLocked");
    ASSERT_OK(lib->vfolders().move_vfolder(a, other, 0)); // a locked folder itself may move
    EXPECT_EQ(listed(a).parent_id, other);

    const auto x = lib.vfolder("x");
    const auto y = lib.vfolder("y", x);
    lib.exec(fmt::format("UPDATE vfolders SET parent_id={} WHERE id={}", y, x));
    const auto before = lib.orders("vfolders", y);
    // The folder being moved is outside the loop; walking up from y goes to x and back to y
    // without end, which is reported as damage. The checks after it show that neither the children
    // of y nor the place of the moved folder changed.
    EXPECT_CORE_ERROR(lib->vfolders().move_vfolder(other, y, 0), Kind::InvalidArgument,
                      "invalid argument: virtual folder tree is corrupt (cycle)");
    EXPECT_EQ(lib.orders("vfolders", y), before);
    EXPECT_EQ(listed(other).parent_id, std::nullopt);
}

TEST_F(VFolderTree, MoveAcceptsLongChainsUpToTheBudget) {
    // A chain of exactly 10,000 folders from the new parent to the top is walked; one more is not.
    lib.exec("WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i+1 FROM n WHERE i<10001) "
             "INSERT INTO vfolders(id, parent_id, name, created_ms) SELECT i, NULLIF(i-1, 0), 'c', 0 FROM n");
    // Created at the top level and outside the chain, so neither move below can fail for putting a
    // folder into its own descendant.
    const auto mover = lib.vfolder("mover");
    // Folder i has folder i-1 as its parent and folder 1 is at the top, so the way up from folder
    // 10000 passes exactly 10,000 folders.
    ASSERT_OK(lib->vfolders().move_vfolder(mover, 10000, 0));
    // This chain has no loop, but one step more than the budget gives the same error as a real
    // one.
    EXPECT_CORE_ERROR(lib->vfolders().move_vfolder(mover, 10001, 0), Kind::InvalidArgument,
                      "invalid argument: virtual folder tree is corrupt (cycle)");
}

TEST_F(VFolderTree, NaturalOrderComparesDigitRunsAsNumbers) {
    // Digit runs compare by value, so 2 comes before 10. "x007" and "x7" are equal, with neither
    // less than the other, and in "x7a" and "x007b" the letter after the equal numbers decides. A
    // text that is the start of another comes first.
    const struct {
        std::string_view a, b;
        bool less;
    } cases[] = {
        {"album 2", "album 10", true},
        {"album 10", "album 2", false},
        {"a", "ab", true},
        {"ab", "a", false},
        {"x007", "x7", false},
        {"x7", "x007", false},
        {"x7a", "x007b", true},
        {"", "", false},
        {"b", "a1", false},
        {"9", "a", true},
        {"anh", "ảnh", true},
    };
    // The names are passed as they are; folding upper and lower case is a matter for the sort and
    // not for this comparison.
    for (const auto& c : cases)
        EXPECT_EQ(natural_less(c.a, c.b), c.less) << c.a << " < " << c.b;
}

TEST_F(VFolderTree, SortOrdersByFoldedNaturalNames) {
    const auto root = lib.vfolder("root");
    // Without folding, the capital letter would put "Album 10" before "album 2"; without number
    // order, "Album 10" would follow "Album 1" directly.
    for (const char* name : {"Album 10", "album 2", "Ảnh", "Album 1"})
        lib.vfolder(name, root);
    ASSERT_OK(lib->vfolders().sort_vfolders(root, false, true));
    EXPECT_EQ(lib.names("vfolders", root),
              (std::vector<std::string>{"Album 1", "album 2", "Album 10", "Ảnh"}));
    // The last argument chooses the direction; false gives the exact reverse of the order above.
    ASSERT_OK(lib->vfolders().sort_vfolders(root, false, false));
    EXPECT_EQ(lib.names("vfolders", root),
              (std::vector<std::string>{"Ảnh", "Album 10", "album 2", "Album 1"}));
    EXPECT_CORE_ERROR(lib->vfolders().sort_vfolders(404, true, true), Kind::NotFound,
                      "not found: vfolder 404");
}

TEST_F(VFolderTree, SortRecursesOnlyWhenAsked) {
    const auto b = lib.vfolder("b");
    const auto a = lib.vfolder("a");
    // The children of a are created in the wrong order, so it is visible whether a sort has
    // reached them.
    lib.vfolder("z", a);
    lib.vfolder("y", a);
    lib.vfolder("y", b);
    // No parent means the top level. With the middle argument false the children of a keep the
    // order z, y.
    ASSERT_OK(lib->vfolders().sort_vfolders(std::nullopt, false, true));
    EXPECT_EQ(lib.names("vfolders", std::nullopt), (std::vector<std::string>{"a", "b"}));
    EXPECT_EQ(lib.names("vfolders", a), (std::vector<std::string>{"z", "y"}));
    ASSERT_OK(lib->vfolders().sort_vfolders(std::nullopt, true, true));
    EXPECT_EQ(lib.names("vfolders", a), (std::vector<std::string>{"y", "z"}));

    // A damaged tree is still visited once per folder.
    lib.exec(fmt::format("UPDATE vfolders SET parent_id={} WHERE id={}", b, a));
    lib.exec(fmt::format("UPDATE vfolders SET parent_id={} WHERE id={}", a, b));
    // The two folders are now each other's parent. The point here is that the recursive sort comes
    // back with success; the resulting order is not checked.
    ASSERT_OK(lib->vfolders().sort_vfolders(a, true, false));
}

TEST_F(VFolderTree, DuplicateCopiesStructureAndPropertiesRightAfterTheSource) {
    const auto parent = lib.vfolder("parent");
    const auto low = lib.vfolder("low", parent);
    const auto src = lib.vfolder("src", parent);
    const auto before = lib.vfolder("before", parent);
    const auto after = lib.vfolder("after", parent);
    // The children end up as before 0, low 2, src 2 and after 5. This holds both a shared position
    // and gaps, so it shows which rows the copy pushes aside.
    lib.exec(fmt::format("UPDATE vfolders SET sort_order=0 WHERE id={}", before));
    lib.exec(fmt::format("UPDATE vfolders SET sort_order=2 WHERE id IN ({}, {})", low, src));
    lib.exec(fmt::format("UPDATE vfolders SET sort_order=5 WHERE id={}", after));
    lib.exec(
        fmt::format("UPDATE vfolders SET color='blue', icon='cam', description='desc', auto_tags='[\"t\"]', "
                    "show_subfolder_content=0 WHERE id={}",
                    src));
    const auto kid = lib.vfolder("kid", src);
    const auto grandkid = lib.vfolder("grandkid", kid);
    // These tags cannot be read, so a copy made from the parsed value would lose them.
    lib.exec(fmt::format("UPDATE vfolders SET icon='leaf', auto_tags='broken' WHERE id={}", grandkid));
    // Gives both the source and its child an item, so that a count of 0 in the copies proves that
    // memberships are not copied.
    lib.member(src, lib.add_item());
    lib.member(kid, lib.add_item());
    const std::vector<std::int64_t> qa{src};
    ASSERT_OK(lib->quick_access().set_quick_access("vfolder", qa, true));
    // The import id must stay with the source alone; the count near the end would be 2 if the copy
    // took it over.
    lib.exec(fmt::format("UPDATE vfolders SET import_id='imp' WHERE id={}", src));

    const VFolder copy = ok(lib->vfolders().duplicate_vfolder(src));
    // The copy goes to 3, right after the source at 2. It has the styles and flags of the source,
    // but the count and the Quick Access mark keep their defaults.
    EXPECT_EQ(copy, (VFolder{.id = copy.id,
                             .parent_id = parent,
                             .name = "src",
                             .sort_order = 3,
                             .color = "blue",
                             .icon = "cam",
                             .description = "desc",
                             .auto_tags = {"t"},
                             .show_subfolder_content = false}));
    EXPECT_EQ(listed(copy.id), copy);
    // Only siblings behind the source move, each by one: after goes from 5 to 6 although 3 was
    // free. The sibling low shares the source's position and stays at 2, and existing gaps are not
    // closed.
    EXPECT_EQ(lib.orders("vfolders", parent),
              (std::vector<std::string>{id_order(before, 0), id_order(low, 2), id_order(src, 2),
                                        id_order(copy.id, 3), id_order(after, 6)}));
    const auto kids = ok(lib->vfolders().vfolders_outside({}));
    std::vector<std::string> copied;
    // grandkid was the last folder created before the copy, so any higher id belongs to a copied
    // folder.
    for (const auto& f : kids)
        if (f.id > grandkid)
            copied.push_back(fmt::format("{}<{} {} {}", f.name, f.parent_id.value_or(0), f.icon.value_or("-"),
                                         f.item_count));
    // Copies are created parents first, so their ids follow one another: the child hangs on the
    // copy itself and the grandchild on the id after it.
    EXPECT_EQ(copied, (std::vector<std::string>{"src<" + std::to_string(parent) + " cam 0",
                                                "kid<" + std::to_string(copy.id) + " - 0",
                                                "grandkid<" + std::to_string(copy.id + 1) + " leaf 0"}));
    // The listing would show unreadable tags as an empty list, so the column is read directly to
    // see that the text was copied unchanged.
    EXPECT_EQ(lib.query_texts(fmt::format("SELECT auto_tags FROM vfolders WHERE id={}", copy.id + 2)),
              std::vector<std::string>{"broken"});
    EXPECT_EQ(lib.query_int("SELECT COUNT(*) FROM quick_access"), 1);
    EXPECT_EQ(lib.query_int("SELECT COUNT(*) FROM vfolders WHERE import_id IS NOT NULL"), 1);
    EXPECT_CORE_ERROR(lib->vfolders().duplicate_vfolder(999), Kind::NotFound, "not found: vfolder 999");
}

TEST_F(VFolderTree, DuplicateAndDeleteRefuseLocksAnywhereOnThePath) {
    const auto top = lib.vfolder("top");
    const auto mid = lib.vfolder("mid", top);
    const auto leaf = lib.vfolder("leaf", mid);
    // Only the deepest folder is locked, so top and mid are refused because of a lock below them
    // and leaf because of its own. A move differs: it lets a locked folder itself go.
    lib.lock(leaf);
    for (auto id : {top, mid, leaf}) {
        EXPECT_CORE_ERROR(lib->vfolders().duplicate_vfolder(id), Kind::FolderLocked,
                          "invalid argument: folderLocked");
        EXPECT_CORE_ERROR(lib->vfolders().delete_vfolder(id), Kind::FolderLocked,
                          "invalid argument: folderLocked");
    }
    // None of the six refused calls has added or removed a folder.
    EXPECT_EQ(lib.query_int("SELECT COUNT(*) FROM vfolders"), 3);
    lib.exec("UPDATE vfolder_locks SET unlocked=1");
    // With the lock open the same call succeeds, so the lock alone was the reason for the refusal.
    ASSERT_OK(lib->vfolders().duplicate_vfolder(top));
}

TEST_F(VFolderTree, DeleteTakesSubtreeMembershipsLocksAndEntriesButNoItem) {
    const auto top = lib.vfolder("top");
    const auto sub = lib.vfolder("sub", top);
    const auto keep = lib.vfolder("keep");
    const auto item = lib.add_item();
    lib.member(top, item);
    lib.member(sub, item);
    lib.member(keep, item);
    // The lock is stored as open, since a closed one would refuse the deletion. Its row still
    // exists and has to go together with the folder.
    lib.lock(sub, true);
    // The entries get positions 0 and 1. After the deletion keep still has 1, as the list is not
    // renumbered.
    const std::vector<std::int64_t> qa{sub, keep};
    ASSERT_OK(lib->quick_access().set_quick_access("vfolder", qa, true));

    ASSERT_OK(lib->vfolders().delete_vfolder(top));
    EXPECT_EQ(lib.query_int("SELECT COUNT(*) FROM vfolders"), 1);
    // The item was filed in three folders; the two deleted ones take their memberships with them,
    // and the one in keep remains.
    EXPECT_EQ(lib.query_int("SELECT COUNT(*) FROM vfolder_items"), 1);
    EXPECT_EQ(lib.query_int("SELECT COUNT(*) FROM vfolder_locks"), 0);
    EXPECT_EQ(lib.quick_rows(), (std::vector<std::string>{fmt::format("vfolder {}:1", keep)}));
    // Deleting folders never removes the item itself, even though it was a member of two of them.
    EXPECT_EQ(lib.query_int("SELECT COUNT(*) FROM items"), 1);
    EXPECT_CORE_ERROR(lib->vfolders().delete_vfolder(top), Kind::NotFound,
                      fmt::format("not found: vfolder {}", top));
}

TEST_F(VFolderTree, BridgesCannotRenameLockedFolders) {
    const auto top = lib.vfolder("top");
    const auto sub = lib.vfolder("sub", top);
    lib.lock(top);
    // Everything inside the callback runs under this actor name. For it a closed lock refuses a
    // rename of the locked folder itself as well as of a folder below it.
    ActorScope::run("ai:mcp", [&] {
        EXPECT_CORE_ERROR(lib->vfolders().rename_vfolder(sub, "x"), Kind::FolderLocked,
                          "invalid argument: folderLocked");
        EXPECT_CORE_ERROR(lib->vfolders().rename_vfolder(top, "x"), Kind::FolderLocked,
                          "invalid argument: folderLocked");
    });
    EXPECT_EQ(lib.names("vfolders", std::nullopt), std::vector<std::string>{"top"});
    // The same rename succeeds once the scope has ended, with the lock still closed, so it is the
    // actor and not the lock alone that decides.
    ASSERT_OK(lib->vfolders().rename_vfolder(sub, "renamed by the user"));
    EXPECT_EQ(lib.names("vfolders", top), std::vector<std::string>{"renamed by the user"});
}

} // namespace
} // namespace kesta::core::testing::vft
