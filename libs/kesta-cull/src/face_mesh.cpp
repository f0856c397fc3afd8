/*
 * Finds facial landmarks, head pose and eye openness for face crops, then refines the eyes with
 * expression scores from a second network. mesh_passes runs crops in batches, merges each answer
 * into the slot of its face, and reruns tilted crops at a corrected angle. blendshapes_stage must
 * come after it, since it reads the landmarks and eye ratios left in those slots. An empty
 * landmark list is the mark by which later steps skip a face.
 */
#include "kesta/cull/face_mesh.hpp"

#include "kesta/base/log.hpp"
#include "kesta/cull/outputs.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <limits>

namespace kesta::cull::ml::faces {

// The order is the order in which blend_input feeds points to the network, so entries cannot be
// sorted or regrouped freely. Each entry is a point index, not an offset into the values.
const std::array<std::uint16_t, 146> kBlendPoints = {
    0,   1,   4,   5,   6,   7,   8,   10,  13,  14,  17,  21,  33,  37,  39,  40,  46,  52,  53,  54,  55,
    58,  61,  63,  65,  66,  67,  70,  78,  80,  81,  82,  84,  87,  88,  91,  93,  95,  103, 105, 107, 109,
    127, 132, 133, 136, 144, 145, 146, 148, 149, 150, 152, 153, 154, 155, 157, 158, 159, 160, 161, 162, 163,
    168, 172, 173, 176, 178, 181, 185, 191, 195, 197, 234, 246, 249, 251, 263, 267, 269, 270, 276, 282, 283,
    284, 285, 288, 291, 293, 295, 296, 297, 300, 308, 310, 311, 312, 314, 317, 318, 321, 323, 324, 332, 334,
    336, 338, 356, 361, 362, 365, 373, 374, 375, 377, 378, 379, 380, 381, 382, 384, 385, 386, 387, 388, 389,
    390, 397, 398, 400, 402, 405, 409, 415, 454, 466, 468, 469, 470, 471, 472, 473, 474, 475, 476, 477};

namespace {

constexpr std::string_view kTarget = "kesta_cull::ml";
constexpr float kDegrees = 57.29578f;
// A presence of 0.5 corresponds to a logit of 0.
constexpr float kSure = 0.5f;

float sigmoid(float t) {
    return 1.0f / (1.0f + std::exp(-t));
}

// A view of x, y, z triples that owns nothing and checks no bounds: the values must outlive it and
// reach past the highest point used. dist ignores depth.
struct Points {
    std::span<const float> v;
    float x(std::size_t i) const { return v[3 * i]; }
    float y(std::size_t i) const { return v[3 * i + 1]; }
    float z(std::size_t i) const { return v[3 * i + 2]; }
    float dist(std::size_t a, std::size_t b) const {
        const float dx = x(a) - x(b), dy = y(a) - y(b);
        return std::sqrt(dx * dx + dy * dy);
    }
};

// Openness from the eye aspect ratio alone.
float ear_openness(float ear) {
    // A ratio of 0.145 is the even point, and 0.169 gives sigmoid(2), about 0.88. A ratio that is
    // not finite counts as undecided.
    return std::isfinite(ear) ? sigmoid((ear - 0.145f) / 0.012f) : 0.5f;
}

// Brings an angle into the range above -180 up to 180 with a single turn, which suffices for
// inputs above -540 up to 540: -190 becomes 170.
float wrap_degrees(float d) {
    if (d > 180.0f)
        d -= 360.0f;
    else if (d <= -180.0f)
        d += 360.0f;
    return d;
}

// Re-judges one eye with its blink and squint scores.
std::optional<float> rejudged(std::optional<float> open, std::optional<float> ear, float blink, float squint,
                              float smile) {
    // No ratio means the eye was too narrow to judge, so the expression scores must not invent an
    // answer.
    if (!ear)
        return open;
    const float z = std::isfinite(*ear) ? (*ear - 0.145f) / 0.012f : 0.0f;
    // Squinting counts towards closing on a neutral face but against it in a smile: a squint of 1
    // adds 0.2 at smile 0 and subtracts 0.35 at smile 1.
    const float closing = blink + squint * 0.2f * (1.0f - smile) - 0.35f * squint * smile;
    // With z at 0, a closing of 0.7 gives 0 and openness 0.5, while 0.4 gives 6, cut to 5, about
    // 0.993. The limits keep the result off exact 0 and 1.
    const float t = std::clamp((0.7f - closing) / 0.05f + 0.5f * z, -5.0f, 5.0f);
    return std::isfinite(t) ? std::optional<float>(sigmoid(t)) : open;
}

} // namespace

// The result comes back at different depths: a logit that is not finite leaves it at its defaults,
// and a low presence or unusable values add only the presence. Landmarks, eyes and pose are filled
// in together after the last check.
MeshResult mesh_candidate(std::span<const float> values, float logit, float crop_angle) {
    MeshResult out;
    if (!std::isfinite(logit))
        return out;
    out.presence = sigmoid(logit);
    if (out.presence < kSure || values.size() < kMeshValues)
        return out;
    values = values.first(kMeshValues);
    if (!std::all_of(values.begin(), values.end(), [](float v) { return std::isfinite(v); }))
        return out;
    const Points p{values};
    out.landmarks.assign(values.begin(), values.end());

    const float w_right = p.dist(33, 133), w_left = p.dist(362, 263);
    // The mean of two lid gaps over the corner-to-corner width: gaps of 4 and 4 on a width of 20
    // give 8 / 40 = 0.2. The floor prevents division by zero.
    const float ear_right = (p.dist(160, 144) + p.dist(158, 153)) / (2.0f * std::max(w_right, 0.001f));
    const float ear_left = (p.dist(385, 380) + p.dist(387, 373)) / (2.0f * std::max(w_left, 0.001f));
    // An eye seen from the side is too narrow to judge.
    if (w_right >= 0.45f * w_left) {
        out.right_ear = ear_right;
        out.right_eye_open = ear_openness(ear_right);
    }
    // The two tests cannot both fail, so at least one eye is judged. With widths of 10 right and
    // 30 left, the right misses 13.5 and is dropped while the left stays.
    if (w_left >= 0.45f * w_right) {
        out.left_ear = ear_left;
        out.left_eye_open = ear_openness(ear_left);
    }

    measure::HeadPose pose;
    // Equal depth at both points gives 0 degrees. The floor keeps the second argument positive, so
    // the angle stays within 90 degrees either way even if the points swap sides.
    pose.yaw = std::atan2(p.z(454) - p.z(234), std::max(p.x(454) - p.x(234), 0.001f)) * kDegrees;
    pose.pitch = std::atan2(p.z(152) - p.z(10), std::max(p.y(152) - p.y(10), 0.001f)) * kDegrees;
    // Landmarks lie in the rotated crop, so the crop's angle, in radians, is added back. A crop at
    // 170 degrees with an eye line at 20 gives 190, wrapped to -170.
    pose.roll = wrap_degrees((crop_angle + std::atan2(p.y(263) - p.y(33), p.x(263) - p.x(33))) * kDegrees);
    pose.mouth_open = std::min(p.dist(13, 14) / std::max(p.dist(78, 308), 0.001f), 2.0f);
    out.pose = pose;
    return out;
}

// A later candidate wins unless it would replace a sure result with an unsure one: after 0.9, a
// 0.6 is taken but a 0.4 is refused. The return value tells whether the slot changed.
bool merge_candidate(std::optional<MeshResult>& slot, MeshResult candidate) {
    if (slot && slot->presence >= kSure && candidate.presence < kSure)
        return false;
    slot = std::move(candidate);
    return true;
}

std::optional<Crop> realigned(const Crop& crop, std::span<const float> values) {
    if (values.size() < kMeshValues)
        return std::nullopt;
    const Points p{values};
    const float theta = std::atan2(p.y(263) - p.y(33), p.x(263) - p.x(33));
    // Small tilts are not worth another run. The negated comparison keeps exactly 8 degrees out as
    // well.
    if (!std::isfinite(theta) || !(std::fabs(theta * kDegrees) > 8.0f))
        return std::nullopt;
    const float alpha = crop.angle, beta = alpha + theta;
    const float ca = std::cos(alpha), sa = std::sin(alpha), cb = std::cos(beta), sb = std::sin(beta);
    // Landmarks are in the pixels of a 256 by 256 input. For a side of 512, coordinate 128 becomes
    // 128 * 2 - 256 = 0, the crop's centre.
    const float to_input = crop.side / 256.0f, half = crop.side / 2.0f;
    constexpr float inf = std::numeric_limits<float>::infinity();
    float lo1 = inf, hi1 = -inf, lo2 = inf, hi2 = -inf;
    for (std::size_t i = 0; i < kMeshPoints; ++i) {
        const float u = p.x(i) * to_input - half, v = p.y(i) * to_input - half;
        // Rotates the offset by the old angle into picture coordinates; the next line measures it
        // along the axes of the new angle, so the box found is upright for the turned face.
        const float x = crop.cx + u * ca - v * sa, y = crop.cy + u * sa + v * ca;
        const float s1 = x * cb + y * sb, s2 = -x * sb + y * cb;
        // fmin and fmax pass over NaN values.
        lo1 = std::fmin(lo1, s1);
        hi1 = std::fmax(hi1, s1);
        lo2 = std::fmin(lo2, s2);
        hi2 = std::fmax(hi2, s2);
    }
    const float m1 = (lo1 + hi1) / 2.0f, m2 = (lo2 + hi2) / 2.0f;
    // The box's centre is turned back into picture coordinates. The square takes 1.5 times the
    // longer extent as margin: 100 by 80 gives a side of 150.
    Crop next{crop.face, m1 * cb - m2 * sb, m1 * sb + m2 * cb, 1.5f * std::max(hi1 - lo1, hi2 - lo2), beta};
    // If no point had a usable coordinate, the bounds are still infinite and the centre becomes
    // NaN, which is refused here.
    if (!std::isfinite(next.cx) || !std::isfinite(next.cy) || !std::isfinite(next.side) ||
        !std::isfinite(beta) || !(next.side > 1.0f))
        return std::nullopt;
    log::debug(kTarget, "cull-ml: face {} realigned to {:.1f} degrees (crop at {:.1f})", crop.face,
               beta * kDegrees, alpha * kDegrees);
    return next;
}

// Slots are updated batch by batch, so a failure partway leaves the results merged until then in
// place.
Result<void, MlError> mesh_passes(runtime::SessionPool& pool, std::vector<Crop> crops,
                                  const CropPictures& pictures,
                                  std::vector<std::optional<MeshResult>>& slots) {
    auto memory = runtime::cpu_memory_info();
    if (!memory)
        return fail(MlError::runtime("face mesh input: " + memory.error()));
    // Ends early once no crop needs turning; the limit stops a face whose angle never settles.
    for (std::size_t pass = 0; pass < kMaxMeshPasses && !crops.empty(); ++pass) {
        std::vector<Crop> next;
        for (std::size_t start = 0; start < crops.size(); start += kCropBatch) {
            const auto batch = std::span(crops).subspan(start, std::min(kCropBatch, crops.size() - start));
            std::vector<float> pixels = fill_crop_batch(batch, pictures);
            const std::int64_t shape[] = {static_cast<std::int64_t>(batch.size()), 3, 256, 256};
            auto tensor = runtime::tensor_over(*memory, std::span(pixels), shape);
            if (!tensor)
                return fail(MlError::runtime("face mesh input: " + tensor.error()));
            // As the lease is confined to the block below, the session is given back before the
            // results are merged.
            Result<RunOutputs, std::string> outputs = fail(std::string());
            {
                auto lease = pool.acquire();
                if (!lease)
                    return fail(std::move(lease.error()));
                // The converted models name their input differently; it is the only one.
                auto names = runtime::input_names(lease->session());
                if (!names || names->empty())
                    return fail(
                        MlError::runtime("face mesh: " + (names ? std::string("no input") : names.error())));
                outputs = run_all_outputs(lease->session(), names->front(), *tensor);
            }
            if (!outputs)
                return fail(MlError::runtime("face mesh: " + outputs.error()));
            auto points = output_values(*outputs, "Identity", batch.size() * kMeshValues);
            if (!points)
                return fail(std::move(points.error()));
            auto logits = output_values(*outputs, "Identity_1", batch.size());
            if (!logits)
                return fail(std::move(logits.error()));
            for (std::size_t k = 0; k < batch.size(); ++k) {
                const Crop& crop = batch[k];
                // A crop that names a face without a slot is ignored rather than failing the
                // batch.
                if (crop.face >= slots.size())
                    continue;
                auto& slot = slots[crop.face];
                if (!merge_candidate(slot, mesh_candidate(points->subspan(k * kMeshValues, kMeshValues),
                                                          (*logits)[k], crop.angle)))
                    continue;
                // Without landmarks there is no tilt to measure, and after the last pass nothing
                // would run the new crop.
                if (slot->landmarks.empty() || pass + 1 == kMaxMeshPasses)
                    continue;
                // The slot keeps this result in the meantime, so an unsure rerun does not lose the
                // face.
                if (auto again = realigned(crop, slot->landmarks))
                    next.push_back(*again);
            }
        }
        crops = std::move(next);
    }
    return {};
}

std::optional<std::vector<float>> blend_input(const MeshResult& slot) {
    std::vector<float> in;
    in.reserve(2 * kBlendPoints.size());
    for (const std::uint16_t i : kBlendPoints) {
        const std::size_t at = std::size_t{i} * 3;
        // Testing the y offset covers x too. Empty landmarks end here at the first point.
        if (at + 1 >= slot.landmarks.size())
            return std::nullopt;
        const float x = slot.landmarks[at], y = slot.landmarks[at + 1];
        if (!std::isfinite(x) || !std::isfinite(y))
            return std::nullopt;
        in.push_back(x);
        in.push_back(y);
    }
    return in;
}

// Too few or non-finite scores leave the slot as the mesh made it. Otherwise both eyes are judged
// again from their stored ratios.
void apply_blendshapes(MeshResult& slot, std::span<const float> b) {
    if (b.size() < kBlendshapes ||
        !std::all_of(b.begin(), b.begin() + kBlendshapes, [](float v) { return std::isfinite(v); }))
        return;
    auto unit = [](float v) { return std::clamp(v, 0.0f, 1.0f); };
    measure::FaceExpression e;
    e.eye_blink_right = unit(b[10]);
    e.eye_blink_left = unit(b[9]);
    e.eye_squint_right = unit(b[20]);
    e.eye_squint_left = unit(b[19]);
    e.jaw_open = unit(b[25]);
    // The smile is the mean of two scores, limited to 1: 0.5 and 0.7 give 0.6.
    const float s = std::max(b[44] + b[45], 0.0f);
    e.smile = s > 2.0f ? 1.0f : s / 2.0f;
    slot.right_eye_open =
        rejudged(slot.right_eye_open, slot.right_ear, *e.eye_blink_right, *e.eye_squint_right, *e.smile);
    slot.left_eye_open =
        rejudged(slot.left_eye_open, slot.left_ear, *e.eye_blink_left, *e.eye_squint_left, *e.smile);
    slot.expression = e;
}

Result<void, MlError> blendshapes_stage(runtime::SessionPool& pool,
                                        std::vector<std::optional<MeshResult>>& slots) {
    // Each input carries its slot index, because skipped faces make positions here differ from
    // those in slots.
    std::vector<std::pair<std::size_t, std::vector<float>>> inputs;
    for (std::size_t i = 0; i < slots.size(); ++i)
        if (slots[i] && !slots[i]->landmarks.empty())
            if (auto in = blend_input(*slots[i]))
                inputs.emplace_back(i, std::move(*in));
    // With no usable face, no session is taken from the pool.
    if (inputs.empty())
        return {};
    auto memory = runtime::cpu_memory_info();
    if (!memory)
        return fail(MlError::runtime("blendshapes input: " + memory.error()));
    std::vector<std::pair<std::size_t, std::vector<float>>> scores;
    {
        auto lease = pool.acquire();
        if (!lease)
            return fail(std::move(lease.error()));
        auto names = runtime::input_names(lease->session());
        if (!names || names->empty())
            return fail(
                MlError::runtime("blendshapes: " + (names ? std::string("no input") : names.error())));
        const std::int64_t shape[] = {1, static_cast<std::int64_t>(kBlendPoints.size()), 2};
        for (auto& [face, in] : inputs) {
            auto tensor = runtime::tensor_over(*memory, std::span(in), shape);
            if (!tensor)
                return fail(MlError::runtime("blendshapes input: " + tensor.error()));
            auto outputs = run_all_outputs(lease->session(), names->front(), *tensor);
            if (!outputs)
                return fail(MlError::runtime("blendshapes: " + outputs.error()));
            auto b = output_values(*outputs, "blendshapes", kBlendshapes);
            if (!b)
                return fail(std::move(b.error()));
            // Copied out because outputs is destroyed at the end of each round.
            scores.emplace_back(face, std::vector<float>(b->begin(), b->begin() + kBlendshapes));
        }
    }
    // Applied only after every run has succeeded, so a failure changes no slot. The slots are
    // known to be filled, as only filled ones gave an input.
    for (const auto& [face, b] : scores)
        apply_blendshapes(*slots[face], b);
    return {};
}

} // namespace kesta::cull::ml::faces
