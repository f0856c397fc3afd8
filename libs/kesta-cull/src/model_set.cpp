/*
 * Turns a model pack folder into a ModelSet: session pools for the models found, plus the tag
 * lists that models_id joins into one id. load_pack_models loads the pack's runtime copy first,
 * then calls ModelSet::load and turns its typed errors into strings with a code in front.
 * ModelSet::load takes its models down one path: verify the file through the manifest, patch the
 * bytes where needed, build a first session and wrap it in a pool. An absent face detector is an
 * error; other models may be absent unless the manifest marks their files as required.
 */
#include "kesta/cull/model_set.hpp"

#include "kesta/base/log.hpp"
#include "kesta/base/processors.hpp"
#include "kesta/cull/clip.hpp"
#include "kesta/cull/manifest.hpp"
#include "kesta/cull/onnx_patch.hpp"
#include "kesta/cull/pack.hpp"
#include "kesta/cull/verify.hpp"

#include <fmt/format.h>
#include <fmt/ranges.h>

#include <algorithm>
#include <map>

#include <sys/stat.h>
#include <unistd.h>

namespace kesta::cull::ml {

namespace fs = std::filesystem;
using onnx_patch::Bytes;
using onnx_patch::View;

namespace {

constexpr std::string_view kTarget = "kesta_cull::ml";

// ONNX schema field numbers of the value infos the detector's dimensions live in.
constexpr std::uint64_t kModelGraph = 7;
constexpr std::uint64_t kGraphInput = 11;
constexpr std::uint64_t kGraphOutput = 12;
constexpr std::uint64_t kValueInfoName = 1;
constexpr std::uint64_t kValueInfoType = 2;
constexpr std::uint64_t kTypeTensor = 1;
constexpr std::uint64_t kTensorShape = 2;
constexpr std::uint64_t kShapeDim = 1;
constexpr std::uint64_t kDimParam = 2;

using Renames = std::map<std::size_t, std::string_view>; // dimension index to symbolic name

// A rewrite callback returns owned bytes, so a payload that stays as it is still has to be copied.
Result<Bytes, MlError> keep(View payload) {
    return Bytes(payload.begin(), payload.end());
}

// A value info with the named dimensions of its tensor type's shape made symbolic.
Result<Bytes, MlError> rename_dims(View value_info, const Renames& renames) {
    // Four nested rewrites walk from the value info through type, tensor and shape to the
    // dimensions, because each enclosing message carries a length prefix that changes with its
    // content. An index in the map that the shape does not have is ignored without an error.
    return onnx_patch::rewrite(value_info, kValueInfoType, [&](std::size_t, View type) {
        return onnx_patch::rewrite(type, kTypeTensor, [&](std::size_t, View tensor) {
            return onnx_patch::rewrite(tensor, kTensorShape, [&](std::size_t, View shape) {
                return onnx_patch::rewrite(
                    shape, kShapeDim, [&](std::size_t i, View dim) -> Result<Bytes, MlError> {
                        const auto it = renames.find(i);
                        if (it == renames.end())
                            return keep(dim);
                        // The dimension is built anew with just a symbolic name, which drops its
                        // fixed size. With {2: height, 3: width}, a shape of 1, 3, 640, 640
                        // becomes 1, 3, height, width.
                        Bytes out;
                        onnx_patch::put_bytes(out, kDimParam,
                                              View(reinterpret_cast<const std::uint8_t*>(it->second.data()),
                                                   it->second.size()));
                        return out;
                    });
            });
        });
    });
}

// Caps the processor count at 32; load derives its pool limits from this value.
std::size_t processors() {
    return std::min<std::size_t>(kesta::processor_count(), 32);
}

// stat follows links, so a link to a regular file passes. A failed stat counts as no file,
// whatever the cause.
bool regular_file(const fs::path& path) {
    struct stat st{};
    return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

// The verified model, or none when its file is absent.
Result<std::optional<manifest::VerifiedModel>, MlError> verified(const fs::path& pack, std::string_view id) {
    return manifest::verify_model(pack, id);
}

} // namespace

// Frees the detector from its fixed image size. The inputs are renamed first, and the outputs are
// then renamed in that result rather than in the original graph, so both changes end up in the
// returned model.
Result<std::vector<std::uint8_t>, MlError> symbolic_detector_dims(std::span<const std::uint8_t> model) {
    std::size_t inputs_named = 0;
    auto out =
        onnx_patch::rewrite(model, kModelGraph, [&](std::size_t, View graph) -> Result<Bytes, MlError> {
            auto inputs = onnx_patch::rewrite(
                graph, kGraphInput, [&](std::size_t, View info) -> Result<Bytes, MlError> {
                    // An info whose name is absent or unreadable also compares unequal here and is
                    // copied unchanged.
                    if (onnx_patch::string_field(info, kValueInfoName) != "input")
                        return keep(info);
                    ++inputs_named;
                    return rename_dims(info, {{2, "height"}, {3, "width"}});
                });
            if (!inputs)
                return inputs;
            // Outputs are not picked by name: dimension 1 of each one gets the same symbol, since
            // the number of anchors follows the image size.
            return onnx_patch::rewrite(*inputs, kGraphOutput, [&](std::size_t, View info) {
                return rename_dims(info, {{1, "anchors"}});
            });
        });
    if (!out)
        return out;
    // rewrite succeeds even when nothing matches, so this count is what tells a patched model from
    // a mere copy. More than one match is refused as well.
    if (inputs_named != 1)
        return fail(MlError::runtime("onnx patch: model input not found"));
    return out;
}

Result<ModelSet, MlError> ModelSet::load(const fs::path& pack, const LoadOptions& options) {
    // The cache settings go in before the first verify_model call of this load.
    manifest::CacheSettings::set(options.cache_dir, options.use_cache);
    // A request for 0 threads becomes 1, and one for 100 becomes 64.
    const std::uint32_t threads = std::clamp<std::uint32_t>(options.threads, 1, 64);
    const std::size_t p = processors();

    const auto& kept = manifest::manifest();
    if (!kept)
        return fail(MlError::runtime(kept.error()));
    // Required files are looked for before any model is verified or built, so a missing one is
    // reported without that work. The first one in manifest order is named.
    for (const auto& entry : kept->models)
        if (entry.required && !regular_file(pack / entry.file))
            return fail(MlError::missing_file(entry.file));

    // A model's first session and its pool; later sessions come from the same shared bytes.
    auto pooled = [&](std::string_view id, std::vector<std::uint8_t> bytes, std::size_t limit,
                      std::shared_ptr<const runtime::PrepackedWeights> container)
        -> Result<std::unique_ptr<runtime::SessionPool>, MlError> {
        runtime::SessionSettings settings;
        settings.cpu_fallback = true;
        settings.threads = threads;
        // Copied here because the same container is moved into the pool below. It is null for the
        // models that share no prepacked weights.
        settings.prepacked = container;
        // The bytes move into shared, constant ownership, so the caller's vector is spent after
        // this call.
        auto shared = std::make_shared<const std::vector<std::uint8_t>>(std::move(bytes));
        auto built = runtime::build_session(id, shared, std::nullopt, settings);
        if (!built)
            return fail(std::move(built.error()));
        return std::make_unique<runtime::SessionPool>(std::move(*built), std::move(container), limit);
    };

    ModelSet set;
    // verified has three outcomes: an error for a failed check, an empty optional for an absent
    // file, or the model. For this model the empty case is an error too, even if the manifest does
    // not mark it as required.
    auto yunet = verified(pack, "yunet");
    if (!yunet)
        return fail(std::move(yunet.error()));
    if (!*yunet) {
        // Without a manifest entry the model id stands in for the file name in the message.
        auto entry = manifest::model_entry("yunet");
        return fail(MlError::missing_file(entry ? entry->file : std::string("yunet")));
    }
    auto detector = symbolic_detector_dims((*yunet)->bytes);
    if (!detector)
        return fail(std::move(detector.error()));
    // The limit is the smaller of the processor count and 4: 2 on two processors, 4 on sixteen.
    auto detector_pool = pooled("yunet", std::move(*detector), std::min<std::size_t>(p, 4), nullptr);
    if (!detector_pool)
        return fail(std::move(detector_pool.error()));
    set.face_detector.pool = std::move(*detector_pool);
    set.detector_parts.push_back((*yunet)->entry.tag);

    auto mesh = verified(pack, "face-mesh");
    if (!mesh)
        return fail(std::move(mesh.error()));
    if (!*mesh) {
        log::warn(kTarget, "cull-ml: face mesh model missing: no eye state");
    } else {
        const std::string tag = (*mesh)->entry.tag;
        auto pool = pooled("face-mesh", std::move((*mesh)->bytes), std::min<std::size_t>(p, 4), nullptr);
        if (!pool)
            return fail(std::move(pool.error()));
        set.face_mesh = std::move(*pool);
        // The suffix goes into the string from models_id, so changing it changes the id even when
        // the model file stays the same.
        set.detector_parts.push_back(tag + "-ear3");
    }
    // Checked even without the mesh, so a damaged file is reported either way.
    auto blendshapes = verified(pack, "face-blendshapes");
    if (!blendshapes)
        return fail(std::move(blendshapes.error()));
    // Blendshapes are loaded only beside a mesh. Without one the verified bytes are dropped and no
    // tag is added, so the id names just the models in use.
    if (set.face_mesh) {
        if (!*blendshapes) {
            log::warn(kTarget,
                      "cull-ml: face blendshapes model missing: eye state from the eye aspect ratio");
        } else {
            const std::string tag = (*blendshapes)->entry.tag;
            auto pool = pooled("face-blendshapes", std::move((*blendshapes)->bytes),
                               std::min<std::size_t>(p, 4), nullptr);
            if (!pool)
                return fail(std::move(pool.error()));
            set.face_blendshapes = std::move(*pool);
            set.detector_parts.push_back(tag + "-eye1");
        }
    }

    auto clip = verified(pack, "clip-vision");
    if (!clip)
        return fail(std::move(clip.error()));
    if (!*clip) {
        log::warn(kTarget, "cull-ml: CLIP image model missing: no embeddings, no aesthetic score");
    } else {
        // CLIP is the one model here given a container for prepacked weights; it goes to the first
        // session's settings and to the pool.
        auto container = runtime::make_prepacked_weights();
        if (!container)
            return fail(MlError::runtime(container.error()));
        // An empty optional means the weights need no conversion, and the verified bytes are then
        // used as they are. An error, by contrast, ends the load.
        auto patched = onnx_patch::conv_integer_u8((*clip)->bytes);
        if (!patched)
            return fail(std::move(patched.error()));
        std::vector<std::uint8_t> bytes = *patched ? std::move(**patched) : std::move((*clip)->bytes);
        auto pool =
            pooled("clip-vision", std::move(bytes), std::min<std::size_t>(p, 2), std::move(*container));
        if (!pool)
            return fail(std::move(pool.error()));
        set.clip = std::move(*pool);
        // Set only together with the CLIP pool.
        set.clip_embedding = 512;
        set.image_parts.push_back((*clip)->entry.tag + "-lb");
    }

    auto charm = verified(pack, "charm-para");
    if (!charm)
        return fail(std::move(charm.error()));
    // Both files are verified before either is tested for presence, so a damaged one is reported
    // even if its partner is absent.
    auto pos = verified(pack, "charm-pos");
    if (!pos)
        return fail(std::move(pos.error()));
    // The model and its position table work as a pair. With just one of them, loading goes on to
    // the CLIP branch as if neither were there.
    if (*charm && *pos) {
        // The table is parsed before the session is built, so a bad table fails early.
        auto table = load_pos_table((*pos)->bytes);
        if (!table)
            return fail(std::move(table.error()));
        const std::string tag = (*charm)->entry.tag;
        auto pool = pooled("charm-para", std::move((*charm)->bytes), std::min<std::size_t>(p, 8), nullptr);
        if (!pool)
            return fail(std::move(pool.error()));
        set.charm = std::move(*pool);
        set.charm_pos.emplace(std::move(*table));
        set.image_parts.push_back(tag + "-t1");
    } else if (set.clip && !clip::head_table().empty()) {
        // The linear head built into the program scores the CLIP embedding instead; a build
        // without its table scores nothing, and says nothing of a head.
        set.image_parts.push_back("laion-linear-b32");
    }
    return set;
}

// Detector parts come before image parts, each list in load order. With parts a and b-ear3 for the
// detector and c-lb for the image, the id is a+b-ear3+c-lb.
std::string ModelSet::models_id() const {
    std::vector<std::string> parts = detector_parts;
    parts.insert(parts.end(), image_parts.begin(), image_parts.end());
    return fmt::format("{}", fmt::join(parts, "+"));
}

Result<ModelSet, std::string> load_pack_models(const fs::path& pack_folder, const LoadOptions& options) {
    // The runtime has to be loaded before ModelSet::load, which builds sessions on it. A failure
    // here keeps the error's own code.
    if (auto runtime = pack::load_runtime_copy(pack_folder); !runtime)
        return fail(fmt::format("{}: {}", runtime.error().code(), runtime.error().display()));
    auto set = ModelSet::load(pack_folder, options);
    if (!set) {
        // Missing and damaged files get codes of their own so that a caller can tell them from
        // other failures, which share this default.
        const char* code = "cull-failed";
        if (set.error().kind == MlError::Kind::MissingFile)
            code = "cull-pack-missing";
        else if (set.error().kind == MlError::Kind::ChecksumMismatch)
            code = "cull-pack-damaged";
        return fail(fmt::format("{}: {}", code, set.error().display()));
    }
    // The two Result types differ in their error type, so the set is unwrapped and moved out
    // rather than returned as it is.
    return std::move(*set);
}

} // namespace kesta::cull::ml
