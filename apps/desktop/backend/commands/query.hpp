#pragma once
// The read-only item commands: queries with their counts, ids and facet counts, the directory tree
// of a source folder, plain listing, counting and search, and the capture times of given items.
#include "background/library_context.hpp"

#include "kesta/base/result.hpp"

#include <cstdint>
#include <string>

namespace kesta::app {

class CommandRouter;

// Pages are held within 1..kMaxPage rows whatever the caller asks for.
inline constexpr std::int64_t kMaxPage = 20'000;

// Registers query_items, count_query, query_ids, filter_counts, dir_tree, taken_dates, list_items,
// count_items and search_items.
Result<void, std::string> register_query_commands(CommandRouter& router, LibraryContextPtr c);

} // namespace kesta::app
