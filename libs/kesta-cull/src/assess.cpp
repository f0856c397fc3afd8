// The assessment: defects per shot, then exact copies, then the picks of each active group, then
// the shots still undecided. Facts, main face and score are computed once per shot and reused.
#include "kesta/cull/assess.hpp"

#include "kesta/cull/hashes.hpp"
#include "shot_compare.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstddef>
#include <limits>
#include <string_view>
#include <unordered_map>

namespace kesta::cull::analysis::score {

// Named apart: other sources of this library may share a unity batch with this one.
namespace assess_detail {

// Stands for "in no group". It is the largest size_t, so it can't collide with a real index into
// the group list.
constexpr std::size_t none = std::numeric_limits<std::size_t>::max();

// Met only below both: the absolute number and the factor times the shoot's reference.
struct Bar {
    float below = 0;
    float factor = 0;
    // Both comparisons are strict, and a NaN value meets neither. With {0.5, 0.68} and a reference
    // of 0.6 the second limit is 0.408, so 0.45 is under the absolute number but the bar is not
    // met.
    bool met(float v, float reference) const { return v < below && v < factor * reference; }
};

struct Thresholds {
    float motion1, motion_bar, motion3;
    float blur3;
    Bar blur2, blur1;
    float face3;
    Bar face2, face1;
    float exposure3;
    Bar exposure2, exposure1;
    float eye_closed;
    // Left empty, tilt can only ever reach level 1.
    std::optional<float> tilt2;
    float tilt1;
    float margin; // score points by which a worse copy falls below the last keeper
    // Closed eyes count as level 2 when true, otherwise as level 1.
    bool eyes_hard;
};

// Indexed by Sensitivity: strict, balanced, lenient.
constexpr std::array<Thresholds, 3> thresholds{{
    {0.3f,
     0.5f,
     0.85f,
     0.2f,
     {0.5f, 0.75f},
     {0.7f, 0.88f},
     0.15f,
     {0.4f, 0.7f},
     {0.55f, 0.85f},
     0.15f,
     {0.4f, 0.65f},
     {0.65f, 0.8f},
     0.5f,
     5.0f,
     2.0f,
     2.0f,
     true},
    {0.4f,
     0.65f,
     0.9f,
     0.12f,
     {0.5f, 0.68f},
     {0.6f, 0.8f},
     0.08f,
     {0.4f, 0.62f},
     {0.48f, 0.72f},
     0.06f,
     {0.4f, 0.58f},
     {0.55f, 0.7f},
     0.35f,
     std::nullopt,
     3.0f,
     4.0f,
     false},
    {0.6f,
     0.85f,
     0.97f,
     0.05f,
     {0.12f, 0.4f},
     {0.25f, 0.55f},
     0.03f,
     {0.12f, 0.35f},
     {0.22f, 0.5f},
     0.02f,
     {0.08f, 0.3f},
     {0.25f, 0.5f},
     0.2f,
     std::nullopt,
     5.0f,
     7.0f,
     false},
}};

Level level_below(float v, float level3, const Bar& level2, const Bar& level1, float reference) {
    if (v < level3)
        return 3;
    if (level2.met(v, reference))
        return 2;
    if (level1.met(v, reference))
        return 1;
    return 0;
}

// Working state of one shot, filled stage by stage. Once `decided` is set, the last loop leaves
// verdict and reasons as they are, so a stage that sets it must also have set those two.
struct Judged {
    ShotFacts facts;
    // Points into the caller's shots, so it is valid only as long as they are.
    const measure::FaceObservation* face = nullptr; // the main face
    float norm = 0;
    ScoreParts parts;
    std::vector<Reason> hard, soft, reasons;
    bool severe = false;
    bool eyes_closed = false;
    bool duplicate = false;
    bool decided = false;
    Verdict verdict = Verdict::Keep;
    // Index into the kept groups inside assess, not the id the caller gave the group.
    std::size_t group = none;
    std::uint32_t rank = 0;

    void add(Level level, Reason reason, bool check) {
        // Leaves before `severe` is touched, so a check that is switched off can't make a shot
        // severe.
        if (!check || level == 0)
            return;
        (level == 1 ? soft : hard).push_back(reason);
        severe = severe || level == 3;
    }
};

struct Group {
    // Indices of shots; assess later sorts them best first.
    std::vector<std::size_t> members;
    std::uint32_t id = 0;
    GroupKind kind = GroupKind::Burst;
    bool active = false;
};

// Motion and softness are judged together, because one smeared shot would otherwise be reported
// under both names. A main face or subject that is sharp enough ends the check with no reason at
// all.
void judge_focus(Judged& j, const Thresholds& th, const CullSettings& st, const RunStats& stats) {
    if (!st.detect_blur && !st.detect_motion_blur && !st.detect_subject_focus)
        return;
    const ShotFacts& f = j.facts;
    const float m = f.motion;
    const bool moving = m >= th.motion_bar;
    // A moving shot has to show a sharper face to be excused: 0.9 instead of 0.75.
    const float bar = moving ? 0.9f : 0.75f;
    const bool big_face = f.main_area >= 0.005f;
    if ((big_face && f.main_sharpness && *f.main_sharpness >= bar) ||
        (f.subject_sharpness && *f.subject_sharpness >= bar))
        return;
    // The face would pass with the lower bar: the motion is what keeps it from passing.
    const bool soft_only = moving && ((big_face && f.main_sharpness && *f.main_sharpness >= 0.75f) ||
                                      (f.subject_sharpness && *f.subject_sharpness >= 0.75f));
    // Caps every level at 1 when only the raised bar failed. In the balanced row, motion 0.7 with
    // a large face at 0.8 misses 0.9 but passes 0.75, so the level 2 motion becomes a soft reason.
    auto add = [&](Level level, Reason reason, bool check) {
        j.add(soft_only ? std::min<Level>(level, 1) : level, reason, check);
    };

    // Motion grows with the defect, so these tests run upwards, unlike those of level_below.
    const Level ml = m >= th.motion3 ? 3 : moving ? 2 : m >= th.motion1 ? 1 : 0;
    const Level bl = level_below(f.sharpness, th.blur3, th.blur2, th.blur1, stats.sharpness_ref);
    bool face_pair = false;
    if (!st.artistic_blur) {
        add(ml, Reason::MotionBlur, st.detect_motion_blur);
        // Softness is named only when it is worse than the motion level; on a tie motion is taken
        // as the cause.
        if (bl > ml)
            add(bl, Reason::Blurry, st.detect_blur);
        // Face focus is looked at only when the whole picture is not already badly blurred. With
        // artistic blur this stays false, so that reason is never given.
        face_pair = bl <= 1;
    } else {
        // Wanted softness is tolerated; real failures are not.
        constexpr std::array<Level, 4> tolerated{0, 0, 1, 3};
        // Motion of level 2 drops to a soft reason here, while level 3 stays hard.
        const Level heavy_motion = ml == 3 ? 3 : 1;
        if (bl == 3) {
            add(tolerated[ml], Reason::MotionBlur, st.detect_motion_blur);
            // Level 3 motion already carries the failure; below that, the blur itself is recorded
            // as level 3.
            if (ml < 3)
                add(3, Reason::Blurry, st.detect_blur);
        } else if (bl == 2) {
            if (ml < 2)
                add(1, Reason::Blurry, st.detect_blur);
            else
                add(heavy_motion, Reason::MotionBlur, st.detect_motion_blur);
        } else if (bl == 1) {
            if (ml >= 2)
                add(heavy_motion, Reason::MotionBlur, st.detect_motion_blur);
        } else {
            add(tolerated[ml], Reason::MotionBlur, st.detect_motion_blur);
        }
    }
    if (face_pair && !f.other_sharp_face && !f.pose_extreme && f.main_sharpness) {
        Level fl = level_below(*f.main_sharpness, th.face3, th.face2, th.face1, stats.face_sharpness_ref);
        // A face this small can give a soft reason but never reject the shot.
        if (f.main_area < 0.012f)
            fl = std::min<Level>(fl, 1);
        add(fl, Reason::SubjectOutOfFocus, st.detect_subject_focus);
    }
}

// A closed face counts only if it is relevant, but the count of closed faces includes the small
// ones. One closed of two is flagged, two of two is not, two of five is (4 < 5), and two of four
// is not.
void judge_eyes(Judged& j, const Thresholds& th, const CullSettings& st) {
    const ShotFacts& f = j.facts;
    if (!st.detect_eyes_closed || f.eye_values.empty())
        return;
    std::size_t closed = 0;
    bool relevant = false;
    const std::size_t judged = f.eye_values.size();
    for (std::size_t k = 0; k < judged; ++k) {
        // Written as a negation so that a NaN reading counts as not closed.
        if (!(f.eye_values[k] < th.eye_closed))
            continue;
        ++closed;
        // In a group photo a small closed face in the back does not count.
        if (judged < 3 || (k < f.eye_areas.size() && f.eye_areas[k] >= 0.004f))
            relevant = true;
    }
    // Half or more of a group reading closed is more likely a misreading than a blink.
    if (relevant && (closed < 2 || 2 * closed < judged)) {
        // Kept apart from the reasons because the group stage asks whether some keeper has open
        // eyes.
        j.eyes_closed = true;
        j.add(th.eyes_hard ? 2 : 1, Reason::EyesClosed, true);
    }
}

// With the strict row, 3 degrees is soft, 6 is hard and 13 is ignored. The sign of the angle does
// not matter.
void judge_tilt(Judged& j, const Thresholds& th, const CullSettings& st) {
    if (!st.detect_tilt || !j.facts.tilt_usable)
        return;
    const float d = std::fabs(j.facts.tilt_degrees);
    if (d > 12) // more likely a deliberate angle than a crooked horizon
        return;
    if (th.tilt2 && d >= *th.tilt2)
        j.add(2, Reason::Tilted, true);
    else if (d >= th.tilt1)
        j.add(1, Reason::Tilted, true);
}

void judge_exposure(Judged& j, const Thresholds& th, const CullSettings& st, const RunStats& stats) {
    const ShotFacts& f = j.facts;
    // Each side has its own switch, and a shot is judged for one side only.
    if (!(f.over_side ? st.detect_overexposed : st.detect_underexposed))
        return;
    Level el = level_below(f.exposure_quality, th.exposure3, th.exposure2, th.exposure1, stats.exposure_ref);
    // Well exposed skin outweighs a picture that only reads badly as a whole.
    if (el >= 2 && f.skin_measured && !(f.exposure_score < th.exposure3) &&
        !th.exposure2.met(f.exposure_score, stats.exposure_ref))
        el = 1;
    // A lit face softens underexposure, except under strict settings.
    if (el >= 2 && !f.over_side && f.face_lit && st.sensitivity != Sensitivity::Strict)
        el = 1;
    j.add(el, f.over_side ? Reason::Overexposed : Reason::Underexposed, true);
}

// Whether `a` is a worse copy of keeper `k`, close enough that nobody would miss it.
bool near_copy(const measure::ShotInput& a, const Judged& ja, const measure::ShotInput& k, const Judged& jk,
               float similarity) {
    // The difference hash is a gate for every pair: nine or more differing bits end the
    // comparison, whatever the embeddings say.
    const int dh = compare::hamming(a.metrics.hashes.dhash, k.metrics.hashes.dhash);
    const int ph = compare::hamming(a.metrics.hashes.phash, k.metrics.hashes.phash);
    if (dh >= 9)
        return false;
    // With two embeddings of equal, non-zero length the cosine decides, and the perceptual hash
    // limit below is not applied. Otherwise that hash must differ by fewer than seven bits.
    if (a.embedding && k.embedding && !a.embedding->empty() && a.embedding->size() == k.embedding->size()) {
        // The negated form also turns away a NaN norm.
        if (!(ja.norm > 0) || !(jk.norm > 0))
            return false;
        const auto c = compare::cosine(a.embedding, ja.norm, k.embedding, jk.norm);
        // The setting can only tighten the test: a similarity of 0.9 still requires 0.965.
        if (!c || !std::isfinite(*c) || *c < std::max(similarity, 0.965f))
            return false;
    } else if (ph >= 7) {
        return false;
    }
    // Three differing bits in either hash make the pair loose, and a loose pair must also agree in
    // head pose and mouth.
    const bool loose = dh >= 3 || ph >= 3;
    if (!ja.face && !jk.face)
        return true;
    // A face found in only one of the two is tolerated if it is tiny.
    if (!ja.face || !jk.face)
        return (ja.face ? ja.face : jk.face)->area_ratio < 0.005f;
    const auto& fa = *ja.face;
    const auto& fk = *jk.face;
    if (compare::centre_distance(fa.bbox, fk.bbox) > 0.4f)
        return false;
    const auto sizes = compare::face_sizes(fa.area_ratio, fk.area_ratio);
    // Areas of 0.10 and 0.12 fail, since 1.15 times 0.10 is 0.115.
    if (sizes.larger > 1.15f * sizes.smaller)
        return false;
    if (loose && fa.pose && fk.pose) {
        const auto& pa = *fa.pose;
        const auto& pk = *fk.pose;
        if (std::fabs(pa.yaw - pk.yaw) > 6 || std::fabs(pa.pitch - pk.pitch) > 6 ||
            std::fabs(pa.roll - pk.roll) > 7.5f || std::fabs(pa.mouth_open - pk.mouth_open) > 0.075f)
            return false;
    }
    if (fa.body_hash && fk.body_hash && compare::hamming(*fa.body_hash, *fk.body_hash) >= 11)
        return false;
    return true;
}

void append(std::vector<Reason>& to, const std::vector<Reason>& from) {
    to.insert(to.end(), from.begin(), from.end());
}

// Number of keepers wanted, at least 1. It is worked out from the full group, rejected members
// included, so it can exceed the number of usable shots and the caller must cap it.
std::size_t picks(const CullSettings& st, const Group& g) {
    const std::size_t n = g.members.size();
    std::size_t k = std::clamp<std::size_t>(st.keep_per_group, 1, 5);
    // A usable ratio replaces the fixed count altogether, including its upper limit of 5.
    if (st.keep_ratio && std::isfinite(*st.keep_ratio) && *st.keep_ratio > 0) {
        const double r = std::min(static_cast<double>(*st.keep_ratio), 1.0);
        // The small subtraction absorbs float noise. A ratio of 0.3f is slightly above 0.3 as a
        // double, so ten shots give just over 3, which would otherwise round up to 4.
        k = std::max<std::size_t>(1,
                                  static_cast<std::size_t>(std::ceil(static_cast<double>(n) * r - 0.0001)));
    }
    // Similar groups keep at least one in five, rounded up: 11 shots keep 3.
    if (g.kind == GroupKind::Similar)
        k = std::max(k, (n + 4) / 5);
    return k;
}

} // namespace assess_detail

// Halves round away from zero, so 7.25 becomes 7.3. assess applies it only to the reported score;
// ranks and verdicts use the unrounded one.
float one_decimal(float score) {
    return std::round(score * 10.0f) / 10.0f;
}

// Returns one assessment per shot, in input order. The order of stages matters: scores need the
// shoot's references and the group sizes, and exact copies must be settled before the picks so
// that a copy can't take a keeper's place.
std::vector<Assessment> assess(std::span<const measure::ShotInput> shots, std::span<const ShotGroup> groups,
                               const CullSettings& settings) {
    using namespace assess_detail;
    const std::size_t n = shots.size();
    if (n == 0)
        return {};
    const auto sens = static_cast<std::size_t>(settings.sensitivity);
    // A sensitivity outside the table falls back to the balanced row.
    const Thresholds& th = thresholds[sens < thresholds.size() ? sens : 1];

    // 1. Facts and main faces, then the shoot's references.
    const bool mesh = mesh_seen(shots);
    std::vector<Judged> js(n);
    std::vector<ShotFacts> all_facts;
    all_facts.reserve(n);
    for (std::size_t i = 0; i < n; ++i) {
        js[i].facts = shot_facts(shots[i], mesh);
        if (const auto face = main_face(shots[i].faces, mesh))
            js[i].face = &shots[i].faces[*face];
        js[i].norm = compare::norm(shots[i].embedding);
        all_facts.push_back(js[i].facts);
    }
    // Needs the facts of all shots, which is why nothing can be judged in the loop above.
    const RunStats stats = run_stats(all_facts);

    // 2. Groups by key; a key given by two shots names the first.
    std::unordered_map<std::string_view, std::size_t> by_key;
    by_key.reserve(n);
    for (std::size_t i = 0; i < n; ++i)
        by_key.emplace(shots[i].key, i);
    std::vector<Group> gs;
    for (const auto& in : groups) {
        Group g{{}, in.id, in.kind, false};
        for (const auto& key : in.members) {
            const auto it = by_key.find(key);
            // Unknown keys are skipped. The first group to claim a shot keeps it, and a key
            // repeated within a group counts once, because the mark is set at once.
            if (it != by_key.end() && js[it->second].group == none) {
                // The position this group will get if it is kept; it is undone below if fewer than
                // two members remain.
                js[it->second].group = gs.size();
                g.members.push_back(it->second);
            }
        }
        if (g.members.size() < 2) {
            for (std::size_t i : g.members)
                js[i].group = none;
            continue;
        }
        // An inactive group is still stored, so its shots get an id and ranks, but no picks are
        // made in it.
        g.active = in.kind == GroupKind::Exact ? settings.detect_exact_duplicates : settings.group_similar;
        gs.push_back(std::move(g));
    }

    // 3. Scores, with the size of an active group.
    for (auto& j : js) {
        // Shots without an active group are scored as a group of one.
        const std::size_t size = j.group != none && gs[j.group].active ? gs[j.group].members.size() : 1;
        j.parts = score_shot(j.facts, stats, settings, size);
    }
    // Equal shots keep their incoming order, so the result is repeatable.
    auto best_first = [&](std::vector<std::size_t>& v) {
        std::stable_sort(v.begin(), v.end(), [&](std::size_t a, std::size_t b) {
            return compare::better(js[a].parts.score, shots[a], js[b].parts.score, shots[b]);
        });
    };

    // 4. Defects.
    for (auto& j : js) {
        judge_focus(j, th, settings, stats);
        judge_eyes(j, th, settings);
        judge_tilt(j, th, settings);
        judge_exposure(j, th, settings, stats);
    }

    // 5. Exact copies: all but the best copy go.
    if (settings.detect_exact_duplicates) {
        auto sets = exact_copy_sets(compare::copy_candidates(shots));
        // The caller's exact groups are treated as further copy sets, so a shot may appear in more
        // than one set.
        for (const auto& g : gs)
            if (g.active && g.kind == GroupKind::Exact)
                sets.push_back(g.members);
        for (auto& set : sets) {
            if (set.size() < 2)
                continue;
            best_first(set);
            // The best of the set is not decided here; its own defects are judged later.
            for (std::size_t k = 1; k < set.size(); ++k) {
                Judged& j = js[set[k]];
                j.duplicate = true;
                j.verdict = Verdict::Reject;
                j.decided = true;
                // Assigned rather than appended, so a shot met in two sets does not collect the
                // reasons twice. Soft defects are left out.
                j.reasons = {Reason::ExactDuplicate};
                append(j.reasons, j.hard);
            }
        }
    }

    // 6. Groups: ranks for all; picks in active bursts and similar groups.
    for (auto& g : gs) {
        // Sorting in place also gives `clean` and the second-look loop below their best-first
        // order. Copies already rejected receive a rank too.
        best_first(g.members);
        for (std::size_t r = 0; r < g.members.size(); ++r)
            js[g.members[r]].rank = static_cast<std::uint32_t>(r);
        // Exact groups were settled above, and their best copy is judged alone at the end.
        if (!g.active || g.kind == GroupKind::Exact)
            continue;
        std::vector<std::size_t> clean;
        for (std::size_t i : g.members) {
            Judged& j = js[i];
            if (j.duplicate)
                continue;
            if (j.hard.empty()) {
                clean.push_back(i);
            } else {
                j.verdict = Verdict::Reject;
                j.reasons = j.hard;
                j.decided = true;
            }
        }
        if (clean.empty()) {
            // A group that is all bad still offers its best usable shot for a second look.
            for (std::size_t i : g.members)
                if (!js[i].duplicate && !js[i].severe) {
                    // Overrides the Reject set just above while keeping its hard reasons. If every
                    // member is severe or a copy, nothing is offered.
                    js[i].verdict = Verdict::Maybe;
                    break;
                }
            continue;
        }
        // Never 0 here, as picks returns at least 1 and `clean` is not empty, so the index below
        // is valid.
        const std::size_t keepers = std::min(picks(settings, g), clean.size());
        // With a margin of 4 and the last keeper at 80, a shot at 78 stays a Maybe, while one at
        // 75 goes on to the copy test.
        const float bar = js[clean[keepers - 1]].parts.score - th.margin;
        bool open_keeper = false;
        for (std::size_t k = 0; k < keepers; ++k)
            open_keeper = open_keeper || !js[clean[k]].eyes_closed;
        for (std::size_t c = 0; c < clean.size(); ++c) {
            Judged& j = js[clean[c]];
            j.decided = true;
            j.reasons = j.soft;
            if (c < keepers) {
                // A keeper with a soft defect is still picked, but only as a Maybe.
                j.verdict = j.soft.empty() ? Verdict::Keep : Verdict::Maybe;
                continue;
            }
            j.reasons.push_back(Reason::Duplicate);
            // Closed eyes are named only if some keeper does better. The reason may already be
            // among the soft ones; the clean-up at the end removes the repeat.
            if (settings.detect_eyes_closed && j.eyes_closed && open_keeper)
                j.reasons.push_back(Reason::EyesClosed);
            const float s = j.parts.score;
            // Only bursts outside lenient settings can lose a usable shot. A NaN score counts as
            // below the bar.
            bool reject = g.kind == GroupKind::Burst && settings.sensitivity != Sensitivity::Lenient &&
                          (s < bar || std::isnan(s));
            if (reject) {
                // A low score alone is not enough: the shot must also be a near copy of at least
                // one keeper, otherwise it remains a Maybe.
                reject = false;
                for (std::size_t k = 0; k < keepers && !reject; ++k)
                    reject = near_copy(shots[clean[c]], j, shots[clean[k]], js[clean[k]],
                                       settings.similarity_threshold);
            }
            j.verdict = reject ? Verdict::Reject : Verdict::Maybe;
        }
    }

    // 8. Shots judged alone; 9. the answer.
    std::vector<Assessment> out;
    out.reserve(n);
    for (auto& j : js) {
        // Reached by ungrouped shots, members of inactive groups and the best of exact copies. One
        // hard defect rejects, and soft ones alone give a Maybe.
        if (!j.decided) {
            j.reasons = j.hard;
            append(j.reasons, j.soft);
            j.verdict = !j.hard.empty() ? Verdict::Reject : !j.soft.empty() ? Verdict::Maybe : Verdict::Keep;
        }
        // unique only drops neighbours, so the sort must come first.
        std::sort(j.reasons.begin(), j.reasons.end());
        j.reasons.erase(std::unique(j.reasons.begin(), j.reasons.end()), j.reasons.end());
        Assessment a;
        a.reasons = std::move(j.reasons);
        if (j.group != none)
            a.group_id = gs[j.group].id;
        a.parts = j.parts;
        a.score = one_decimal(j.parts.score);
        a.group_rank = j.rank;
        a.verdict = j.verdict;
        out.push_back(std::move(a));
    }
    return out;
}

} // namespace kesta::cull::analysis::score
