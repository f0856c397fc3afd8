// Greedy grouping of perceptual hashes. Each candidate is compared with a group's first entry only,
// so the result depends on the input order; callers pass entries in ascending item id.
//
// For the high thresholds that callers use (0.9 among them) a pair may differ in at most k <= 7
// bits. Cut the 64 bits into k + 1 disjoint blocks: two hashes at most k bits apart agree exactly
// on at least one block, so an index from each block's value to its entries yields every entry
// that can pass, and only those are tested. Below that the blocks get too narrow to filter and
// every later entry is tested. Both ways test and join exactly the same entries.
#include "kesta/core/hashes.hpp"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>
#include <utility>
#include <vector>

namespace kesta::core {

namespace {

constexpr double kMaxAspectGap = 0.1;
constexpr int kMaxIndexedBits = 7;

// The most differing bits a pair may have and still be at least `threshold` similar; -1 when no
// pair can be (a NaN threshold).
int max_differing_bits(float threshold) {
    int k = -1;
    while (k < 64 && 1.0f - static_cast<float>(k + 1) / 64.0f >= threshold)
        ++k;
    return k;
}

bool aspects_allow(const PhashEntry& a, const PhashEntry& b) {
    return !a.aspect || !b.aspect || std::abs(*a.aspect - *b.aspect) <= kMaxAspectGap;
}

// For each block, the entries sorted by (block value, position), so that the later entries
// sharing a seed's block value are one contiguous run. Each slot carries its whole hash, so most
// candidates are turned away without touching the entry.
class BlockIndex {
public:
    struct Slot {
        std::uint64_t key;
        std::uint64_t hash;
        std::uint32_t index;
    };

    BlockIndex(std::span<const PhashEntry> entries, int blocks) {
        int shift = 0;
        for (int b = 0; b < blocks; ++b) {
            const int width = 64 / blocks + (b < 64 % blocks ? 1 : 0);
            Block block{shift, width == 64 ? ~0ULL : (1ULL << width) - 1, {}, {}};
            block.sorted.reserve(entries.size());
            for (std::size_t i = 0; i < entries.size(); ++i)
                block.sorted.push_back(
                    {block.value(entries[i].hash), entries[i].hash, static_cast<std::uint32_t>(i)});
            std::sort(block.sorted.begin(), block.sorted.end(), before);
            block.position.resize(entries.size());
            for (std::size_t p = 0; p < block.sorted.size(); ++p)
                block.position[block.sorted[p].index] = static_cast<std::uint32_t>(p);
            blocks_.push_back(std::move(block));
            shift += width;
        }
    }

    // Calls `visit(slot)` for every later entry (index > seed) that shares a block with the seed;
    // an entry that shares several comes once per block.
    template <class F>
    void for_each_candidate(std::size_t seed, F&& visit) const {
        for (const Block& block : blocks_) {
            // The seed's own slot; the later entries of its key follow it.
            const std::size_t at = block.position[seed];
            const std::uint64_t key = block.sorted[at].key;
            for (std::size_t p = at + 1; p < block.sorted.size() && block.sorted[p].key == key; ++p)
                visit(block.sorted[p]);
        }
    }

private:
    static bool before(const Slot& a, const Slot& b) {
        return a.key != b.key ? a.key < b.key : a.index < b.index;
    }
    struct Block {
        int shift;
        std::uint64_t mask;
        std::vector<Slot> sorted;
        std::vector<std::uint32_t> position; // of each entry in `sorted`
        std::uint64_t value(std::uint64_t hash) const { return (hash >> shift) & mask; }
    };
    std::vector<Block> blocks_;
};

} // namespace

// Bit counts are most of the work: a build for any x86-64 would call a library routine for each,
// so a clone for processors with the popcnt instruction is picked at load time.
#if defined(__x86_64__) && defined(__GNUC__) && !defined(__clang__)
__attribute__((target_clones("popcnt", "default")))
#endif
std::vector<std::vector<std::int64_t>>
group_similar(std::span<const PhashEntry> entries, float threshold) {
    const float t = std::clamp(threshold, 0.0f, 1.0f);
    const int max_bits = max_differing_bits(t);
    std::vector<std::vector<std::int64_t>> groups;
    if (max_bits < 0 || entries.size() < 2)
        return groups;
    const auto joins = [&](const PhashEntry& seed, const PhashEntry& e) {
        return similarity(seed.hash, e.hash) >= t && aspects_allow(seed, e);
    };

    std::vector<char> grouped(entries.size(), 0);
    const bool indexed =
        max_bits <= kMaxIndexedBits && entries.size() < std::numeric_limits<std::uint32_t>::max();
    if (!indexed) {
        for (std::size_t i = 0; i < entries.size(); ++i) {
            if (grouped[i])
                continue;
            const PhashEntry& seed = entries[i];
            std::vector<std::int64_t> group{seed.item_id};
            for (std::size_t j = i + 1; j < entries.size(); ++j) {
                if (grouped[j] || !joins(seed, entries[j]))
                    continue;
                group.push_back(entries[j].item_id);
                grouped[j] = 1;
            }
            if (group.size() >= 2)
                groups.push_back(std::move(group));
        }
        return groups;
    }

    const BlockIndex index(entries, max_bits + 1);
    // seen[j] == i + 1 once j was tested against seed i: an entry found through several blocks is
    // tested once. Whether it joins depends on the seed alone, so it is decided as it is found.
    std::vector<std::uint32_t> seen(entries.size(), 0);
    std::vector<std::uint32_t> members;
    for (std::size_t i = 0; i < entries.size(); ++i) {
        if (grouped[i])
            continue;
        const PhashEntry& seed = entries[i];
        const auto stamp = static_cast<std::uint32_t>(i + 1);
        members.clear();
        index.for_each_candidate(i, [&](const BlockIndex::Slot& slot) {
            // Too far apart is the common answer, and it needs nothing but the slot.
            if (std::popcount(seed.hash ^ slot.hash) > max_bits)
                return;
            const std::uint32_t j = slot.index;
            if (grouped[j] || seen[j] == stamp)
                return;
            seen[j] = stamp;
            if (joins(seed, entries[j])) {
                members.push_back(j);
                grouped[j] = 1;
            }
        });
        if (members.empty())
            continue;
        // Members in input order, as the plain pass adds them.
        std::sort(members.begin(), members.end());
        std::vector<std::int64_t> group{seed.item_id};
        group.reserve(members.size() + 1);
        for (const std::uint32_t j : members)
            group.push_back(entries[j].item_id);
        groups.push_back(std::move(group));
    }
    return groups;
}

} // namespace kesta::core
