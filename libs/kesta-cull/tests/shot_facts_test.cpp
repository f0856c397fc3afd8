// Main face, eye reading, shot facts, run statistics and score, against values worked out by hand
// from the rules' formulas.
#include "kesta/cull/shot_facts.hpp"

#include "shot_fixture.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

using kesta::cull::CullSettings;
using kesta::cull::Sensitivity;
namespace measure = kesta::cull::measure;
using namespace kesta::cull::analysis;
using kesta::cull::measure::FaceObservation;
using kesta::cull::testing::judged_face;
using kesta::cull::testing::shot_with;

namespace {

// These tests follow a shot from its measurements to its score. Single faces are judged first, for
// the main face and for the eyes; the results are gathered into facts for each shot, a run's facts
// give reference values, and the score combines facts, references, settings and group size. The
// early tests change fields of a well-formed face or shot to sit on either side of a limit. The
// score tests fill the facts directly, so their arithmetic does not depend on the earlier stages.
constexpr float nan_f = std::numeric_limits<float>::quiet_NaN();
constexpr float inf_f = std::numeric_limits<float>::infinity();

// Sets the two dimensions the eye distance in pixels needs; the other fields keep their defaults.
measure::ExifInfo dims(std::uint32_t w, std::uint32_t h) {
    measure::ExifInfo e;
    e.width = w;
    e.height = h;
    return e;
}

} // namespace

TEST(MainFace, PicksTheLargestQualifyingFace) {
    // At 0.09 this face is larger than the 0.02 face it is listed with, so it would win if its
    // confidence did not rule it out.
    auto weak = judged_face(0.09f);
    weak.confidence = 0.79f;
    // Comparisons with NaN are false, so a test of the form "below 0.8, drop" would let this face
    // through; the expected result requires it to be dropped.
    auto nan_conf = judged_face(0.09f);
    nan_conf.confidence = nan_f;
    auto nan_area = judged_face();
    nan_area.area_ratio = nan_f;
    auto low_mesh = judged_face(0.09f);
    low_mesh.mesh_presence = 0.4f;
    // A presence of 0.5 is enough and 0.4 is not. With an area of 0.01 this face still beats one
    // of 0.09 that has no mesh, once a mesh has been seen.
    auto meshed = judged_face(0.01f);
    meshed.mesh_presence = 0.5f;
    struct Case {
        const char* name;
        std::vector<FaceObservation> faces;
        bool mesh_seen;
        std::optional<std::size_t> main;
    };
    // The size floor is inclusive: 0.0015 qualifies and 0.0014 does not. Among equal areas the
    // last one wins, so replacing the comparison by a strict one would change the second row of
    // areas.
    const Case cases[] = {
        {"no faces", {}, false, std::nullopt},
        {"largest area", {judged_face(0.02f), judged_face(0.05f), judged_face(0.03f)}, false, 1},
        {"equal areas: the later", {judged_face(0.05f), judged_face(0.05f)}, false, 1},
        {"confidence below 0.8 or NaN", {weak, nan_conf, nan_area, judged_face(0.02f)}, false, 3},
        {"largest is too small", {judged_face(0.0014f), judged_face(0.001f)}, false, std::nullopt},
        {"at the size floor", {judged_face(0.0015f)}, false, 0},
        {"low mesh presence", {low_mesh, judged_face(0.02f)}, false, 1},
        {"mesh seen: faces without one drop", {judged_face(0.09f), meshed}, true, 1},
        {"mesh seen, none with one", {judged_face(0.09f)}, true, std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The index refers to the full list, dropped faces included: with three faces ruled out
        // the answer is 3, not 0.
        EXPECT_EQ(main_face(c.faces, c.mesh_seen), c.main);
    }
}

TEST(EyeReading, NotJudgedConditions) {
    struct Case {
        const char* name;
        // A plain function pointer is enough, because the lambdas capture nothing; the NaN and
        // infinity they use are constants at namespace scope.
        void (*change)(FaceObservation&);
        bool mesh_seen;
    };
    const Case cases[] = {
        {"confidence 0.49", [](FaceObservation& f) { f.confidence = 0.49f; }, false},
        {"confidence NaN", [](FaceObservation& f) { f.confidence = nan_f; }, false},
        {"area 0", [](FaceObservation& f) { f.area_ratio = 0; }, false},
        {"area infinite", [](FaceObservation& f) { f.area_ratio = inf_f; }, false},
        {"mesh 0.4", [](FaceObservation& f) { f.mesh_presence = 0.4f; }, false},
        {"mesh NaN", [](FaceObservation& f) { f.mesh_presence = nan_f; }, false},
        {"no mesh while seen", [](FaceObservation&) {}, true},
        {"right eye missing", [](FaceObservation& f) { f.right_eye_open.reset(); }, false},
        {"left eye NaN", [](FaceObservation& f) { f.left_eye_open = nan_f; }, false},
        {"looks down", [](FaceObservation& f) { f.pose = measure::HeadPose{0, 8, 0, 0}; }, false},
        {"pitch at 7", [](FaceObservation& f) { f.pose = measure::HeadPose{0, 7, 0, 0}; }, false},
        {"turned aside", [](FaceObservation& f) { f.pose = measure::HeadPose{-41, 0, 0, 0}; }, false},
        {"rolled", [](FaceObservation& f) { f.pose = measure::HeadPose{0, 0, 36, 0}; }, false},
        {"soft face", [](FaceObservation& f) { f.sharpness = 0.39f; }, false},
        {"softer than half the best", [](FaceObservation& f) { f.sharpness = 0.45f; }, false},
        {"too small, no dimensions", [](FaceObservation& f) { f.area_ratio = 0.0014f; }, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A new face for each case, so that one change cannot carry over into the next.
        FaceObservation f = judged_face();
        c.change(f);
        // The last argument is the best face sharpness. Half of 0.95 is 0.475, so a face at 0.45
        // is refused for being too soft beside the best one, while the unchanged face at 0.8
        // passes.
        EXPECT_FALSE(eye_reading(f, c.mesh_seen, {}, 0.95f).judged);
    }
    // The same face unchanged is judged, and a pose within the limits does not matter.
    FaceObservation f = judged_face();
    // Yaw 40 and roll 35 still pass where 41 and 36 did not, on either side of zero. Pitch has to
    // stay under 7, so 6.9 passes and 7 itself does not.
    f.pose = measure::HeadPose{40, 6.9f, -35, 0};
    EXPECT_TRUE(eye_reading(f, false, {}, 0.95f).judged);
}

TEST(EyeReading, SizeFromEyeDistanceOrArea) {
    // Eyes 25 px apart in a 1000×1000 picture, with a box too narrow to raise the distance.
    FaceObservation f = judged_face(0.002f);
    // The eyes differ by 0.015 and 0.02 of the picture, which is 15 and 20 px, and the root of 225
    // + 400 is 25. The box of 0.05 is 50 px wide; at the rate of 40 px for a box of 100 px it
    // would give 20, less than the 25 measured.
    f.landmarks[0] = {0.5f, 0.5f};
    f.landmarks[1] = {0.515f, 0.52f};
    f.bbox.w = 0.05f;
    // Refused although the area of 0.002 is above the floor: with both dimensions known, the pixel
    // distance decides.
    EXPECT_FALSE(eye_reading(f, false, dims(1000, 1000), 0).judged);
    // Without both dimensions the area decides.
    EXPECT_TRUE(eye_reading(f, false, {}, 0).judged);
    measure::ExifInfo width_only;
    width_only.width = 1000;
    EXPECT_TRUE(eye_reading(f, false, width_only, 0).judged);
    // Just under the floor, so the refusal below comes from the area, and the later pass with the
    // same area must come from the distance.
    f.area_ratio = 0.0014f;
    EXPECT_FALSE(eye_reading(f, false, {}, 0).judged);
    // A box of 0.1 raises the distance to 40 px: judged whatever the area.
    f.bbox.w = 0.1f;
    EXPECT_TRUE(eye_reading(f, false, dims(1000, 1000), 0).judged);
    // A distance that is not finite falls back on the area.
    f.bbox.w = nan_f;
    // Box and landmark are both made NaN, because either one alone could still give a usable
    // distance.
    f.landmarks[1].x = nan_f;
    EXPECT_FALSE(eye_reading(f, false, dims(1000, 1000), 0).judged);
    f.area_ratio = 0.0015f;
    EXPECT_TRUE(eye_reading(f, false, dims(1000, 1000), 0).judged);
}

TEST(EyeReading, EyeValue) {
    FaceObservation f = judged_face();
    f.right_eye_open = 1.4f;
    f.left_eye_open = 0.2f;
    // The more open eye counts and the value is capped at 1: 1.4 and 0.2 give 1.0.
    EXPECT_EQ(eye_reading(f, false, {}, 0), (EyeReading{true, 1.0f}));
    f.right_eye_open = 0.1f;
    f.left_eye_open = 0.1f;
    f.expression = measure::FaceExpression{};
    f.expression->smile = 0.6f;
    // A smile of 0.6 lifts the value of nearly closed eyes from 0.1 to 0.6, while 0.49 in the next
    // check is too weak to count.
    EXPECT_EQ(eye_reading(f, false, {}, 0), (EyeReading{true, 0.6f}));
    f.expression->smile = 0.49f;
    EXPECT_EQ(eye_reading(f, false, {}, 0), (EyeReading{true, 0.1f}));
    // A face without a sharpness is judged on its size alone, however sharp the best face is.
    f.sharpness.reset();
    EXPECT_TRUE(eye_reading(f, false, {}, 1).judged);
}

TEST(ShotFacts, MainFaceFacts) {
    FaceObservation main = judged_face(0.05f);
    // Above 1 on purpose; the fact is expected to be capped at 1.0.
    main.sharpness = 1.3f;
    FaceObservation other = judged_face(0.002f);
    other.confidence = 0.85f;
    other.sharpness = 0.75f;
    other.right_eye_open = 0.1f;
    other.left_eye_open = 0.2f;
    FaceObservation unsure = judged_face(0.003f);
    unsure.confidence = 0.6f; // judged, but never the main face
    // With one eye missing, this face gives no eye value, which is why the lists below have two
    // entries for three faces.
    unsure.right_eye_open.reset();
    // The order matters further down: faces[0] is the other face and faces[1] the main one. The
    // eye values and areas keep this order too.
    measure::ShotInput shot = shot_with({other, main, unsure});
    // A value that is NaN has to arrive as no value, so that it cannot spread into the run's
    // median or the score.
    shot.aesthetic = nan_f;
    ShotFacts f = shot_facts(shot, false);
    EXPECT_EQ(f.main_sharpness, 1.0f);
    EXPECT_EQ(f.main_area, 0.05f);
    EXPECT_TRUE(f.main_judged);
    EXPECT_EQ(f.main_eye_value, 0.9f);
    EXPECT_EQ(f.eye_values, (std::vector<float>{0.2f, 0.9f}));
    EXPECT_EQ(f.eye_areas, (std::vector<float>{0.002f, 0.05f}));
    // Both limits are inclusive here: the other face has a sharpness of exactly 0.75. The checks
    // below move its area and its sharpness under the limit one at a time.
    EXPECT_TRUE(f.other_sharp_face);
    EXPECT_FALSE(f.pose_extreme);
    EXPECT_FALSE(f.subject_sharpness);
    EXPECT_FALSE(f.aesthetic);

    // The other face just below the size floor, or not quite sharp, does not count.
    shot.faces[0].area_ratio = 0.0014f;
    EXPECT_FALSE(shot_facts(shot, false).other_sharp_face);
    // Put back first, so that the sharpness of 0.74 is the single reason for the next refusal.
    shot.faces[0].area_ratio = 0.002f;
    shot.faces[0].sharpness = 0.74f;
    EXPECT_FALSE(shot_facts(shot, false).other_sharp_face);

    struct Pose {
        measure::HeadPose pose;
        bool extreme;
    };
    // The limits are 50, 25 and 35 degrees for yaw, pitch and roll, inclusive and regardless of
    // sign. They are wider in yaw and pitch than those for judging eyes. Angles that are NaN do
    // not hide a third one that is beyond its limit.
    for (const Pose& p : {Pose{{50, 25, 35, 0}, false}, Pose{{-50.5f, 0, 0, 0}, true},
                          Pose{{0, -26, 0, 0}, true}, Pose{{nan_f, nan_f, -36, 0}, true}}) {
        SCOPED_TRACE(p.pose.yaw);
        shot.faces[1].pose = p.pose;
        EXPECT_EQ(shot_facts(shot, false).pose_extreme, p.extreme);
    }
}

TEST(ShotFacts, SubjectSharpnessOnlyWithoutMainFace) {
    measure::ShotInput shot = shot_with({});
    shot.subject = measure::SubjectObservation{};
    shot.subject->area_ratio = 0.01f;
    // Negative, to show that the fact is raised to 0. The area of 0.01 set above is the smallest
    // accepted.
    shot.subject->sharpness = -0.2f;
    EXPECT_EQ(shot_facts(shot, false).subject_sharpness, 0.0f);
    shot.subject->area_ratio = 0.0099f;
    EXPECT_FALSE(shot_facts(shot, false).subject_sharpness);
    // Large enough to count by itself, so the missing value below is due to the main face that is
    // added.
    shot.subject->area_ratio = 0.5f;
    shot.faces = {judged_face()};
    const ShotFacts f = shot_facts(shot, false);
    EXPECT_FALSE(f.subject_sharpness);
    EXPECT_EQ(f.main_sharpness, 0.8f);
}

TEST(ShotFacts, TiltUsable) {
    struct Case {
        measure::TiltMetrics tilt;
        bool usable;
    };
    // The first row sits on all three limits and passes: the second value may be at most 0.5, the
    // third must reach 1 and the fourth 0.6. The other rows miss one condition each, the last by
    // an angle that is NaN.
    const Case cases[] = {
        {{2.5f, 0.5f, 1, 0.6f}, true},   {{2.5f, 0.51f, 1, 0.6f}, false}, {{2.5f, 0.5f, 0.99f, 0.6f}, false},
        {{2.5f, 0.5f, 1, 0.59f}, false}, {{nan_f, 0.5f, 1, 0.6f}, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message()
                     << c.tilt.uncertainty << " " << c.tilt.support << " " << c.tilt.share);
        measure::ShotInput shot = shot_with({});
        shot.metrics.tilt = c.tilt;
        EXPECT_EQ(shot_facts(shot, false).tilt_usable, c.usable);
    }
    // A shot on which no tilt was set is not usable either.
    EXPECT_FALSE(shot_facts(shot_with({}), false).tilt_usable);
}

TEST(ShotFacts, ExposureModel) {
    // An empty `skin` means the shot gets no face at all, and a given `mesh` also means that a
    // mesh was seen.
    struct Case {
        const char* name;
        float score, mean_luma;
        std::optional<float> skin, clipped, mesh, ev_over;
        bool skin_measured, over_side;
        float quality;
    };
    // The expected numbers agree with 1 / (1 + exp((stops − 2) / 0.35)): 1.5 stops give 0.80668, 1
    // stop gives 0.94569 and 2 stops give 0.5. Where there is no skin to go by, a finite score
    // comes through as it is, as in the rows with 0.7.
    const Case cases[] = {
        // The picture's problem (2 stops at a score of 0.5) adds to well lit skin within 1.5 stops
        // on the dark side and 1 on the bright side.
        {"dark, skin at mid tone", 0.5f, 0.3f, 0.3f, {}, {}, {}, true, false, 0.80668f},
        {"bright, skin at mid tone", 0.5f, 0.6f, 0.3f, {}, {}, {}, true, true, 0.94569f},
        {"dark skin outweighs", 0.5f, 0.3f, 0.1f, {}, {}, {}, true, false, 0.07700f},
        {"clipped skin", 1.0f, 0.6f, 0.8f, 0.5f, {}, {}, true, true, 0.90769f},
        {"mesh below 0.9: no skin path", 0.7f, 0.3f, 0.3f, {}, 0.8f, {}, false, false, 0.7f},
        {"no face", 0.7f, 0.3f, {}, {}, {}, {}, false, false, 0.7f},
        {"score not finite", nan_f, 0.6f, {}, {}, {}, {}, false, true, 0},
        {"mean luma not finite is bright", 0.7f, nan_f, {}, {}, {}, {}, false, true, 0.7f},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FaceObservation face = judged_face();
        face.skin_luma = c.skin;
        face.skin_clipped = c.clipped;
        face.mesh_presence = c.mesh;
        measure::ShotInput shot = shot_with({});
        if (c.skin)
            shot.faces = {face};
        shot.metrics.exposure.score = c.score;
        shot.metrics.exposure.mean_luma = c.mean_luma;
        // With a presence of 0.8 the face still qualifies as seen with a mesh, yet its skin is not
        // used for exposure, which takes 0.9.
        const ShotFacts f = shot_facts(shot, c.mesh.has_value());
        EXPECT_EQ(f.skin_measured, c.skin_measured);
        EXPECT_EQ(f.over_side, c.over_side);
        EXPECT_NEAR(f.exposure_quality, c.quality, 1e-4);
    }
}

TEST(ShotFacts, SubjectExposureCappedByThePicture) {
    measure::ShotInput shot = shot_with({});
    shot.subject = measure::SubjectObservation{};
    shot.subject->area_ratio = 0.05f;
    shot.subject->ev_over = 1.0f;
    shot.metrics.exposure.score = 0.5f;
    shot.metrics.exposure.mean_luma = 0.6f;
    ShotFacts f = shot_facts(shot, false);
    EXPECT_TRUE(f.over_side);
    EXPECT_NEAR(f.exposure_quality, 0.80668f, 1e-4); // 1.5 stops over
    // The cap g is the picture's own problem, so a subject can never read worse than the score.
    shot.subject->ev_over = 2.0f;
    // On the curve of the exposure cases a score of 0.9 stands for about 1.23 stops. The subject's
    // 2 stops are held to that, which brings the quality back to 0.9.
    shot.metrics.exposure.score = 0.9f;
    EXPECT_NEAR(shot_facts(shot, false).exposure_quality, 0.9f, 1e-4);
    // A dark picture is judged on its score.
    shot.metrics.exposure.mean_luma = 0.4f;
    f = shot_facts(shot, false);
    EXPECT_FALSE(f.over_side);
    // Exact, unlike the check above, because the score is taken over directly and not converted to
    // stops and back.
    EXPECT_EQ(f.exposure_quality, 0.9f);
}

TEST(ShotFacts, FaceLit) {
    struct Case {
        // Confidence counts from 0.75 and area from 0.003, both inclusive. That confidence is
        // lower than the 0.8 a main face needs, so a face can be lit without being the main one.
        float confidence, area, skin;
        bool lit;
    };
    // Skin at 0.22 sits 0.88 stops under the mid tone, at 0.2 1.15 stops.
    const Case cases[] = {
        {0.75f, 0.003f, 0.22f, true},   {0.75f, 0.003f, 0.2f, false},  {0.74f, 0.003f, 0.22f, false},
        {0.75f, 0.0029f, 0.22f, false}, {0.75f, 0.003f, nan_f, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << c.confidence << " " << c.area << " " << c.skin);
        FaceObservation face = judged_face(c.area);
        face.confidence = c.confidence;
        face.skin_luma = c.skin;
        // The face under test comes second, after one too small to count, so the answer has to
        // come from looking beyond the first face.
        EXPECT_EQ(shot_facts(shot_with({judged_face(0.001f), face}), false).face_lit, c.lit);
    }
}

TEST(RunStats, Percentile) {
    EXPECT_FALSE(percentile({}, 0.5f));
    EXPECT_EQ(percentile({7}, 0.9f), 7.0f);
    // The values are sorted and read at rank p × (n − 1), with interpolation between neighbours: 0
    // and 10 at 0.25 give 2.5. A p outside 0 to 1 is held to the nearest end, and a NaN p reads
    // the lowest value.
    EXPECT_EQ(percentile({10, 0}, 0.25f), 2.5f);
    EXPECT_EQ(percentile({3, 1, 2}, 1.5f), 3.0f);
    EXPECT_EQ(percentile({3, 1, 2}, -1), 1.0f);
    EXPECT_EQ(percentile({3, 1, 2}, nan_f), 1.0f);
    // NaN sorts after +inf, so the low ranks stay numbers.
    EXPECT_EQ(percentile({nan_f, 2, 1}, 0.25f), 1.5f);
    // A NaN with its sign bit set must also go last; an order that looks at the sign would put it
    // before 1 and spoil the low ranks.
    EXPECT_EQ(percentile({std::copysign(nan_f, -1.0f), 2, 1}, 0.25f), 1.5f);
    EXPECT_EQ(percentile({inf_f, nan_f, 1, 2}, 0), 1.0f);
    EXPECT_TRUE(std::isnan(*percentile({inf_f, nan_f, 1, 2}, 1)));
}

TEST(RunStats, ReferencesWithPriors) {
    // An empty run gives the default record, so the defaults are themselves the prior values.
    EXPECT_EQ(run_stats({}), RunStats{});
    std::vector<ShotFacts> facts(2);
    facts[0].sharpness = 0.2f;
    facts[1].sharpness = 0.6f;
    facts[0].exposure_quality = facts[1].exposure_quality = 0.5f;
    facts[1].main_sharpness = 0.4f;
    const RunStats r = run_stats(facts);
    // The 0.5 lies three quarters of the way from 0.2 to 0.6. The prior weighs as much as 12 shots
    // at 0.85, which is the 10.2, so two shots move the reference little and at 12 shots both
    // sides weigh the same.
    EXPECT_NEAR(r.sharpness_ref, 0.8f, 1e-6);            // (0.5 × 2 + 10.2) / 14
    EXPECT_NEAR(r.face_sharpness_ref, 10.6f / 13, 1e-6); // one shot with a main face
    // Same weighting with a prior of 0.9: 12 × 0.9 is 10.8.
    EXPECT_NEAR(r.exposure_ref, (0.5f * 2 + 10.8f) / 14, 1e-6);
    EXPECT_EQ(r.aesthetic_median, 5.0f);
    EXPECT_EQ(r.aesthetic_spread, 0.35f);
    EXPECT_EQ(r.aesthetic_count, 0.0f);
}

TEST(RunStats, AestheticMedianAndSpread) {
    std::vector<ShotFacts> facts(4);
    for (auto& f : facts)
        f.aesthetic = 5;
    RunStats r = run_stats(facts);
    EXPECT_EQ(r.aesthetic_median, 5.0f);
    // Equal values have no spread at all; the floor of 0.35 keeps the later division by the spread
    // from being a division by zero.
    EXPECT_EQ(r.aesthetic_spread, 0.35f);
    EXPECT_EQ(r.aesthetic_count, 4.0f);
    for (const auto& f : facts)
        EXPECT_FLOAT_EQ(*score_shot(f, r, {}, 1).aesthetic, 0.5f);

    // Sorted these are 3, 4, 6, 7, with the median at 5. The middle of the distances is 1.5, and
    // 1.4826 is the usual factor that turns a median distance into a standard deviation for
    // normally distributed values.
    const float values[] = {4, 6, 7, 3};
    for (std::size_t i = 0; i < 4; ++i)
        facts[i].aesthetic = values[i];
    // The count must stay at 4, since it later sets how much the run's own median weighs in the
    // score.
    facts.emplace_back(); // without a value
    r = run_stats(facts);
    EXPECT_EQ(r.aesthetic_median, 5.0f);
    EXPECT_FLOAT_EQ(r.aesthetic_spread, 1.4826f * 1.5f); // differences 1, 1, 2, 2
    EXPECT_EQ(r.aesthetic_count, 4.0f);
}

namespace {

ShotFacts plain_facts(float sharpness, float exposure) {
    ShotFacts f;
    f.sharpness = sharpness;
    f.exposure_quality = exposure;
    return f;
}

// With focus and exposure unchecked, and no eyes judged in the facts it is used with, uniqueness
// is the one part left to carry weight.
CullSettings only_eyes() {
    CullSettings s;
    s.detect_blur = s.detect_motion_blur = s.detect_subject_focus = false;
    s.detect_underexposed = s.detect_overexposed = false;
    return s;
}

} // namespace

TEST(ShotScore, WorkedCases) {
    struct Case {
        const char* name;
        ShotFacts facts;
        CullSettings settings;
        std::size_t group;
        float focus, uniqueness, score;
    };
    ShotFacts moving = plain_facts(0.8f, 0.9f);
    moving.motion = 0.1f;
    // Parts that do not apply leave the sum and the rest is divided by the remaining weights, here
    // 0.75. The weakest-link factor fits 0.6 + 0.8 × m below 0.5: 0.3 gives 0.84 and 0.4 gives
    // 0.92. Motion of 0.1 takes 5 percent off the focus, 0.8 to 0.76. A NaN exposure yields a
    // score of 0, not NaN.
    const Case cases[] = {
        // Focus, exposure and uniqueness alone: weights 0.5, 0.2 and 0.05.
        {"no faces", moving, {}, 1, 0.76f, 1, 100 * (0.5f * 0.76f + 0.2f * 0.9f + 0.05f) / 0.75f},
        // The weakest link: m = 0.4 gives g = 0.92; m = 0.5 leaves the score alone.
        {"F 0.4", plain_facts(0.4f, 0.9f), {}, 1, 0.4f, 1, 92 * (0.2f + 0.18f + 0.05f) / 0.75f},
        {"F 0.5", plain_facts(0.5f, 0.9f), {}, 1, 0.5f, 1, 100 * (0.25f + 0.18f + 0.05f) / 0.75f},
        {"X 0.3 weakest", plain_facts(0.9f, 0.3f), {}, 1, 0.9f, 1, 84 * (0.45f + 0.06f + 0.05f) / 0.75f},
        {"only eyes, none judged", plain_facts(0.1f, 0.1f), only_eyes(), 1, 0.1f, 1, 100},
        {"group of four", plain_facts(0.1f, 0.1f), only_eyes(), 4, 0.1f, 0.5f, 50},
        {"group of 0 counts as 1", plain_facts(0.1f, 0.1f), only_eyes(), 0, 0.1f, 1, 100},
        {"exposure NaN", plain_facts(0.9f, nan_f), {}, 1, 0.9f, 1, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const ScoreParts p = score_shot(c.facts, RunStats{}, c.settings, c.group);
        EXPECT_NEAR(p.focus, c.focus, 1e-6);
        EXPECT_EQ(p.uniqueness, c.uniqueness);
        EXPECT_NEAR(p.score, c.score, 1e-3);
        // Parts without a measurement stay empty rather than 0, so they can be told from a bad
        // result.
        EXPECT_FALSE(p.eyes);
        EXPECT_FALSE(p.eye_counts);
        EXPECT_FALSE(p.aesthetic);
        EXPECT_FALSE(p.tilt);
    }
}

TEST(ShotScore, ExposureCheckOfTheShotsSide) {
    ShotFacts f = plain_facts(1, 0.2f);
    CullSettings s;
    s.detect_overexposed = false;
    f.over_side = true; // the check that applies is off: exposure leaves score and weakest link
    // Focus and uniqueness remain, both at 1: 0.55 / 0.55 gives 100 despite the exposure of 0.2.
    EXPECT_NEAR(score_shot(f, {}, s, 1).score, 100, 1e-3);
    f.over_side = false;
    // The underexposure check is on by default, so the exposure counts again, both as a part and
    // as the weakest link: 0.6 + 0.8 × 0.2 is 0.76.
    EXPECT_NEAR(score_shot(f, {}, s, 1).score, 76 * (0.5f + 0.04f + 0.05f) / 0.75f, 1e-3);
    EXPECT_EQ(score_shot(f, {}, s, 1).exposure, 0.2f);
}

TEST(ShotScore, FocusFactor) {
    struct Case {
        const char* name;
        float motion;
        std::optional<float> main, subject;
        float main_area;
        bool detect_motion;
        float focus;
    };
    // Focus is 0.4 of the picture's sharpness plus 0.6 of the face's or subject's, or the
    // picture's alone if there is neither. Motion then multiplies it by 1 − motion / 2: 0.72 at
    // motion 0.7 becomes 0.468. A sharp subject, or a sharp main face of at least 0.005 in area,
    // lifts that reduction, though 0.8 no longer suffices for a face at motion 0.7.
    const Case cases[] = {
        {"sharp main face ignores motion", 0.5f, 0.8f, {}, 0.005f, true, 0.4f * 0.6f + 0.6f * 0.8f},
        {"strong motion raises the bar", 0.7f, 0.8f, {}, 0.005f, true, (0.24f + 0.48f) * 0.65f},
        {"main face too small", 0.5f, 0.8f, {}, 0.0049f, true, (0.24f + 0.48f) * 0.75f},
        {"motion check off", 0.7f, 0.8f, {}, 0.005f, false, 0.24f + 0.48f},
        {"sharp subject", 0.7f, {}, 0.9f, 0, true, 0.24f + 0.54f},
        {"soft subject", 0.2f, {}, 0.7f, 0, true, (0.24f + 0.42f) * 0.9f},
        {"no main or subject", 0.2f, {}, {}, 0, true, 0.6f * 0.9f},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ShotFacts f = plain_facts(0.6f, 1);
        f.motion = c.motion;
        f.main_sharpness = c.main;
        f.subject_sharpness = c.subject;
        f.main_area = c.main_area;
        CullSettings s;
        s.detect_motion_blur = c.detect_motion;
        EXPECT_NEAR(score_shot(f, {}, s, 1).focus, c.focus, 1e-6);
    }
}

TEST(ShotScore, EyesAndCounts) {
    ShotFacts f = plain_facts(1, 1);
    f.eye_values = {0.9f, 0.3f, 0.1f};
    f.main_judged = true;
    f.main_eye_value = 0.9f;
    struct Case {
        Sensitivity sensitivity;
        std::uint32_t closed;
    };
    // Sensitivity changes the closed count and not the eye part: 0.3 is closed for strict and
    // balanced, but open for lenient.
    for (const Case& c :
         {Case{Sensitivity::Strict, 2}, Case{Sensitivity::Balanced, 2}, Case{Sensitivity::Lenient, 1}}) {
        CullSettings s;
        s.sensitivity = c.sensitivity;
        const ScoreParts p = score_shot(f, {}, s, 1);
        // One open face in three gives 1/3, and the main face has 0.9; half of each makes about
        // 0.617.
        EXPECT_NEAR(*p.eyes, 0.5f / 3 + 0.45f, 1e-6);
        EXPECT_EQ(p.eye_counts, (EyeCounts{c.closed, 3}));
        EXPECT_NEAR(p.score, 100 * (0.5f + 0.2f + 0.15f * *p.eyes + 0.05f) / 0.9f, 1e-3);
    }
    f.main_judged = false;
    // Without a judged main face the share of 1/3 stands alone and is not halved.
    EXPECT_NEAR(*score_shot(f, {}, {}, 1).eyes, 1.0f / 3, 1e-6);
    f.eye_values = {0.2f};
    f.main_judged = true;
    f.main_eye_value = 0.2f;
    // A single face gives its own value, not a mix with the share of open faces, which would come
    // to something else.
    EXPECT_EQ(score_shot(f, {}, {}, 1).eyes, 0.2f);
    // Eyes weigh nothing with their check off, but are still reported.
    CullSettings s;
    s.detect_eyes_closed = false;
    const ScoreParts p = score_shot(f, {}, s, 1);
    EXPECT_NEAR(p.score, 100, 1e-3);
    EXPECT_TRUE(p.eye_counts);
}

TEST(ShotScore, AestheticCarriesATenth) {
    ShotFacts f = plain_facts(1, 1);
    f.aesthetic = 6;
    RunStats r;
    r.aesthetic_count = 8;
    r.aesthetic_median = 5.5f;
    r.aesthetic_spread = 0.5f;
    const ScoreParts p = score_shot(f, r, {}, 1);
    // The value 6 is measured twice: against the prior, 1 above 5 with a spread of 0.9, and
    // against the run, 0.5 above its median with a spread of 0.5. The prior weighs 8, as does this
    // run of 8, so z is about 1.06 and the part about 0.80.
    const float z = (8 * 1 / 0.9f + 8 * 0.5f / 0.5f) / 16;
    ASSERT_TRUE(p.aesthetic);
    EXPECT_NEAR(*p.aesthetic, 1 / (1 + std::exp(-1.3f * z)), 1e-6);
    // The other parts are all 1 and share the remaining 0.9, so the score is close to 98.
    EXPECT_NEAR(p.score, 100 * (0.9f * 1 + 0.1f * *p.aesthetic), 1e-3);
}

TEST(ShotScore, TiltToATenth) {
    struct Case {
        float degrees;
        float tilt;
    };
    // Rounding goes to the nearest tenth and keeps the sign, so -0.06 becomes -0.1 rather than 0.
    // The comparison is exact, so the rounded result has to be the very float the literal gives.
    for (const Case& c :
         {Case{3.14159f, 3.1f}, Case{-0.06f, -0.1f}, Case{0.05f, 0.1f}, Case{-12.34f, -12.3f}}) {
        SCOPED_TRACE(c.degrees);
        ShotFacts f = plain_facts(1, 1);
        f.tilt_usable = true;
        f.tilt_degrees = c.degrees;
        EXPECT_EQ(score_shot(f, {}, {}, 1).tilt, c.tilt);
    }
}
