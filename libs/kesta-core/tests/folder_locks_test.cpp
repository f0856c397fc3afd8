/*
 * Checks that a closed lock on a virtual folder hides the items filed in it and below it, and that
 * listing, counting, id filters and single-item questions follow the same rule. The fixture builds
 * a small folder tree with one item at each level, one item filed in two places and one filed
 * nowhere. Tests close and open locks through locks() and compare what is left visible. Lock state
 * is seen through a LockView: Flags honours a folder's unlocked flag, AllClosed ignores it.
 */
#include "query_fixture.hpp"

#include "kesta/core/folder_locks.hpp"
#include "kesta/core/library_testing.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace kesta;
using namespace kesta::core;
using namespace kesta::core::testing;

namespace {

// Has the argon2 prefix that set_vfolder_lock asks for; no test here checks a password against it.
constexpr std::string_view kHash = "$argon2id$v=19$m=19456,t=2,p=1$c2FsdA$aGFzaA";

// The tree is A > B > C with "other" beside it. A lock on A therefore reaches in_a, in_b, in_c and
// in_a_and_other, a lock on B reaches in_b and in_c, and loose stays visible in each test.
class FolderLocks : public ::testing::Test {
protected:
    // Creation order shows up in the expected values: C is the third virtual folder, hence the 3
    // in the JSON check, and the items are made in the order in which the sorted lists name them.
    void SetUp() override {
        a = lib.vfolder("A");
        b = lib.vfolder("B", a);
        c = lib.vfolder("C", b);
        other = lib.vfolder("other");
        in_a = lib.item();
        in_b = lib.item();
        in_c = lib.item();
        in_a_and_other = lib.item();
        loose = lib.item();
        lib.file(a, in_a);
        lib.file(b, in_b);
        lib.file(c, in_c);
        lib.file(a, in_a_and_other);
        lib.file(other, in_a_and_other);
    }

    std::vector<std::int64_t> all() { return sorted(lib.ids(R"({"scope":{"type":"all"}})")); }

    // Builds the listing by hand so that a test can choose the view, which all() doesn't offer.
    // The view enters at prepare_query, the conditions are then derived from that prepared state,
    // and an error from any step travels out through the Result to value().
    std::vector<std::int64_t> all_in(LockView view) {
        return LibraryTesting::with_reader(
                   *lib,
                   [&](Connection& conn) -> Result<std::vector<std::int64_t>, CoreError> {
                       const ItemQuery q = QueryLibrary::query(R"({"scope":{"type":"all"}})");
                       auto prep = prepare_query(conn, q, view);
                       if (!prep)
                           return fail(prep.error());
                       const WhereSql w = where_conditions(q, WhereContext::from(*prep));
                       auto st =
                           conn.prepare("SELECT i.id FROM items i WHERE " + w.joined() + " ORDER BY i.id");
                       if (!st)
                           return fail(st.error());
                       // The values belong to the placeholders in the joined conditions, so they
                       // must be bound before the rows are collected.
                       if (auto b = bind_values(*st, w.values); !b)
                           return fail(b.error());
                       return collect_rows(*st, [](const Statement& row) { return row.get_i64(0); });
                   })
            .value();
    }

    bool any_locked(LockView view) {
        return LibraryTesting::with_reader(*lib,
                                           [&](Connection& conn) { return any_vfolder_locked(conn, view); })
            .value();
    }

    QueryLibrary lib;
    std::int64_t a = 0, b = 0, c = 0, other = 0;
    std::int64_t in_a = 0, in_b = 0, in_c = 0, in_a_and_other = 0, loose = 0;
};

} // namespace

TEST_F(FolderLocks, ALockHidesItsWholeSubtreeUntilUnlocked) {
    using V = std::vector<std::int64_t>;
    EXPECT_FALSE(any_locked(LockView::Flags));
    ASSERT_TRUE(lib->locks().set_vfolder_lock(a, kHash, "hint").has_value());
    EXPECT_TRUE(any_locked(LockView::Flags));
    EXPECT_EQ(all(), (V{loose}));
    EXPECT_EQ(lib.count(QueryLibrary::query(R"({"scope":{"type":"all"}})")).value(), 1);
    // Even the unlocked folder that also holds an item of A does not show it.
    EXPECT_TRUE(lib.ids(fmt::format(R"({{"scope":{{"type":"vFolder","id":{}}}}})", other)).empty());
    EXPECT_TRUE(lib->locks().item_locked(in_c).value());
    // One closed folder is enough to lock an item, even if it is also filed in an open one.
    EXPECT_TRUE(lib->locks().item_locked(in_a_and_other).value());
    EXPECT_FALSE(lib->locks().item_locked(loose).value());
    // An id that no item has counts as not locked. item_shown answers false for such an id too, so
    // "not locked" doesn't mean "shown".
    EXPECT_FALSE(lib->locks().item_locked(987654).value());

    ASSERT_TRUE(lib->locks().set_vfolder_unlocked(a, true).has_value());
    EXPECT_FALSE(any_locked(LockView::Flags));
    EXPECT_EQ(all(), (V{in_a, in_b, in_c, in_a_and_other, loose}));
    // Without a closed lock the listing carries no lock condition at all.
    auto prep = LibraryTesting::with_reader(*lib, [&](Connection& conn) {
        return prepare_query(conn, QueryLibrary::query(R"({"scope":{"type":"all"}})"));
    });
    EXPECT_FALSE(prep.value().any_locked);
}

TEST_F(FolderLocks, AnUnlockedSubFolderStaysHiddenUnderALockedAncestor) {
    using V = std::vector<std::int64_t>;
    ASSERT_TRUE(lib->locks().set_vfolder_lock(a, kHash, "").has_value());
    ASSERT_TRUE(lib->locks().set_vfolder_lock(b, kHash, "").has_value());
    ASSERT_TRUE(lib->locks().set_vfolder_unlocked(b, true).has_value());
    EXPECT_EQ(all(), (V{loose}));
    ASSERT_TRUE(lib->locks().set_vfolder_unlocked(a, true).has_value());
    EXPECT_EQ(all(), (V{in_a, in_b, in_c, in_a_and_other, loose}));
    // Closing B while A is open takes away in_b and, through C, in_c; the items filed directly in
    // A stay.
    ASSERT_TRUE(lib->locks().set_vfolder_unlocked(b, false).has_value());
    EXPECT_EQ(all(), (V{in_a, in_a_and_other, loose}));
}

TEST_F(FolderLocks, OtherProcessesTreatEveryLockAsClosed) {
    using V = std::vector<std::int64_t>;
    ASSERT_TRUE(lib->locks().set_vfolder_lock(b, kHash, "").has_value());
    ASSERT_TRUE(lib->locks().set_vfolder_unlocked(b, true).has_value());
    EXPECT_FALSE(any_locked(LockView::Flags));
    EXPECT_TRUE(any_locked(LockView::AllClosed));
    EXPECT_EQ(all_in(LockView::Flags), (V{in_a, in_b, in_c, in_a_and_other, loose}));
    // B's unlocked flag is set, yet this view hides in_b and in_c as if it were closed.
    EXPECT_EQ(all_in(LockView::AllClosed), (V{in_a, in_a_and_other, loose}));
    auto ids = LibraryTesting::with_reader(*lib, [&](Connection& conn) {
        const std::vector<std::int64_t> asked = {in_a, in_c};
        return locked_item_ids(conn, asked, LockView::AllClosed);
    });
    // Of the two ids asked, in_a sits above the lock on B and in_c below it, so one comes back.
    EXPECT_EQ(ids.value(), (std::unordered_set<std::int64_t>{in_c}));
    EXPECT_EQ(lib->lock_view(), LockView::Flags);

    // The application closes every lock again when it exits or opens the library.
    ASSERT_TRUE(lib->locks().reset_vfolder_unlocks().has_value());
    EXPECT_EQ(all(), (V{in_a, in_a_and_other, loose}));
    // Unlocked once more so that reopening has a flag to clear; after the reset above, the last
    // check would hold anyway.
    ASSERT_TRUE(lib->locks().set_vfolder_unlocked(b, true).has_value());
    // The path is copied out first because the next line lets go of the library that holds it.
    const auto file = lib->path;
    lib.lib.reset();
    auto reopened = Library::open_deferred(file);
    ASSERT_TRUE(reopened.has_value());
    // at(0) also shows that the lock itself outlived the reopening and that just its unlocked flag
    // was cleared.
    EXPECT_FALSE((*reopened)->locks().vfolder_locks().value().at(0).unlocked);
}

TEST_F(FolderLocks, SettingListingAndRemovingLocks) {
    ASSERT_TRUE(lib->locks().set_vfolder_lock(c, kHash, "  first\thint\n ").has_value());
    // Any variant passes as long as the text starts with the argon2 prefix. The hint of 150
    // characters is cut to 120.
    ASSERT_TRUE(lib->locks().set_vfolder_lock(a, "$argon2i$other", std::string(150, 'h')).has_value());
    ASSERT_TRUE(lib->locks().set_vfolder_unlocked(a, true).has_value());
    auto locks = lib->locks().vfolder_locks();
    ASSERT_TRUE(locks.has_value());
    // A comes first although C was locked first, so the list doesn't follow the order of locking.
    // In C's hint the tab and newline are dropped without leaving a space, then the ends are
    // trimmed.
    EXPECT_EQ(*locks, (std::vector<VFolderLock>{{a, std::string(120, 'h'), true}, {c, "firsthint", false}}));
    EXPECT_EQ(json::to_json(locks->at(1)).value(), R"({"vfolderId":3,"hint":"firsthint","unlocked":false})");
    EXPECT_EQ(lib->locks().vfolder_lock_hash(a).value(), "$argon2i$other");
    // A folder without a lock gives an empty value, not an error.
    EXPECT_EQ(lib->locks().vfolder_lock_hash(other).value(), std::nullopt);

    // Setting again replaces hash and hint and closes the lock.
    ASSERT_TRUE(lib->locks().set_vfolder_lock(a, kHash, "   ").has_value());
    EXPECT_EQ(lib->locks().vfolder_locks().value().at(0), (VFolderLock{a, "", false}));
    EXPECT_EQ(lib->locks().vfolder_lock_hash(a).value(), std::string(kHash));

    ASSERT_TRUE(lib->locks().remove_vfolder_lock(c).has_value());
    // Removing a lock that is already gone succeeds.
    ASSERT_TRUE(lib->locks().remove_vfolder_lock(c).has_value());
    // Unlocking a folder that has no lock also succeeds and must not create one, which the count
    // of 1 below confirms.
    ASSERT_TRUE(lib->locks().set_vfolder_unlocked(other, true).has_value());
    EXPECT_EQ(lib->locks().vfolder_locks().value().size(), 1u);
    // A folder's lock goes with the folder.
    lib.exec(fmt::format("DELETE FROM vfolders WHERE id={}", a));
    EXPECT_TRUE(lib->locks().vfolder_locks().value().empty());
}

// The first three cases name an existing folder, so the hash is their one fault: no prefix, a
// prefix cut short, and the wrong letter case. The last has a valid hash and a folder id the
// fixture never creates.
TEST_F(FolderLocks, RefusedLocksWriteNothing) {
    const struct {
        std::int64_t folder;
        std::string hash;
        const char* text;
    } cases[] = {
        {a, "password", "invalid argument: not an argon2 hash"},
        {a, "$argon", "invalid argument: not an argon2 hash"},
        {a, "$ARGON2id$x", "invalid argument: not an argon2 hash"},
        {42, std::string(kHash), "invalid argument: virtual folder 42 not found"},
    };
    // Inside the loop c is the case, not the fixture's folder id.
    for (const auto& c : cases) {
        auto r = lib->locks().set_vfolder_lock(c.folder, c.hash, "h");
        ASSERT_FALSE(r.has_value()) << c.hash;
        EXPECT_EQ(r.error().text(), c.text);
    }
    EXPECT_TRUE(lib->locks().vfolder_locks().value().empty());
}

TEST_F(FolderLocks, WithoutLockedKeepsOrderAndDuplicates) {
    EXPECT_TRUE(lib->locks().without_locked(std::vector<std::int64_t>{}).value().empty());
    const std::vector<std::int64_t> asked = {loose, loose, in_c, 999, in_a};
    // With no closed lock the list comes back unchanged, including 999, which no item has; this
    // filter removes locked items, not unknown ones.
    EXPECT_EQ(lib->locks().without_locked(asked).value(), asked);
    ASSERT_TRUE(lib->locks().set_vfolder_lock(b, kHash, "").has_value());
    EXPECT_EQ(lib->locks().without_locked(asked).value(),
              (std::vector<std::int64_t>{loose, loose, 999, in_a}));
}

// The id test of the commands: an id never used, a purged item, an item of a removed folder and
// an item under a closed lock all drop out; order and repeats of the others stay.
TEST_F(FolderLocks, ShownIdsAreTheItemsHeldNowOutsideClosedLocks) {
    EXPECT_TRUE(lib->locks().shown_ids(std::vector<std::int64_t>{}).value().empty());
    QItem trashed;
    trashed.trashed_at_ms = 5;
    const std::int64_t purged = lib.item(trashed);
    const std::int64_t gone_folder = lib.folder("/gone");
    QItem away;
    away.folder_id = gone_folder;
    const std::int64_t removed = lib.item(away);
    const std::vector<std::int64_t> asked = {loose, purged, 999, removed, in_c, loose, in_a};
    // Only 999 drops out here: an item in the trash is still held, and no lock is set yet.
    EXPECT_EQ(lib->locks().shown_ids(asked).value(),
              (std::vector<std::int64_t>{loose, purged, removed, in_c, loose, in_a}));
    ASSERT_EQ(lib->hashes().purge_items(std::vector<std::int64_t>{purged}).value().first, 1u);
    ASSERT_TRUE(lib->folders().remove_folder(gone_folder).has_value());
    ASSERT_TRUE(lib->locks().set_vfolder_lock(b, kHash, "").has_value());
    // The purge, the folder's removal and the lock on B each take one more id away. Both copies of
    // loose stay in place, and in_a stays because it lies above B.
    EXPECT_EQ(lib->locks().shown_ids(asked).value(), (std::vector<std::int64_t>{loose, loose, in_a}));
    for (auto id : {purged, removed, in_c, std::int64_t{999}})
        EXPECT_FALSE(lib->locks().item_shown(id).value()) << id;
    EXPECT_TRUE(lib->locks().item_shown(in_a).value());
    // Unlocked in the running application, the folder's items are shown again.
    ASSERT_TRUE(lib->locks().set_vfolder_unlocked(b, true).has_value());
    EXPECT_TRUE(lib->locks().item_shown(in_c).value());
}

TEST(FolderLocksHint, CleaningDropsControlsCountsCharactersThenTrims) {
    // The order of steps decides several results. Control characters go first, so two of them
    // before 120 y's cost no room. The cut to 120 comes next and counts characters: 119 x's and
    // one đ are kept although they take 121 bytes. Trimming is last, so 119 spaces and "ab" are
    // cut to 119 spaces and "a", which leaves "a"; trimming first would give "ab". Spaces inside
    // the text are not merged.
    const struct {
        std::string in;
        std::string out;
    } cases[] = {
        {"  spaces only  ", "spaces only"},
        {"   ", ""},
        {"tab\there\nand\x7f del", "tabhereand del"},
        {"c1 \xc2\x85 \xc2\x9f control", "c1   control"},
        {std::string(119, 'x') + "đđ", std::string(119, 'x') + "đ"},
        {std::string(119, ' ') + "ab", "a"},
        {"\x01\x02" + std::string(120, 'y') + "z", std::string(120, 'y')},
    };
    for (const auto& c : cases)
        EXPECT_EQ(clean_lock_hint(c.in), c.out) << c.in;
}
