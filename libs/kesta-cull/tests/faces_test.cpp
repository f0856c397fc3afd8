// The detector: its input tensor, the decoding of the strides' cells, the suppression of
// overlaps, one pass on the controlled tiny detector, and which passes run on which pictures.
#include "kesta/cull/faces.hpp"
#include "kesta/cull/outputs.hpp"

#include "faces_fixture.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <map>
#include <utility>

namespace faces_test {

using namespace kesta::cull::ml;
using namespace kesta::cull::ml::faces;
using namespace kesta::cull::testing;

constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();
constexpr float kInf = std::numeric_limits<float>::infinity();

TEST(OutputValues, FindsCountsAndRefuses) {
    load_test_runtime();
    auto memory = runtime::cpu_memory_info();
    ASSERT_TRUE(memory);
    std::vector<float> six = {1, 2, 3, 4, 5, 6};
    std::vector<std::int64_t> ints = {7, 8};
    const std::int64_t shape23[] = {2, 3}, shape2[] = {2};
    RunOutputs outputs;
    outputs.names = {"scores", "ids"};
    outputs.values.push_back(std::move(*runtime::tensor_over(*memory, std::span(six), shape23)));
    outputs.values.push_back(std::move(*runtime::tensor_over(*memory, std::span(ints), shape2)));

    auto more = output_values(outputs, "scores", 4);
    ASSERT_TRUE(more) << more.error().display();
    EXPECT_EQ(std::vector<float>(more->begin(), more->end()), six); // more than asked is fine
    EXPECT_EQ(more->data(), six.data());                            // read in place
    EXPECT_TRUE(output_values(outputs, "scores", 6));

    EXPECT_EQ(error_of(output_values(outputs, "scores", 7)),
              "onnx runtime error: model output scores: 6 values, expected 7");
    EXPECT_EQ(error_of(output_values(outputs, "boxes", 1)), "onnx runtime error: missing model output boxes");
    EXPECT_EQ(error_of(output_values(outputs, "ids", 1)),
              "onnx runtime error: model output ids: tensor is not f32");
}

TEST(DetectPass, InputTensorIsPaddedBgrBytes) {
    FacePicture p(640, 427, 10, 20, 30);
    p.set(5, 426, 200, 100, 50);
    auto in = detector_input(p.view());
    ASSERT_TRUE(in) << in.error().display();
    EXPECT_EQ(in->width, 640u);
    EXPECT_EQ(in->height, 448u);
    const std::size_t plane = 640 * 448;
    ASSERT_EQ(in->values.size(), 3 * plane);
    EXPECT_EQ(in->values[0], 30); // blue, green, red
    EXPECT_EQ(in->values[plane], 20);
    EXPECT_EQ(in->values[2 * plane], 10);
    EXPECT_EQ(in->values[426 * 640 + 5], 50);
    EXPECT_EQ(in->values[plane + 426 * 640 + 5], 100);
    EXPECT_EQ(in->values[2 * plane + 426 * 640 + 5], 200);
    for (int c = 0; c < 3; ++c)
        for (std::size_t i = c * plane + 427 * 640; i < (c + 1) * plane; ++i)
            ASSERT_EQ(in->values[i], 0.0f) << "plane " << c << " index " << i;

    // Sides round up to multiples of 32 on both axes.
    auto odd = detector_input(FacePicture(33, 1).view());
    ASSERT_TRUE(odd);
    EXPECT_EQ(std::make_pair(odd->width, odd->height), std::make_pair(64u, 32u));
    EXPECT_EQ(odd->values[33], 0.0f);

    FacePicture cut(4, 4);
    cut.pixels.pop_back();
    EXPECT_EQ(error_of(detector_input(cut.view())),
              "onnx runtime error: yunet input: buffer of 47 bytes is shorter than 4x4 pixels need");
    EXPECT_EQ(error_of(detector_input(FacePicture(0, 4).view())),
              "onnx runtime error: yunet input: empty picture (0x4)");
}

// One cell of a 3 x 2 grid at stride 16 (column 1, row 1), every other cell scoring 0.
struct Cell {
    float cls, obj;
    std::array<float, 4> box;
    std::array<float, 10> kps;
};

std::vector<Face> decode_cell(const Cell& c) {
    constexpr std::size_t n = 6, j = 4;
    std::vector<float> cls(n, 0), obj(n, 0), bbox(4 * n, 0), kps(10 * n, 0);
    cls[j] = c.cls;
    obj[j] = c.obj;
    std::copy(c.box.begin(), c.box.end(), bbox.begin() + 4 * j);
    std::copy(c.kps.begin(), c.kps.end(), kps.begin() + 10 * j);
    std::vector<Face> out;
    decode_stride(cls, obj, bbox, kps, 16, 3, 2, out);
    return out;
}

TEST(DetectPass, DecodesCells) {
    const std::array<float, 10> kps = {0, 0, 1, 0, 0.5f, 0.5f, 0, 1, 1, 1};
    struct Case {
        const char* what;
        Cell cell;
        bool face;
        float score, w;
    };
    const Case cases[] = {
        {"clamped class", {1.2f, 0.49f, {0, 0, 0, 0}, kps}, true, 0.7f, 16},
        {"score 0.5", {1, 0.25f, {0, 0, 0, 0}, kps}, false, 0, 0},
        {"score exactly 0.6", {0.6f, 0.6f, {0, 0, 0, 0}, kps}, true, 0.6f, 16},
        {"negative objectness", {1, -0.5f, {0, 0, 0, 0}, kps}, false, 0, 0},
        {"NaN class", {kNaN, 1, {0, 0, 0, 0}, kps}, false, 0, 0},
        {"dw 20 acts as 10", {1, 1, {0, 0, 20, 0}, kps}, true, 1, std::exp(10.0f) * 16},
        {"dw -20 acts as -10", {1, 1, {0, 0, -20, 0}, kps}, true, 1, std::exp(-10.0f) * 16},
        {"NaN width", {1, 1, {0, 0, kNaN, 0}, kps}, false, 0, 0},
        {"infinite offset", {1, 1, {kInf, 0, 0, 0}, kps}, false, 0, 0},
        {"NaN landmark", {1, 1, {0, 0, 0, 0}, {0, 0, 1, 0, 0.5f, kNaN, 0, 1, 1, 1}}, false, 0, 0},
    };
    for (const auto& c : cases) {
        const auto got = decode_cell(c.cell);
        ASSERT_EQ(got.size(), c.face ? 1u : 0u) << c.what;
        if (!c.face)
            continue;
        EXPECT_FLOAT_EQ(got[0].score, c.score) << c.what;
        EXPECT_FLOAT_EQ(got[0].w, c.w) << c.what;
    }

    // Where a cell lands: centre (dx + col) * s, landmarks (k + col) * s, (k + row) * s.
    const auto got = decode_cell({1, 1, {0.5f, 0.25f, std::log(2.0f), 0}, kps});
    ASSERT_EQ(got.size(), 1u);
    const Face& f = got[0];
    EXPECT_FLOAT_EQ(f.w, 32);
    EXPECT_FLOAT_EQ(f.h, 16);
    EXPECT_FLOAT_EQ(f.x, 24 - 16); // centre x (0.5 + 1) * 16
    EXPECT_FLOAT_EQ(f.y, 20 - 8);  // centre y (0.25 + 1) * 16
    EXPECT_EQ(f.landmarks, (std::array<float, 10>{16, 16, 32, 16, 24, 24, 16, 32, 32, 32}));
}

Face box(float score, float x, float y, float w, float h) {
    Face f;
    f.score = score;
    f.x = x;
    f.y = y;
    f.w = w;
    f.h = h;
    return f;
}

// A 10 x 10 box moved right so that its overlap with one at the origin has this IoU.
float shift_for(float iou) {
    const float inter = 200 * iou / (1 + iou);
    return 10 - inter / 10;
}

TEST(Nms, OverlapOrderAndLimit) {
    struct Case {
        const char* what;
        std::vector<Face> in;
        std::vector<float> kept_scores;
    };
    const Case cases[] = {
        {"IoU 0.29 keeps both",
         {box(0.8f, shift_for(0.29f), 0, 10, 10), box(0.9f, 0, 0, 10, 10)},
         {0.9f, 0.8f}},
        {"IoU 0.31 keeps the better",
         {box(0.8f, shift_for(0.31f), 0, 10, 10), box(0.9f, 0, 0, 10, 10)},
         {0.9f}},
        {"empty boxes never suppress", {box(0.9f, 5, 5, 0, 0), box(0.8f, 5, 5, 0, 0)}, {0.9f, 0.8f}},
        {"a dropped face suppresses nothing",
         {box(0.9f, 0, 0, 10, 10), box(0.8f, 1, 0, 10, 10), box(0.7f, 9.5f, 0, 10, 10)},
         {0.9f, 0.7f}},
    };
    for (const auto& c : cases) {
        std::vector<float> scores;
        for (const auto& f : nms(c.in))
            scores.push_back(f.score);
        EXPECT_EQ(scores, c.kept_scores) << c.what;
    }

    // Equal scores keep their order; apart from that the highest goes first.
    const auto tied = nms({box(0.7f, 0, 0, 1, 1), box(0.9f, 5, 0, 1, 1), box(0.7f, 10, 0, 1, 1)});
    ASSERT_EQ(tied.size(), 3u);
    EXPECT_EQ(tied[0].x, 5);
    EXPECT_EQ(tied[1].x, 0);
    EXPECT_EQ(tied[2].x, 10);

    // At most 2000 candidates are looked at.
    std::vector<Face> many;
    for (int i = 0; i < 2100; ++i)
        many.push_back(box(1.0f - i * 1e-4f, static_cast<float>(i) * 20, 0, 10, 10));
    const auto kept = nms(many);
    ASSERT_EQ(kept.size(), 2000u);
    EXPECT_EQ(kept.back().x, 1999 * 20);
}

// A dark picture with one stride-8 cell painted full blue.
FacePicture bright_cell(std::uint32_t w, std::uint32_t h, std::uint32_t col, std::uint32_t row) {
    FacePicture p(w, h, 20, 40, 0);
    p.paint_blue(col * 8, row * 8, 8, 8);
    return p;
}

TEST(DetectPass, ControlledDetectorFindsThePaintedCell) {
    load_test_runtime();
    FaceDetector detector{detector_pool(tiny_model("yunet_bright.onnx"))};
    // 640 x 427 runs as 640 x 448: 80 x 56, 40 x 28 and 20 x 14 cells, each output read in full.
    auto found = detector.detect_pass(bright_cell(640, 427, 10, 5).view());
    ASSERT_TRUE(found) << found.error().display();
    ASSERT_EQ(found->size(), 1u);
    const Face& f = (*found)[0];
    EXPECT_FLOAT_EQ(f.score, 1);
    EXPECT_NEAR(f.w, 32, 1e-3);
    EXPECT_NEAR(f.h, 32, 1e-3);
    EXPECT_NEAR(f.x, 84 - 16, 1e-3);
    EXPECT_NEAR(f.y, 44 - 16, 1e-3);
    EXPECT_FLOAT_EQ(f.landmarks[0], 76); // (-0.5 + 10) * 8
    EXPECT_FLOAT_EQ(f.landmarks[1], 38); // (-0.25 + 5) * 8
    EXPECT_FLOAT_EQ(f.landmarks[2], 92);
    EXPECT_FLOAT_EQ(f.landmarks[9], 50);
    EXPECT_EQ(detector.pool->idle(), detector.pool->created());

    auto none = detector.detect_pass(FacePicture(100, 70, 200, 200, 0).view());
    ASSERT_TRUE(none) << none.error().display();
    EXPECT_TRUE(none->empty());
}

TEST(DetectPass, MissingAndShortOutputsFailAndReturnTheSession) {
    load_test_runtime();
    const FacePicture p = bright_cell(640, 427, 3, 3);
    FaceDetector no_box{detector_pool(tiny_model("yunet_bright_no_bbox16.onnx"))};
    EXPECT_EQ(error_of(no_box.detect_pass(p.view())), "onnx runtime error: missing model output bbox_16");
    EXPECT_EQ(no_box.pool->idle(), no_box.pool->created());

    FaceDetector short_kps{detector_pool(tiny_model("yunet_bright_short_kps16.onnx"))};
    // Stride 16 of 640 x 448: 40 x 28 = 1120 cells of 9 values where 10 are due.
    EXPECT_EQ(error_of(short_kps.detect_pass(p.view())),
              "onnx runtime error: model output kps_16: 10080 values, expected 11200");
    EXPECT_EQ(short_kps.pool->idle(), short_kps.pool->created());
}

// A fake pass: answers by the size of the picture it gets and notes every call.
struct FakePass {
    std::map<std::pair<std::uint32_t, std::uint32_t>, std::vector<Face>> answers;
    std::vector<std::pair<std::uint32_t, std::uint32_t>> calls;

    DetectPass fn() {
        return [this](RgbView p) -> kesta::Result<std::vector<Face>, MlError> {
            calls.emplace_back(p.width, p.height);
            const auto it = answers.find({p.width, p.height});
            return it == answers.end() ? std::vector<Face>{} : it->second;
        };
    }
};

Face face_in(float score, float x, float y, float w, float h) {
    Face f = box(score, x, y, w, h);
    f.landmarks = {x, y, x + w, y, x, y + h, x, y + h, x + w, y + h};
    return f;
}

using Size2 = std::pair<std::uint32_t, std::uint32_t>;

TEST(DetectPasses, WhichPassesRun) {
    const FacePicture a1280(1280, 960), d640(640, 480), small(600, 400);
    {
        // 4000 x 3000: A 1280 x 960 and D 640 x 480; one large face, scaled by 6.25 across.
        FakePass fake;
        fake.answers[{640, 480}] = {face_in(0.9f, 100, 40, 200, 160)};
        auto got = detect_passes(fake.fn(), 4000, 3000, a1280.view(), d640.view());
        ASSERT_TRUE(got);
        EXPECT_EQ(fake.calls, (std::vector<Size2>{{640, 480}}));
        ASSERT_EQ(got->size(), 1u);
        EXPECT_FLOAT_EQ((*got)[0].x, 625);
        EXPECT_FLOAT_EQ((*got)[0].w, 1250);
        EXPECT_FLOAT_EQ((*got)[0].y, 250);
        EXPECT_FLOAT_EQ((*got)[0].landmarks[2], 1875);
    }
    {
        // Pictures of at most 640: A = D, so never a third pass, even for three small faces.
        FakePass fake;
        fake.answers[{600, 400}] = {face_in(0.9f, 0, 0, 10, 10), face_in(0.9f, 50, 0, 10, 10),
                                    face_in(0.9f, 100, 0, 10, 10)};
        auto got = detect_passes(fake.fn(), 600, 400, small.view(), small.view());
        ASSERT_TRUE(got);
        EXPECT_EQ(fake.calls, (std::vector<Size2>{{600, 400}}));
        EXPECT_EQ(got->size(), 3u);
    }
    {
        // An empty first pass runs the 320 pass on D; an empty 320 pass ends it.
        FakePass fake;
        auto got = detect_passes(fake.fn(), 1280, 960, a1280.view(), d640.view());
        ASSERT_TRUE(got);
        EXPECT_TRUE(got->empty());
        EXPECT_EQ(fake.calls, (std::vector<Size2>{{640, 480}, {320, 240}}));
    }
    {
        // Faces of the 320 pass come back in input pixels (x 4 here); a large one needs no third pass.
        FakePass fake;
        fake.answers[{320, 240}] = {face_in(0.9f, 10, 20, 30, 40)};
        auto got = detect_passes(fake.fn(), 1280, 960, a1280.view(), d640.view());
        ASSERT_TRUE(got);
        EXPECT_EQ(fake.calls, (std::vector<Size2>{{640, 480}, {320, 240}}));
        ASSERT_EQ(got->size(), 1u);
        EXPECT_FLOAT_EQ((*got)[0].x, 40);
        EXPECT_FLOAT_EQ((*got)[0].h, 160);
    }
    {
        // D of 320 or less: no second pass.
        const FacePicture d320(320, 240);
        FakePass fake;
        auto got = detect_passes(fake.fn(), 320, 240, d320.view(), d320.view());
        ASSERT_TRUE(got);
        EXPECT_EQ(fake.calls, (std::vector<Size2>{{320, 240}}));
    }
}

TEST(DetectPasses, ThirdPassForSmallOrManyFaces) {
    const FacePicture a(1280, 960), d(640, 480); // ratio 2, input = A
    struct Case {
        const char* what;
        std::vector<Face> first;
        bool third;
    };
    const Case cases[] = {
        {"50 and 39 tall", {face_in(0.9f, 0, 0, 50, 50), face_in(0.8f, 100, 0, 39, 39)}, true},
        {"50 and 40 tall", {face_in(0.9f, 0, 0, 50, 50), face_in(0.8f, 100, 0, 40, 40)}, false},
        {"one 39 tall", {face_in(0.9f, 0, 0, 39, 39)}, true},
        {"three large",
         {face_in(0.9f, 0, 0, 90, 90), face_in(0.8f, 100, 0, 90, 90), face_in(0.7f, 200, 0, 90, 90)},
         true},
    };
    for (const auto& c : cases) {
        FakePass fake;
        fake.answers[{640, 480}] = c.first;
        // The work picture finds one face again (suppressed) and one new one.
        fake.answers[{1280, 960}] = {face_in(0.95f, 0, 0, 100, 100), face_in(0.6f, 1000, 800, 20, 20)};
        auto got = detect_passes(fake.fn(), 1280, 960, a.view(), d.view());
        ASSERT_TRUE(got) << c.what;
        EXPECT_EQ(fake.calls.size(), c.third ? 2u : 1u) << c.what;
        EXPECT_EQ(got->size(), c.first.size() + (c.third ? 1u : 0u)) << c.what;
        // Largest box first whatever the scores.
        for (std::size_t i = 1; i < got->size(); ++i)
            EXPECT_GE((*got)[i - 1].w * (*got)[i - 1].h, (*got)[i].w * (*got)[i].h) << c.what;
    }

    // A failing pass ends detection with its error.
    DetectPass broken = [](RgbView) -> kesta::Result<std::vector<Face>, MlError> {
        return kesta::fail(MlError::runtime("yunet: broken"));
    };
    EXPECT_EQ(error_of(detect_passes(broken, 1280, 960, a.view(), d.view())),
              "onnx runtime error: yunet: broken");
}

} // namespace faces_test
