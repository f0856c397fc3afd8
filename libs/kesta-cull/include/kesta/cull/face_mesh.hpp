#pragma once
// The face measures of one analysis: the face mesh run on the crops (up to three passes, tilted
// faces cut again along their eye line), the eye aspect ratios, head pose and mouth opening it
// gives, and the blendshape scores that re-judge the eyes and describe the expression.
#include "kesta/base/result.hpp"
#include "kesta/cull/analyze.hpp"
#include "kesta/cull/errors.hpp"
#include "kesta/cull/runtime.hpp"

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

namespace kesta::cull::ml::faces {

inline constexpr std::size_t kMeshPoints = 478;
inline constexpr std::size_t kMeshValues = 3 * kMeshPoints; // x, y, z per point, in crop pixels
inline constexpr std::size_t kBlendshapes = 52;
inline constexpr std::size_t kMaxMeshPasses = 3;

// The mesh points the blendshapes model reads, in its order.
extern const std::array<std::uint16_t, 146> kBlendPoints;

// What one crop's mesh output says: presence only when the face is unsure or a value is not
// finite, otherwise the points, the eyes and the pose.
MeshResult mesh_candidate(std::span<const float> points, float logit, float crop_angle);

// Puts the candidate in the slot unless a sure result (presence 0.5 or more) would give way to an
// unsure one; answers whether it was taken.
bool merge_candidate(std::optional<MeshResult>& slot, MeshResult candidate);

// The crop of the next pass for a face whose eye line in `crop` is off by more than 8 degrees:
// turned by that line, around the box of its mesh points (in input pixels), 1.5 x its larger side.
std::optional<Crop> realigned(const Crop& crop, std::span<const float> points);

// Every pass of the face mesh over `crops`, filling `slots` (one per face).
Result<void, MlError> mesh_passes(runtime::SessionPool& pool, std::vector<Crop> crops,
                                  const CropPictures& pictures,
                                  std::vector<std::optional<MeshResult>>& slots);

// The blendshapes model's [1, 146, 2] input from a slot's points, or none.
std::optional<std::vector<float>> blend_input(const MeshResult& slot);

// The expression from 52 scores and the eyes re-judged with them; a non-finite score leaves the
// slot as it is.
void apply_blendshapes(MeshResult& slot, std::span<const float> scores);

// The blendshapes of every face with points, on one borrowed session; none is borrowed when no
// face has an input.
Result<void, MlError> blendshapes_stage(runtime::SessionPool& pool,
                                        std::vector<std::optional<MeshResult>>& slots);

} // namespace kesta::cull::ml::faces
