/*
 * Checks the grouping of items whose 64-bit image hashes are nearly equal. A simple quadratic pass
 * written here serves as the reference: hand-made cases run through both it and group_similar
 * against fixed answers, and then thousands of generated inputs compare the two with each other.
 * Groups have to agree in membership and in order, since plain nested vectors are compared.
 */
#include "kesta/core/hashes.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <optional>
#include <random>
#include <vector>

using namespace kesta::core;

namespace {

using SimilarIds = std::vector<std::vector<std::int64_t>>;

constexpr std::uint64_t kSeedHash = 0x0123456789ABCDEFULL;

// `base` with the lowest `bits` bits with_low_bits_flipped.
std::uint64_t with_low_bits_flipped(std::uint64_t base, int bits) {
    // Shifting a 64-bit value by 64 is undefined, so that width gets its own branch. For 6 bits
    // the mask is (1 << 6) - 1 = 0x3F.
    return base ^ (bits >= 64 ? ~0ULL : (1ULL << bits) - 1);
}

// Every later free entry tested against the seed, in one pass: the grouping as first written,
// kept here to check the indexed one against.
SimilarIds plain_pass(const std::vector<PhashEntry>& entries, float threshold) {
    // Thresholds outside the range act as the nearest end, so 1.5 means 1 and -1 means 0. A NaN
    // threshold groups nothing, as every comparison with it is false.
    const float t = std::clamp(threshold, 0.0f, 1.0f);
    SimilarIds out;
    std::vector<bool> taken(entries.size());
    // The earliest free entry becomes the seed, and later entries are measured against that seed,
    // never against other members. Results therefore depend on input order.
    for (std::size_t i = 0; i < entries.size(); ++i) {
        if (taken[i])
            continue;
        std::vector<std::int64_t> group{entries[i].item_id};
        for (std::size_t j = i + 1; j < entries.size(); ++j) {
            const PhashEntry& a = entries[i];
            const PhashEntry& b = entries[j];
            // A missing aspect on either side never blocks a pair.
            const bool near = !a.aspect || !b.aspect || std::abs(*a.aspect - *b.aspect) <= 0.1;
            // Each differing bit costs 1/64: 6 bits give 0.90625 and pass a threshold of 0.9, 7
            // bits give 0.890625 and don't.
            const float sim = 1.0f - static_cast<float>(std::popcount(a.hash ^ b.hash)) / 64.0f;
            if (!taken[j] && near && sim >= t) {
                group.push_back(b.item_id);
                taken[j] = true;
            }
        }
        // A seed that found no partner forms no group.
        if (group.size() > 1)
            out.push_back(group);
    }
    return out;
}

} // namespace

TEST(GroupSimilar, SimilarityCountsDifferingBits) {
    // Exact float comparison works here because multiples of 1/64 up to 1 have exact float values.
    EXPECT_EQ(similarity(kSeedHash, kSeedHash), 1.0f);
    EXPECT_EQ(similarity(kSeedHash, ~kSeedHash), 0.0f);
    EXPECT_EQ(similarity(kSeedHash, with_low_bits_flipped(kSeedHash, 6)), 0.90625f);
    EXPECT_EQ(similarity(kSeedHash, with_low_bits_flipped(kSeedHash, 7)), 0.890625f);
    EXPECT_EQ(similarity(0, 1ULL << 63), 1.0f - 1.0f / 64.0f);
}

TEST(GroupSimilar, EdgeCases) {
    const float nan = std::numeric_limits<float>::quiet_NaN();
    // c differs from b in bits 20 to 25, so it is 12 bits from a, a similarity of 0.8125. With a
    // first, a takes b and c fails against the seed; with b first, b takes both.
    const std::uint64_t a = kSeedHash, b = with_low_bits_flipped(kSeedHash, 6),
                        c = with_low_bits_flipped(kSeedHash, 6) ^ (0x3FULL << 20);
    struct Case {
        const char* what;
        std::vector<PhashEntry> entries;
        float threshold;
        SimilarIds want;
    };
    const std::vector<Case> cases = {
        {"empty", {}, 0.5f, {}},
        {"one entry", {{1, a, {}}}, 0.0f, {}},
        {"none similar enough", {{1, a, {}}, {2, ~a, {}}, {3, a ^ 0xFFFFULL, {}}}, 0.9f, {}},
        {"equal hashes at any threshold", {{2, a, {}}, {1, a, {}}}, 1.0f, {{2, 1}}},
        {"equal hashes at 0", {{2, a, {}}, {1, a, {}}}, 0.0f, {{2, 1}}},
        {"6 bits group at 0.9", {{1, a, {}}, {2, b, {}}}, 0.9f, {{1, 2}}},
        {"7 bits do not", {{1, a, {}}, {2, with_low_bits_flipped(a, 7), {}}}, 0.9f, {}},
        {"1.5 is 1", {{1, a, {}}, {2, with_low_bits_flipped(a, 1), {}}, {3, a, {}}}, 1.5f, {{1, 3}}},
        {"-1 is 0", {{1, a, 1.5}, {2, ~a, 1.7}, {3, ~a, {}}, {4, a, 1.45}}, -1.0f, {{1, 3, 4}}},
        {"NaN groups nothing", {{1, a, {}}, {2, a, {}}}, nan, {}},
        // A-B and B-C are 6 bits apart, A-C 12.
        {"order A, B, C", {{1, a, {}}, {2, b, {}}, {3, c, {}}}, 0.9f, {{1, 2}}},
        {"order B, A, C", {{2, b, {}}, {1, a, {}}, {3, c, {}}}, 0.9f, {{2, 1, 3}}},
        {"aspects 1.5 and 0.66", {{1, a, 1.5}, {2, a, 0.66}}, 0.0f, {}},
        {"aspects 1.5 and 1.55", {{1, a, 1.5}, {2, a, 1.55}}, 1.0f, {{1, 2}}},
        {"aspects 1.5 and 1.65", {{1, a, 1.5}, {2, a, 1.65}}, 1.0f, {}},
        {"a missing aspect does not block", {{1, a, 1.5}, {2, a, {}}, {3, a, 0.66}}, 1.0f, {{1, 2}}},
        {"a seed without aspect", {{1, a, {}}, {2, a, 1.5}, {3, a, 0.66}}, 1.0f, {{1, 2, 3}}},
        {"a lone seed stays out", {{1, ~a, {}}, {2, a, {}}, {3, a, {}}}, 0.9f, {{2, 3}}},
    };
    // Running the plain pass on the same cases checks the reference itself before the next test
    // relies on it.
    for (const auto& c : cases) {
        EXPECT_EQ(group_similar(c.entries, c.threshold), c.want) << c.what;
        EXPECT_EQ(plain_pass(c.entries, c.threshold), c.want) << c.what << " (plain pass)";
    }
}

// Clustered hashes, repeats, aspects present and absent, thresholds on and between the 1/64 steps
// on both sides of the index's limit: the indexed grouping answers what the plain pass answers.
TEST(GroupSimilar, MatchesThePlainPassOnGeneratedInputs) {
    // The generator's sequence is fixed by the standard and is reduced with % instead of library
    // distributions, so each run tests the same inputs.
    std::mt19937_64 rng(20261219);
    // Nearness isn't transitive in this set: 1.05 is within 0.1 of both 1.0 and 1.12, which are
    // 0.12 apart, so the choice of seed matters.
    const std::vector<std::optional<double>> aspects = {std::nullopt, 1.0, 1.05, 1.12, 1.5, 0.66};
    int compared = 0, grouped = 0;
    for (int round = 0; round < 4000; ++round) {
        // Can be 0, so empty input is covered as well.
        const std::size_t n = rng() % 60;
        const std::size_t clusters = 1 + rng() % 6;
        std::vector<std::uint64_t> centres(clusters);
        for (auto& c : centres)
            c = rng();
        std::vector<PhashEntry> entries;
        for (std::size_t i = 0; i < n; ++i) {
            std::uint64_t h = centres[rng() % clusters];
            if (!entries.empty() && rng() % 5 == 0) {
                h = entries[rng() % entries.size()].hash; // a repeat
            } else {
                // Up to 13 flips, which may hit the same bit twice and cancel out. Two entries of
                // one cluster can thus be up to 26 bits apart, on either side of the thresholds
                // below.
                for (int flips = static_cast<int>(rng() % 14); flips > 0; --flips)
                    h ^= 1ULL << (rng() % 64);
            }
            // Ids are drawn from 1000 values and may repeat, so entries have to be told apart by
            // position, not by id.
            entries.push_back({static_cast<std::int64_t>(rng() % 1000), h, aspects[rng() % aspects.size()]});
        }
        float threshold;
        switch (rng() % 3) {
        case 0:
            // Steps of 1/64 are exact in float, so a similarity can equal the threshold and the
            // "at least" comparison is really tested.
            threshold = 1.0f - static_cast<float>(rng() % 33) / 64.0f; // exactly on a step, 0.5 to 1
            break;
        case 1:
            threshold = 0.5f + static_cast<float>(rng() % 1000) / 2000.0f;
            break;
        default:
            threshold = 0.86f + static_cast<float>(rng() % 140) / 1000.0f; // around the index's limit
        }
        const SimilarIds want = plain_pass(entries, threshold);
        ASSERT_EQ(group_similar(entries, threshold), want) << "round " << round << " threshold " << threshold;
        ++compared;
        // Counts rounds that formed at least one group; with 4000 rounds the check below needs
        // more than 2000.
        grouped += want.empty() ? 0 : 1;
    }
    // The inputs must actually form groups for the comparison to mean anything.
    EXPECT_GT(grouped, compared / 2);
}
