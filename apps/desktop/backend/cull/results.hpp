#pragma once
// The culling results of a folder, computed again on every call from the stored rows, the
// settings and the user's decisions: the analyses always run over the measured shots of the whole
// folder tree, so a shot's verdict, group, rank and scene do not depend on the part viewed, and
// the answer is narrowed to that part afterwards. Nothing is stored.
#include "kesta/base/json_record.hpp"
#include "kesta/base/result.hpp"
#include "kesta/core/cull_pairing.hpp"
#include "kesta/core/error.hpp"
#include "kesta/cull/assess.hpp"
#include "kesta/cull/face_reports.hpp"
#include "kesta/cull/grouping.hpp"
#include "kesta/cull/measure.hpp"
#include "kesta/cull/settings.hpp"

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kesta::core {
class Library;
}

namespace kesta::app {

struct EyeFaces {
    std::uint32_t closed = 0;
    std::uint32_t judged = 0;
    friend bool operator==(const EyeFaces&, const EyeFaces&) = default;
};

// The score's parts; a part that is not finite, or that the assessment lacks, is null.
struct Breakdown {
    std::optional<float> focus;
    std::optional<float> exposure;
    std::optional<float> eyes;
    std::optional<float> aesthetic;
    std::optional<float> uniqueness;
    std::optional<EyeFaces> eye_faces; // left out without eye counts
    std::optional<float> tilt;         // left out without a tilt part
    friend bool operator==(const Breakdown&, const Breakdown&) = default;
};

struct PhotoResult {
    std::int64_t item_id = 0;
    std::vector<std::int64_t> companion_ids;
    std::optional<float> score; // null when not finite
    cull::analysis::score::Verdict verdict = cull::analysis::score::Verdict::Keep;
    std::vector<cull::analysis::score::Reason> reasons;
    std::optional<std::uint32_t> group_id;
    std::uint32_t group_rank = 0;
    Breakdown breakdown;
    std::vector<cull::analysis::FaceReport> faces;
    std::uint32_t scene = 0; // 0: in no scene
    std::optional<std::int64_t> captured_at_ms;
    std::optional<std::string> decision;
    friend bool operator==(const PhotoResult&, const PhotoResult&) = default;
};

struct GroupResult {
    std::uint32_t id = 0;
    cull::analysis::GroupKind kind = cull::analysis::GroupKind::Burst;
    std::vector<std::int64_t> item_ids; // the members in scope, in member order
    friend bool operator==(const GroupResult&, const GroupResult&) = default;
};

struct CullResults {
    cull::CullSettings settings;
    std::vector<PhotoResult> photos;
    std::vector<GroupResult> groups;
    std::uint64_t not_measured = 0;
    friend bool operator==(const CullResults&, const CullResults&) = default;
};

// A shot with a usable row: the analyses' input built from it, and the shot it belongs to.
struct MeasuredShot {
    const core::cull::CullPhoto* shot = nullptr;
    cull::measure::ShotInput input;
};

using CullPhotosFn = std::function<Result<std::vector<core::cull::CullPhoto>, core::CoreError>(
    core::Library& lib, std::int64_t folder_id, std::string_view sub_dir, bool recursive)>;

// Tests count the library's shot listings.
struct ResultsHooks {
    CullPhotosFn cull_photos = {}; // empty: the library's own
};

// The folder's effective settings: its own row, else the library's "default", else the built-in
// record. Never fails: a library error or a damaged text gives the built-in record.
cull::CullSettings settings_of_folder(core::Library& lib, std::int64_t folder_id);

// The results of the part of a folder asked for, with `settings` or the folder's effective ones.
// A row whose facts text does not read counts as not measured, silently; a library error is the
// answer (its display text), nothing partial.
Result<CullResults, std::string> results(core::Library& lib, std::int64_t folder_id, std::string_view sub_dir,
                                         bool recursive, const std::optional<cull::CullSettings>& settings,
                                         const ResultsHooks& hooks = {});

} // namespace kesta::app

namespace kesta::json {

template <>
struct Enum<cull::analysis::EyeState> {
    using E = cull::analysis::EyeState;
    static constexpr std::string_view name = "EyeState";
    static constexpr auto variants =
        names<E>({{E::Open, "open"}, {E::Closed, "closed"}, {E::Unsure, "unsure"}});
};

template <>
struct Record<cull::analysis::FaceReport> {
    using R = cull::analysis::FaceReport;
    static constexpr std::string_view name = "FaceReport";
    static constexpr auto fields =
        StaticList{req("bbox", &R::bbox), req("eyes", &R::eyes), opt("sharpness", &R::sharpness)};
};

template <>
struct Record<app::EyeFaces> {
    using R = app::EyeFaces;
    static constexpr std::string_view name = "EyeFaces";
    static constexpr auto fields = StaticList{req("closed", &R::closed), req("judged", &R::judged)};
};

template <>
struct Record<app::Breakdown> {
    using R = app::Breakdown;
    static constexpr std::string_view name = "Breakdown";
    static constexpr auto fields = StaticList{opt("focus", &R::focus),
                                              opt("exposure", &R::exposure),
                                              opt("eyes", &R::eyes),
                                              opt("aesthetic", &R::aesthetic),
                                              opt("uniqueness", &R::uniqueness),
                                              opt("eyeFaces", &R::eye_faces).omit_none(),
                                              opt("tilt", &R::tilt).omit_none()};
};

template <>
struct Record<app::PhotoResult> {
    using R = app::PhotoResult;
    static constexpr std::string_view name = "PhotoResult";
    static constexpr auto fields = StaticList{req("itemId", &R::item_id),
                                              req("companionIds", &R::companion_ids),
                                              opt("score", &R::score),
                                              req("verdict", &R::verdict),
                                              req("reasons", &R::reasons),
                                              opt("groupId", &R::group_id),
                                              req("groupRank", &R::group_rank),
                                              req("breakdown", &R::breakdown),
                                              req("faces", &R::faces),
                                              req("scene", &R::scene),
                                              opt("capturedAtMs", &R::captured_at_ms),
                                              opt("decision", &R::decision)};
};

template <>
struct Record<app::GroupResult> {
    using R = app::GroupResult;
    static constexpr std::string_view name = "GroupResult";
    static constexpr auto fields =
        StaticList{req("id", &R::id), req("kind", &R::kind), req("itemIds", &R::item_ids)};
};

template <>
struct Record<app::CullResults> {
    using R = app::CullResults;
    static constexpr std::string_view name = "CullResults";
    static constexpr auto fields =
        StaticList{req("settings", &R::settings), req("photos", &R::photos), req("groups", &R::groups),
                   req("notMeasured", &R::not_measured)};
};

} // namespace kesta::json
