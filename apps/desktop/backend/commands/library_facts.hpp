#pragma once
// Facts about the whole library: its camera and lens names, groups of exact duplicates (files
// with the same quick content hash) and the number of items still without a hash.
#include "background/library_context.hpp"

#include "road/event_bus.hpp"

#include "kesta/base/result.hpp"
#include "kesta/core/error.hpp"
#include "kesta/core/hashes.hpp"

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace kesta::core {
class Library;
}

namespace kesta::app {

class CommandRouter;

// duplicate_groups hashes for at most this long per call, in batches of this many files, and
// answers at most this many groups.
inline constexpr std::int64_t kHashBudgetMs = 20000;
inline constexpr std::int64_t kHashBatch = 200;
inline constexpr std::int64_t kMaxDuplicateGroups = 10000;

// One hashing batch of at most `limit` files: the number of hashes stored.
using FillHashes = std::function<Result<std::int64_t, core::CoreError>(core::Library&, std::int64_t limit)>;

// The work of duplicate_groups: hashing batches while `clock` is before the budget's end, stopping
// at the first batch that stores nothing or fails (the failure is dropped); then the groups, with
// `limit` clamped to 1..kMaxDuplicateGroups. The clock is read only between batches, so the batch
// running at the deadline finishes.
Result<std::vector<core::DuplicateGroup>, core::CoreError>
hash_then_group(core::Library& lib, std::int64_t limit, const MonoClock& clock, const FillHashes& fill);

// Registers list_cameras, list_lenses, duplicate_groups and unhashed_count.
Result<void, std::string> register_library_fact_commands(CommandRouter& router, LibraryContextPtr c);

} // namespace kesta::app
