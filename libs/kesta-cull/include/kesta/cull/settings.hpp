#pragma once
// The culling settings of a folder: what a run looks for, how strictly, and how shots are grouped.
// The library keeps them as compact JSON text per scope ("folder:<id>", "default").
#include "kesta/base/json.hpp"
#include "kesta/base/result.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

namespace kesta::cull {

enum class Sensitivity : std::uint8_t { Strict, Balanced, Lenient };

// A fresh record is the built-in default, which stands in whole when no stored settings can be
// used.
struct CullSettings {
    Sensitivity sensitivity = Sensitivity::Balanced;
    bool detect_blur = true;
    bool detect_motion_blur = true;
    bool detect_subject_focus = true;
    bool artistic_blur = false;
    bool detect_eyes_closed = true;
    bool detect_underexposed = true;
    bool detect_overexposed = true;
    bool group_similar = true;
    std::uint8_t keep_per_group = 1;
    std::optional<float> keep_ratio;
    bool detect_tilt = true;
    bool detect_exact_duplicates = true;
    float group_window_s = 45.0f;
    float similarity_threshold = 0.9f;
    float scene_gap_s = 900.0f;
    friend bool operator==(const CullSettings&, const CullSettings&) = default;
};

inline constexpr std::string_view default_scope = "default";

// "folder:" and the id in decimal.
std::string folder_scope(std::int64_t folder_id);

// Compact, in the keys' declaration order; "keepRatio" is null when none or not finite.
std::string to_settings_json(const CullSettings& settings);

// A stored text read whole (white space around the object allowed); the default record when it
// does not read, for whatever reason.
CullSettings settings_from_text(std::string_view text);

// The effective settings of a folder. `lookup(scope)` answers a Result of an optional stored
// text (none: no row, or a row without text). The folder's scope is asked first, then "default";
// a failed lookup or no text passes on, and the first text found decides, even when it does not
// read. Never fails and logs nothing.
template <class Lookup>
CullSettings settings_of(std::int64_t folder_id, Lookup&& lookup) {
    const std::string folder = folder_scope(folder_id);
    for (std::string_view scope : {std::string_view(folder), default_scope}) {
        auto found = lookup(scope);
        if (found && *found)
            return settings_from_text(**found);
    }
    return CullSettings{};
}

} // namespace kesta::cull

namespace kesta::json {

template <>
struct Enum<cull::Sensitivity> {
    using E = cull::Sensitivity;
    static constexpr std::string_view name = "Sensitivity";
    static constexpr auto variants =
        names<E>({{E::Strict, "strict"}, {E::Balanced, "balanced"}, {E::Lenient, "lenient"}});
};

template <>
struct Record<cull::CullSettings> {
    using T = cull::CullSettings;
    static constexpr std::string_view name = "CullSettings";
    static constexpr auto fields = StaticList{
        req("sensitivity", &T::sensitivity),
        req("detectBlur", &T::detect_blur),
        req("detectMotionBlur", &T::detect_motion_blur),
        req("detectSubjectFocus", &T::detect_subject_focus),
        req("artisticBlur", &T::artistic_blur),
        req("detectEyesClosed", &T::detect_eyes_closed),
        req("detectUnderexposed", &T::detect_underexposed),
        req("detectOverexposed", &T::detect_overexposed),
        req("groupSimilar", &T::group_similar),
        req("keepPerGroup", &T::keep_per_group),
        opt("keepRatio", &T::keep_ratio),
        dflt("detectTilt", &T::detect_tilt),
        req("detectExactDuplicates", &T::detect_exact_duplicates),
        req("groupWindowS", &T::group_window_s),
        req("similarityThreshold", &T::similarity_threshold),
        req("sceneGapS", &T::scene_gap_s),
    };
};

} // namespace kesta::json
