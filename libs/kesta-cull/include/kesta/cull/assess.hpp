#pragma once
// Proposed verdicts for the measured shots of one culling computation. Defects are judged per shot
// at four levels (1 soft, 2 and 3 hard, 3 severe); exact copies are reduced to their best copy;
// inside an active group only the best few stay picks. Thresholds follow the sensitivity and, where
// a row has a factor, the shoot's own references. A pure function; it never fails.
#include "kesta/base/json.hpp"
#include "kesta/cull/grouping.hpp"
#include "kesta/cull/measure.hpp"
#include "kesta/cull/settings.hpp"
#include "kesta/cull/shot_facts.hpp"

#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

namespace kesta::cull::analysis::score {

// Declared in the order a shot's reasons are reported.
enum class Reason : std::uint8_t {
    Blurry,
    MotionBlur,
    SubjectOutOfFocus,
    EyesClosed,
    Underexposed,
    Overexposed,
    Tilted,
    Duplicate,
    ExactDuplicate,
    LowAesthetic, // never produced by `assess`
};

using Level = std::uint8_t; // 0 none, 1 soft, 2 hard, 3 severe

enum class Verdict : std::uint8_t { Keep, Maybe, Reject };

struct Assessment {
    std::vector<Reason> reasons; // declared order, each once
    std::optional<std::uint32_t> group_id;
    ScoreParts parts;
    float score = 0;              // parts.score to one decimal
    std::uint32_t group_rank = 0; // 0 for the best, and for a shot in no group
    Verdict verdict = Verdict::Keep;
    friend bool operator==(const Assessment&, const Assessment&) = default;
};

// Times 10, to the nearest integer with halves away from zero, divided by 10, all in float.
float one_decimal(float score);

// One per shot, in input order. Group keys that match no shot are skipped, and a group left with
// fewer than two shots is ignored.
std::vector<Assessment> assess(std::span<const measure::ShotInput> shots, std::span<const ShotGroup> groups,
                               const CullSettings& settings);

} // namespace kesta::cull::analysis::score

namespace kesta::json {

template <>
struct Enum<cull::analysis::score::Reason> {
    using E = cull::analysis::score::Reason;
    static constexpr std::string_view name = "Reason";
    static constexpr auto variants = names<E>({{E::Blurry, "blurry"},
                                               {E::MotionBlur, "motionBlur"},
                                               {E::SubjectOutOfFocus, "subjectOutOfFocus"},
                                               {E::EyesClosed, "eyesClosed"},
                                               {E::Underexposed, "underexposed"},
                                               {E::Overexposed, "overexposed"},
                                               {E::Tilted, "tilted"},
                                               {E::Duplicate, "duplicate"},
                                               {E::ExactDuplicate, "exactDuplicate"},
                                               {E::LowAesthetic, "lowAesthetic"}});
};

template <>
struct Enum<cull::analysis::score::Verdict> {
    using E = cull::analysis::score::Verdict;
    static constexpr std::string_view name = "Verdict";
    static constexpr auto variants =
        names<E>({{E::Keep, "keep"}, {E::Maybe, "maybe"}, {E::Reject, "reject"}});
};

} // namespace kesta::json
