#pragma once
// Shots of one culling computation that show the same moment: bursts, near-identical frames and
// exact copies of one file. Complete linkage: a shot joins a group only when it is compatible with
// every member already in it. A pure function of its inputs; it never fails.
//
// Not the library's kesta::core::group_similar over item hashes: that one answers the similar-items
// view, this one works on measured shots for the culling verdicts.
#include "kesta/base/json.hpp"
#include "kesta/cull/measure.hpp"
#include "kesta/cull/settings.hpp"

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace kesta::cull::analysis {

enum class GroupKind : std::uint8_t { Burst, Similar, Exact };

struct ShotGroup {
    std::uint32_t id = 0; // 1, 2, 3 ... in list order
    GroupKind kind = GroupKind::Burst;
    std::vector<std::string> members; // shot keys, best first; at least two
    friend bool operator==(const ShotGroup&, const ShotGroup&) = default;
};

// Groups of at least two shots; a shot is in at most one. `groupSimilar` is not read here: it only
// decides later whether a burst or similar group takes effect.
std::vector<ShotGroup> group_similar(std::span<const measure::ShotInput> shots, const CullSettings& settings);

} // namespace kesta::cull::analysis

namespace kesta::json {

template <>
struct Enum<cull::analysis::GroupKind> {
    using E = cull::analysis::GroupKind;
    static constexpr std::string_view name = "GroupKind";
    static constexpr auto variants =
        names<E>({{E::Burst, "burst"}, {E::Similar, "similar"}, {E::Exact, "exact"}});
};

} // namespace kesta::json
