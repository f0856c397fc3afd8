// The face mesh's candidates, their merging and re-alignment, the passes on fixed tiny meshes,
// and the blendshapes that re-judge the eyes.
#include "kesta/cull/face_mesh.hpp"

#include "faces_fixture.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <numbers>

namespace face_mesh_test {

using namespace kesta::cull::ml;
using namespace kesta::cull::ml::faces;
using namespace kesta::cull::testing;
using kesta::log::Level;

constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();

float radians(float degrees) {
    return degrees * std::numbers::pi_v<float> / 180.0f;
}

// The layout of the fixed tiny meshes: both eyes 100 wide on a level line, lids 100 x EAR apart,
// face sides, forehead, chin, lips 10 apart between corners 40 apart; turned by `tilt` degrees
// around the crop's centre.
std::vector<float> mesh(float ear_right, float ear_left, float tilt = 0, float left_width = 100) {
    // Points are laid out in double and narrowed to float once, after the turn.
    std::vector<double> p(kMeshValues, 0);
    // Points not placed below stay at the centre (128, 128), which the turn does not move, so they
    // never widen the span of the mesh. Every z is 0.
    for (std::size_t i = 0; i < kMeshPoints; ++i)
        p[3 * i] = p[3 * i + 1] = 128;
    auto at = [&](std::size_t i, double x, double y) {
        p[3 * i] = x;
        p[3 * i + 1] = y;
    };
    // The lid pairs sit at a quarter and three quarters of the width, both h apart, so the mean
    // lid distance over the width is exactly `ear`. Width 100 with ear 0.145 puts the lids at y
    // 120.75 and 135.25.
    auto eye = [&](std::size_t outer, std::size_t inner, std::size_t u1, std::size_t l1, std::size_t u2,
                   std::size_t l2, double x0, double width, double ear) {
        const double h = width * ear;
        at(outer, x0, 128);
        at(inner, x0 + width, 128);
        at(u1, x0 + width / 4, 128 - h / 2);
        at(l1, x0 + width / 4, 128 + h / 2);
        at(u2, x0 + 3 * width / 4, 128 - h / 2);
        at(l2, x0 + 3 * width / 4, 128 + h / 2);
    };
    // With the default left width the eyes reach from x 20 to 236; with forehead 40 and chin 220
    // that makes the 216 x 180 span RealignsTiltedEyeLines relies on.
    eye(33, 133, 160, 144, 158, 153, 20, 100, ear_right);
    eye(362, 263, 385, 380, 387, 373, 136, left_width, ear_left);
    // Both face sides lie 68 from x = 128, so an unturned mesh has no yaw.
    at(234, 60, 128);
    at(454, 196, 128);
    at(10, 128, 40);
    at(152, 128, 220);
    at(13, 128, 180);
    at(14, 128, 190);
    at(78, 108, 185);
    at(308, 148, 185);
    // y grows downwards, so a positive tilt lowers the right-hand end of the eye line: a point 100
    // right of the centre moves down by 17.4 at 10 degrees.
    const double t = tilt * std::numbers::pi / 180;
    std::vector<float> out(kMeshValues);
    for (std::size_t i = 0; i < kMeshPoints; ++i) {
        const double x = p[3 * i] - 128, y = p[3 * i + 1] - 128;
        out[3 * i] = static_cast<float>(128 + x * std::cos(t) - y * std::sin(t));
        out[3 * i + 1] = static_cast<float>(128 + x * std::sin(t) + y * std::cos(t));
        out[3 * i + 2] = static_cast<float>(p[3 * i + 2]);
    }
    return out;
}

TEST(FaceMesh, CandidatesFromPointsAndPresence) {
    // The second argument is a raw score put through a sigmoid: 1 / (1 + e) = 0.26894. At so low a
    // presence only the presence itself is filled in.
    const auto unsure = mesh_candidate(mesh(0.2f, 0.2f), -1, 0);
    EXPECT_NEAR(unsure.presence, 0.26894f, 1e-5);
    EXPECT_TRUE(unsure.landmarks.empty());
    EXPECT_FALSE(unsure.right_eye_open || unsure.left_eye_open || unsure.right_ear || unsure.pose);

    // A NaN score counts as no face instead of passing NaN on to the merge.
    EXPECT_EQ(mesh_candidate(mesh(0.2f, 0.2f), kNaN, 0).presence, 0.0f);
    auto broken = mesh(0.2f, 0.2f);
    // Value 700 is the y of point 233, which the layout above does not place: one bad coordinate
    // anywhere drops all points and what is derived from them, while the presence for score 3
    // stays.
    broken[700] = kNaN;
    const auto no_points = mesh_candidate(broken, 3, 0);
    EXPECT_NEAR(no_points.presence, 0.9526f, 1e-4);
    EXPECT_TRUE(no_points.landmarks.empty() && !no_points.pose);

    struct Case {
        float ear;
        float open;
        float tolerance;
    };
    // The openness follows a sigmoid of (ear - 0.145) / 0.012: ratio 0.2 gives 4.58 and so 0.99,
    // ratio 0.1 gives -3.75 and so 0.023.
    const Case eyes[] = {{0.145f, 0.5f, 0}, {0.2f, 0.99f, 0.001f}, {0.1f, 0.023f, 0.001f}};
    for (const auto& c : eyes) {
        const auto got = mesh_candidate(mesh(c.ear, c.ear), 3, 0);
        ASSERT_TRUE(got.right_eye_open && got.left_eye_open && got.pose) << c.ear;
        EXPECT_EQ(got.landmarks.size(), kMeshValues);
        EXPECT_NEAR(*got.right_ear, c.ear, 1e-5) << c.ear;
        EXPECT_NEAR(*got.right_eye_open, c.open, c.tolerance) << c.ear;
        EXPECT_NEAR(*got.left_eye_open, c.open, c.tolerance) << c.ear;
    }
    EXPECT_EQ(*mesh_candidate(mesh(0.145f, 0.145f), 3, 0).right_eye_open, 0.5f);

    // A face in profile: the narrow eye is not judged.
    auto profile = mesh_candidate(mesh(0.2f, 0.2f, 0, 40), 3, 0);
    // The left eye is 40 wide against 100 for the right. Its lid ratio is still 0.2, so the width
    // alone rules it out.
    EXPECT_TRUE(profile.right_eye_open);
    EXPECT_FALSE(profile.left_eye_open || profile.left_ear);
    apply_blendshapes(profile, std::vector<float>(52, 0.1f)); // and the blendshapes do not bring it back
    // The expression describes the whole face and is set even when one eye is not judged.
    EXPECT_TRUE(profile.expression);
    EXPECT_FALSE(profile.left_eye_open);

    const auto level = mesh_candidate(mesh(0.2f, 0.2f), 3, 0);
    EXPECT_NEAR(level.pose->yaw, 0, 1e-4);
    EXPECT_NEAR(level.pose->pitch, 0, 1e-4);
    EXPECT_NEAR(level.pose->roll, 0, 1e-4);
    // Lips 10 apart over corners 40 apart.
    EXPECT_FLOAT_EQ(level.pose->mouth_open, 0.25f);
    // Roll adds the crop's angle and wraps: 179 + 3 is -178.
    EXPECT_NEAR(mesh_candidate(mesh(0.2f, 0.2f, 3), 3, radians(179)).pose->roll, -178, 1e-3);
    // The mouth ratio is capped at 2.
    auto gaping = mesh(0.2f, 0.2f);
    // Lips 255 apart over corners 40 apart would give 6.4.
    gaping[3 * 14 + 1] = 255;
    gaping[3 * 13 + 1] = 0;
    EXPECT_EQ(mesh_candidate(gaping, 3, 0).pose->mouth_open, 2.0f);
}

TEST(FaceMesh, MergeKeepsASureResult) {
    struct Case {
        std::optional<float> slot;
        float candidate;
        bool taken;
    };
    // A slot that is empty or below 0.5 takes any candidate, even a worse one (0.4 gives way to
    // 0.2). From 0.5 on it gives way only to another sure result, which may be lower: 0.55
    // replaces 0.6, but 0.49 does not replace 0.5.
    const Case cases[] = {{std::nullopt, 0.2f, true}, {0.4f, 0.2f, true},   {0.6f, 0.45f, false},
                          {0.6f, 0.55f, true},        {0.5f, 0.49f, false}, {0.3f, 0.9f, true}};
    for (const auto& c : cases) {
        std::optional<MeshResult> slot;
        if (c.slot) {
            slot.emplace();
            slot->presence = *c.slot;
        }
        MeshResult cand;
        cand.presence = c.candidate;
        EXPECT_EQ(merge_candidate(slot, cand), c.taken) << c.candidate;
        // `*c.slot` is read only for refused candidates, so a row with an empty slot must have
        // `taken` true.
        EXPECT_EQ(slot->presence, c.taken ? c.candidate : *c.slot);
    }
}

TEST(FaceMesh, RealignsTiltedEyeLines) {
    kesta::cull::testing::LogLines log;
    // With side 256 one unit of the mesh's frame is one pixel of the picture, and the frame's
    // centre (128, 128) lies at (500, 400).
    const Crop crop{3, 500, 400, 256, 0};
    // The limit lies between 7.9 and 10 degrees; below it the crop is kept and nothing is logged.
    EXPECT_FALSE(realigned(crop, mesh(0.2f, 0.2f, 7.9f)));
    const auto again = realigned(crop, mesh(0.2f, 0.2f, 10));
    ASSERT_TRUE(again);
    EXPECT_EQ(again->face, 3u);
    EXPECT_NEAR(again->angle, radians(10), 1e-5);
    // In the turned frame the points span 216 x 180 around (128, 130) of the crop.
    EXPECT_NEAR(again->side, 324, 1e-2);
    // The points' middle is 2 below the crop's centre in the turned frame; turning (0, 2) back by
    // 10 degrees gives (-0.35, 1.97) in the picture.
    EXPECT_NEAR(again->cx, 500 - 2 * std::sin(radians(10)), 1e-2);
    EXPECT_NEAR(again->cy, 400 + 2 * std::cos(radians(10)), 1e-2);
    // Read before the second re-alignment below, which would add a line of its own.
    const auto lines = log.messages(Level::Debug);
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0], "cull-ml: face 3 realigned to 10.0 degrees (crop at 0.0)");

    // The crop's own angle and scale carry over: a 512 crop turned by 20 degrees.
    const auto turned = realigned({0, 100, 100, 512, radians(20)}, mesh(0.2f, 0.2f, -12));
    ASSERT_TRUE(turned);
    // The tilt adds to the crop's own angle: 20 - 12 = 8 degrees. At 512 a mesh unit is two
    // pixels, so the side is 1.5 x 216 x 2 = 648.
    EXPECT_NEAR(turned->angle, radians(8), 1e-5);
    EXPECT_NEAR(turned->side, 648, 2e-2);
}

// A set of the controlled detector with a fixed tiny mesh (and blendshapes).
ModelSet fixed_set(std::string_view mesh_file, std::string_view blend_file = {}) {
    // Without a blend file, face_blendshapes stays as bright_set left it.
    ModelSet set = bright_set(false);
    set.face_mesh = model_pool(tiny_model(mesh_file), "face-mesh");
    if (!blend_file.empty())
        set.face_blendshapes = model_pool(tiny_model(blend_file), "face-blendshapes");
    return set;
}

// A 640 x 480 picture with one detected face of 32 pixels in D.
FacePicture one_face() {
    FacePicture p(640, 480, 30, 30, 30);
    p.paint_blue(80, 40, 8, 8);
    return p;
}

TEST(FaceMesh, PassesOnFixedMeshes) {
    load_test_runtime();
    const FacePicture p = one_face();
    // A result goes to the slot numbered by its crop's face, here 0 and 1, so the third slot below
    // must stay empty.
    const std::vector<Crop> crops = {{0, 84, 44, 60, 0}, {1, 200, 200, 60, 0.1f}};
    const CropPictures pictures{p.view(), 640, p.view(), 1.0f};
    {
        ModelSet set = fixed_set("mesh_ear.onnx");
        std::vector<std::optional<MeshResult>> slots(3);
        ASSERT_TRUE(mesh_passes(*set.face_mesh, crops, pictures, slots));
        ASSERT_TRUE(slots[0] && slots[1]);
        EXPECT_FALSE(slots[2]);
        // The two eyes differ on purpose, ratio 0.145 on the right and 0.2 on the left, so swapped
        // eyes would show.
        EXPECT_EQ(*slots[0]->right_eye_open, 0.5f);
        EXPECT_NEAR(*slots[0]->left_eye_open, 0.99f, 1e-3);
        // Every session the passes borrowed is back in the pool.
        EXPECT_EQ(set.face_mesh->idle(), set.face_mesh->created());
    }
    {
        // Tilted 10 degrees in every crop: re-aligned after the first and second passes only.
        kesta::cull::testing::LogLines log;
        ModelSet set = fixed_set("mesh_tilt10.onnx");
        std::vector<std::optional<MeshResult>> slots(2);
        ASSERT_TRUE(mesh_passes(*set.face_mesh, crops, pictures, slots));
        // Other debug lines may be logged too, so only those about a face are counted.
        std::size_t realignments = 0;
        for (const auto& m : log.messages(Level::Debug))
            realignments += m.starts_with("cull-ml: face ");
        EXPECT_EQ(realignments, 4u); // two faces, twice each
        // Each pass sees 10 degrees more than its crop's angle: roll 10 at angle 0, 20 at angle
        // 10, then 30 at angle 20, where the passes end.
        EXPECT_NEAR(slots[0]->pose->roll, 30, 1e-2);
    }
}

TEST(Blendshapes, RejudgeEyesAndExpression) {
    // Builds a slot as the mesh stage leaves it, with openness derived from the ratio. Without a
    // ratio the eye has no openness either.
    auto slot_with = [](std::optional<float> ear) {
        MeshResult m;
        m.presence = 0.9f;
        m.right_ear = ear;
        m.left_ear = ear;
        if (ear) {
            m.right_eye_open = 1.0f / (1.0f + std::exp(-(*ear - 0.145f) / 0.012f));
            m.left_eye_open = m.right_eye_open;
        }
        return m;
    };
    std::vector<float> b(52, 0);
    // Score 10 is the right eye's blink; the left one stays 0, so the two eyes must come out
    // differently.
    b[10] = 0.9f;
    MeshResult blink = slot_with(0.145f);
    apply_blendshapes(blink, b);
    // The blink gives t = (0.7 - 0.9) / 0.05, and the result replaces the 0.5 that the ratio 0.145
    // gave.
    EXPECT_NEAR(*blink.right_eye_open, 1.0f / (1.0f + std::exp(4.0f)), 1e-6); // t = -4, about 0.018
    EXPECT_NEAR(*blink.left_eye_open, 1.0f / (1.0f + std::exp(-5.0f)), 1e-6); // t = 14 capped at 5
    ASSERT_TRUE(blink.expression);
    EXPECT_EQ(blink.expression->eye_blink_right, 0.9f);
    EXPECT_EQ(blink.expression->smile, 0.0f);

    // A broad smile discounts squinting: 0.5 x 0.2 x 0.2 - 0.35 x 0.5 x 0.8 = -0.12.
    std::fill(b.begin(), b.end(), 0.0f);
    b[44] = b[45] = 0.8f;
    b[20] = 0.5f;
    // A blink of 0.7 alone gives t = 0 and openness 0.5, so anything above that comes from the
    // smile.
    b[10] = 0.7f;
    MeshResult smiling = slot_with(0.145f);
    apply_blendshapes(smiling, b);
    const float t = (0.7f - (0.7f - 0.12f)) / 0.05f; // 2.4
    EXPECT_NEAR(*smiling.right_eye_open, 1.0f / (1.0f + std::exp(-t)), 1e-5);
    EXPECT_NEAR(*smiling.expression->smile, 0.8f, 1e-6);

    // Clamps, the smile cap, an eye without a ratio, a non-finite score.
    std::fill(b.begin(), b.end(), 0.0f);
    // Scores are clamped to 0..1 before use: 1.7 becomes 1, -0.3 becomes 0.
    b[25] = 1.7f;
    b[19] = -0.3f;
    b[44] = b[45] = 1.5f;
    MeshResult blind = slot_with(std::nullopt);
    apply_blendshapes(blind, b);
    EXPECT_FALSE(blind.right_eye_open || blind.left_eye_open);
    EXPECT_EQ(blind.expression->jaw_open, 1.0f);
    EXPECT_EQ(blind.expression->eye_squint_left, 0.0f);
    EXPECT_EQ(blind.expression->smile, 1.0f);
    // One NaN score discards the whole set: the openness from the ratio stays and no expression is
    // set.
    b[30] = kNaN;
    MeshResult kept = slot_with(0.2f);
    const auto before = kept.right_eye_open;
    apply_blendshapes(kept, b);
    EXPECT_EQ(kept.right_eye_open, before);
    EXPECT_FALSE(kept.expression);
}

TEST(Blendshapes, InputsAndSessions) {
    MeshResult m;
    m.landmarks = mesh(0.2f, 0.2f);
    auto in = blend_input(m);
    ASSERT_TRUE(in);
    // 146 points with x and y each; z is left out.
    ASSERT_EQ(in->size(), 292u);
    EXPECT_EQ((*in)[2 * 12], m.landmarks[3 * 33]); // T[12] is point 33
    EXPECT_EQ((*in)[2 * 12 + 1], m.landmarks[3 * 33 + 1]);
    m.landmarks[3 * 477 + 1] = kNaN;
    EXPECT_FALSE(blend_input(m));
    // Cutting off the last point also removes the NaN, so this refusal is due to the length alone.
    m.landmarks.resize(3 * 477);
    EXPECT_FALSE(blend_input(m));

    load_test_runtime();
    ModelSet set = fixed_set("mesh_ear.onnx", "blend_blink.onnx");
    {
        // No face with points: no session is borrowed (a borrow would make a second one).
        auto held = set.face_blendshapes->acquire();
        ASSERT_TRUE(held);
        std::vector<std::optional<MeshResult>> slots(2);
        // One slot is empty, the other has a presence but no points; neither can feed the model.
        slots[1].emplace().presence = 0.3f;
        ASSERT_TRUE(blendshapes_stage(*set.face_blendshapes, slots));
        EXPECT_EQ(set.face_blendshapes->created(), 1u);
        EXPECT_FALSE(slots[1]->expression);
    }
    // The held session went back at the end of the block above, so the idle count below can reach
    // the created count.
    std::vector<std::optional<MeshResult>> slots(1);
    slots[0] = mesh_candidate(mesh(0.145f, 0.145f), 3, 0);
    ASSERT_TRUE(blendshapes_stage(*set.face_blendshapes, slots));
    EXPECT_NEAR(*slots[0]->right_eye_open, 0.018f, 1e-3);
    EXPECT_EQ(set.face_blendshapes->idle(), set.face_blendshapes->created());

    // A broad smile: blink 0.1, squint 0.5, smile 0.8 give t = (0.7 - (0.1 - 0.12)) / 0.05, capped at 5.
    auto smile = model_pool(tiny_model("blend_smile.onnx"), "face-blendshapes");
    // A fresh candidate, because the stage above has already re-judged this slot.
    slots[0] = mesh_candidate(mesh(0.145f, 0.145f), 3, 0);
    ASSERT_TRUE(blendshapes_stage(*smile, slots));
    EXPECT_NEAR(*slots[0]->expression->smile, 0.8f, 1e-6);
    EXPECT_FLOAT_EQ(*slots[0]->right_eye_open, 1.0f / (1.0f + std::exp(-5.0f)));
    EXPECT_FLOAT_EQ(*slots[0]->left_eye_open, 1.0f / (1.0f + std::exp(-5.0f))); // t = 14, capped
}

} // namespace face_mesh_test
