/*
 * Finds faces by padding a picture to a planar tensor, running a pooled session on it and decoding
 * three output grids into boxes, landmarks and scores, which are then thinned by overlap. One such
 * pass returns coordinates in the pixels of the picture it was given. A driver above it runs one
 * to three passes on pictures of different size, depending on what the earlier ones found. It
 * scales every result to input pixels before results are merged or sorted. An error in a pass it
 * runs ends the whole detection, even if an earlier pass found faces.
 */
#include "kesta/cull/faces.hpp"

#include "kesta/cull/imgproc.hpp"
#include "kesta/cull/outputs.hpp"
#include "kesta/decode/resize.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <compare>
#include <new>

namespace kesta::cull::ml::faces {

namespace {

constexpr std::uint32_t kStrides[] = {8, 16, 32};

bool finite(const Face& f) {
    if (!std::isfinite(f.score) || !std::isfinite(f.x) || !std::isfinite(f.y) || !std::isfinite(f.w) ||
        !std::isfinite(f.h))
        return false;
    return std::all_of(f.landmarks.begin(), f.landmarks.end(), [](float v) { return std::isfinite(v); });
}

// Intersection over union of two boxes; NaN when the boxes are not numbers, 0 for a union of 0.
bool overlaps(const Face& a, const Face& b) {
    // The lower bound of 0 keeps boxes that are apart on both axes from giving a positive area out
    // of two negative sides. Two 10x10 boxes shifted by 5 along x give iw 5, ih 10, inter 50, uni
    // 150 and so a ratio of 1/3.
    const float iw = std::max(0.0f, std::min(a.x + a.w, b.x + b.w) - std::max(a.x, b.x));
    const float ih = std::max(0.0f, std::min(a.y + a.h, b.y + b.h) - std::max(a.y, b.y));
    const float inter = iw * ih;
    const float uni = a.w * a.h + b.w * b.h - inter;
    if (!(uni > 0.0f))
        return false;
    return !(inter / uni <= kMaxOverlap);
}

// Works in place with one factor per axis, since rounding the sides of a resized picture can make
// the two differ slightly. Landmarks are five x, y pairs, x at the even index.
void scale_faces(std::vector<Face>& faces, float fx, float fy) {
    for (auto& f : faces) {
        for (std::size_t k = 0; k < 5; ++k) {
            f.landmarks[2 * k] *= fx;
            f.landmarks[2 * k + 1] *= fy;
        }
        f.x *= fx;
        f.w *= fx;
        f.y *= fy;
        f.h *= fy;
    }
}

float ratio(std::uint32_t a, std::uint32_t b) {
    return static_cast<float>(a) / static_cast<float>(b);
}

std::uint32_t longer(RgbView p) {
    return std::max(p.width, p.height);
}

} // namespace

// Greedy suppression: faces are visited from the highest score down, and one is kept if it
// overlaps none kept so far. A dropped face suppresses nothing itself. The result stays in
// descending score order, which detect_passes relies on when it looks at the first two faces.
std::vector<Face> nms(std::vector<Face> faces) {
    std::stable_sort(faces.begin(), faces.end(),
                     [](const Face& a, const Face& b) { return std::strong_order(a.score, b.score) > 0; });
    // Cutting after the sort drops the lowest scores and bounds the pairwise comparisons below.
    if (faces.size() > kMaxKept)
        faces.resize(kMaxKept);
    std::vector<Face> kept;
    for (const auto& f : faces)
        if (std::none_of(kept.begin(), kept.end(), [&](const Face& k) { return overlaps(f, k); }))
            kept.push_back(f);
    return kept;
}

Result<DetectorInput, MlError> detector_input(RgbView picture) {
    const std::uint64_t need = std::uint64_t{picture.width} * picture.height * 3;
    if (picture.width == 0 || picture.height == 0)
        return fail(MlError::runtime(
            fmt::format("yunet input: empty picture ({}x{})", picture.width, picture.height)));
    if (picture.pixels.size() < need)
        return fail(
            MlError::runtime(fmt::format("yunet input: buffer of {} bytes is shorter than {}x{} pixels need",
                                         picture.pixels.size(), picture.width, picture.height)));
    DetectorInput in;
    // Sides are rounded up to a multiple of 32, the largest stride, so that dividing by 8, 16 or
    // 32 later leaves no remainder: 100 becomes 128, while 320 stays. The sum is done in 64 bits
    // because adding 31 could wrap a 32-bit side.
    const std::uint64_t w = (std::uint64_t{picture.width} + 31) / 32 * 32;
    const std::uint64_t h = (std::uint64_t{picture.height} + 31) / 32 * 32;
    if (w > 0xffffffffu || h > 0xffffffffu)
        return fail(MlError::runtime(
            fmt::format("yunet input: {}x{} pixels is too large", picture.width, picture.height)));
    in.width = static_cast<std::uint32_t>(w);
    in.height = static_cast<std::uint32_t>(h);
    const std::size_t plane = static_cast<std::size_t>(w * h);
    try {
        // The zero fill is also the padding: the copy below writes just the picture's own area,
        // leaving the right and bottom margins at 0. With the picture at the top left, decoded
        // coordinates need no offset.
        in.values.assign(plane * 3, 0.0f);
    } catch (const std::bad_alloc&) {
        return fail(MlError::runtime(fmt::format("yunet input: no memory for {}x{} pixels", w, h)));
    }
    // Interleaved pixels become three separate planes in the order blue, green, red, with values
    // left in the range 0 to 255.
    float* blue = in.values.data();
    float* green = blue + plane;
    float* red = green + plane;
    // The pointer runs on from row to row, so the source rows must be packed without gaps.
    const std::uint8_t* src = picture.pixels.data();
    for (std::size_t y = 0; y < picture.height; ++y) {
        const std::size_t row = y * static_cast<std::size_t>(w);
        for (std::size_t x = 0; x < picture.width; ++x, src += 3) {
            red[row + x] = src[0];
            green[row + x] = src[1];
            blue[row + x] = src[2];
        }
    }
    return in;
}

// Appends the faces of one grid to out, at most one per cell, in coordinates of the padded input.
// If a span is too short for the grid, nothing is added.
void decode_stride(std::span<const float> cls, std::span<const float> obj, std::span<const float> bbox,
                   std::span<const float> kps, std::uint32_t stride, std::uint32_t cols, std::uint32_t rows,
                   std::vector<Face>& out) {
    const std::size_t n = std::size_t{cols} * rows;
    if (cls.size() < n || obj.size() < n || bbox.size() < 4 * n || kps.size() < 10 * n)
        return;
    const auto s = static_cast<float>(stride);
    for (std::size_t j = 0; j < n; ++j) {
        // Clamping does not remove NaN, so the product is tested before it becomes a score.
        const float product = std::clamp(cls[j], 0.0f, 1.0f) * std::clamp(obj[j], 0.0f, 1.0f);
        if (std::isnan(product))
            continue;
        Face f;
        // The score is the geometric mean of the two confidences: 0.9 and 0.4 give 0.6.
        f.score = std::sqrt(product);
        if (f.score < kMinScore)
            continue;
        // Cells are stored row by row. With 80 columns, j = 85 is column 5 of row 1; at stride 8
        // an x offset of 0.5 puts the centre at (0.5 + 5) * 8 = 44.
        const auto col = static_cast<float>(j % cols), row = static_cast<float>(j / cols);
        const float* b = &bbox[4 * j];
        // Sizes are stored as logarithms in units of the stride, so 0 means one stride. The clamp
        // keeps the exponential finite for huge values; a NaN passes it and is caught by finite()
        // below.
        f.w = std::exp(std::clamp(b[2], -10.0f, 10.0f)) * s;
        f.h = std::exp(std::clamp(b[3], -10.0f, 10.0f)) * s;
        const float cx = (b[0] + col) * s, cy = (b[1] + row) * s;
        f.x = f.w * -0.5f + cx;
        f.y = f.h * -0.5f + cy;
        const float* k = &kps[10 * j];
        for (std::size_t p = 0; p < 5; ++p) {
            f.landmarks[2 * p] = (k[2 * p] + col) * s;
            f.landmarks[2 * p + 1] = (k[2 * p + 1] + row) * s;
        }
        if (finite(f))
            out.push_back(f);
    }
}

Result<std::vector<Face>, MlError> FaceDetector::detect_pass(RgbView picture) const {
    auto input = detector_input(picture);
    if (!input)
        return fail(std::move(input.error()));
    auto memory = runtime::cpu_memory_info();
    if (!memory)
        return fail(MlError::runtime("yunet input: " + memory.error()));
    // Batch, channels, height, width: height comes before width to match the row-by-row planes of
    // detector_input.
    const std::int64_t shape[] = {1, 3, input->height, input->width};
    auto tensor = runtime::tensor_over(*memory, std::span<float>(input->values), shape);
    if (!tensor)
        return fail(MlError::runtime("yunet input: " + tensor.error()));
    if (!pool)
        return fail(MlError::runtime("yunet: the detector is not loaded"));
    // Declared outside the block so that the outputs outlive the lease. The empty failure is a
    // placeholder that is overwritten before it is read.
    Result<RunOutputs, std::string> outputs = fail(std::string());
    {
        auto lease = pool->acquire();
        if (!lease)
            return fail(std::move(lease.error()));
        outputs = run_all_outputs(lease->session(), "input", *tensor);
    } // the session goes back before the decoding
    if (!outputs)
        return fail(MlError::runtime("yunet: " + outputs.error()));

    std::vector<Face> candidates;
    for (const std::uint32_t s : kStrides) {
        const std::uint32_t cols = input->width / s, rows = input->height / s;
        const std::size_t n = std::size_t{cols} * rows;
        auto cls = output_values(*outputs, fmt::format("cls_{}", s), n);
        if (!cls)
            return fail(std::move(cls.error()));
        auto obj = output_values(*outputs, fmt::format("obj_{}", s), n);
        if (!obj)
            return fail(std::move(obj.error()));
        auto bbox = output_values(*outputs, fmt::format("bbox_{}", s), 4 * n);
        if (!bbox)
            return fail(std::move(bbox.error()));
        auto kps = output_values(*outputs, fmt::format("kps_{}", s), 10 * n);
        if (!kps)
            return fail(std::move(kps.error()));
        decode_stride(*cls, *obj, *bbox, *kps, s, cols, rows, candidates);
    }
    return nms(std::move(candidates));
}

Result<std::vector<Face>, MlError> detect_passes(const DetectPass& pass, std::uint32_t input_width,
                                                 std::uint32_t input_height, RgbView work,
                                                 RgbView detection) {
    auto first = pass(detection);
    if (!first)
        return first;
    std::vector<Face> faces = std::move(*first);
    const float to_input_y = ratio(input_height, detection.height);
    scale_faces(faces, ratio(input_width, detection.width), to_input_y);

    // The retry runs just when nothing was found, and the limit of 321 makes sure the picture
    // really shrinks. A 640x480 picture has s = 0.5 and is tried again at about 320x240.
    if (faces.empty() && longer(detection) >= 321) {
        const double s = 320.0 / longer(detection);
        const std::uint32_t w = decode::round_side(detection.width * s);
        const std::uint32_t h = decode::round_side(detection.height * s);
        auto small = imgproc::crop_resize(
            detection, {0, 0, static_cast<double>(detection.width), static_cast<double>(detection.height)}, w,
            h, imgproc::Filter::Bilinear);
        if (!small)
            return fail(std::move(small.error()));
        auto second = pass(imgproc::view_of(*small));
        if (!second)
            return second;
        faces = std::move(*second);
        // The factors come from the rounded sides actually used, not from s, so both axes map back
        // exactly.
        scale_faces(faces, ratio(input_width, w), ratio(input_height, h));
    }

    // Small faces in D are found better on the larger work picture.
    const float gain = ratio(longer(work), longer(detection));
    // Dividing by to_input_y turns the height back into detection pixels, whichever pass found the
    // face. With an input 3000 high and a detection picture 600 high, a face of 150 input pixels
    // measures 30 and is tiny.
    auto tiny = [&](const Face& f) { return f.h / to_input_y < 40.0f; };
    const bool third = gain >= 1.25f && !faces.empty() &&
                       (faces.size() >= 3 || tiny(faces[0]) || (faces.size() == 2 && tiny(faces[1])));
    if (third) {
        auto more = pass(work);
        if (!more)
            return more;
        scale_faces(*more, ratio(input_width, work.width), ratio(input_height, work.height));
        // Both lists are in input pixels by now, without which the overlap test would compare
        // boxes of different scales. A face found by both passes is reduced to the one with the
        // higher score.
        faces.insert(faces.end(), more->begin(), more->end());
        faces = nms(std::move(faces));
    }
    // Largest area first; faces of equal area keep their score order.
    std::stable_sort(faces.begin(), faces.end(), [](const Face& a, const Face& b) {
        return std::strong_order(a.w * a.h, b.w * b.h) > 0;
    });
    return faces;
}

Result<std::vector<Face>, MlError> FaceDetector::detect(std::uint32_t input_width, std::uint32_t input_height,
                                                        RgbView work, RgbView detection) const {
    return detect_passes([this](RgbView p) { return detect_pass(p); }, input_width, input_height, work,
                         detection);
}

} // namespace kesta::cull::ml::faces
