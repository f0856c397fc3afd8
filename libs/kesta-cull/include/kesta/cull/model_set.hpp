#pragma once
// The culling models of an installed pack, verified, patched and loaded into session pools. Only
// the face detector is indispensable; every other model may be missing, and the set then lacks that
// stage (with a warning). models_id names the exact combination, so that measurements made with
// other models can be told apart.
#include "kesta/base/result.hpp"
#include "kesta/cull/analyze.hpp"
#include "kesta/cull/errors.hpp"
#include "kesta/cull/faces.hpp"
#include "kesta/cull/pos_table.hpp"
#include "kesta/cull/runtime.hpp"

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace kesta::cull::ml {

struct LoadOptions {
    std::optional<std::filesystem::path> cache_dir; // of ".verified.json"; none: the pack folder
    std::uint32_t threads = 1;                      // per session; 0 counts as 1, at most 64
    bool use_cache = true;
};

struct ModelSet {
    faces::FaceDetector face_detector;
    std::unique_ptr<runtime::SessionPool> face_mesh;        // when its file is in the pack
    std::unique_ptr<runtime::SessionPool> face_blendshapes; // only together with the face mesh
    std::unique_ptr<runtime::SessionPool> clip;
    std::size_t clip_embedding = 0; // 512 when the image model is loaded
    std::unique_ptr<runtime::SessionPool> charm;
    std::optional<PosTable> charm_pos; // with charm
    std::vector<std::string> detector_parts;
    std::vector<std::string> image_parts;

    // Needs the runtime loaded (load_runtime_copy). The first failure ends the load and releases
    // everything made so far. Sets the process-wide verification cache settings first.
    static Result<ModelSet, MlError> load(const std::filesystem::path& pack_folder,
                                          const LoadOptions& options);
    // The detector parts, then the image parts, joined with "+".
    std::string models_id() const;

    // The models run on one prepared picture (8-bit RGB). An empty or short picture is an empty
    // success. Every failure is of the runtime kind and leaves no partial result; an exception
    // inside answers "internal error in analyze". Only reads the set, so threads may share it.
    Result<ModelAnalysis, MlError> analyze_with_detail(analysis::RgbView picture,
                                                       const LargerRendition& larger_rendition) const;
};

// The face detector with symbolic dimensions: "height" and "width" for dimensions 2 and 3 of the
// input "input", "anchors" for dimension 1 of every output, so it takes pictures of any size.
Result<std::vector<std::uint8_t>, MlError> symbolic_detector_dims(std::span<const std::uint8_t> model);

// The pack's runtime copy (pack::load_runtime_copy), then its model set: the one load of the
// culling helper and of the application's own engine. Errors as "<code>: <display text>", the code
// that of the pack error, or by kind: a missing model "cull-pack-missing", a digest that does not
// match "cull-pack-damaged", the runtime "cull-failed".
Result<ModelSet, std::string> load_pack_models(const std::filesystem::path& pack_folder,
                                               const LoadOptions& options);

} // namespace kesta::cull::ml
