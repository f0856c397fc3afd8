#pragma once
// The library's items with the same contents as a file: candidates by stored quick hash, and live
// items of the same size whose hash was never computed.
#include "kesta/core/library/hashes.hpp"
#include "kesta/core/library_core.hpp"

#include <cstdint>
#include <string_view>
#include <vector>

namespace kesta::core {

using ContentCandidates = std::vector<HashOps::QuickHashCandidate>;

// Live items (not `exclude`) with this stored hash and size, by id, at most `limit` (-1: all).
Result<ContentCandidates, CoreError> hashed_items(Library& lib, std::string_view hash, std::int64_t size,
                                                  std::int64_t exclude, std::int64_t limit);
// Every live item (not `exclude`) of this size without a stored hash, newest first: a copy saved
// just now is found first, and none is missed however many others share the size.
Result<ContentCandidates, CoreError> unhashed_items(Library& lib, std::int64_t size, std::int64_t exclude);

// True when both files can be read and hold the same bytes.
bool same_bytes(const std::filesystem::path& a, const std::filesystem::path& b);

} // namespace kesta::core
