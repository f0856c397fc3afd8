// Greedy grouping of perceptual hashes. Each candidate is compared with a group's first entry only,
// so the result depends on the input order; callers pass entries in ascending item id.
#include "kesta/core/hashes.hpp"

#include <algorithm>
#include <bit>
#include <cmath>

namespace kesta::core {

namespace {

constexpr double kMaxAspectGap = 0.1;

// The most differing bits a pair may have and still be at least `threshold` similar. Similarity
// 1 - k/64 is exact in float, so this matches comparing it with the threshold directly.
int max_differing_bits(float threshold) {
    int k = -1;
    while (k < 64 && 1.0f - static_cast<float>(k + 1) / 64.0f >= threshold)
        ++k;
    return k;
}

} // namespace

std::vector<std::vector<std::int64_t>> group_similar(std::span<const PhashEntry> entries, float threshold) {
    const int max_bits = max_differing_bits(std::clamp(threshold, 0.0f, 1.0f));
    std::vector<std::vector<std::int64_t>> groups;
    std::vector<bool> grouped(entries.size(), false);
    for (std::size_t i = 0; i < entries.size(); ++i) {
        if (grouped[i])
            continue;
        const PhashEntry& first = entries[i];
        std::vector<std::int64_t> group{first.item_id};
        for (std::size_t j = i + 1; j < entries.size(); ++j) {
            if (grouped[j])
                continue;
            const PhashEntry& e = entries[j];
            if (std::popcount(first.hash ^ e.hash) > max_bits)
                continue;
            if (first.aspect && e.aspect && std::abs(*first.aspect - *e.aspect) > kMaxAspectGap)
                continue;
            group.push_back(e.item_id);
            grouped[j] = true;
        }
        if (group.size() >= 2)
            groups.push_back(std::move(group));
    }
    return groups;
}

} // namespace kesta::core
