#pragma once
// The culling records the library keeps beside its versioned schema: one measurement row per
// measured photo, settings per scope and the user's verdicts. The operations live in
// library/cull.hpp. The measurement itself is the culling library's; the store keeps its text as
// text and never reads it.
#include "kesta/core/cull_pairing.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kesta::core::cull {

// One row of cull_analysis. The row's write time is stamped by the store, not carried here.
struct CullRow {
    std::int64_t item_id = 0;
    std::int64_t size = 0;     // the primary file's, when measured
    std::int64_t mtime_ms = 0; // the primary file's, when measured
    std::string models;        // which set of models measured it
    std::string facts_json;
    // 32-bit floats, 4 bytes each, little-endian; none when no embedding was computed. An empty
    // embedding is kept apart from none.
    std::optional<std::vector<std::uint8_t>> embedding;
    friend bool operator==(const CullRow&, const CullRow&) = default;
};

// A culling scope's sub-directory without the "/" and "\" at its ends; empty means the whole folder.
std::string_view trim_subdir(std::string_view subdir);

} // namespace kesta::core::cull
