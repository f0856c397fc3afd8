/*
 * Runs the loaded models over one picture and gathers what they find into a single analysis
 * record. The picture is reduced to at most 1280 pixels on its longer side, and that copy again to
 * at most 640, for face detection. The faces found decide whether a larger rendition is requested,
 * and the crops for the mesh stage are sampled from that, the picture or the 1280 copy. Face
 * positions and crops stay in pixels of the input picture until they are sampled or turned into
 * 0..1 records, so each step applies its own scale. A failing stage ends the analysis with its
 * error, except the last aesthetic one, which only logs.
 */
#include "kesta/cull/analyze.hpp"

#include "kesta/base/log.hpp"
#include "kesta/cull/charm.hpp"
#include "kesta/cull/clip.hpp"
#include "kesta/cull/face_mesh.hpp"
#include "kesta/cull/model_set.hpp"
#include "kesta/decode/resize.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

namespace kesta::cull::ml {

using faces::Face;
using imgproc::RgbImage;
using imgproc::RgbView;

namespace {

constexpr std::string_view kTarget = "kesta_cull::ml";
constexpr float kConfidentScore = 0.8f;
constexpr float kMinCropPixels = 48;
constexpr float kCropMargin = 1.3f;
// Source pixels per crop pixel up to which a square is sampled directly; above it the source is
// reduced first.
constexpr float kDirectRatio = 1.25f;

float eye_distance(const Face& f) {
    const float dx = f.landmarks[2] - f.landmarks[0], dy = f.landmarks[3] - f.landmarks[1];
    return std::sqrt(dx * dx + dy * dy);
}

// In [0, 1], a NaN counting as 0.
float unit(float v) {
    // The NaN test has to come first, because std::clamp hands a NaN back unchanged.
    return std::isnan(v) ? 0.0f : std::clamp(v, 0.0f, 1.0f);
}

// True when both sides are non-zero and the buffer is long enough for three bytes per pixel. The
// size is worked out in 64 bits with an overflow check, so a huge width and height cannot wrap to
// a small number and pass.
bool holds(const RgbImage& p) {
    std::uint64_t bytes = 0;
    return p.width != 0 && p.height != 0 &&
           !__builtin_mul_overflow(std::uint64_t{p.width} * p.height, std::uint64_t{3}, &bytes) &&
           bytes <= p.pixels.size();
}

void fill_crop(const Crop& crop, const CropPictures& pictures, std::span<float> slot) {
    const float work_scale = static_cast<float>(pictures.work.width) /
                             static_cast<float>(std::max<std::uint32_t>(pictures.input_width, 1));
    // The reduced work picture serves when the square still covers the full crop side there, so
    // nothing is enlarged needlessly. With a 4000 px wide input and a 1280 px wide work picture
    // the scale is 0.32, and a side of 1000 measures 320.
    const bool from_work = crop.side * work_scale >= static_cast<float>(imgproc::kCropSide);
    const RgbView source = from_work ? pictures.work : pictures.source;
    const float f = from_work ? work_scale : pictures.source_scale;
    const float cx = crop.cx * f, cy = crop.cy * f, z = crop.side * f;
    // A centre that is not finite, or a side that is zero, negative or NaN, leaves the slot as the
    // caller filled it: zeros, from fill_crop_batch.
    if (!std::isfinite(cx) || !std::isfinite(cy) || !(z > 0.0f))
        return;
    const float r = z / static_cast<float>(imgproc::kCropSide);
    auto direct = [&] { imgproc::sample_rotated_square(source, slot, cx, cy, z, crop.angle); };
    if (r <= kDirectRatio) {
        direct();
        return;
    }
    // A large square is first brought down to about 256 pixels across, from only the part of the
    // source the turned square can reach.
    const float e = 2.0f * r + (std::fabs(std::sin(crop.angle)) + std::fabs(std::cos(crop.angle))) * z / 2.0f;
    // The reach e is half the bounding box of the turned square plus two crop pixels of margin.
    // For z = 512 and r = 2 it is 4 + 256 = 260 when upright and about 4 + 362 = 366 at 45
    // degrees. The region is then cut to the picture's edges.
    const float left = std::max(std::floor(cx - e), 0.0f);
    const float right = std::min(std::ceil(cx + e), static_cast<float>(source.width));
    const float top = std::max(std::floor(cy - e), 0.0f);
    const float bottom = std::min(std::ceil(cy + e), static_cast<float>(source.height));
    if (!(right - left >= 1.0f) || !(bottom - top >= 1.0f)) {
        direct();
        return;
    }
    const std::uint32_t tw = decode::round_side((right - left) / r);
    const std::uint32_t th = decode::round_side((bottom - top) / r);
    auto reduced = imgproc::crop_resize(source, {left, top, right - left, bottom - top}, tw, th,
                                        imgproc::Filter::Bilinear);
    if (!reduced) {
        direct();
        return;
    }
    // Rounding tw and th makes the real reduction differ a little from 1/r, and differently per
    // axis. The centre is therefore mapped with the actual factors, and the side with their mean.
    const float fx = static_cast<float>(tw) / (right - left), fy = static_cast<float>(th) / (bottom - top);
    imgproc::sample_rotated_square(imgproc::view_of(*reduced), slot, (cx - left) * fx, (cy - top) * fy,
                                   z * (fx + fy) / 2.0f, crop.angle);
}

// A working picture: the picture itself when its longer side is within `side`, else resized to it.
Result<std::optional<RgbImage>, MlError> reduced_to(RgbView picture, std::uint32_t side,
                                                    imgproc::Filter filter) {
    const std::uint32_t longer = std::max(picture.width, picture.height);
    if (longer <= side)
        return std::nullopt;
    // For example 4000 x 3000 with a side of 1280 gives s = 0.32 and a result of 1280 x 960.
    const double s = static_cast<double>(side) / longer;
    auto out = imgproc::crop_resize(
        picture, {0, 0, static_cast<double>(picture.width), static_cast<double>(picture.height)},
        decode::round_side(picture.width * s), decode::round_side(picture.height * s), filter);
    if (!out)
        return fail(std::move(out.error()));
    return std::optional<RgbImage>(std::move(*out));
}

} // namespace

// The longer side, in pixels, of the rendition worth requesting, or none when the faces give no
// reason. Eye distances are judged as if the longer side were 1440. With a longer side of 2880, k
// is 0.5, so an eye distance of 40 counts as 20 and falls in the near range; the factor is 64 / 40
// = 1.6 and the target 4608.
std::optional<std::uint32_t> rendition_target(std::span<const Face> faces, std::uint32_t input_width,
                                              std::uint32_t input_height) {
    const std::uint32_t longer = std::max(input_width, input_height);
    const float k = 1440.0f / static_cast<float>(longer);
    std::vector<float> near, small; // S1: 12 <= k d < 40; S2: k d < 64
    for (const Face& f : faces.first(std::min(faces.size(), kMaxCrops))) {
        if (!(f.score >= kConfidentScore))
            continue;
        const float d = eye_distance(f);
        if (k * d >= 12.0f && k * d < 40.0f)
            near.push_back(d);
        if (k * d < 64.0f)
            small.push_back(d);
    }
    // One face in the near range is enough; otherwise at least three small ones are needed.
    const std::vector<float>* chosen = !near.empty() ? &near : small.size() >= 3 ? &small : nullptr;
    if (!chosen)
        return std::nullopt;
    float m = std::numeric_limits<float>::quiet_NaN();
    for (const float d : *chosen)
        m = std::fmin(m, d); // fmin passes over a NaN
    // The smallest chosen eye distance is to reach 64 pixels, within the limits: 20 would need 3.2
    // and gets 2.5.
    const float f = std::clamp(64.0f / std::fmax(m, 1.0f), 1.25f, 2.5f);
    const double target = std::round(static_cast<double>(f) * longer);
    if (!(target > 0))
        return 0u;
    // Converting a double beyond the integer's range is undefined, so the target is capped before
    // the cast.
    return target >= 4294967295.0 ? 4294967295u : static_cast<std::uint32_t>(target);
}

std::optional<float> rendition_scale(const RgbImage& rendition, std::uint32_t input_width,
                                     std::uint32_t input_height) {
    if (!holds(rendition) || input_width == 0 || input_height == 0)
        return std::nullopt;
    const float sx = static_cast<float>(rendition.width) / static_cast<float>(input_width);
    const float sy = static_cast<float>(rendition.height) / static_cast<float>(input_height);
    // Accepts only a picture more than 5% larger whose two scales agree within 1%, since one
    // factor must map face positions on both axes. For a 4000 x 3000 input, 6000 x 4500 gives 1.5,
    // while 6000 x 4000 is refused. The negated tests also turn away a NaN.
    if (!(sx > 1.05f) || !(std::fabs(sy / sx - 1.0f) < 0.01f))
        return std::nullopt;
    return sx;
}

CropSource crop_source(std::span<const Face> faces, std::uint32_t input_width, std::uint32_t input_height,
                       const LargerRendition& larger) {
    CropSource out;
    const auto target = rendition_target(faces, input_width, input_height);
    if (!target || !larger)
        return out;
    auto picture = larger(*target);
    if (!picture)
        return out;
    // The scale comes from the picture delivered, not from the target, so a rendition of another
    // size than requested still maps correctly.
    if (const auto scale = rendition_scale(*picture, input_width, input_height)) {
        out.rendition = std::move(*picture);
        out.scale = *scale;
    }
    return out;
}

std::vector<Crop> face_crops(std::span<const Face> faces, float source_scale) {
    std::vector<Crop> crops;
    for (std::size_t i = 0; i < faces.size() && crops.size() < kMaxCrops; ++i) {
        const Face& f = faces[i];
        const float big = std::fmax(f.w, f.h); // a NaN side is passed over
        // The size limit applies to source pixels, while the crop stays in input pixels. A 40 px
        // face fails at scale 1 but passes at 1.5 as 60, with a crop side of 52. Faces skipped
        // here do not count towards kMaxCrops.
        if (!(big * source_scale >= kMinCropPixels))
            continue;
        const float dx = f.landmarks[2] - f.landmarks[0], dy = f.landmarks[3] - f.landmarks[1];
        const float angle = dx == 0.0f && dy == 0.0f ? 0.0f : std::atan2(dy, dx);
        // The face's index travels with the crop, because skipped faces make crop and face
        // positions differ.
        crops.push_back({i, f.x + f.w / 2.0f, f.y + f.h / 2.0f, kCropMargin * big, angle});
    }
    return crops;
}

std::vector<float> fill_crop_batch(std::span<const Crop> crops, const CropPictures& pictures) {
    std::vector<float> batch(crops.size() * imgproc::kCropValues, 0.0f);
    for (std::size_t k = 0; k < crops.size(); ++k)
        fill_crop(crops[k], pictures,
                  std::span(batch).subspan(k * imgproc::kCropValues, imgproc::kCropValues));
    return batch;
}

std::vector<measure::FaceObservation> face_records(std::span<const Face> faces,
                                                   std::span<const std::optional<MeshResult>> slots,
                                                   std::uint32_t input_width, std::uint32_t input_height) {
    const auto w0 = static_cast<float>(input_width), h0 = static_cast<float>(input_height);
    std::vector<measure::FaceObservation> out;
    out.reserve(faces.size());
    for (std::size_t i = 0; i < faces.size(); ++i) {
        const Face& f = faces[i];
        measure::FaceObservation r;
        r.bbox.x = unit(f.x / w0);
        r.bbox.y = unit(f.y / h0);
        // Both edges are limited before subtracting, so the box stays inside the picture. With w0
        // = 100, x = -10 and w = 60 the edges become 0 and 0.5, giving a width of 0.5 rather than
        // 0.6.
        r.bbox.w = unit((f.x + f.w) / w0) - r.bbox.x;
        r.bbox.h = unit((f.y + f.h) / h0) - r.bbox.y;
        for (std::size_t p = 0; p < 5; ++p)
            r.landmarks[p] = {unit(f.landmarks[2 * p] / w0), unit(f.landmarks[2 * p + 1] / h0)};
        r.confidence = unit(f.score);
        r.area_ratio = r.bbox.w * r.bbox.h;
        if (i < slots.size() && slots[i]) {
            const MeshResult& m = *slots[i];
            r.mesh_presence = m.presence;
            r.right_eye_open = m.right_eye_open;
            r.left_eye_open = m.left_eye_open;
            r.pose = m.pose;
            r.expression = m.expression;
        }
        out.push_back(r);
    }
    return out;
}

Result<ModelAnalysis, MlError> ModelSet::analyze_with_detail(RgbView picture,
                                                             const LargerRendition& larger_rendition) const {
    try {
        ModelAnalysis out;
        out.models = models_id();
        const std::uint32_t w0 = picture.width, h0 = picture.height;
        std::uint64_t bytes = 0;
        // An empty picture or a buffer too short for its size is no error: the result then carries
        // the models' id and nothing else.
        if (w0 == 0 || h0 == 0 || __builtin_mul_overflow(std::uint64_t{w0} * h0, std::uint64_t{3}, &bytes) ||
            picture.pixels.size() < bytes)
            return out;

        auto a_owned = reduced_to(picture, 1280, imgproc::Filter::Box);
        if (!a_owned)
            return fail(std::move(a_owned.error()));
        // The views a and d may point into a_owned and d_owned, which must therefore outlive every
        // later stage that reads them.
        const RgbView a = *a_owned ? imgproc::view_of(**a_owned) : picture;
        auto d_owned = reduced_to(a, 640, imgproc::Filter::Bilinear);
        if (!d_owned)
            return fail(std::move(d_owned.error()));
        const RgbView d = *d_owned ? imgproc::view_of(**d_owned) : a;

        auto found = face_detector.detect(w0, h0, a, d);
        if (!found)
            return fail(std::move(found.error()));
        // One slot per detected face, in the same order; face_records relies on this to pair them,
        // and a slot left empty leaves the mesh fields at their defaults.
        std::vector<std::optional<MeshResult>> slots(found->size());
        if (face_mesh && !found->empty()) {
            const CropSource source = crop_source(*found, w0, h0, larger_rendition);
            const std::vector<Crop> crops = face_crops(*found, source.scale);
            const CropPictures pictures{a, w0, source.view(picture), source.scale};
            if (auto done = faces::mesh_passes(*face_mesh, crops, pictures, slots); !done)
                return fail(std::move(done.error()));
        }
        if (face_blendshapes)
            if (auto done = faces::blendshapes_stage(*face_blendshapes, slots); !done)
                return fail(std::move(done.error()));
        out.faces = face_records(*found, slots, w0, h0);
        if (clip) {
            auto embedded = clip::embed(*clip, clip_embedding, a);
            if (!embedded)
                return fail(std::move(embedded.error()));
            out.embedding = std::move(embedded->values);
            out.aesthetic = embedded->score;
        }
        // This has to follow the clip stage, since a successful score here replaces the one set
        // there. It reads the full picture, not the reduced copy.
        if (charm && charm_pos) {
            // A failed Charm score leaves the head's, and the analysis goes on.
            auto scored = charm::aesthetic(*charm, *charm_pos, picture);
            if (scored)
                out.aesthetic = *scored;
            else
                log::warn(kTarget, "cull-ml: {}", scored.error().display());
        }
        return out;
    } catch (...) {
        // The set holds no state an analysis changes, so it stays usable.
        return fail(MlError::runtime("internal error in analyze"));
    }
}

} // namespace kesta::cull::ml
