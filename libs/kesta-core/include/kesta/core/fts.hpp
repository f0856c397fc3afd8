#pragma once
// The full-text table items_fts: one row per item with its searchable texts folded.
#include "kesta/base/result.hpp"
#include "kesta/core/error.hpp"
#include "kesta/core/sqlite.hpp"

#include <cstdint>

namespace kesta::core {

// Rewrites the item's row from its current name, title, note, url, tags and comments; an item
// that no longer exists is left without a row. Runs inside the caller's transaction.
Result<void, CoreError> refresh_fts(Connection& conn, std::int64_t item_id);

// Refills the whole table from scratch. Runs inside the caller's transaction.
Result<void, CoreError> rebuild_fts(Connection& conn);

} // namespace kesta::core
