// The item_tags rows that both the tag operations and the shared tag steps read and delete.
#pragma once

#include "kesta/base/result.hpp"
#include "kesta/core/error.hpp"
#include "kesta/core/sqlite.hpp"

#include <cstdint>
#include <string_view>
#include <vector>

namespace kesta::core {

inline constexpr std::string_view kDeleteItemTag = "DELETE FROM item_tags WHERE item_id=? AND tag_id=?";

// The ids of the items that carry the tag, in the transaction tx.
Result<std::vector<std::int64_t>, CoreError> items_of_tag(Connection& tx, std::int64_t tag_id);

} // namespace kesta::core
