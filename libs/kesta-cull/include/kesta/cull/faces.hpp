#pragma once
// Faces found by the single-shot detector: one pass decodes the three strides' cells into
// candidates and suppresses overlaps; `detect` runs up to three passes at different scales over
// the working pictures of one analysis and orders the faces, largest first.
#include "kesta/base/result.hpp"
#include "kesta/cull/errors.hpp"
#include "kesta/cull/luma.hpp"
#include "kesta/cull/runtime.hpp"

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <vector>

namespace kesta::cull::ml::faces {

using analysis::RgbView;

// In pixels of the picture the pass was given (after detect: of the input picture).
struct Face {
    // Five (x, y) points as the model emits them: the two eyes (0 and 1, the eye line runs from
    // the first to the second), the nose tip, the two mouth corners.
    std::array<float, 10> landmarks{};
    float score = 0;
    float x = 0; // box left
    float y = 0; // box top
    float w = 0;
    float h = 0;
    friend bool operator==(const Face&, const Face&) = default;
};

inline constexpr float kMinScore = 0.6f;
inline constexpr std::size_t kMaxKept = 2000;
inline constexpr float kMaxOverlap = 0.3f;

// Stable by score, highest first (IEEE total order), at most kMaxKept, a face dropped when its
// box overlaps a kept one by an intersection over union above kMaxOverlap (a union of 0 never
// suppresses, a NaN ratio does).
std::vector<Face> nms(std::vector<Face> faces);

// The input tensor of a pass: [1, 3, H, W] with W and H the picture's sides rounded up to
// multiples of 32, planes blue, green, red as the plain bytes, the picture in the top-left
// corner and zeros elsewhere.
struct DetectorInput {
    std::uint32_t width = 0;  // W
    std::uint32_t height = 0; // H
    std::vector<float> values;
};
// "yunet input: ..." for a picture the buffer does not hold or whose tensor would not fit.
Result<DetectorInput, MlError> detector_input(RgbView picture);

// One stride's outputs over its cols x rows cells (cls and obj n values, bbox 4n, kps 10n);
// appends the cells that decode to a face.
void decode_stride(std::span<const float> cls, std::span<const float> obj, std::span<const float> bbox,
                   std::span<const float> kps, std::uint32_t stride, std::uint32_t cols, std::uint32_t rows,
                   std::vector<Face>& out);

// One detector pass over a picture, in that picture's pixels.
using DetectPass = std::function<Result<std::vector<Face>, MlError>(RgbView)>;

// The passes over the pictures of one analysis: D (the detection picture), A (the work picture,
// from which D was made) and the input's size; faces come back in input pixels, largest box
// first. The 320 picture of the second pass is made from D here.
Result<std::vector<Face>, MlError> detect_passes(const DetectPass& pass, std::uint32_t input_width,
                                                 std::uint32_t input_height, RgbView work, RgbView detection);

struct FaceDetector {
    std::unique_ptr<runtime::SessionPool> pool;

    // One pass on a session borrowed from the pool for the run.
    Result<std::vector<Face>, MlError> detect_pass(RgbView picture) const;
    // detect_passes with this detector's passes.
    Result<std::vector<Face>, MlError> detect(std::uint32_t input_width, std::uint32_t input_height,
                                              RgbView work, RgbView detection) const;
};

} // namespace kesta::cull::ml::faces
