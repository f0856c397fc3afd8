// Trim planning: the lesser copies of similar shots, the keep-score order and the drops.
#include "dorsk/dorsk_trim.hpp"

#include <gtest/gtest.h>

#include <vector>

using kesta::app::dorsk_trim::plan_trim;
using kesta::app::dorsk_trim::TrimItem;

namespace dorsk_trim_plan_test {

// Takes the note flag before the like flag, while TrimItem is filled the other way round: item(2,
// 3, false, true) is a liked shot and item(3, 3, true) a noted one.
TrimItem item(std::int64_t id, std::int64_t rating, bool noted = false, bool liked = false) {
    return TrimItem{id, "f" + std::to_string(id) + ".jpg", rating, liked, noted, std::nullopt, false};
}

struct Outcome {
    std::int64_t id;
    std::optional<std::int64_t> dup_of;
    bool drop;
    friend bool operator==(const Outcome&, const Outcome&) = default;
};

// Keeps the order plan_trim returned, so each comparison also checks the sorting and not just the
// marks.
std::vector<Outcome> outcome(const std::vector<TrimItem>& planned) {
    std::vector<Outcome> out;
    for (const auto& p : planned)
        out.push_back({p.item_id, p.dup_of, p.drop});
    return out;
}

TEST(PlanTrim, Table) {
    using Groups = std::vector<std::vector<std::int64_t>>;
    struct Case {
        const char* name;
        std::vector<TrimItem> candidates;
        Groups groups;
        // Counts from the front of the planned order. A value below one drops nothing, and one
        // past the end drops everything: 9 against two candidates marks both.
        std::int64_t drop;
        // Copies come first, then the rest by rising keep-score, whatever the copies' own rating.
        std::vector<Outcome> want;
    };
    // In the overriding row, {1, 2} makes 2 a copy of 1, then {3, 1} makes 1 a copy of 3; 2 still
    // points at 1, as the chain is not followed. In the row with a repeated id, the later rating 3
    // stands for id 1, so 2 wins with 4 and both entries of id 1 become its copies.
    const Case cases[] = {
        {"the best of a group is the highest rating, then the smallest id",
         {item(30, 4), item(20, 5), item(10, 5)},
         {{30, 20, 10}},
         1,
         {{30, 10, true}, {20, 10, false}, {10, std::nullopt, false}}},
        {"a note outweighs a like, a star outweighs both",
         {item(1, 4), item(2, 3, false, true), item(3, 3, true)},
         {},
         1,
         {{2, std::nullopt, true}, {3, std::nullopt, false}, {1, std::nullopt, false}}},
        {"equal scores keep their order and the earlier drops first",
         {item(5, 2), item(4, 2), item(6, 3)},
         {},
         1,
         {{5, std::nullopt, true}, {4, std::nullopt, false}, {6, std::nullopt, false}}},
        {"no drops below one, but the order and the copies still",
         {item(1, 5), item(2, 5), item(3, 1)},
         {{1, 2}},
         -1,
         {{2, 1, false}, {3, std::nullopt, false}, {1, std::nullopt, false}}},
        {"a later group overrides the best of an earlier one",
         {item(1, 3), item(2, 2), item(3, 4)},
         {{1, 2}, {3, 1}},
         0,
         {{2, 1, false}, {1, 3, false}, {3, std::nullopt, false}}},
        {"members that are not picked are ignored; one picked member marks nothing",
         {item(1, 3), item(2, 2)},
         {{1, 99}, {2, 98, 97}},
         9,
         {{2, std::nullopt, true}, {1, std::nullopt, true}}},
        {"a later candidate with the same id gives the rating the group is judged by",
         {item(1, 5), item(2, 4), item(1, 3)},
         {{1, 2}},
         1,
         {{1, 2, true}, {1, 2, false}, {2, std::nullopt, false}}},
        {"no candidates", {}, {{1, 2}}, 3, {}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(outcome(plan_trim(c.candidates, c.groups, c.drop)), c.want) << c.name;
}

} // namespace dorsk_trim_plan_test
