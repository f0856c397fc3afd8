/*
 * Turns a folder's stored measurements into scored, grouped and scene-numbered photos for the part
 * being viewed. The whole tree is listed first, then the ids in view; rows that read are converted
 * to analysis inputs, and the analyses run over them all. Their answers are joined back by two
 * routes: scores and face reports by position in the measured list, scenes and groups by shot keys
 * parsed back into item ids. The scope filter comes last, so narrowing the view cannot change a
 * score.
 */
#include "cull/results.hpp"

#include "kesta/core/cull.hpp"
#include "kesta/core/library.hpp"
#include "kesta/cull/scenes.hpp"

#include <charconv>
#include <cmath>
#include <unordered_map>
#include <unordered_set>

namespace kesta::app {

using core::cull::CullPhoto;

namespace {

std::optional<float> finite(float v) {
    return std::isfinite(v) ? std::optional<float>(v) : std::nullopt;
}
std::optional<float> finite(const std::optional<float>& v) {
    return v ? finite(*v) : std::nullopt;
}

// A shot key read back as an item id: an optional sign and decimal digits, no overflow.
std::optional<std::int64_t> key_id(std::string_view key) {
    // from_chars accepts a minus sign but no plus, so a leading plus is removed first: "+12" reads
    // as 12.
    if (key.starts_with('+'))
        key.remove_prefix(1);
    std::int64_t id = 0;
    const auto [end, ec] = std::from_chars(key.data(), key.data() + key.size(), id);
    // The number must use up the whole key: "12a" stops at the letter and gives nothing, as does a
    // value too large for 64 bits.
    if (ec != std::errc() || end != key.data() + key.size() || key.empty())
        return std::nullopt;
    return id;
}

Breakdown breakdown_of(const cull::analysis::ScoreParts& parts) {
    Breakdown b{finite(parts.focus),      finite(parts.exposure), finite(parts.eyes), finite(parts.aesthetic),
                finite(parts.uniqueness), std::nullopt,           parts.tilt};
    if (parts.eye_counts)
        b.eye_faces = EyeFaces{parts.eye_counts->closed, parts.eye_counts->judged};
    return b;
}

} // namespace

cull::CullSettings settings_of_folder(core::Library& lib, std::int64_t folder_id) {
    return cull::settings_of(folder_id,
                             [&](std::string_view scope) { return lib.cull().cull_settings(scope); });
}

Result<CullResults, std::string> results(core::Library& lib, std::int64_t folder_id, std::string_view sub_dir,
                                         bool recursive, const std::optional<cull::CullSettings>& settings,
                                         const ResultsHooks& hooks) {
    const auto list = [&](std::string_view dir, bool rec) {
        return hooks.cull_photos ? hooks.cull_photos(lib, folder_id, dir, rec)
                                 : lib.cull().cull_photos(folder_id, dir, rec);
    };
    CullResults out;
    out.settings = settings ? *settings : settings_of_folder(lib, folder_id);

    auto all = list("", true);
    if (!all)
        return fail(all.error().text());
    std::unordered_set<std::int64_t> scope;
    // The list of the whole tree is already at hand, so a recursive request for the root reuses
    // it; other requests need a second listing.
    if (recursive && core::cull::trim_subdir(sub_dir).empty()) {
        for (const auto& shot : *all)
            scope.insert(shot.primary.id);
    } else {
        auto part = list(sub_dir, recursive);
        if (!part)
            return fail(part.error().text());
        for (const auto& shot : *part)
            scope.insert(shot.primary.id);
    }

    std::vector<std::int64_t> ids;
    ids.reserve(all->size());
    for (const auto& shot : *all)
        ids.push_back(shot.primary.id);
    auto rows = lib.cull().cull_rows(ids);
    if (!rows)
        return fail(rows.error().text());

    // Each entry points into *all, so that list must stay unchanged until the photos are built.
    std::vector<MeasuredShot> measured;
    measured.reserve(rows->size());
    for (const CullPhoto& shot : *all) {
        // Taking the row out of the map lets its facts be moved and frees its memory at the end of
        // the pass. A second shot with the same primary id would find no row and be skipped.
        auto row = rows->extract(shot.primary.id);
        if (row.empty())
            continue;
        auto facts = cull::measure::from_facts_json(row.mapped().facts_json);
        if (!facts)
            continue;
        const auto& blob = row.mapped().embedding;
        measured.push_back({&shot, cull::measure::shot_input(shot.primary.id, std::move(*facts),
                                                             blob ? std::span<const std::uint8_t>(*blob)
                                                                  : std::span<const std::uint8_t>())});
    }
    rows->clear();

    // The inputs keep the order of measured. The loop that builds the photos reads assessments[i]
    // and faces[i] for measured[i], so skipping or sorting entries here would give shots each
    // other's results.
    std::vector<cull::measure::ShotInput> inputs;
    inputs.reserve(measured.size());
    for (const auto& m : measured)
        inputs.push_back(m.input);
    const auto groups = cull::analysis::group_similar(inputs, out.settings);
    const auto assessments = cull::analysis::score::assess(inputs, groups, out.settings);
    const auto faces = cull::analysis::face_reports(inputs, out.settings);
    const auto scenes = cull::analysis::split_scenes(inputs, out.settings);

    std::unordered_map<std::int64_t, std::uint32_t> scene_of;
    for (const auto& scene : scenes)
        for (const auto& key : scene.keys)
            if (auto id = key_id(key))
                scene_of[*id] = scene.number;

    auto decisions = lib.cull().cull_decisions();
    if (!decisions)
        return fail(decisions.error().text());
    // The primary's own decision wins; without one, the first companion that has a decision
    // supplies it. With none on primary 7 and one on companion 8, shot 7 shows that of 8.
    const auto decision_of = [&](const CullPhoto& shot) -> std::optional<std::string> {
        if (auto d = decisions->find(shot.primary.id); d != decisions->end())
            return d->second;
        for (const auto& c : shot.companions)
            if (auto d = decisions->find(c.id); d != decisions->end())
                return d->second;
        return std::nullopt;
    };

    for (std::size_t i = 0; i < measured.size(); ++i) {
        const CullPhoto& shot = *measured[i].shot;
        if (!scope.contains(shot.primary.id))
            continue;
        const auto& a = assessments[i];
        PhotoResult p;
        p.item_id = shot.primary.id;
        for (const auto& c : shot.companions)
            p.companion_ids.push_back(c.id);
        p.score = finite(a.score);
        p.verdict = a.verdict;
        p.reasons = a.reasons;
        p.group_id = a.group_id;
        p.group_rank = a.group_rank;
        p.breakdown = breakdown_of(a.parts);
        p.faces = faces[i];
        // A shot that no scene lists keeps the default 0.
        if (auto s = scene_of.find(shot.primary.id); s != scene_of.end())
            p.scene = s->second;
        p.captured_at_ms = measured[i].input.exif.captured_at_ms;
        p.decision = decision_of(shot);
        out.photos.push_back(std::move(p));
    }

    for (const auto& g : groups) {
        GroupResult r{g.id, g.kind, {}};
        // Members outside the view are dropped, so members 1, 2 and 3 with only 2 in scope leave a
        // group of one; a group left empty is omitted.
        for (const auto& key : g.members)
            if (auto id = key_id(key); id && scope.contains(*id))
                r.item_ids.push_back(*id);
        if (!r.item_ids.empty())
            out.groups.push_back(std::move(r));
    }
    // Photo ids are distinct and all lie in scope, so this cannot wrap below zero: 120 shots in
    // scope with 113 photos gives 7.
    out.not_measured = scope.size() - out.photos.size();
    return out;
}

} // namespace kesta::app
