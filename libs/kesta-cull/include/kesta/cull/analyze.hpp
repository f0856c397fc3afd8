#pragma once
// What the models make of one picture (ModelSet::analyze_with_detail, model_set.hpp), and the
// stages of it that need no session: the larger rendition asked of the caller for small faces,
// the eye-aligned face crops and the batches they fill, and the face records.
#include "kesta/cull/faces.hpp"
#include "kesta/cull/imgproc.hpp"
#include "kesta/cull/measure.hpp"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace kesta::cull::ml {

struct ModelAnalysis {
    std::vector<measure::FaceObservation> faces;        // largest box first
    std::string models;                                 // models_id, taken before any stage runs
    std::optional<std::vector<float>> embedding;        // unit length
    std::optional<measure::SubjectObservation> subject; // never set here
    std::optional<float> aesthetic;                     // 1 to 10
};

// A picture of the same photo whose longer side is about the asked length, or none. Called at
// most once per analysis, on the analysing thread.
using LargerRendition = std::function<std::optional<imgproc::RgbImage>(std::uint32_t longer_side)>;

// The face mesh's measures of one face; `pose` and non-empty `landmarks` come together.
struct MeshResult {
    std::vector<float> landmarks; // 478 (x, y, z) in crop pixels, or empty
    std::optional<float> right_eye_open;
    std::optional<float> left_eye_open;
    std::optional<float> right_ear;
    std::optional<float> left_ear;
    std::optional<measure::FaceExpression> expression;
    std::optional<measure::HeadPose> pose;
    float presence = 0;
};

// A rotated square around one face, in input pixels.
struct Crop {
    std::size_t face = 0; // index in the ordered face list
    float cx = 0;
    float cy = 0;
    float side = 0;
    float angle = 0; // radians, of the eye line
};

inline constexpr std::size_t kMaxCrops = 24;
inline constexpr std::size_t kCropBatch = 8;

// The longer side to ask the caller for, when the larger rendition is worth it: judged on the
// eye distances of the confident faces among the first kMaxCrops.
std::optional<std::uint32_t> rendition_target(std::span<const faces::Face> faces, std::uint32_t input_width,
                                              std::uint32_t input_height);

// The scale of an acceptable rendition to the input (its width over the input's), or none.
std::optional<float> rendition_scale(const imgproc::RgbImage& rendition, std::uint32_t input_width,
                                     std::uint32_t input_height);

// The high-resolution source of the crops: an accepted rendition with its scale, or the input
// with scale 1.
struct CropSource {
    std::optional<imgproc::RgbImage> rendition;
    float scale = 1;
    imgproc::RgbView view(imgproc::RgbView input) const {
        return rendition ? imgproc::view_of(*rendition) : input;
    }
};
// Asks `larger` (at most once) when rendition_target says so.
CropSource crop_source(std::span<const faces::Face> faces, std::uint32_t input_width,
                       std::uint32_t input_height, const LargerRendition& larger);

// The crops of the faces large enough in the source of scale `source_scale`, in face order, at
// most kMaxCrops.
std::vector<Crop> face_crops(std::span<const faces::Face> faces, float source_scale);

// The pictures a crop may be cut from: the work picture A (with the input's width, for its
// scale) and the high-resolution source S.
struct CropPictures {
    imgproc::RgbView work;
    std::uint32_t input_width = 0;
    imgproc::RgbView source;
    float source_scale = 1;
};

// One batch of crops (at most kCropBatch): crops.size() x kCropValues floats, crop k from
// k x kCropValues. A crop whose centre is not finite or whose side is not above 0 stays zeros.
std::vector<float> fill_crop_batch(std::span<const Crop> crops, const CropPictures& pictures);

// One record per face, in order, normalised to the input's size; the mesh's measures from the
// face's slot when it has one (slots may be shorter than faces).
std::vector<measure::FaceObservation> face_records(std::span<const faces::Face> faces,
                                                   std::span<const std::optional<MeshResult>> slots,
                                                   std::uint32_t input_width, std::uint32_t input_height);

} // namespace kesta::cull::ml
