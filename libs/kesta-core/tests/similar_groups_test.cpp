/*
 * Checks how pictures with close hashes are put into groups, first with group_similar on entries
 * made by hand, then through a library that stores the hashes and picks the entries itself. The
 * threshold is the share of the 64 bits that must agree, and flip() sets the distance between two
 * hashes exactly.
 */
#include "hash_support.hpp"

#include <gtest/gtest.h>

using namespace kesta::core;
using namespace kesta::core::testing;

namespace {

using Groups = std::vector<std::vector<std::int64_t>>;

// A hash with the lowest `bits` bits flipped from `base`.
std::uint64_t flip(std::uint64_t base, int bits) {
    // Shifting a 64-bit value by 64 is undefined, so that case takes all ones directly. For 4 bits
    // the mask is 16 - 1 = 0xF.
    return base ^ (bits >= 64 ? ~0ULL : (1ULL << bits) - 1);
}

constexpr std::uint64_t kBaseHash = 0xF0F0F0F0F0F0F0F0ULL;
// This is 0.9375, which a float holds exactly, so a pair exactly four bits apart meets the
// inclusive threshold.
constexpr float kFourBits = 1.0f - 4.0f / 64.0f; // at most four differing bits

} // namespace

TEST(SimilarGroups, GreedyGroupingAgainstEachGroupsFirstEntry) {
    struct Case {
        const char* what;
        std::vector<PhashEntry> entries;
        float threshold;
        Groups want;
    };
    // Empty braces mean an unknown aspect, which fits any other. In the aspects case 1.65 is 0.15
    // from entry 1 but 0.05 from entry 3, so 5 joins 3. With no aspect on the first entry, 0.5 and
    // 2.0 share a group, as they are never compared with each other.
    const std::vector<Case> cases = {
        {"empty", {}, 0.5f, {}},
        {"identical only at 1",
         {{1, kBaseHash, {}}, {2, flip(kBaseHash, 1), {}}, {3, kBaseHash, {}}},
         1.0f,
         {{1, 3}}},
        {"above 1 counts as 1",
         {{1, kBaseHash, {}}, {2, flip(kBaseHash, 1), {}}, {3, kBaseHash, {}}},
         7.0f,
         {{1, 3}}},
        {"below 0 counts as 0", {{1, 0, {}}, {2, ~0ULL, {}}}, -3.0f, {{1, 2}}},
        {"the threshold is inclusive",
         {{1, kBaseHash, {}}, {2, flip(kBaseHash, 4), {}}, {3, flip(kBaseHash, 5), {}}},
         kFourBits,
         {{1, 2}}},
        // 3 is four bits from 2 but eight from 1: it does not join 1's group, and alone it is dropped.
        {"compared with the first entry only",
         {{1, kBaseHash, {}}, {2, flip(kBaseHash, 4), {}}, {3, flip(kBaseHash, 4) ^ 0xF0ULL, {}}},
         kFourBits,
         {{1, 2}}},
        {"later entries open their own groups",
         {{1, kBaseHash, {}}, {2, ~kBaseHash, {}}, {3, kBaseHash, {}}, {4, ~kBaseHash, {}}, {5, 42, {}}},
         kFourBits,
         {{1, 3}, {2, 4}}},
        {"aspects within 0.1 or unknown",
         {{1, kBaseHash, 1.5},
          {2, kBaseHash, 1.45},
          {3, kBaseHash, 1.7},
          {4, kBaseHash, {}},
          {5, kBaseHash, 1.65}},
         1.0f,
         {{1, 2, 4}, {3, 5}}},
        {"no aspect on the first entry",
         {{1, kBaseHash, {}}, {2, kBaseHash, 0.5}, {3, kBaseHash, 2.0}},
         1.0f,
         {{1, 2, 3}}},
        {"input order decides",
         {{9, kBaseHash, {}}, {4, kBaseHash, {}}, {6, ~kBaseHash, {}}, {2, ~kBaseHash, {}}},
         1.0f,
         {{9, 4}, {6, 2}}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(group_similar(c.entries, c.threshold), c.want) << c.what;
}

TEST(SimilarGroups, LibraryGroupsValidEntriesInIdOrder) {
    HashLibrary t;
    const auto a = t.item("a.jpg", {.width = 300, .height = 200});
    const auto b = t.item("b.jpg", {.width = 3000, .height = 2000});
    const auto c = t.item("c.jpg", {.width = 200, .height = 300});
    const auto d = t.item("d.jpg");
    const auto e = t.item("e.jpg", {.mtime_ms = 5});
    const auto f = t.item("f.jpg");
    // Handed over out of id order on purpose. The hash of e is given for time 0 while its item has
    // 5, so e appears in no group.
    ASSERT_TRUE(t->hashes()
                    .set_phashes(std::vector<PhashUpdate>{{f, flip(kBaseHash, 2), 0},
                                                          {a, kBaseHash, 0},
                                                          {b, flip(kBaseHash, 3), 0},
                                                          {c, kBaseHash, 0},
                                                          {d, ~kBaseHash, 0},
                                                          {e, kBaseHash, 0}}) // stale
                    .has_value());
    using Ids = std::optional<std::vector<std::int64_t>>;
    // b and f are three and two bits from a. c has the same hash as a, but its aspect is 0.67
    // against 1.5.
    EXPECT_EQ(t->hashes().similar_groups(std::nullopt, kFourBits).value(), (Groups{{a, b, f}}));
    // At zero even d, with all 64 bits different, joins; the aspect still keeps c out.
    EXPECT_EQ(t->hashes().similar_groups(std::nullopt, 0.0f).value(), (Groups{{a, b, d, f}}));
    EXPECT_EQ(t->hashes().similar_groups(Ids{{f, c, d}}, 0.0f).value(), (Groups{{c, d, f}}));
    // An empty list asks for no items, while nullopt asks for the whole library.
    EXPECT_TRUE(t->hashes().similar_groups(Ids{std::vector<std::int64_t>{}}, 0.0f).value().empty());

    const auto top = t.vfolder();
    t.file_in(t.vfolder(top), b);
    // b lies in a folder below the locked one, and that is enough to take it out of the groups.
    t.lock(top);
    EXPECT_EQ(t->hashes().similar_groups(std::nullopt, kFourBits).value(), (Groups{{a, f}}));
}
