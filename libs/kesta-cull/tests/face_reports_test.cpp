// Face reports, and one shoot worked on 16 threads at once by every culling analysis here.
#include "kesta/cull/face_reports.hpp"
#include "kesta/cull/scenes.hpp"
#include "kesta/cull/shot_facts.hpp"

#include "shot_fixture.hpp"

#include <gtest/gtest.h>

#include <thread>
#include <vector>

using kesta::cull::CullSettings;
using kesta::cull::Sensitivity;
namespace measure = kesta::cull::measure;
using namespace kesta::cull::analysis;
using kesta::cull::measure::FaceObservation;
using kesta::cull::testing::judged_face;
using kesta::cull::testing::shot_with;

TEST(FaceReports, WhichFacesAndTheirEyes) {
    FaceObservation faint = judged_face();
    faint.confidence = 0.45f;
    FaceObservation half_open = judged_face();
    // The more open eye decides: 0.4 counts, 0.1 does not.
    half_open.right_eye_open = 0.4f;
    half_open.left_eye_open = 0.1f;
    FaceObservation aside = judged_face();
    // Only the pose makes this face unsure; its eyes are as judged_face sets them. The sharpness
    // 1.3 must be reported as 1.
    aside.pose = measure::HeadPose{60, 0, 0, 0};
    aside.sharpness = 1.3f;
    FaceObservation no_sharpness = judged_face();
    // A missing sharpness is reported as missing, not as 0, and the eyes are still judged.
    no_sharpness.sharpness.reset();
    no_sharpness.bbox = {0.1f, 0.1f, 0.05f, 0.07f};
    const std::vector<measure::ShotInput> shots = {shot_with({faint, half_open, aside}), shot_with({}),
                                                   shot_with({faint}), shot_with({no_sharpness})};
    CullSettings s;
    const auto reports = face_reports(shots, s);
    // Each shot keeps its entry, even with nothing to report, so reports and shots share an index.
    // Within a shot they do not: `faint` is left out and `half_open` moves to the front.
    ASSERT_EQ(reports.size(), 4u);
    ASSERT_EQ(reports[0].size(), 2u);
    EXPECT_EQ(reports[0][0], (FaceReport{0.8f, half_open.bbox, EyeState::Open}));
    EXPECT_EQ(reports[0][1], (FaceReport{1.0f, aside.bbox, EyeState::Unsure}));
    EXPECT_TRUE(reports[1].empty());
    EXPECT_TRUE(reports[2].empty());
    EXPECT_EQ(reports[3], (std::vector<FaceReport>{{std::nullopt, no_sharpness.bbox, EyeState::Open}}));

    struct Case {
        Sensitivity sensitivity;
        float value;
        EyeState eyes;
    };
    // The limit itself counts as open: for Balanced 0.35 is open and 0.34 closed. Strict has its
    // limit above 0.4 and at most 0.5, Lenient at 0.2 or lower.
    const Case cases[] = {
        {Sensitivity::Strict, 0.4f, EyeState::Closed},  {Sensitivity::Balanced, 0.4f, EyeState::Open},
        {Sensitivity::Lenient, 0.4f, EyeState::Open},   {Sensitivity::Strict, 0.5f, EyeState::Open},
        {Sensitivity::Balanced, 0.35f, EyeState::Open}, {Sensitivity::Balanced, 0.34f, EyeState::Closed},
        {Sensitivity::Lenient, 0.2f, EyeState::Open},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << static_cast<int>(c.sensitivity) << " " << c.value);
        FaceObservation f = judged_face();
        f.right_eye_open = c.value;
        f.left_eye_open = 0;
        s.sensitivity = c.sensitivity;
        // `at` throws if the face was not reported, where `[0]` would read past the end.
        EXPECT_EQ(face_reports(std::vector{shot_with({f})}, s)[0].at(0).eyes, c.eyes);
    }
}

TEST(FaceReports, OneMeshPresenceDropsMeshlessFacesEverywhere) {
    FaceObservation meshed = judged_face();
    meshed.mesh_presence = 0.9f;
    std::vector<measure::ShotInput> shots = {shot_with({judged_face()}),
                                             shot_with({judged_face(), judged_face()})};
    // While no face in the whole set has a mesh presence, faces without one are reported.
    EXPECT_EQ(face_reports(shots, {})[1].size(), 2u);
    // One meshed face in a third shot changes the reports of the other two, so a shot's report
    // depends on which shots are passed along with it.
    shots.push_back(shot_with({meshed}));
    const auto reports = face_reports(shots, {});
    EXPECT_TRUE(reports[0].empty());
    EXPECT_TRUE(reports[1].empty());
    EXPECT_EQ(reports[2].size(), 1u);
}

TEST(FaceReports, SoftFaceNextToASharpOneIsUnsure) {
    // The shot's best sharpness is taken over reportable faces only: a faint sharp face does not
    // make its neighbour unsure.
    FaceObservation soft = judged_face();
    soft.sharpness = 0.45f;
    FaceObservation sharp = judged_face();
    sharp.sharpness = 0.95f;
    // A copy of `sharp`, so the confidence is the only difference between the two checks below.
    FaceObservation faint_sharp = sharp;
    faint_sharp.confidence = 0.4f;
    EXPECT_EQ(face_reports(std::vector{shot_with({soft, sharp})}, {})[0][0].eyes, EyeState::Unsure);
    EXPECT_EQ(face_reports(std::vector{shot_with({soft, faint_sharp})}, {})[0][0].eyes, EyeState::Open);
}

namespace {

// The results of every stage for one shoot. The defaulted comparison covers all members, so a
// difference in any stage shows.
struct Everything {
    std::vector<ShotFacts> facts;
    RunStats stats;
    std::vector<ScoreParts> scores;
    std::vector<Scene> scenes;
    std::vector<std::vector<FaceReport>> reports;
    friend bool operator==(const Everything&, const Everything&) = default;
};

Everything analyse(const std::vector<measure::ShotInput>& shots, const CullSettings& s) {
    Everything e;
    // Taken over the whole shoot before the loop, since the facts of each shot depend on it.
    const bool mesh = mesh_seen(shots);
    for (const auto& shot : shots)
        e.facts.push_back(shot_facts(shot, mesh));
    // The statistics need the facts of all shots, and each score needs both, so these three steps
    // cannot be merged into one loop. Scenes and reports start from the shots again.
    e.stats = run_stats(e.facts);
    for (std::size_t i = 0; i < e.facts.size(); ++i)
        e.scores.push_back(score_shot(e.facts[i], e.stats, s, i % 4));
    e.scenes = split_scenes(shots, s);
    e.reports = face_reports(shots, s);
    return e;
}

} // namespace

TEST(ShotScore, SameRecordsOnSixteenThreads) {
    std::vector<measure::ShotInput> shots;
    for (int i = 0; i < 300; ++i) {
        // The remainders give each input its own period, so neighbouring shots differ in many ways
        // at once.
        FaceObservation a = judged_face(0.01f + 0.0001f * static_cast<float>(i % 37));
        a.sharpness = 0.3f + 0.002f * static_cast<float>(i % 300);
        a.skin_luma = 0.2f + 0.001f * static_cast<float>(i);
        a.mesh_presence = 0.95f;
        FaceObservation b = judged_face(0.005f);
        b.right_eye_open = 0.001f * static_cast<float>(i);
        // Every fifth shot has a second face without a mesh presence; since `a` always has one,
        // the rule for meshless faces is at work too.
        b.mesh_presence = i % 5 ? std::optional<float>(0.7f) : std::nullopt;
        // Every eleventh shot gets no value here. The others step by 7,919 and start over after 53
        // shots, so values repeat and run backwards.
        auto shot = shot_with(
            {a, b}, i % 11 ? std::optional<std::int64_t>(1'000'000 + 7'919 * (i % 53)) : std::nullopt,
            std::to_string(i));
        shot.aesthetic = 3 + 0.01f * static_cast<float>(i % 200);
        // 37 and 1000 share no factor, so the 300 scores are all different and out of order: shot
        // 27 has 0.999, shot 28 has 0.036.
        shot.metrics.sharpness.score = 0.001f * static_cast<float>((i * 37) % 1000);
        shot.metrics.exposure.mean_luma = 0.002f * static_cast<float>(i);
        shot.metrics.tilt = measure::TiltMetrics{0.013f * static_cast<float>(i), 0.2f, 2, 0.8f};
        shots.push_back(std::move(shot));
    }
    CullSettings s;
    s.scene_gap_s = 5;
    const Everything expected = analyse(shots, s);
    // With a single scene the comparison would say little about the splitting.
    ASSERT_GT(expected.scenes.size(), 2u);
    // Sized before the threads start: each writes to its own element, and the vector must not grow
    // meanwhile. Shots and settings are shared and only read.
    std::vector<Everything> got(16);
    {
        // The jthreads join when this block ends, so all results are complete before they are
        // compared.
        std::vector<std::jthread> threads;
        for (auto& g : got)
            threads.emplace_back([&] { g = analyse(shots, s); });
    }
    for (const auto& g : got)
        EXPECT_TRUE(g == expected);
}
