#pragma once
// Trim planning for albums whose client picked more photos than the package allows: the keep
// score of a picked photo and the plan that marks lesser copies of similar shots and the least
// valuable picks for dropping.
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace kesta::app::dorsk_trim {

// One picked photo, by the item that carries the picked tag.
struct TrimItem {
    std::int64_t item_id = 0;
    std::string file_name;
    std::int64_t rating = 0;
    bool liked = false;
    bool noted = false;
    std::optional<std::int64_t> dup_of; // the best candidate of a similar group it belongs to
    bool drop = false;
    friend bool operator==(const TrimItem&, const TrimItem&) = default;
};

// 100 per star, 60 for a client note, 30 for a like, -500 for a lesser copy: one star outweighs a
// note and a like together.
std::int64_t keep_score(const TrimItem& item);

// The candidates with `dup_of` set from the groups (best: highest rating, then smallest id; a
// later group overwrites), stably sorted by keep score, the first `drop_count` marked `drop`.
std::vector<TrimItem> plan_trim(std::vector<TrimItem> candidates,
                                std::span<const std::vector<std::int64_t>> groups, std::int64_t drop_count);

} // namespace kesta::app::dorsk_trim
