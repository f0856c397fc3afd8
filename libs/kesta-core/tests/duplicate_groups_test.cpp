/*
 * Checks how items that share a quick hash are gathered into groups: which rows count, how groups
 * and the ids inside them are ordered, and how the limit cuts the list. The first test hashes real
 * files through fill_missing_hashes, while the other two write quick_hash straight into the rows,
 * which keeps grouping apart from hashing. Each test builds its own HashLibrary, so no state
 * passes between them.
 */
#include "hash_support.hpp"

#include <gtest/gtest.h>

using namespace kesta::core;
using namespace kesta::core::testing;

namespace {

// Same length, same first and last 64 KiB, different middle: the quick hash cannot tell them apart.
std::string large_file(char middle) {
    std::string bytes(200 * 1024, 'h');
    // Bytes 64 KiB to 136 KiB change, which leaves exactly 64 KiB of 'h' on either side of the 200
    // KiB file.
    bytes.replace(64 * 1024, 72 * 1024, 72 * 1024, middle);
    return bytes;
}

void set_hash(HashLibrary& t, std::int64_t id, const std::string& hash) {
    t.exec("UPDATE items SET quick_hash='" + hash + "' WHERE id=" + std::to_string(id));
}

} // namespace

TEST(DuplicateGroups, LiveCopiesGroupLargestFirst) {
    HashLibrary t;
    const auto a1 = t.file_item("a/1.jpg", "aaa");
    const auto b1 = t.file_item("b/1.jpg", "bbb");
    const auto a2 = t.file_item("a/2.jpg", "aaa");
    const auto m1 = t.file_item("m/1.jpg", large_file('x'));
    const auto a3 = t.file_item("a/3.jpg", "aaa");
    const auto b2 = t.file_item("b/2.jpg", "bbb");
    const auto m2 = t.file_item("m/2.jpg", large_file('y'));
    t.file_item("u.jpg", "unique");
    // Copies that are not live stay out of every group.
    t.file_item("b/trashed.jpg", "bbb", {.trashed_at_ms = 1});
    t.file_item("b/missing.jpg", "bbb", {.missing = true});
    t.file_item("b/side.jpg", "bbb", {.companion_of = b1});
    // Eight live files plus the trashed one and the companion make 10. Those two do get the hash
    // of "bbb", so their absence from the group below comes from the grouping, not from a missing
    // hash.
    ASSERT_EQ(t->hashes().fill_missing_hashes(100).value(), 10); // the missing copy is not read

    const auto hash = [&](const char* rel) { return quick_hash(t.root() / rel).value(); };
    const auto groups = t->hashes().duplicate_groups(10).value();
    ASSERT_EQ(groups.size(), 3u);
    EXPECT_EQ(groups[0], (DuplicateGroup{hash("a/1.jpg"), {a1, a2, a3}}));
    // Equal sizes come by hash text.
    const bool b_first = hash("b/1.jpg") < hash("m/1.jpg");
    EXPECT_EQ(groups[b_first ? 1 : 2], (DuplicateGroup{hash("b/1.jpg"), {b1, b2}}));
    EXPECT_EQ(groups[b_first ? 2 : 1], (DuplicateGroup{hash("m/1.jpg"), {m1, m2}}));

    // The limit counts groups, not members: the one group returned still carries its three ids.
    EXPECT_EQ(t->hashes().duplicate_groups(1).value(), std::vector<DuplicateGroup>{groups[0]});
    for (std::int64_t limit : {0, -7})
        EXPECT_TRUE(t->hashes().duplicate_groups(limit).value().empty()) << limit;
}

TEST(DuplicateGroups, IdsComeAscendingWhateverTheRowOrder) {
    HashLibrary t;
    std::vector<std::int64_t> ids;
    for (int i = 0; i < 12; ++i)
        ids.push_back(t.item(std::to_string(i) + ".jpg"));
    // Hashes given from the highest id down, so insertion order says nothing.
    for (int i = 11; i >= 0; --i)
        set_hash(t, ids[i], i % 2 ? "odd0000000000000" : "even000000000000");
    set_hash(t, t.item("empty1.jpg"), "");
    set_hash(t, t.item("empty2.jpg"), "");
    const auto groups = t->hashes().duplicate_groups(10).value();
    // Both groups have six members, so hash text decides the order and "even..." comes before
    // "odd...".
    ASSERT_EQ(groups.size(), 2u);
    EXPECT_EQ(groups[0].hash, "even000000000000");
    EXPECT_EQ(groups[0].item_ids,
              (std::vector<std::int64_t>{ids[0], ids[2], ids[4], ids[6], ids[8], ids[10]}));
    EXPECT_EQ(groups[1].item_ids,
              (std::vector<std::int64_t>{ids[1], ids[3], ids[5], ids[7], ids[9], ids[11]}));
}

TEST(DuplicateGroups, MembersOfLockedFolderTreesAreLeftOut) {
    HashLibrary t;
    std::vector<std::int64_t> x, y;
    for (int i = 0; i < 3; ++i)
        x.push_back(t.item("x" + std::to_string(i) + ".jpg"));
    for (int i = 0; i < 2; ++i)
        y.push_back(t.item("y" + std::to_string(i) + ".jpg"));
    for (auto id : x)
        set_hash(t, id, "xxxxxxxxxxxxxxxx");
    for (auto id : y)
        set_hash(t, id, "yyyyyyyyyyyyyyyy");
    const auto top = t.vfolder();
    const auto below = t.vfolder(top);
    const auto open = t.vfolder();
    // The lock is set on the parent only, so x[2] and y[1] are hidden through the tree above their
    // folder. That leaves y with a single visible member, too few for a group, while x keeps two.
    t.file_in(below, x[2]);
    t.file_in(below, y[1]);
    t.file_in(open, x[0]);
    t.lock(top);

    auto groups = t->hashes().duplicate_groups(10).value();
    EXPECT_EQ(groups, (std::vector<DuplicateGroup>{{"xxxxxxxxxxxxxxxx", {x[0], x[1]}}}));

    // Unlocking the parent is enough to bring back the members filed in the folder below it.
    ASSERT_TRUE(t->locks().set_vfolder_unlocked(top, true).has_value());
    groups = t->hashes().duplicate_groups(10).value();
    ASSERT_EQ(groups.size(), 2u);
    EXPECT_EQ(groups[0].item_ids, x);
    EXPECT_EQ(groups[1].item_ids, y);
}
