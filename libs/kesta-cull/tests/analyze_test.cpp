// The models' entry on one picture, with detector-only sets and the controlled detector.
#include "kesta/cull/charm.hpp"
#include "kesta/cull/clip.hpp"
#include "kesta/cull/model_set.hpp"

#include "faces_fixture.hpp"

#include <gtest/gtest.h>

#include <stdexcept>

namespace analyze_test {

using namespace kesta::cull::ml;
using namespace kesta::cull::testing;
using kesta::TempDir;

struct CountingSupplier {
    int calls = 0;
    LargerRendition fn() {
        return [this](std::uint32_t) -> std::optional<kesta::decode::RgbImage> {
            ++calls;
            return std::nullopt;
        };
    }
};

TEST(AnalyzeEntry, EmptyOrShortPicturesAreAnEmptySuccess) {
    const ModelSet set = bright_set(true);
    FacePicture full(64, 48, 0, 0, 0);
    full.paint_blue(8, 8, 8, 8);
    std::vector<std::uint8_t> short_buffer(full.pixels.begin(), full.pixels.end() - 1);
    struct Case {
        const char* what;
        kesta::cull::analysis::RgbView view;
    };
    const Case cases[] = {
        {"width 0", {full.pixels, 0, 48}},
        {"height 0", {full.pixels, 64, 0}},
        {"short buffer", {short_buffer, 64, 48}},
        {"sizes that overflow", {full.pixels, 0xffffffffu, 0xffffffffu}},
    };
    for (const auto& c : cases) {
        CountingSupplier supplier;
        auto got = set.analyze_with_detail(c.view, supplier.fn());
        ASSERT_TRUE(got) << c.what << ": " << got.error().display();
        EXPECT_TRUE(got->faces.empty()) << c.what;
        EXPECT_EQ(got->models, "yunet-bright+mesh-ear3") << c.what;
        EXPECT_FALSE(got->embedding || got->subject || got->aesthetic) << c.what;
        EXPECT_EQ(supplier.calls, 0) << c.what;
    }
    // The same picture whole finds its face.
    auto whole = set.analyze_with_detail(full.view(), {});
    ASSERT_TRUE(whole) << whole.error().display();
    EXPECT_EQ(whole->faces.size(), 1u);
}

TEST(AnalyzeEntry, ControlledDetectorGivesOneKnownRecord) {
    const ModelSet set = bright_set(false);
    struct Case {
        std::uint32_t w, h;
        std::uint32_t block; // painted side in input pixels, at cell (10, 5) of D
        float scale;         // input pixels per D pixel
        std::size_t faces;
        float confidence; // halving blurs the block's edge into the cell
    };
    // 640 x 480 is its own D. 1280 x 960 is A and halved for D, where the face is under 40 pixels
    // tall: the pass on A finds a smaller box inside it, which is kept after the larger one.
    const Case cases[] = {{640, 480, 8, 1, 1, 1}, {1280, 960, 16, 2, 2, 0.9458f}};
    for (const auto& c : cases) {
        FacePicture p(c.w, c.h, 30, 30, 30);
        p.paint_blue(10 * c.block, 5 * c.block, c.block, c.block);
        CountingSupplier supplier;
        auto got = set.analyze_with_detail(p.view(), supplier.fn());
        ASSERT_TRUE(got) << got.error().display();
        ASSERT_EQ(got->faces.size(), c.faces) << c.w;
        const auto& f = got->faces[0];
        const float w = static_cast<float>(c.w), h = static_cast<float>(c.h);
        // Box (68, 28) 32 x 32 and eye (76, 38) in D pixels.
        EXPECT_NEAR(f.bbox.x, 68 * c.scale / w, 1e-4) << c.w;
        EXPECT_NEAR(f.bbox.y, 28 * c.scale / h, 1e-4) << c.w;
        EXPECT_NEAR(f.bbox.w, 32 * c.scale / w, 1e-4) << c.w;
        EXPECT_NEAR(f.bbox.h, 32 * c.scale / h, 1e-4) << c.w;
        EXPECT_NEAR(f.landmarks[0].x, 76 * c.scale / w, 1e-4) << c.w;
        EXPECT_NEAR(f.landmarks[0].y, 38 * c.scale / h, 1e-4) << c.w;
        EXPECT_NEAR(f.landmarks[4].x, 88 * c.scale / w, 1e-4) << c.w;
        EXPECT_NEAR(f.landmarks[4].y, 50 * c.scale / h, 1e-4) << c.w;
        EXPECT_NEAR(f.confidence, c.confidence, 1e-3) << c.w;
        EXPECT_NEAR(f.area_ratio, f.bbox.w * f.bbox.h, 1e-7) << c.w;
        EXPECT_FALSE(f.mesh_presence || f.pose || f.expression || f.right_eye_open || f.left_eye_open) << c.w;
        EXPECT_FALSE(got->embedding || got->aesthetic || got->subject) << c.w;
        EXPECT_EQ(supplier.calls, 0) << c.w; // no face mesh, no rendition
    }
}

TEST(AnalyzeEntry, ExceptionsAnswerAnInternalErrorAndTheSetStaysUsable) {
    const ModelSet set = bright_set(true);
    FacePicture p(640, 480, 30, 30, 30);
    p.paint_blue(80, 40, 8, 8); // eyes 16 apart: k d = 36, worth a rendition
    int calls = 0;
    const LargerRendition throwing = [&](std::uint32_t side) -> std::optional<kesta::decode::RgbImage> {
        ++calls;
        EXPECT_EQ(side, 1600u);
        throw std::runtime_error("supplier broke");
    };
    auto failed = set.analyze_with_detail(p.view(), throwing);
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error().kind, MlError::Kind::Runtime);
    EXPECT_EQ(failed.error().display(), "onnx runtime error: internal error in analyze");
    EXPECT_EQ(calls, 1);
    EXPECT_EQ(set.face_detector.pool->idle(), set.face_detector.pool->created());

    CountingSupplier supplier;
    auto next = set.analyze_with_detail(p.view(), supplier.fn());
    ASSERT_TRUE(next) << next.error().display();
    EXPECT_EQ(next->faces.size(), 1u);
    EXPECT_EQ(supplier.calls, 1);
}

TEST(AnalyzeEntry, DetectorOnlyPackAndDetectorFailures) {
    load_test_runtime();
    TempDir pack("kesta-models");
    std::filesystem::create_symlink(pack_files() / "face_detection_yunet_2023mar.onnx",
                                    pack / "face_detection_yunet_2023mar.onnx");
    auto set = ModelSet::load(pack.path(), {std::nullopt, 1, false});
    ASSERT_TRUE(set) << set.error().display();
    // A photo-sized gradient: reduced twice and detected with the stand-in's random weights.
    FacePicture photo(2000, 1500);
    for (std::uint32_t y = 0; y < 1500; ++y)
        for (std::uint32_t x = 0; x < 2000; ++x)
            photo.set(x, y, static_cast<std::uint8_t>(x), static_cast<std::uint8_t>(y),
                      static_cast<std::uint8_t>(x ^ y));
    auto got = set->analyze_with_detail(photo.view(), {});
    ASSERT_TRUE(got) << got.error().display();
    EXPECT_EQ(got->models, set->models_id());
    EXPECT_FALSE(got->embedding || got->aesthetic || got->subject);

    // A detector failure ends the analysis with its text.
    ModelSet broken;
    broken.face_detector.pool = detector_pool(tiny_model("yunet_bright_no_bbox16.onnx"));
    EXPECT_EQ(error_of(broken.analyze_with_detail(photo.view(), {})),
              "onnx runtime error: missing model output bbox_16");
}

// A set of the controlled detector with fixed tiny meshes and blendshapes.
ModelSet staged_set(std::string_view mesh_file, std::string_view blend_file = {}) {
    ModelSet set = bright_set(false);
    set.face_mesh = model_pool(tiny_model(mesh_file), "face-mesh");
    if (!blend_file.empty())
        set.face_blendshapes = model_pool(tiny_model(blend_file), "face-blendshapes");
    return set;
}

TEST(AnalyzeStages, MeshAndBlendshapesFillTheRecords) {
    // One face 32 pixels wide: it gets a crop only from the 2.5 x rendition the supplier gives.
    FacePicture p(640, 480, 30, 30, 30);
    p.paint_blue(80, 40, 8, 8);
    int calls = 0;
    const LargerRendition larger = [&](std::uint32_t) -> std::optional<kesta::decode::RgbImage> {
        ++calls;
        return FacePicture(1600, 1200, 30, 30, 30).image();
    };
    {
        const ModelSet set = staged_set("mesh_unsure.onnx");
        auto got = set.analyze_with_detail(p.view(), larger);
        ASSERT_TRUE(got) << got.error().display();
        ASSERT_EQ(got->faces.size(), 1u);
        EXPECT_NEAR(got->faces[0].mesh_presence.value_or(-1), 0.26894f, 1e-5);
        EXPECT_FALSE(got->faces[0].right_eye_open || got->faces[0].pose);
        EXPECT_EQ(calls, 1);
    }
    {
        const ModelSet set = staged_set("mesh_ear.onnx");
        auto got = set.analyze_with_detail(p.view(), larger);
        ASSERT_TRUE(got) << got.error().display();
        EXPECT_EQ(got->faces[0].right_eye_open, 0.5f);
        EXPECT_TRUE(got->faces[0].pose);
        EXPECT_FALSE(got->faces[0].expression);
    }
    {
        const ModelSet set = staged_set("mesh_ear.onnx", "blend_blink.onnx");
        auto got = set.analyze_with_detail(p.view(), larger);
        ASSERT_TRUE(got) << got.error().display();
        EXPECT_NEAR(got->faces[0].right_eye_open.value_or(-1), 0.018f, 1e-3);
        ASSERT_TRUE(got->faces[0].expression);
        EXPECT_NEAR(got->faces[0].expression->eye_blink_right.value_or(-1), 0.9f, 1e-6);
    }
    {
        // Without the rendition the face is too small for a crop: no mesh values at all.
        const ModelSet set = staged_set("mesh_ear.onnx", "blend_blink.onnx");
        auto got = set.analyze_with_detail(p.view(), {});
        ASSERT_TRUE(got) << got.error().display();
        EXPECT_FALSE(got->faces[0].mesh_presence || got->faces[0].expression);
    }
}

TEST(AnalyzeStages, EmbeddingOnTheWorkPicture) {
    ModelSet set = staged_set("mesh_ear.onnx");
    set.clip = model_pool(tiny_model("clip_unit.onnx"), "clip-vision");
    set.clip_embedding = 512;
    // No face: still an embedding and the head's score, and no rendition asked for.
    CountingSupplier supplier;
    auto got = set.analyze_with_detail(FacePicture(1600, 1200, 30, 30, 30).view(), supplier.fn());
    ASSERT_TRUE(got) << got.error().display();
    EXPECT_TRUE(got->faces.empty());
    ASSERT_TRUE(got->embedding);
    EXPECT_EQ(got->embedding->size(), 512u);
    EXPECT_EQ(got->aesthetic, clip::aesthetic_head(*got->embedding));
    EXPECT_TRUE(got->aesthetic);
    EXPECT_EQ(supplier.calls, 0);

    // A failed embedding fails the analysis although a face was found.
    set.clip = model_pool(tiny_model("clip_zero.onnx"), "clip-vision");
    FacePicture p(640, 480, 30, 30, 30);
    p.paint_blue(80, 40, 8, 8);
    EXPECT_EQ(error_of(set.analyze_with_detail(p.view(), {})),
              "onnx runtime error: clip vision: degenerate embedding");
}

TEST(AnalyzeStages, CharmScoreOrWarning) {
    ModelSet set = bright_set(false);
    set.clip = model_pool(tiny_model("clip_unit.onnx"), "clip-vision");
    set.clip_embedding = 512;
    const std::string raw = read_bytes(tiny_model("charm_dinov2_small_pos.npy"));
    set.charm_pos.emplace(std::move(*load_pos_table(std::vector<std::uint8_t>(raw.begin(), raw.end()))));
    const FacePicture p(700, 500, 90, 100, 110);

    set.charm = model_pool(tiny_model("charm_3.onnx"), "charm-para");
    auto scored = set.analyze_with_detail(p.view(), {});
    ASSERT_TRUE(scored) << scored.error().display();
    EXPECT_EQ(scored->aesthetic, 5.5f);
    EXPECT_TRUE(scored->embedding);

    // A failed score leaves the head's and says so once.
    kesta::cull::testing::LogLines log;
    set.charm = model_pool(tiny_model("charm_nan.onnx"), "charm-para");
    auto kept = set.analyze_with_detail(p.view(), {});
    ASSERT_TRUE(kept) << kept.error().display();
    EXPECT_EQ(kept->aesthetic, clip::aesthetic_head(*kept->embedding));
    EXPECT_EQ(log.messages(kesta::log::Level::Warn),
              (std::vector<std::string>{"cull-ml: onnx runtime error: charm: score is not finite"}));
}

} // namespace analyze_test
