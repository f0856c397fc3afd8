#pragma once
// The items the counts of the folder views hold: present, not in the Trash, no companion of
// another item, and filed directly in none of the excluded virtual folders. Read from the folder
// index and the partial indexes of the Trash and of companions, never from the wide item rows.
#include "id_set.hpp"
#include "kesta/base/result.hpp"
#include "kesta/core/error.hpp"
#include "kesta/core/sqlite.hpp"

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

namespace kesta::core {

// Item ids from `first` to `last`, both included.
struct IdRange {
    std::int64_t first = 0, last = 0;
};

// The number of item rows and the lowest and highest id, each read without walking the rows.
struct ItemEnds {
    std::int64_t count = 0, low = 0, high = -1;
    // Every id from low to high names an item.
    bool dense() const { return count > 0 && count == high - low + 1; }
};
Result<ItemEnds, CoreError> item_ends(Connection& conn);

// The items such a count leaves out although present: in the Trash, companions, and members of
// the `excluded` folders. Repeats may appear.
Result<std::vector<std::int64_t>, CoreError> items_set_aside(Connection& conn,
                                                             std::span<const std::int64_t> excluded);

// The items such a count holds. With no gap in the ids it is the ids between the items left out
// and the missing ones; else the present items are read.
class CountedItems {
public:
    static Result<CountedItems, CoreError> read(Connection& conn, std::span<const std::int64_t> excluded,
                                                const ItemEnds& ends);

    bool contains(std::int64_t id) const {
        if (between_)
            return id >= between_->first && id <= between_->last && !gone_.contains(id);
        return held_.contains(id);
    }
    // The maximal runs of consecutive counted ids, in order.
    std::vector<IdRange> runs() const;

private:
    std::optional<IdRange> between_; // the ids that exist: all of these but gone_
    IdSet gone_, held_;
};

// The maximal runs of ids from `low` to `high` that hold no id of `gone`, in order.
std::vector<IdRange> runs_outside(const IdSet& gone, std::int64_t low, std::int64_t high);

} // namespace kesta::core
