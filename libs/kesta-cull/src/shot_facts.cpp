// The shot facts, the shoot's references and the score. Every figure is a 32-bit float (the
// thresholds were set on float results), and sorts use the IEEE total order so that no input can
// break a sort's ordering rule.
#include "kesta/cull/shot_facts.hpp"

#include <algorithm>
#include <cmath>
#include <compare>
#include <utility>

namespace kesta::cull::analysis {

// Named apart: other sources of this library keep their own small helpers, and may share a unity
// batch with this one.
namespace shot_math {

bool finite(float v) {
    return std::isfinite(v);
}

// A missing value counts as not finite, so callers may dereference after this one test.
bool finite(const std::optional<float>& v) {
    return v && std::isfinite(*v);
}

// NaN passes through; callers check finiteness first where it matters.
float unit(float v) {
    return v < 0 ? 0.0f : (v > 1 ? 1.0f : v);
}

float unit_or_zero(float v) {
    return finite(v) ? unit(v) : 0.0f;
}

// The sRGB decoding curve: a straight line near black, a power curve above it.
float linear(float v) {
    return v <= 0.04045f ? v / 12.92f : std::pow((v + 0.055f) / 1.055f, 2.4f);
}

constexpr float lin_030 = 0.07323897f; // linear(0.30)
constexpr float lin_080 = 0.6038274f;  // linear(0.80)

// Stops by which skin of luma k sits below a mid skin tone (0 when not below).
float skin_under_stops(float k) {
    // Luma 0.2 is about 0.033 in linear light, less than half of lin_030, which gives about 1.15
    // stops. The lower bounds keep the logarithm finite for black.
    const float l = linear(std::min(1.0f, std::max(k, 0.005f)));
    return std::max(0.0f, std::log2(lin_030 / std::max(l, 0.000001f)));
}

float skin_over_stops(float k) {
    // The highest luma, 1, lies only about 0.73 stops above lin_080, so clipping has to add any
    // larger overexposure.
    return std::max(0.0f, std::log2(std::max(linear(k), 0.000001f) / lin_080));
}

float logistic_quality(float stops) {
    // Falls from near 1 to near 0 around two stops: 1 stop gives about 0.95, 2 give 0.5 and 3
    // about 0.05.
    return std::min(1.0f, 1.0f / (1.0f + std::exp((stops - 2.0f) / 0.35f)));
}

bool subject_counts(const std::optional<measure::SubjectObservation>& subject) {
    return subject && finite(subject->area_ratio) && subject->area_ratio >= 0.01f;
}

// IEEE total order, except that every NaN goes last whatever its sign: arithmetic on x86 yields
// NaNs with the sign bit set, which the plain total order would put before -inf.
void sort_total(std::vector<float>& v) {
    std::sort(v.begin(), v.end(), [](float a, float b) {
        // Two NaNs compare as equal, which keeps the ordering strict as std::sort requires.
        if (std::isnan(a) || std::isnan(b))
            return !std::isnan(a);
        return std::strong_order(a, b) < 0;
    });
}

// Value at fraction q of values already sorted ascending.
float sorted_percentile(const std::vector<float>& v, float q) {
    // Interpolates between neighbours: with four values and q = 0.5 the position is 1.5, halfway
    // between the second and the third. The list must not be empty, because size() - 1 would wrap
    // round.
    if (!(q > 0)) // NaN too
        q = 0;
    const float pos = static_cast<float>(v.size() - 1) * std::min(q, 1.0f);
    // A very large size may round up when turned into a float, so both indexes are held to the
    // last element.
    const auto lo = std::min(static_cast<std::size_t>(std::floor(pos)), v.size() - 1);
    const std::size_t hi = std::min(lo + 1, v.size() - 1);
    return v[lo] + (v[hi] - v[lo]) * (pos - static_cast<float>(lo));
}

// The prior weighs as much as 12 shots; `weighted` is the prior times 12, written out as the
// rule gives it rather than rounded again in float.
float with_prior(const std::vector<float>& sorted, float prior, float weighted) {
    // Four shots with a 75th percentile of 0.9 and a prior of 0.85 give (3.6 + 10.2) / 16 =
    // 0.8625. The reference moves towards the shoot's own level as shots are added.
    if (sorted.empty())
        return prior;
    const auto n = static_cast<float>(sorted.size());
    return (sorted_percentile(sorted, 0.75f) * n + weighted) / (n + 12.0f);
}

bool main_candidate(const measure::FaceObservation& face, bool mesh_seen) {
    return finite(face.confidence) && face.confidence >= 0.8f && passes_mesh_rule(face, mesh_seen);
}

} // namespace shot_math

// Looks for a mesh reading of whatever value, even a low one. The answer must cover the whole
// shoot, because it changes how passes_mesh_rule treats faces without a reading.
bool mesh_seen(std::span<const measure::ShotInput> shots) {
    for (const auto& shot : shots)
        for (const auto& face : shot.faces)
            if (face.mesh_presence)
                return true;
    return false;
}

// A face with a mesh reading needs at least 0.5. One without passes only if no face in the shoot
// has a reading, since then its absence says nothing about this face.
bool passes_mesh_rule(const measure::FaceObservation& face, bool mesh_seen) {
    if (!shot_math::finite(face.area_ratio) || !(face.area_ratio > 0))
        return false;
    if (face.mesh_presence)
        return shot_math::finite(*face.mesh_presence) && *face.mesh_presence >= 0.5f;
    return !mesh_seen;
}

bool reportable_face(const measure::FaceObservation& face, bool mesh_seen) {
    return shot_math::finite(face.confidence) && face.confidence >= 0.5f && passes_mesh_rule(face, mesh_seen);
}

// Gives 0 when no face qualifies, which leaves only the fixed sharpness limit in eye_reading.
float best_face_sharpness(std::span<const measure::FaceObservation> faces, bool mesh_seen) {
    float best = 0;
    for (const auto& face : faces)
        if (reportable_face(face, mesh_seen) && shot_math::finite(face.sharpness))
            best = std::max(best, shot_math::unit(*face.sharpness));
    return best;
}

// Picks the largest candidate; on equal areas the later face wins. The size limit can wait until
// the end, because if the largest is too small the others are too.
std::optional<std::size_t> main_face(std::span<const measure::FaceObservation> faces, bool mesh_seen) {
    std::optional<std::size_t> best;
    for (std::size_t i = 0; i < faces.size(); ++i)
        if (shot_math::main_candidate(faces[i], mesh_seen) &&
            (!best || faces[i].area_ratio >= faces[*best].area_ratio))
            best = i;
    if (best && faces[*best].area_ratio >= 0.0015f)
        return best;
    return std::nullopt;
}

// Judges the eyes only when the face is large, frontal and sharp enough for the openness values to
// mean something; otherwise it returns a default reading, which callers tell apart by `judged`.
EyeReading eye_reading(const measure::FaceObservation& face, bool mesh_seen, const measure::ExifInfo& exif,
                       float best_face_sharpness) {
    if (!reportable_face(face, mesh_seen) || !shot_math::finite(face.right_eye_open) ||
        !shot_math::finite(face.left_eye_open))
        return {};
    // The area decides only when the picture's size is unknown or the pixel distance is not
    // finite.
    bool adequate = face.area_ratio >= 0.0015f;
    if (exif.width && exif.height) {
        const auto w = static_cast<float>(*exif.width);
        const auto h = static_cast<float>(*exif.height);
        const float dx = (face.landmarks[1].x - face.landmarks[0].x) * w;
        const float dy = (face.landmarks[1].y - face.landmarks[0].y) * h;
        float distance = std::sqrt(dx * dx + dy * dy);
        // A face in profile brings the eye centres together; the box width keeps it fair. A NaN
        // floor is ignored, a NaN distance stays NaN and falls back on the area.
        const float floor_px = 0.4f * face.bbox.w * w;
        if (floor_px > distance)
            distance = floor_px;
        // In a picture 6000 pixels wide, a box 0.01 wide gives a floor of 24 pixels, so the eyes
        // must really lie 30 apart; a box 0.05 wide gives 120 and passes by itself.
        if (shot_math::finite(distance))
            adequate = distance >= 30.0f;
    }
    if (face.pose) {
        const auto& p = *face.pose;
        // Pitch is limited on the positive side only, while yaw and roll count in both directions.
        if ((shot_math::finite(p.pitch) && p.pitch >= 7.0f) ||
            (shot_math::finite(p.yaw) && std::fabs(p.yaw) > 40.0f) ||
            (shot_math::finite(p.roll) && std::fabs(p.roll) > 35.0f))
            adequate = false;
    }
    if (shot_math::finite(face.sharpness)) {
        const float s = shot_math::unit(*face.sharpness);
        // The second limit is relative to the sharpest face: with a best of 0.9 this face needs
        // 0.45, with 0.7 the fixed 0.4 decides. A face without a sharpness value skips both.
        if (s < 0.4f || s < 0.5f * best_face_sharpness)
            return {};
    }
    if (!adequate)
        return {};
    // The more open eye counts, so a wink is not read as closed.
    float value = std::max(shot_math::unit(*face.right_eye_open), shot_math::unit(*face.left_eye_open));
    // Smiling narrows the eyes, so a clear smile lifts the value to at least 0.6, above even the
    // strict closed-eye limit.
    if (face.expression && shot_math::finite(face.expression->smile) && *face.expression->smile >= 0.5f)
        value = std::max(value, 0.6f);
    return {true, value};
}

// Reduces one shot to the figures that run_stats and score_shot read. The sharpest face is found
// first because each eye reading is compared with it; the main face then takes precedence over the
// subject.
ShotFacts shot_facts(const measure::ShotInput& shot, bool mesh_seen) {
    ShotFacts f;
    const auto& faces = shot.faces;
    f.captured_at_ms = shot.exif.captured_at_ms;

    const float best = best_face_sharpness(faces, mesh_seen);
    for (const auto& face : faces) {
        const EyeReading r = eye_reading(face, mesh_seen, shot.exif, best);
        if (r.judged) {
            // The two lists grow together, so one index names the same face in both.
            f.eye_values.push_back(r.value);
            f.eye_areas.push_back(face.area_ratio);
        }
    }

    const std::optional<std::size_t> main = main_face(faces, mesh_seen);
    const measure::FaceObservation* mf = main ? &faces[*main] : nullptr;
    if (mf) {
        if (shot_math::finite(mf->sharpness))
            f.main_sharpness = shot_math::unit(*mf->sharpness);
        f.main_area = std::min(mf->area_ratio, 1.0f);
        const EyeReading r = eye_reading(*mf, mesh_seen, shot.exif, best);
        f.main_judged = r.judged;
        f.main_eye_value = r.value;
        for (std::size_t i = 0; i < faces.size(); ++i) {
            const auto& o = faces[i];
            // Uses the main face's own limits for confidence and size, so a small or doubtful face
            // in the background does not count as a sharp rival.
            if (i != *main && shot_math::main_candidate(o, mesh_seen) && o.area_ratio >= 0.0015f &&
                shot_math::finite(o.sharpness) && shot_math::unit(*o.sharpness) >= 0.75f) {
                f.other_sharp_face = true;
                break;
            }
        }
        if (mf->pose) {
            const auto& p = *mf->pose;
            f.pose_extreme = (shot_math::finite(p.yaw) && std::fabs(p.yaw) > 50.0f) ||
                             (shot_math::finite(p.pitch) && std::fabs(p.pitch) > 25.0f) ||
                             (shot_math::finite(p.roll) && std::fabs(p.roll) > 35.0f);
        }
    }

    // The subject is considered only when there is no main face, so at most one of main_sharpness
    // and subject_sharpness is set.
    const bool subject = !mf && shot_math::subject_counts(shot.subject);
    if (subject && shot_math::finite(shot.subject->sharpness))
        f.subject_sharpness = shot_math::unit(*shot.subject->sharpness);

    if (const auto& t = shot.metrics.tilt) {
        f.tilt_usable =
            shot_math::finite(t->degrees) && t->support >= 1.0f && t->share >= 0.6f && t->uncertainty <= 0.5f;
        // Stored even when the measurement is too weak, so readers must check tilt_usable first.
        f.tilt_degrees = t->degrees;
    }

    const auto& ex = shot.metrics.exposure;
    const float s = shot_math::unit_or_zero(ex.score);
    // An unknown brightness is treated as bright, which puts the problem on the overexposed side.
    const bool bright = !shot_math::finite(ex.mean_luma) || ex.mean_luma >= 0.5f;
    // The picture's own exposure problem in stops: 2 at a score of 0.5, towards 0 near 1.
    const float c = std::clamp(s, 0.0001f, 0.9999f);
    // Inverts logistic_quality: a score of 0.9 gives about 1.23 stops. The clamp above keeps the
    // division and the logarithm finite at scores of 0 and 1.
    const float g = std::max(0.0f, 2.0f + 0.35f * std::log(1.0f / c - 1.0f));
    if (mf && mf->area_ratio >= 0.003f && (!mf->mesh_presence || *mf->mesh_presence >= 0.9f) &&
        shot_math::finite(mf->skin_luma)) {
        f.skin_measured = true;
        const float k = shot_math::unit(*mf->skin_luma);
        const float under_skin = shot_math::skin_under_stops(k);
        float over_skin = shot_math::skin_over_stops(k);
        // Up to a tenth of clipped skin is free; a share of 0.3 adds 0.6 stops.
        if (shot_math::finite(mf->skin_clipped))
            over_skin += 3.0f * std::max(0.0f, shot_math::unit(*mf->skin_clipped) - 0.1f);
        // The picture's problem goes to one side only, chosen by its mean brightness.
        const float under_g = bright ? 0.0f : g;
        const float over_g = bright ? g : 0.0f;
        // Skin judges the exposure; the picture's problem adds to it only within a margin.
        const float under = std::max(under_skin, std::min(under_skin + 1.5f, under_g));
        // With skin 0.2 stops over and a picture problem of 2, the result is 1.2: the picture may
        // add one stop here, and one and a half on the under side.
        const float over = std::max(over_skin, std::min(over_skin + 1.0f, over_g));
        f.over_side = over > under || (over == under && bright);
        f.exposure_quality = shot_math::logistic_quality(std::max(over, under));
    } else if (subject && shot_math::finite(shot.subject->ev_over) && bright) {
        // The subject's own reading gets half a stop on top but cannot exceed the picture's
        // problem: 1.0 measured with g at 1.2 gives 1.2.
        const float over = std::min(std::max(*shot.subject->ev_over, 0.0f) + 0.5f, g);
        f.exposure_quality = shot_math::logistic_quality(over);
        f.over_side = true;
    } else {
        // Without usable skin or subject data the picture's score stands as it is.
        f.exposure_quality = s;
        f.over_side = bright;
    }

    // One well-lit face is enough, and it need not be the main one: its skin may sit at most one
    // stop below the mid tone.
    for (const auto& face : faces)
        if (face.confidence >= 0.75f && face.area_ratio >= 0.003f && shot_math::finite(face.skin_luma) &&
            shot_math::skin_under_stops(shot_math::unit(*face.skin_luma)) <= 1.0f) {
            f.face_lit = true;
            break;
        }

    f.exposure_score = s;
    if (shot_math::finite(shot.aesthetic))
        f.aesthetic = shot.aesthetic;
    f.sharpness = shot_math::unit_or_zero(shot.metrics.sharpness.score);
    f.motion = shot_math::unit_or_zero(shot.metrics.sharpness.motion_blur);
    return f;
}

// Takes the list by value because it sorts it, so the caller's order is kept.
std::optional<float> percentile(std::vector<float> values, float q) {
    if (values.empty())
        return std::nullopt;
    shot_math::sort_total(values);
    return shot_math::sorted_percentile(values, q);
}

// Derives the shoot's reference levels from all its shots. Each shot adds to sharpness and
// exposure, while face sharpness and aesthetic hold only the shots that have them, so the lists
// may differ in length.
RunStats run_stats(std::span<const ShotFacts> facts) {
    std::vector<float> sharp, face_sharp, exposure, aesthetic;
    sharp.reserve(facts.size());
    exposure.reserve(facts.size());
    for (const auto& f : facts) {
        sharp.push_back(f.sharpness);
        exposure.push_back(f.exposure_quality);
        if (f.main_sharpness)
            face_sharp.push_back(*f.main_sharpness);
        if (f.aesthetic)
            aesthetic.push_back(*f.aesthetic);
    }
    for (auto* list : {&sharp, &face_sharp, &exposure, &aesthetic})
        shot_math::sort_total(*list);
    RunStats r;
    r.sharpness_ref = shot_math::with_prior(sharp, 0.85f, 10.2f);
    r.face_sharpness_ref = shot_math::with_prior(face_sharp, 0.85f, 10.2f);
    r.exposure_ref = shot_math::with_prior(exposure, 0.9f, 10.8f);
    if (!aesthetic.empty()) {
        r.aesthetic_median = shot_math::sorted_percentile(aesthetic, 0.5f);
        // The list is reused for distances from the median, which is already stored; its size,
        // read below, does not change.
        for (float& a : aesthetic)
            a = std::fabs(a - r.aesthetic_median);
        shot_math::sort_total(aesthetic);
        // The factor 1.4826 turns a median distance into a standard deviation for normally spread
        // values. Scores 4.8, 5.0 and 5.5 give 0.2, then about 0.30, so the floor of 0.35 applies;
        // it also keeps score_shot from dividing by zero when all scores agree.
        r.aesthetic_spread = std::max(1.4826f * shot_math::sorted_percentile(aesthetic, 0.5f), 0.35f);
        r.aesthetic_count = static_cast<float>(aesthetic.size());
    }
    return r;
}

// Eyes below the returned value count as closed, so a higher threshold flags more: 0.4 is closed
// under Strict only.
float closed_eye_threshold(Sensitivity sensitivity) {
    switch (sensitivity) {
    case Sensitivity::Strict:
        return 0.5f;
    case Sensitivity::Lenient:
        return 0.2f;
    case Sensitivity::Balanced:
        break;
    }
    return 0.35f;
}

// Works out each part first, then a weighted mean of the enabled ones, and last a penalty for the
// weakest. Parts are filled in even when their setting is off, so they can be shown without
// counting in the score.
ScoreParts score_shot(const ShotFacts& f, const RunStats& stats, const CullSettings& settings,
                      std::size_t group_size) {
    ScoreParts p;

    const std::optional<float> inner = f.main_sharpness ? f.main_sharpness : f.subject_sharpness;
    // A shot at 0.8 with a face at 0.5 gives 0.32 + 0.30 = 0.62, so the face weighs more than the
    // whole picture.
    const float base = inner ? 0.4f * f.sharpness + 0.6f * *inner : f.sharpness;
    const float t = f.motion < 0.65f ? 0.75f : 0.9f;
    // Motion of 0.6 lowers focus by 30 percent, unless a large enough main face or the subject is
    // sharp enough to show that the blur lies elsewhere. Stronger motion asks for more sharpness
    // as that proof.
    float factor = 1;
    if (f.main_area >= 0.005f && f.main_sharpness && *f.main_sharpness >= t)
        factor = 1;
    else if (settings.detect_motion_blur && (!f.subject_sharpness || *f.subject_sharpness < t))
        factor = 1.0f - 0.5f * f.motion;
    p.focus = base * factor;

    if (const std::size_t j = f.eye_values.size(); j > 0) {
        const float threshold = closed_eye_threshold(settings.sensitivity);
        std::uint32_t open = 0, closed = 0;
        for (float v : f.eye_values) {
            // Open has a fixed limit, while closed follows the sensitivity. Under Strict 0.4
            // counts as both, and under Lenient 0.3 counts as neither.
            open += v >= 0.35f;
            closed += v < threshold;
        }
        const float share = static_cast<float>(open) / static_cast<float>(j);
        // A lone main face gives its value directly; in a group it shares the result equally with
        // the proportion of open eyes.
        if (f.main_judged && j == 1)
            p.eyes = f.main_eye_value;
        else if (f.main_judged)
            p.eyes = 0.5f * share + 0.5f * f.main_eye_value;
        else
            p.eyes = share;
        p.eye_counts = EyeCounts{closed, static_cast<std::uint32_t>(j)};
    }

    if (f.aesthetic) {
        const float a = *f.aesthetic;
        // The shoot's own scale gains weight with its count: at 8 scored shots both scales count
        // the same.
        const float c = stats.aesthetic_count;
        // The fixed scale (centre 5, spread 0.9) weighs as much as 8 shots of the shoot.
        const float z =
            (8.0f * (a - 5.0f) / 0.9f + c * (a - stats.aesthetic_median) / stats.aesthetic_spread) /
            (c + 8.0f);
        p.aesthetic = 1.0f / (1.0f + std::exp(-1.3f * z));
    }

    if (f.tilt_usable)
        p.tilt = std::round(f.tilt_degrees * 10.0f) / 10.0f;

    // One of four similar shots gets 0.5. A group size of 0 is treated as 1.
    p.uniqueness = 1.0f / std::sqrt(static_cast<float>(std::max<std::size_t>(group_size, 1)));
    p.exposure = f.exposure_quality;

    float sum = 0, weights = 0;
    const auto add = [&](float w, float v) {
        sum += w * v;
        weights += w;
    };
    const bool focus_on =
        settings.detect_blur || settings.detect_motion_blur || settings.detect_subject_focus;
    // Only the setting for the side on which this shot errs decides whether exposure counts.
    const bool exposure_on = f.over_side ? settings.detect_overexposed : settings.detect_underexposed;
    if (focus_on)
        add(0.5f, p.focus);
    if (exposure_on)
        add(0.2f, p.exposure);
    if (p.eyes && settings.detect_eyes_closed)
        add(0.15f, *p.eyes);
    // Added without a condition, so the division by the weights below never meets zero.
    add(0.05f, p.uniqueness);
    // Must come after the other parts, because its weight is taken from their sum: with 0.9
    // collected it adds 0.1.
    if (p.aesthetic)
        add(0.1f / 0.9f * weights, *p.aesthetic); // a tenth of the total weight

    // The weakest of focus and exposure drags the whole score down.
    float m = focus_on ? std::min(p.focus, 1.0f) : 1.0f;
    if (exposure_on && !std::isnan(p.exposure))
        m = std::min(m, p.exposure);
    // A weakest part of 0.25 gives a factor of 0.8, and 0 gives 0.6. At 0.5 the formula reaches 1,
    // so there is no jump.
    const float g = m < 0.5f ? 0.6f + 0.8f * m : 1.0f;

    const float score = std::clamp(100.0f * g * sum / weights, 0.0f, 100.0f);
    // A NaN in one of the parts passes through the clamp and ends as a score of 0.
    p.score = shot_math::finite(score) ? score : 0.0f;
    return p;
}

} // namespace kesta::cull::analysis
