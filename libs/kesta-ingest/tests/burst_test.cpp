// Burst grouping over measured shots, with the application's hash similarity (1 - bits / 64).
#include "kesta/ingest/burst.hpp"

#include <gtest/gtest.h>

#include <bit>
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace {

using kesta::ingest::burst::group;
using kesta::ingest::burst::Member;
using kesta::ingest::burst::Shot;

// Identical hashes give 1. 8 differing bits give 0.875 and 9 give 0.859375, the two values on
// either side of the limit the cases below probe.
float bits_similarity(std::uint64_t a, std::uint64_t b) {
    return 1.0f - static_cast<float>(std::popcount(a ^ b)) / 64.0f;
}

constexpr std::uint64_t kBase = 0x0123'4567'89ab'cdefULL;
// `bits` low bits of the base hash flipped.
std::uint64_t flipped(int bits) {
    // Shifting a 64-bit value by 64 is undefined, hence the separate branch. For 8 bits the mask
    // is 0xFF, which turns the low byte 0xef into 0x10.
    return kBase ^ (bits >= 64 ? ~0ULL : ((1ULL << bits) - 1));
}

// The defaults let a case give only a time in milliseconds: {500} is a landscape shot with the
// base hash. A shot without a hash needs an explicit std::nullopt.
struct S {
    std::int64_t t;
    std::optional<std::uint64_t> hash = kBase;
    float aspect = 1.5f;
};

// Each path carries its input index, so the expected names still show where a shot stood after
// grouping has reordered it.
std::vector<std::pair<std::string, Shot>> shots_of(const std::vector<S>& in) {
    std::vector<std::pair<std::string, Shot>> out;
    for (std::size_t i = 0; i < in.size(); ++i)
        out.push_back({"p" + std::to_string(i), Shot{in[i].hash, in[i].t, in[i].aspect}});
    return out;
}

// The groups as lists of input indexes.
std::vector<std::vector<std::string>> names(const std::vector<std::vector<Member>>& groups) {
    std::vector<std::vector<std::string>> out;
    for (const auto& g : groups) {
        out.emplace_back();
        for (const auto& m : g)
            out.back().push_back(m.path);
    }
    return out;
}

using Names = std::vector<std::vector<std::string>>;

TEST(BurstGroup, GroupsByTimeAspectAndHash) {
    struct Case {
        const char* what;
        std::vector<S> shots;
        Names expected;
    };
    // Three shots make a group and two do not. In the second case the step from 3800 to 5801 is
    // 2001 ms, so the first three form a group and the remaining two are dropped; the 9-bit case
    // leaves two pairs and thus nothing. In the aspect 0 case the middle shot links 1.5 to 0.67,
    // because each comparison has a 0 on one side.
    const Case cases[] = {
        {"five shots 1.9 s apart", {{0}, {1900}, {3800}, {5700}, {7600}}, {{"p0", "p1", "p2", "p3", "p4"}}},
        {"a 2.001 s gap after the third", {{0}, {1900}, {3800}, {5801}, {7701}}, {{"p0", "p1", "p2"}}},
        {"a gap of exactly 2 s keeps the group", {{0}, {2000}, {4000}}, {{"p0", "p1", "p2"}}},
        {"two shots alone", {{0}, {1000}}, {}},
        {"a portrait shot between landscapes splits",
         {{0}, {500}, {1000}, {1500, kBase, 0.67f}, {2000}, {2500}, {3000}},
         {{"p0", "p1", "p2"}, {"p4", "p5", "p6"}}},
        {"an aspect of 0 never splits",
         {{0}, {500, kBase, 0.0f}, {1000, kBase, 0.67f}},
         {{"p0", "p1", "p2"}}},
        {"a shot without hash ends the group and joins none",
         {{0}, {500}, {1000}, {1500, std::nullopt}, {2000}, {2500}, {3000}},
         {{"p0", "p1", "p2"}, {"p4", "p5", "p6"}}},
        {"8 differing bits stay together", {{0}, {500, flipped(8)}, {1000}}, {{"p0", "p1", "p2"}}},
        {"9 differing bits split", {{0}, {500}, {1000, flipped(9)}, {1500, flipped(9)}}, {}},
        {"input order does not matter, equal times keep it",
         {{3800}, {0}, {1900}, {1900}},
         {{"p1", "p2", "p3", "p0"}}},
        {"groups come in the order they ended",
         {{10000}, {10500}, {11000}, {0}, {500}, {1000}},
         {{"p3", "p4", "p5"}, {"p0", "p1", "p2"}}},
        {"nothing", {}, {}},
    };
    // The case text is streamed into the failure message, since all cases share this one
    // expectation.
    for (const auto& c : cases) {
        const auto shots = shots_of(c.shots);
        EXPECT_EQ(names(group(shots, bits_similarity)), c.expected) << c.what;
    }
}

TEST(BurstGroup, MembersCarryTheirTimesAndOnlyNeighboursAreCompared) {
    // Each step drifts 6 bits from the one before, so the last is far from the first but the chain
    // holds, and the burst runs longer than 2 s in total.
    std::vector<std::pair<std::string, Shot>> shots;
    // The 6-bit masks do not overlap, so neighbours differ by 6 bits (similarity 0.90625) while f0
    // and f3 differ by 18 (0.71875). The times run 0, 1500, 3000, 4500.
    std::uint64_t h = 0;
    for (int i = 0; i < 4; ++i) {
        shots.push_back({"f" + std::to_string(i), Shot{h, i * 1500, 1.5f}});
        h ^= (0x3FULL << (i * 6));
    }
    const auto groups = group(shots, bits_similarity);
    // The size checks are assertions because the lines after them index into the groups, and a
    // failed one ends the test first.
    ASSERT_EQ(groups.size(), 1u);
    ASSERT_EQ(groups[0].size(), 4u);
    EXPECT_EQ(groups[0][3], (Member{"f3", 4500}));
}

} // namespace
