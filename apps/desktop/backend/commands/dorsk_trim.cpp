/*
 * Plans which candidates to drop: it marks the weaker members of each duplicate group, sorts by
 * keep_score and flags the lowest.
 */
#include "commands/dorsk_trim.hpp"

#include <algorithm>
#include <map>

namespace kesta::app::dorsk_trim {

// Rating 5, noted and liked gives 590; as a duplicate it falls to 90, below a plain item rated 1
// with 100.
std::int64_t keep_score(const TrimItem& item) {
    return 100 * item.rating + (item.noted ? 60 : 0) + (item.liked ? 30 : 0) - (item.dup_of ? 500 : 0);
}

std::vector<TrimItem> plan_trim(std::vector<TrimItem> candidates,
                                std::span<const std::vector<std::int64_t>> groups, std::int64_t drop_count) {
    std::map<std::int64_t, std::int64_t> rating_of;
    for (const auto& c : candidates)
        rating_of[c.item_id] = c.rating;
    std::map<std::int64_t, std::int64_t> dup_of;
    for (const auto& group : groups) {
        std::vector<std::int64_t> members;
        for (std::int64_t id : group)
            if (rating_of.contains(id))
                members.push_back(id);
        if (members.size() < 2)
            continue;
        // The highest rating wins and a tie goes to the lowest id.
        const std::int64_t best = *std::ranges::min_element(members, [&](std::int64_t a, std::int64_t b) {
            const auto ra = rating_of[a], rb = rating_of[b];
            return ra != rb ? ra > rb : a < b;
        });
        // An id in several groups keeps the best of the last group that marked it.
        for (std::int64_t id : members)
            if (id != best)
                dup_of[id] = best;
    }
    for (auto& c : candidates) {
        auto it = dup_of.find(c.item_id);
        c.dup_of = it == dup_of.end() ? std::nullopt : std::optional<std::int64_t>(it->second);
        c.drop = false;
    }
    // Lowest score first, equal scores in their incoming order; the caller gets the list back in
    // this order.
    std::ranges::stable_sort(candidates, {}, keep_score);
    // With 4 candidates, a count of -1 drops none and 10 drops all 4.
    const auto n = static_cast<std::size_t>(
        std::clamp<std::int64_t>(drop_count, 0, static_cast<std::int64_t>(candidates.size())));
    for (std::size_t i = 0; i < n; ++i)
        candidates[i].drop = true;
    return candidates;
}

} // namespace kesta::app::dorsk_trim
