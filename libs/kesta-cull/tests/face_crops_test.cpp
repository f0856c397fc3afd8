// The stages between detection and the face mesh: whether a larger rendition is asked for and
// taken, which faces get crops, how a batch is filled, and the face records.
#include "kesta/cull/analyze.hpp"

#include "faces_fixture.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace face_crops_test {

using namespace kesta::cull::ml;
using namespace kesta::cull::testing;
using faces::Face;

constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();

// A face of w x h at (x, y) with its eyes `eyes` apart on a level line.
Face face(float score, float x, float y, float w, float h, float eyes) {
    Face f;
    f.score = score;
    f.x = x;
    f.y = y;
    f.w = w;
    f.h = h;
    f.landmarks = {x + 2,     y + 5, x + 2 + eyes, y + 5,     x + w / 2,
                   y + h / 2, x + 3, y + h - 3,    x + w - 3, y + h - 3};
    return f;
}

// A supplier that counts its calls and answers a chosen picture.
struct FakeSupplier {
    std::optional<kesta::decode::RgbImage> answer;
    std::vector<std::uint32_t> asked;
    LargerRendition fn() {
        return [this](std::uint32_t side) {
            asked.push_back(side);
            return answer;
        };
    }
};

TEST(LargerRendition, TargetFromTheEyeDistances) {
    // 1000 x 800: k = 1.44.
    struct Case {
        const char* what;
        std::vector<Face> faces;
        std::optional<std::uint32_t> want;
    };
    const Case cases[] = {
        {"one near face: 64 / 20 = 3.2, at most 2.5", {face(0.9f, 0, 0, 40, 40, 20)}, 2500},
        {"near face just above 12", {face(0.9f, 0, 0, 40, 40, 8.4f)}, 2500},
        {"just below 12 is only S2", {face(0.9f, 0, 0, 40, 40, 8.3f)}, std::nullopt},
        {"near faces, the smallest counts: 64 / 27 = 2.37",
         {face(0.9f, 0, 0, 40, 40, 27), face(0.9f, 0, 0, 40, 40, 27.5f)},
         2370},
        {"large eyes: nothing to gain", {face(0.9f, 0, 0, 90, 90, 60)}, std::nullopt},
        {"unsure face", {face(0.79f, 0, 0, 40, 40, 20)}, std::nullopt},
        {"two tiny faces are not enough",
         {face(0.9f, 0, 0, 9, 9, 5), face(0.9f, 0, 0, 9, 9, 5)},
         std::nullopt},
        {"three tiny faces: 64 / max(0.5, 1)",
         {face(0.9f, 0, 0, 9, 9, 5), face(0.9f, 0, 0, 9, 9, 0.5f), face(0.9f, 0, 0, 9, 9, 6)},
         2500},
        {"three faces of S2 with a larger m: 64 / 40 = 1.6",
         {face(0.9f, 0, 0, 60, 60, 40), face(0.9f, 0, 0, 60, 60, 41), face(0.9f, 0, 0, 60, 60, 42)},
         1600},
        {"64 / 44",
         {face(0.9f, 0, 0, 60, 60, 44), face(0.9f, 0, 0, 60, 60, 44), face(0.9f, 0, 0, 60, 60, 44)},
         1455},
        {"NaN eyes are passed over", {face(0.9f, 0, 0, 40, 40, kNaN), face(0.9f, 0, 0, 40, 40, 20)}, 2500},
    };
    for (const auto& c : cases)
        EXPECT_EQ(rendition_target(c.faces, 1000, 800), c.want) << c.what;
    // A large input (k = 0.36): 64 / 100 is raised to 1.25.
    const std::vector<Face> three(3, face(0.9f, 0, 0, 150, 150, 100));
    EXPECT_EQ(rendition_target(three, 4000, 3000), 5000u);

    // Only the first 24 faces count, qualifying or not.
    std::vector<Face> many(24, face(0.5f, 0, 0, 40, 40, 20));
    many.push_back(face(0.9f, 0, 0, 40, 40, 20));
    EXPECT_EQ(rendition_target(many, 1000, 800), std::nullopt);
    many[23].score = 0.9f;
    EXPECT_EQ(rendition_target(many, 1000, 800), 2500u);
}

TEST(LargerRendition, AcceptsOnlyAFaithfulEnlargement) {
    struct Case {
        std::uint32_t w, h;
        std::size_t bytes;
        std::optional<float> want;
    };
    const Case cases[] = {
        {1500, 1200, 1500 * 1200 * 3, 1.5f},
        {1050, 840, 1050 * 840 * 3, std::nullopt}, // exactly 1.05
        {1060, 848, 1060 * 848 * 3, 1.06f},
        {1500, 1215, 1500 * 1215 * 3, std::nullopt}, // aspect off by 1.25 %
        {1500, 1194, 1500 * 1194 * 3, 1.5f},         // off by 0.5 %
        {1500, 1200, 1500 * 1200 * 3 - 1, std::nullopt},
        {0, 1200, 0, std::nullopt},
        {800, 640, 800 * 640 * 3, std::nullopt}, // smaller
    };
    for (const auto& c : cases) {
        kesta::decode::RgbImage r{c.w, c.h, std::vector<std::uint8_t>(c.bytes)};
        EXPECT_EQ(rendition_scale(r, 1000, 800), c.want) << c.w << "x" << c.h << " " << c.bytes;
    }
}

TEST(FaceCrops, RenditionDecidesWhoGetsACrop) {
    const std::vector<Face> faces = {face(0.9f, 100, 100, 40, 40, 20)};
    EXPECT_TRUE(face_crops(faces, 1.0f).empty()); // 40 < 48

    FakeSupplier supplier;
    supplier.answer = FacePicture(1500, 1200).image();
    const CropSource taken = crop_source(faces, 1000, 800, supplier.fn());
    EXPECT_EQ(supplier.asked, (std::vector<std::uint32_t>{2500}));
    ASSERT_TRUE(taken.rendition);
    EXPECT_FLOAT_EQ(taken.scale, 1.5f);
    EXPECT_EQ(face_crops(faces, taken.scale).size(), 1u); // 60 >= 48

    // A refused rendition leaves the input, after one call.
    FakeSupplier refused;
    refused.answer = FacePicture(1050, 840).image();
    const CropSource input = crop_source(faces, 1000, 800, refused.fn());
    EXPECT_EQ(refused.asked.size(), 1u);
    EXPECT_FALSE(input.rendition);
    EXPECT_EQ(input.scale, 1.0f);

    // No face worth it: no call.
    FakeSupplier idle;
    crop_source(std::vector<Face>{face(0.9f, 0, 0, 200, 200, 100)}, 1000, 800, idle.fn());
    EXPECT_TRUE(idle.asked.empty());
}

TEST(FaceCrops, OrderLimitAndGeometry) {
    std::vector<Face> faces(30, face(0.9f, 0, 0, 60, 50, 30));
    auto crops = face_crops(faces, 1.0f);
    ASSERT_EQ(crops.size(), 24u);
    EXPECT_EQ(crops.back().face, 23u);

    // Small faces among the first 24 give their places to later ones.
    faces[3] = face(0.9f, 0, 0, 30, 30, 10);
    faces[7] = face(0.9f, 0, 0, 30, 30, 10);
    crops = face_crops(faces, 1.0f);
    ASSERT_EQ(crops.size(), 24u);
    EXPECT_EQ(crops[3].face, 4u);
    EXPECT_EQ(crops.back().face, 25u);

    // Centre of the box, 1.3 x the larger side (a NaN side passed over), the eye line's angle.
    Face tilted = face(0.9f, 10, 20, 60, 80, 0);
    tilted.landmarks[0] = 30;
    tilted.landmarks[1] = 40;
    tilted.landmarks[2] = 40;
    tilted.landmarks[3] = 50;
    Face level = face(0.9f, 0, 0, kNaN, 50, 0); // eye line of length 0
    crops = face_crops(std::vector<Face>{tilted, level}, 1.0f);
    ASSERT_EQ(crops.size(), 2u);
    EXPECT_FLOAT_EQ(crops[0].cx, 40);
    EXPECT_FLOAT_EQ(crops[0].cy, 60);
    EXPECT_FLOAT_EQ(crops[0].side, 104);
    EXPECT_FLOAT_EQ(crops[0].angle, std::atan2(1.0f, 1.0f));
    EXPECT_FLOAT_EQ(crops[1].side, 65);
    EXPECT_EQ(crops[1].angle, 0.0f);
}

// The mean of one plane of batch slot k.
float plane_mean(const std::vector<float>& batch, std::size_t k, int plane) {
    double sum = 0;
    const float* p = batch.data() + k * imgproc::kCropValues + plane * imgproc::kCropPlane;
    for (std::size_t i = 0; i < imgproc::kCropPlane; ++i)
        sum += p[i];
    return static_cast<float>(sum / imgproc::kCropPlane);
}

TEST(FaceCrops, BatchTakesEachCropFromTheRightPicture) {
    // Input 4000 wide, work picture 1280 (0.32) in red, high-resolution source in green.
    const FacePicture work(1280, 960, 255, 0, 0), source(4000, 3000, 0, 255, 0);
    const CropPictures pictures{work.view(), 4000, source.view(), 1.0f};
    const std::vector<Crop> crops = {
        {0, 2000, 1500, 1000, 0},   // 320 across in A: from A
        {1, 2000, 1500, 500, 0.3f}, // 160 in A: from S, reduced first (r = 1.95)
        {2, 2000, 1500, 300, 0},    // from S directly (r = 1.17)
        {3, kNaN, 1500, 300, 0},    // no centre: zeros
        {4, 2000, 1500, 0, 0},      // no side: zeros
    };
    const auto batch = fill_crop_batch(crops, pictures);
    ASSERT_EQ(batch.size(), crops.size() * imgproc::kCropValues);
    const float want[][2] = {{1, 0}, {0, 1}, {0, 1}, {0, 0}, {0, 0}};
    for (std::size_t k = 0; k < crops.size(); ++k) {
        EXPECT_NEAR(plane_mean(batch, k, 0), want[k][0], 1e-5) << k;
        EXPECT_NEAR(plane_mean(batch, k, 1), want[k][1], 1e-5) << k;
    }
}

TEST(FaceCrops, ReducedSquareMatchesDirectSampling) {
    // A smooth picture: the reduced neighbourhood must map back to the same square.
    FacePicture smooth(2400, 1800);
    for (std::uint32_t y = 0; y < 1800; ++y)
        for (std::uint32_t x = 0; x < 2400; ++x)
            smooth.set(x, y, static_cast<std::uint8_t>(x / 10), static_cast<std::uint8_t>(y / 8),
                       static_cast<std::uint8_t>(128 + 100 * std::sin(x / 150.0) * std::cos(y / 120.0)));
    const CropPictures pictures{FacePicture(10, 10).view(), 2400, smooth.view(), 1.0f};
    for (const float angle : {0.0f, 0.4f, -1.2f}) {
        const std::vector<Crop> crop = {{0, 1210.5f, 905.25f, 900, angle}}; // r = 3.5
        const auto batch = fill_crop_batch(crop, pictures);
        std::vector<float> direct(imgproc::kCropValues);
        imgproc::sample_rotated_square(smooth.view(), direct, 1210.5f, 905.25f, 900, angle);
        float worst = 0;
        for (std::size_t i = 0; i < direct.size(); ++i)
            worst = std::max(worst, std::fabs(batch[i] - direct[i]));
        EXPECT_LT(worst, 3.0f / 255) << angle;
    }
}

TEST(FaceRecords, NormalisedClampedAndMeshCopied) {
    Face inside = face(0.75f, 100, 50, 200, 100, 50);
    Face outside = face(1.5f, -40, 350, 100, 100, 50);
    outside.landmarks[0] = -5;
    Face broken = face(kNaN, kNaN, 10, 20, 20, 10);
    MeshResult mesh;
    mesh.presence = 0.9f;
    mesh.right_eye_open = 0.2f;
    mesh.pose = kesta::cull::measure::HeadPose{1, 2, 3, 0.5f};
    mesh.expression = kesta::cull::measure::FaceExpression{0.1f, 0.2f, 0.3f, 0.4f, 0.5f, 0.6f};
    mesh.landmarks.assign(1434, 1.0f);
    const std::vector<std::optional<MeshResult>> slots = {mesh};

    const auto records = face_records(std::vector<Face>{inside, outside, broken}, slots, 400, 400);
    ASSERT_EQ(records.size(), 3u);
    const auto& a = records[0];
    EXPECT_FLOAT_EQ(a.bbox.x, 0.25f);
    EXPECT_FLOAT_EQ(a.bbox.y, 0.125f);
    EXPECT_FLOAT_EQ(a.bbox.w, 0.5f);
    EXPECT_FLOAT_EQ(a.bbox.h, 0.25f);
    EXPECT_FLOAT_EQ(a.area_ratio, 0.125f);
    EXPECT_FLOAT_EQ(a.confidence, 0.75f);
    EXPECT_FLOAT_EQ(a.landmarks[0].x, 102 / 400.0f);
    EXPECT_FLOAT_EQ(a.landmarks[1].x, 152 / 400.0f);
    EXPECT_EQ(a.mesh_presence, 0.9f);
    EXPECT_EQ(a.right_eye_open, 0.2f);
    EXPECT_EQ(a.left_eye_open, std::nullopt);
    EXPECT_EQ(a.pose, mesh.pose);
    EXPECT_EQ(a.expression, mesh.expression);
    EXPECT_FALSE(a.skin_luma || a.skin_clipped || a.sharpness || a.body_hash);

    const auto& b = records[1]; // cut at the left and bottom edges
    EXPECT_FLOAT_EQ(b.bbox.x, 0);
    EXPECT_FLOAT_EQ(b.bbox.w, 0.15f);
    EXPECT_FLOAT_EQ(b.bbox.y, 0.875f);
    EXPECT_FLOAT_EQ(b.bbox.h, 0.125f);
    EXPECT_FLOAT_EQ(b.confidence, 1);
    EXPECT_FLOAT_EQ(b.landmarks[0].x, 0);
    EXPECT_FALSE(b.mesh_presence || b.pose || b.expression || b.right_eye_open);

    const auto& c = records[2]; // NaN quotients count as 0
    EXPECT_EQ(c.confidence, 0.0f);
    EXPECT_EQ(c.bbox.x, 0.0f);
    EXPECT_EQ(c.bbox.w, 0.0f);
    EXPECT_EQ(c.landmarks[0].x, 0.0f);
    EXPECT_FLOAT_EQ(c.bbox.y, 10 / 400.0f);
}

} // namespace face_crops_test
