// Loading the model set from packs with some of their files, the models identifier, and the face
// detector made to take pictures of any size.
#include "kesta/cull/model_set.hpp"
#include "kesta/cull/verify.hpp"
#include "runtime_fixture.hpp"

#include <gtest/gtest.h>

namespace {

namespace fs = std::filesystem;
using namespace kesta::cull;
using namespace kesta::cull::ml;
using namespace kesta::cull::testing;
using kesta::TempDir;
using kesta::log::Level;

constexpr std::string_view kDetector = "face_detection_yunet_2023mar.onnx";
constexpr std::string_view kMeshFile = "face_landmarks_detector_Nx3x256x256.onnx";
constexpr std::string_view kBlend = "face_blendshapes_v2.onnx";
constexpr std::string_view kClip = "clip-vit-b32-vision-int8.onnx";
constexpr std::string_view kCharm = "charm_para_int8.onnx";
constexpr std::string_view kPos = "charm_dinov2_small_pos.npy";

// A pack folder holding links to some of the test pack's files.
struct PartPack {
    // The folder has to outlive the load, so the tests keep the whole `PartPack` in scope.
    TempDir dir{"kesta-models"};
    explicit PartPack(std::initializer_list<std::string_view> files) {
        // The entries are links, so writing to a linked name can reach the shared test pack. Tests
        // that need a damaged file leave its name out of this list and write a real file instead.
        for (auto f : files)
            fs::create_symlink(pack_files() / f, dir / f);
    }
};

// No cache folder, and caching switched off, so a load neither uses nor leaves stored state. Only
// the thread count varies.
LoadOptions no_cache(std::uint32_t threads = 1) {
    return {std::nullopt, threads, false};
}

// The shapes of the detector's "cls_8" output for a picture of h x w.
kesta::Result<std::vector<std::int64_t>, std::string> detect_shape(const runtime::Session& session,
                                                                   std::int64_t h, std::int64_t w) {
    using namespace runtime;
    auto memory = cpu_memory_info();
    // The count has to match the shape below, three channels of h x w. The buffer is a local of
    // the function because the tensor is made over its span and is used until the run ends.
    std::vector<float> pixels(static_cast<std::size_t>(3 * h * w), 0.25f);
    const std::int64_t shape[] = {1, 3, h, w};
    std::vector<Value> inputs;
    inputs.push_back(std::move(*tensor_over(*memory, std::span(pixels), shape)));
    const std::string names[] = {"input"};
    const std::string outs[] = {"cls_8"};
    auto out = run(session, names, inputs, outs);
    // A refused size is an expected outcome here, so the error is handed back as text for the
    // caller to check.
    if (!out)
        return kesta::fail(out.error());
    return tensor_shape(out->front());
}

// Takes the bytes by value and moves them into shared, constant storage for the session, so the
// caller's model stays usable for a second session.
runtime::Session session_of(std::vector<std::uint8_t> bytes) {
    runtime::SessionSettings settings;
    settings.cpu_fallback = true;
    auto built = runtime::build_session(
        "yunet", std::make_shared<const std::vector<std::uint8_t>>(std::move(bytes)), std::nullopt, settings);
    EXPECT_TRUE(built) << built.error().display();
    return std::move(built->session);
}

TEST(YunetDims, SymbolicDimensionsTakeAnySize) {
    load_test_runtime();
    const auto raw = read_bytes(pack_files() / kDetector);
    const std::vector<std::uint8_t> model(raw.begin(), raw.end());
    // The model as delivered accepts one size only. This failure is the baseline that gives the
    // patched result below its meaning.
    auto fixed = detect_shape(session_of(model), 448, 640);
    ASSERT_FALSE(fixed);
    EXPECT_NE(fixed.error().find("invalid dimensions for input: input"), std::string::npos) << fixed.error();
    EXPECT_NE(fixed.error().find("index: 2 Got: 448 Expected: 640"), std::string::npos) << fixed.error();

    auto patched = symbolic_detector_dims(model);
    ASSERT_TRUE(patched) << patched.error().display();
    auto any = detect_shape(session_of(*patched), 448, 640);
    ASSERT_TRUE(any) << any.error();
    // One entry per 8 x 8 px cell: 448 / 8 = 56 rows times 640 / 8 = 80 columns makes 4480.
    EXPECT_EQ(*any, (std::vector<std::int64_t>{1, 4480, 1}));

    const auto mesh = read_bytes(pack_files() / kMeshFile);
    // A readable model of another kind is refused because the input to patch is not in it, and the
    // next check shows that bytes ending inside a field are an error as well.
    EXPECT_EQ(error_of(symbolic_detector_dims(std::vector<std::uint8_t>(mesh.begin(), mesh.end()))),
              "onnx runtime error: onnx patch: model input not found");
    EXPECT_EQ(error_of(symbolic_detector_dims(std::vector<std::uint8_t>{0x3a, 0x05, 0x00})),
              "onnx runtime error: onnx patch: truncated field");
}

TEST(ModelSetLoad, WholePackAndItsOptions) {
    load_test_runtime();
    // Has to exist before the load, since the messages are written while the models are being
    // loaded.
    LogLines log;
    auto set = ModelSet::load(pack_files(), no_cache(0));
    ASSERT_TRUE(set) << set.error().display();
    EXPECT_TRUE(log.messages(Level::Warn).empty());
    EXPECT_TRUE(set->face_mesh && set->face_blendshapes && set->clip && set->charm && set->charm_pos);
    EXPECT_EQ(set->clip_embedding, 512u);
    // The load was asked for 0 threads and uses 1. Further down, 100 becomes 64, so the count is
    // held between those limits.
    EXPECT_EQ(set->face_detector.pool->spec().threads, 1u);
    EXPECT_EQ(set->charm_pos->side(), 37u);
    // Each model's first session, under its manifest id.
    EXPECT_EQ(log.messages(Level::Info),
              (std::vector<std::string>{"cull-ml: yunet on CPU", "cull-ml: face-mesh on CPU",
                                        "cull-ml: face-blendshapes on CPU", "cull-ml: clip-vision on CPU",
                                        "cull-ml: charm-para on CPU"}));

    TempDir cache("kesta-cache");
    auto wide = ModelSet::load(pack_files(), {cache.path(), 100, true});
    ASSERT_TRUE(wide) << wide.error().display();
    EXPECT_EQ(wide->face_detector.pool->spec().threads, 64u);
    // The cache settings are static and shared by the whole process, and each load replaces them.
    // The last load of this test switches them off again, so that later tests do not inherit a
    // folder that has been deleted.
    EXPECT_TRUE(manifest::CacheSettings::enabled());
    EXPECT_EQ(manifest::CacheSettings::folder(), cache.path());
    EXPECT_TRUE(fs::exists(cache / ".verified.json"));
    ASSERT_TRUE(ModelSet::load(pack_files(), no_cache()));
    EXPECT_FALSE(manifest::CacheSettings::enabled());
    EXPECT_EQ(manifest::CacheSettings::folder(), std::nullopt);
}

// The id joins its parts with "+" in a fixed order and names what is really used, so a missing
// file changes it. With CLIP, the score part is the linear one unless both Charm files are there,
// in which case Charm takes its place.
TEST(ModelsId, MissingOptionalModelsLeaveTheirPartsOutWithWarnings) {
    load_test_runtime();
    const struct {
        std::initializer_list<std::string_view> files;
        std::vector<std::string> warnings;
        std::string id;
    } cases[] = {
        {{kDetector},
         {"cull-ml: face mesh model missing: no eye state",
          "cull-ml: CLIP image model missing: no embeddings, no aesthetic score"},
         "yunet-2023mar"},
        // Blendshapes without the mesh are verified, neither loaded nor warned about.
        {{kDetector, kBlend, kClip, kCharm, kPos},
         {"cull-ml: face mesh model missing: no eye state"},
         "yunet-2023mar+clip-b32-int8-lb+charm-para-int8pc-t1"},
        {{kDetector, kMeshFile, kClip},
         {"cull-ml: face blendshapes model missing: eye state from the eye aspect ratio"},
         "yunet-2023mar+facemesh-v2-ear3+clip-b32-int8-lb+laion-linear-b32"},
        // Charm with one of its two files is silently left out.
        {{kDetector, kMeshFile, kBlend, kClip, kCharm},
         {},
         "yunet-2023mar+facemesh-v2-ear3+blendshapes-v2-eye1+clip-b32-int8-lb+laion-linear-b32"},
        {{kDetector, kMeshFile, kBlend, kPos},
         {"cull-ml: CLIP image model missing: no embeddings, no aesthetic score"},
         "yunet-2023mar+facemesh-v2-ear3+blendshapes-v2-eye1"},
    };
    for (const auto& c : cases) {
        // A fresh pack and a fresh log for each case keep one case's warnings out of the next.
        PartPack pack(c.files);
        LogLines log;
        auto set = ModelSet::load(pack.dir.path(), no_cache());
        ASSERT_TRUE(set) << set.error().display();
        EXPECT_EQ(set->models_id(), c.id);
        // The full list is compared, so an extra warning fails as well as a missing one. That is
        // how the silent Charm case is checked.
        EXPECT_EQ(log.messages(Level::Warn), c.warnings) << c.id;
        for (const auto& l : log.at(Level::Warn))
            EXPECT_EQ(l.target, "kesta_cull::ml");
    }
    EXPECT_EQ(ModelSet::load(pack_files(), no_cache())->models_id(),
              "yunet-2023mar+facemesh-v2-ear3+blendshapes-v2-eye1+clip-b32-int8-lb+charm-para-int8pc-t1");
}

TEST(ModelSetLoad, FailuresEndTheLoad) {
    load_test_runtime();
    {
        // The detector is the only file missing that ends a load here; the cases above load with
        // the detector alone and only warn about the rest.
        PartPack pack({kMeshFile, kClip});
        EXPECT_EQ(error_of(ModelSet::load(pack.dir.path(), no_cache())),
                  "model file missing: face_detection_yunet_2023mar.onnx");
    }
    {
        // A damaged blendshapes file fails the load even without the mesh.
        PartPack pack({kDetector});
        auto bytes = read_bytes(pack_files() / kBlend);
        // Flipping one bit leaves the size as it was, so only the checksum can notice it. The
        // message accordingly gives no sizes.
        bytes[bytes.size() / 2] ^= 0x01;
        write_bytes(pack.dir / kBlend, bytes);
        EXPECT_EQ(error_of(ModelSet::load(pack.dir.path(), no_cache())),
                  "model checksum mismatch for face_blendshapes_v2.onnx");
    }
    {
        PartPack pack({kDetector, kCharm});
        // Here the size already differs, and the message reports it: 5 bytes for "short". The load
        // fails although there is no CLIP model in this pack.
        write_bytes(pack.dir / kPos, "short");
        EXPECT_EQ(error_of(ModelSet::load(pack.dir.path(), no_cache())),
                  fmt::format("model checksum mismatch for {} (size 5 instead of 2104448)", kPos));
    }
}

} // namespace
