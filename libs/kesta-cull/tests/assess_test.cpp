// The assessment: defects by sensitivity, exact copies, the picks of a group and the undecided
// shots, on hand-built shoots; and the same answer from several threads at once.
#include "kesta/cull/assess.hpp"

#include "analysis_fixture.hpp"
#include "kesta/cull/grouping.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <random>
#include <string>
#include <thread>
#include <vector>

using kesta::cull::CullSettings;
using kesta::cull::Sensitivity;
using kesta::cull::measure::ShotInput;
using namespace kesta::cull::analysis;
using namespace kesta::cull::analysis::score;
using kesta::cull::testing::face_of;
using kesta::cull::testing::hash_off;
using kesta::cull::testing::Shot;

namespace {

using Reasons = std::vector<Reason>;

// Changes the sensitivity alone and leaves the other settings at their defaults, so a test that
// uses this depends on those defaults too.
CullSettings with(Sensitivity s) {
    CullSettings c;
    c.sensitivity = s;
    return c;
}

// Shots "1".."n", 1 s apart, each a little less sharp than the one before.
std::vector<ShotInput> falling(int n, float from = 0.95f, float step = 0.01f) {
    // Shot "1" is the sharpest and the rest fall in input order. With the defaults, three shots
    // get 0.95, 0.94 and 0.93, so tests can expect the rank in a group to equal the index in the
    // input.
    std::vector<ShotInput> out;
    for (int i = 0; i < n; ++i)
        out.push_back(
            Shot(std::to_string(i + 1)).at(i * 1000).sharpness(from - step * static_cast<float>(i)));
    return out;
}

ShotGroup group_of(const std::vector<ShotInput>& shots, GroupKind kind, std::uint32_t id = 1) {
    // The members are listed by key in input order. Since a key stands for its first shot, the
    // shots passed in need distinct keys for the group to cover them all.
    ShotGroup g{id, kind, {}};
    for (const auto& s : shots)
        g.members.push_back(s.key);
    return g;
}

std::vector<Verdict> verdicts(const std::vector<Assessment>& a) {
    // Keeps the order of the assessments, which follow the input shots and not the rank, so an
    // expected list reads shot by shot.
    std::vector<Verdict> out;
    for (const auto& x : a)
        out.push_back(x.verdict);
    return out;
}

std::size_t keeps(const std::vector<Assessment>& a) {
    return static_cast<std::size_t>(
        std::count_if(a.begin(), a.end(), [](const Assessment& x) { return x.verdict == Verdict::Keep; }));
}

Assessment alone(const ShotInput& shot, const CullSettings& settings) {
    // No groups are passed and there is no second shot to copy, so the verdict rests on the shot's
    // own defects. The checked at(0) throws if no assessment comes back.
    const std::vector<ShotInput> shots{shot};
    return assess(shots, {}, settings).at(0);
}

} // namespace

TEST(Assess, EmptyInputAndGroupMapping) {
    EXPECT_TRUE(assess({}, {}, {}).empty());

    // A group left with one known shot is dropped and frees it; a repeated key names its first shot.
    const std::vector<ShotInput> shots{Shot("1").at(0), Shot("2").at(1000), Shot("2").at(2000)};
    // "zz" names no shot, so group 5 shrinks to "1" and is dropped, which leaves "1" free to join
    // group 7. There the second "2" adds nothing: the group counts two members, giving a
    // uniqueness of 1/sqrt(2), about 0.71, where three would give 0.58. The third shot shares the
    // key "2" but stays ungrouped, with uniqueness 1.
    const std::vector<ShotGroup> groups{{5, GroupKind::Burst, {"1", "zz"}},
                                        {7, GroupKind::Burst, {"2", "1", "2"}}};
    const auto a = assess(shots, groups, {});
    ASSERT_EQ(a.size(), 3u);
    EXPECT_EQ(a[0].group_id, 7u);
    EXPECT_EQ(a[1].group_id, 7u);
    EXPECT_EQ(a[2].group_id, std::nullopt);
    EXPECT_FLOAT_EQ(a[0].parts.uniqueness, 1 / std::sqrt(2.0f));
    EXPECT_FLOAT_EQ(a[2].parts.uniqueness, 1);
}

TEST(Assess, GroupSimilarOffJudgesAlone) {
    const auto shots = falling(3);
    const std::vector<ShotGroup> groups{group_of(shots, GroupKind::Burst, 4)};
    CullSettings off;
    // With grouping off the group id and rank are still filled in, but the group no longer affects
    // verdicts, reasons or uniqueness.
    off.group_similar = false;
    auto a = assess(shots, groups, off);
    EXPECT_EQ(verdicts(a), (std::vector<Verdict>{Verdict::Keep, Verdict::Keep, Verdict::Keep}));
    for (std::uint32_t i = 0; i < 3; ++i) {
        EXPECT_EQ(a[i].group_id, 4u);
        EXPECT_EQ(a[i].group_rank, i);
        EXPECT_FLOAT_EQ(a[i].parts.uniqueness, 1);
        EXPECT_TRUE(a[i].reasons.empty());
    }
    // The same shots and groups with default settings: one pick for the burst, the others marked
    // as duplicates, and uniqueness 1/sqrt(3) for three members.
    a = assess(shots, groups, {});
    EXPECT_EQ(verdicts(a), (std::vector<Verdict>{Verdict::Keep, Verdict::Maybe, Verdict::Maybe}));
    EXPECT_EQ(a[1].reasons, Reasons{Reason::Duplicate});
    EXPECT_FLOAT_EQ(a[1].parts.uniqueness, 1 / std::sqrt(3.0f));
}

TEST(Assess, BurstKeepsTheBestAndRejectsWorseNearCopies) {
    // 0.95 .. 0.92 score within a point or so of each other; 0.80 and 0.70 fall far below.
    std::vector<ShotInput> shots;
    // With two picks, "1" and "2" are kept. "3" and "4" lie within 4 points of the lower pick and
    // stay undecided. "5" is further below and a near copy, so it is rejected. "6" is lower still,
    // but its changed dhash spares it.
    const float sharp[] = {0.95f, 0.94f, 0.93f, 0.92f, 0.80f, 0.70f};
    for (int i = 0; i < 6; ++i)
        shots.push_back(Shot(std::to_string(i + 1)).at(i * 1000).sharpness(sharp[i]));
    shots[5].metrics.hashes.dhash = hash_off(9); // far below, but not a near copy
    const std::vector<ShotGroup> groups{group_of(shots, GroupKind::Burst)};
    CullSettings s;
    s.keep_per_group = 2;
    using V = Verdict;
    auto a = assess(shots, groups, s);
    EXPECT_EQ(verdicts(a), (std::vector<V>{V::Keep, V::Keep, V::Maybe, V::Maybe, V::Reject, V::Maybe}));
    for (int i = 2; i < 6; ++i)
        EXPECT_EQ(a[i].reasons, Reasons{Reason::Duplicate}) << i;
    // These two checks hold the scores on either side of the 4-point margin below the weaker pick.
    // If the scoring weights change, they show whether the verdicts above still test what they are
    // meant to.
    EXPECT_LT(a[4].parts.score, a[1].parts.score - 4);
    EXPECT_GT(a[3].parts.score, a[1].parts.score - 4);

    // Lenient turns the one rejection into an undecided shot; the picks stay the same.
    s.sensitivity = Sensitivity::Lenient;
    a = assess(shots, groups, s);
    EXPECT_EQ(verdicts(a), (std::vector<V>{V::Keep, V::Keep, V::Maybe, V::Maybe, V::Maybe, V::Maybe}));

    // A similar group never rejects a worse copy.
    s.sensitivity = Sensitivity::Balanced;
    a = assess(shots, std::vector<ShotGroup>{group_of(shots, GroupKind::Similar)}, s);
    EXPECT_EQ(keeps(a), 2u);
    const auto v = verdicts(a);
    EXPECT_EQ(std::count(v.begin(), v.end(), V::Reject), 0);
}

TEST(Assess, NearCopiesOfAKeeper) {
    // "2" scores far below the keeper "1" in a burst: it is rejected exactly when it is a near copy.
    auto posed = [](float yaw, float x = 0.3f, float area = 0.04f) {
        // The pose and body hash are set equal by default, so a case that changes the yaw,
        // position or size differs from the keeper's face in that one respect.
        auto f = face_of(area, x);
        f.pose = kesta::cull::measure::HeadPose{yaw, 0, 0, 0};
        f.body_hash = 0;
        return f;
    };
    auto bodied = [&](std::uint64_t h) {
        // The keeper uses body hash 0, so the number of set bits in the other hash is the distance
        // between them: (1 << 10) - 1 has ten bits set and is 10 apart.
        auto f = posed(0);
        f.body_hash = h;
        return f;
    };
    // Takes both shots by value because at() changes the shot it is called on. The keeper comes
    // first, so it is index 0 in the results.
    auto pair = [](Shot keeper, Shot other) { return std::vector<ShotInput>{keeper.at(0), other.at(1000)}; };
    const Shot k("1");
    // Soft enough to fall more than 4 points below the keeper, which the loop checks in each case.
    // The cases copy this shot before changing it, because the setters work in place.
    const Shot o = Shot("2").sharpness(0.62f);
    const auto h = kesta::cull::testing::base_hash;
    struct Case {
        const char* name;
        std::vector<ShotInput> shots;
        bool near;
    };
    // Where both embeddings are usable they decide over the hashes: {1, 0} and {1, 0.2} have
    // cosine 1/sqrt(1.04), about 0.98, and match despite a phash 20 apart, while {1, 0.4} gives
    // 0.93 and fails with equal hashes. A face of area 0.04 is 0.2 wide, so moving x from 0.3 to
    // 0.4 is half a width, and an area 1.44 times larger means a side 1.2 times longer.
    const Case cases[] = {
        {"same picture", pair(k, o), true},
        {"dhash 8 apart", pair(k, Shot(o).hashes(h, hash_off(8))), true},
        {"dhash 9 apart", pair(k, Shot(o).hashes(h, hash_off(9))), false},
        {"phash 6 apart", pair(k, Shot(o).hashes(hash_off(6), h)), true},
        {"phash 7 apart", pair(k, Shot(o).hashes(hash_off(7), h)), false},
        {"cosine 0.98, phash 20 apart",
         pair(Shot(k).embedding({1, 0}), Shot(o).embedding({1, 0.2f}).hashes(hash_off(20), h)), true},
        {"cosine 0.93", pair(Shot(k).embedding({1, 0}), Shot(o).embedding({1, 0.4f})), false},
        {"zero norm", pair(Shot(k).embedding({0, 0}), Shot(o).embedding({0, 0})), false},
        {"lengths differ: phash decides", pair(Shot(k).embedding({1, 0}), Shot(o).embedding({1})), true},
        {"faces alike", pair(Shot(k).face(posed(0)), Shot(o).face(posed(0))), true},
        {"face moved by half a width", pair(Shot(k).face(posed(0)), Shot(o).face(posed(0, 0.4f))), false},
        {"face 1.2 times larger", pair(Shot(k).face(posed(0)), Shot(o).face(posed(0, 0.3f, 0.04f * 1.44f))),
         false},
        {"yaw 7 apart, tight hashes", pair(Shot(k).face(posed(0)), Shot(o).face(posed(7))), true},
        {"yaw 7 apart, loose hashes",
         pair(Shot(k).face(posed(0)), Shot(o).face(posed(7)).hashes(h, hash_off(3))), false},
        {"body hashes 10 apart", pair(Shot(k).face(bodied(0)), Shot(o).face(bodied((1ull << 10) - 1))), true},
        {"body hashes 11 apart", pair(Shot(k).face(bodied(0)), Shot(o).face(bodied((1ull << 11) - 1))),
         false},
        {"only the keeper has a face of 0.01", pair(Shot(k).face(face_of(0.01f)), o), false},
        {"only the other has a face of 0.004", pair(k, Shot(o).face(face_of(0.004f))), true},
    };
    for (const auto& c : cases) {
        const auto a = assess(c.shots, std::vector<ShotGroup>{group_of(c.shots, GroupKind::Burst)}, {});
        // The kept first shot and the score gap are preconditions. Without both, an undecided
        // second shot would not show that the near-copy test failed.
        ASSERT_EQ(a[0].verdict, Verdict::Keep) << c.name;
        EXPECT_LT(a[1].parts.score, a[0].parts.score - 4) << c.name;
        EXPECT_EQ(a[1].verdict, c.near ? Verdict::Reject : Verdict::Maybe) << c.name;
    }
}

TEST(Assess, NumberOfPicks) {
    const float nan_f = std::numeric_limits<float>::quiet_NaN();
    struct Case {
        GroupKind kind;
        int n;
        int keep_per_group;
        std::optional<float> keep_ratio;
        std::size_t picks;
    };
    // A usable ratio replaces the count per group: 0.25 of 10 is 2.5 and gives 3, and 0.01 gives 1
    // in a burst although the count is 4. A ratio of NaN or 0 is ignored and the count applies,
    // while 7.0 takes the whole group. A count of 0 still gives one pick, and 9 in a burst of 8 is
    // capped at 5. Similar groups keep more: 2 of 10 even at 0.01.
    const Case cases[] = {
        {GroupKind::Similar, 11, 1, std::nullopt, 3},
        {GroupKind::Burst, 10, 1, 0.25f, 3},
        {GroupKind::Burst, 10, 4, 0.01f, 1},
        {GroupKind::Similar, 10, 1, 0.01f, 2},
        {GroupKind::Burst, 4, 0, std::nullopt, 1},
        {GroupKind::Burst, 8, 9, std::nullopt, 5},
        {GroupKind::Burst, 6, 2, nan_f, 2},
        {GroupKind::Burst, 6, 2, 0.0f, 2},
        {GroupKind::Burst, 6, 1, 7.0f, 6},
    };
    for (const auto& c : cases) {
        // The small step puts 11 shots within 0.02 of sharpness, so none drops out as blurred, yet
        // the order is still strict and the picks must be the first ones.
        const auto shots = falling(c.n, 0.95f, 0.002f);
        CullSettings s;
        s.keep_per_group = static_cast<std::uint8_t>(c.keep_per_group);
        s.keep_ratio = c.keep_ratio;
        const auto a = assess(shots, std::vector<ShotGroup>{group_of(shots, c.kind)}, s);
        EXPECT_EQ(keeps(a), c.picks) << c.n << " " << c.keep_per_group;
        for (std::size_t i = 0; i < c.picks && i < a.size(); ++i)
            EXPECT_EQ(a[i].verdict, Verdict::Keep) << i;
    }
}

TEST(Assess, AllHardGroupOffersItsBestUsableShot) {
    // "1" scores best but is severely motion blurred; "2" and "3" are blurred.
    const std::vector<ShotInput> shots{Shot("1").at(0).sharpness(0.95f, 0.95f),
                                       Shot("2").at(1000).sharpness(0.3f),
                                       Shot("3").at(2000).sharpness(0.28f)};
    // Rank follows the score and ignores defects, so "1" stays at rank 0 even though it is
    // rejected. With each shot rejected on its own, the group offers "2", the better of the two
    // blurred ones, as undecided and not as a pick, and "3" stays rejected.
    const auto a = assess(shots, std::vector<ShotGroup>{group_of(shots, GroupKind::Burst)}, {});
    EXPECT_EQ(a[0].group_rank, 0u);
    EXPECT_EQ(verdicts(a), (std::vector<Verdict>{Verdict::Reject, Verdict::Maybe, Verdict::Reject}));
    EXPECT_EQ(a[0].reasons, Reasons{Reason::MotionBlur});
    EXPECT_EQ(a[1].reasons, Reasons{Reason::Blurry});
    EXPECT_EQ(a[2].reasons, Reasons{Reason::Blurry});
}

TEST(Assess, ExactCopiesKeepOnlyTheBest) {
    // One file three times; "2" a touch sharper, "3" tilted (hard in strict).
    const std::vector<ShotInput> shots{Shot("1").at(0).size(9), Shot("2").at(0).size(9).sharpness(0.91f),
                                       Shot("3").at(0).size(9).tilt(6)};
    // The members are listed in a different order from the shots, to show that the best copy is
    // chosen by score and that results still follow the input order. The equal size(9) matters:
    // fresh shots get their size from their key and would not count as copies.
    const std::vector<ShotGroup> groups{{3, GroupKind::Exact, {"2", "1", "3"}}};
    auto a = assess(shots, groups, with(Sensitivity::Strict));
    EXPECT_EQ(verdicts(a), (std::vector<Verdict>{Verdict::Reject, Verdict::Keep, Verdict::Reject}));
    EXPECT_EQ(a[0].reasons, Reasons{Reason::ExactDuplicate});
    // Reasons add up in a fixed order, the shot's own defect before the duplicate. The comparison
    // is on the whole list, so the order counts.
    EXPECT_EQ(a[2].reasons, (Reasons{Reason::Tilted, Reason::ExactDuplicate}));
    EXPECT_EQ(a[1].group_rank, 0u);

    // Found without a group too.
    a = assess(shots, {}, with(Sensitivity::Strict));
    // The verdicts match the grouped run, so copies are recognised from the shots' own data and
    // don't depend on an exact group being passed in.
    EXPECT_EQ(verdicts(a), (std::vector<Verdict>{Verdict::Reject, Verdict::Keep, Verdict::Reject}));

    // With detection off, "1" is kept beside "2" even though the exact group is still passed and
    // its id still reported. "3" is rejected for its tilt alone.
    auto off = with(Sensitivity::Strict);
    off.detect_exact_duplicates = false;
    a = assess(shots, groups, off);
    EXPECT_EQ(verdicts(a), (std::vector<Verdict>{Verdict::Keep, Verdict::Keep, Verdict::Reject}));
    EXPECT_EQ(a[2].reasons, Reasons{Reason::Tilted});
    EXPECT_EQ(a[0].group_id, 3u);
}

TEST(Assess, DefectsBySensitivity) {
    using S = Sensitivity;
    using V = Verdict;
    // An under-exposed main face beside a lit smaller one, in a dark picture.
    auto dark_skin = [](float global_score) {
        // The main face has ten times the area of the lit one, so its dark skin decides and the
        // lit face doesn't excuse it. The global score then separates the outcomes in strict: 0.01
        // rejects, 0.9 leaves the shot undecided.
        auto main = face_of(0.04f);
        main.skin_luma = 0.02f;
        auto lit = face_of(0.004f, 0.7f);
        lit.confidence = 0.76f;
        lit.skin_luma = 0.3f;
        return Shot("1").face(main).face(lit).exposure(global_score, 0.1f);
    };
    auto posed_faces = [](int n, int closed, float closed_area) {
        // The first `closed` faces get eyes at 0.1 instead of the fixture's 0.9, and their own
        // area. Faces start 0.2 apart and are 0.1 wide at area 0.01, so four of them fit side by
        // side without overlapping.
        Shot s("1");
        for (int i = 0; i < n; ++i) {
            auto f = face_of(i < closed ? closed_area : 0.01f, 0.05f + 0.2f * static_cast<float>(i));
            if (i < closed)
                f.right_eye_open = f.left_eye_open = 0.1f;
            s.face(f);
        }
        return s;
    };
    auto soft_face = [](float global, float motion, float face) {
        // Sets the picture's sharpness and the face's sharpness apart, since blur is judged from
        // both: a sharp face can excuse a blurred picture, and a soft one can make it worse.
        auto f = face_of(0.04f);
        f.sharpness = face;
        return Shot("1").sharpness(global, motion).face(f);
    };
    CullSettings artistic;
    artistic.artistic_blur = true;
    struct Case {
        const char* name;
        Shot shot;
        S sensitivity;
        Reasons reasons;
        V verdict;
        bool artistic = false;
    };
    // The tilt rows show a band, not a threshold: 4 and 6 degrees are flagged, 14 is not, and the
    // sign makes no difference. One closed face among four is a defect at area 0.01 but not at
    // 0.003, and two closed among four are not. Under motion 0.7, face sharpness of 0.7, 0.8 and
    // 0.9 gives reject, undecided and keep. Artistic blur softens levels 1 and 2, while level 3 is
    // still rejected.
    const Case cases[] = {
        {"lit face, dark picture: strict", dark_skin(0.01f), S::Strict, {Reason::Underexposed}, V::Reject},
        {"lit face, dark picture: balanced", dark_skin(0.01f), S::Balanced, {Reason::Underexposed}, V::Maybe},
        {"lit face, dark picture: lenient", dark_skin(0.01f), S::Lenient, {Reason::Underexposed}, V::Maybe},
        {"dark skin, picture fine: strict", dark_skin(0.9f), S::Strict, {Reason::Underexposed}, V::Maybe},
        {"tilt 14: strict", Shot("1").tilt(14), S::Strict, {}, V::Keep},
        {"tilt 4: strict", Shot("1").tilt(-4), S::Strict, {Reason::Tilted}, V::Maybe},
        {"tilt 4: balanced", Shot("1").tilt(4), S::Balanced, {Reason::Tilted}, V::Maybe},
        {"tilt 4: lenient", Shot("1").tilt(4), S::Lenient, {}, V::Keep},
        {"tilt 6: strict", Shot("1").tilt(6), S::Strict, {Reason::Tilted}, V::Reject},
        {"tilt 6: balanced", Shot("1").tilt(6), S::Balanced, {Reason::Tilted}, V::Maybe},
        {"tilt 6: lenient", Shot("1").tilt(6), S::Lenient, {Reason::Tilted}, V::Maybe},
        {"four faces, two closed", posed_faces(4, 2, 0.01f), S::Strict, {}, V::Keep},
        {"four faces, one closed", posed_faces(4, 1, 0.01f), S::Strict, {Reason::EyesClosed}, V::Reject},
        {"four faces, one small closed", posed_faces(4, 1, 0.003f), S::Strict, {}, V::Keep},
        {"two faces, one closed", posed_faces(2, 1, 0.01f), S::Balanced, {Reason::EyesClosed}, V::Maybe},
        {"artistic, blur level 2, still",
         soft_face(0.3f, 0, 0.3f),
         S::Balanced,
         {Reason::Blurry},
         V::Maybe,
         true},
        {"artistic, blur level 2, motion level 1",
         soft_face(0.3f, 0.45f, 0.3f),
         S::Balanced,
         {Reason::Blurry},
         V::Maybe,
         true},
        {"artistic, blur level 1, soft face", soft_face(0.55f, 0, 0.1f), S::Balanced, {}, V::Keep, true},
        {"blur level 1, soft face",
         soft_face(0.55f, 0, 0.1f),
         S::Balanced,
         {Reason::Blurry, Reason::SubjectOutOfFocus},
         V::Reject},
        {"artistic, blur level 3", soft_face(0.1f, 0, 0.3f), S::Balanced, {Reason::Blurry}, V::Reject, true},
        {"motion at the bar, face 0.8",
         soft_face(0.9f, 0.7f, 0.8f),
         S::Balanced,
         {Reason::MotionBlur},
         V::Maybe},
        {"motion at the bar, face 0.7",
         soft_face(0.9f, 0.7f, 0.7f),
         S::Balanced,
         {Reason::MotionBlur},
         V::Reject},
        {"motion at the bar, face 0.9", soft_face(0.9f, 0.7f, 0.9f), S::Balanced, {}, V::Keep},
    };
    for (const auto& c : cases) {
        // The base settings are chosen first and the sensitivity is set on the copy, so the shared
        // artistic settings stay unchanged from one case to the next.
        CullSettings s = c.artistic ? artistic : CullSettings{};
        s.sensitivity = c.sensitivity;
        const auto a = alone(c.shot, s);
        EXPECT_EQ(a.reasons, c.reasons) << c.name;
        EXPECT_EQ(a.verdict, c.verdict) << c.name;
    }
    // The eye rows above rely on every face being judged.
    const auto four = alone(posed_faces(4, 2, 0.01f), {});
    // Stops the test before the next line reads an empty optional. A count below 4 would mean that
    // some faces were skipped and the eye cases passed for another reason.
    ASSERT_TRUE(four.parts.eye_counts);
    EXPECT_EQ(four.parts.eye_counts->judged, 4u);
}

TEST(Assess, ScoreToOneDecimal) {
    struct Case {
        float in, out;
    };
    // Halves round up: 47.25 is exact in binary, so it tells this apart from rounding to even,
    // which would give 47.2. The comparison is exact, so the result must be the very float that
    // the literal names.
    for (const auto& c :
         {Case{47.25f, 47.3f}, Case{47.24f, 47.2f}, Case{0, 0}, Case{100, 100}, Case{0.05f, 0.1f}})
        EXPECT_EQ(one_decimal(c.in), c.out) << c.in;
    // The public score is the rounded one, while parts.score keeps full precision. Comparisons
    // such as the 4-point margin in these tests use the latter.
    const auto a = alone(Shot("1").sharpness(0.777f), {});
    EXPECT_EQ(a.score, one_decimal(a.parts.score));
}

TEST(Assess, Words) {
    const Reasons all{Reason::Blurry,      Reason::MotionBlur,   Reason::SubjectOutOfFocus,
                      Reason::EyesClosed,  Reason::Underexposed, Reason::Overexposed,
                      Reason::Tilted,      Reason::Duplicate,    Reason::ExactDuplicate,
                      Reason::LowAesthetic};
    // Pins the exact spelling of each word and the list order in the JSON, so renaming an
    // enumerator's text fails here.
    EXPECT_EQ(*kesta::json::to_json(all),
              R"(["blurry","motionBlur","subjectOutOfFocus","eyesClosed",)"
              R"("underexposed","overexposed","tilted","duplicate","exactDuplicate",)"
              R"("lowAesthetic"])");
    const std::vector<Verdict> v{Verdict::Keep, Verdict::Maybe, Verdict::Reject};
    EXPECT_EQ(*kesta::json::to_json(v), R"(["keep","maybe","reject"])");
}

namespace {

// A generated shoot: bursts of 2 to 8 shots 0.5 s apart, a tenth without a time, embeddings, faces.
std::vector<ShotInput> generated_shoot(std::size_t n) {
    // The fixed seed makes the shoot repeatable. The order of the draws is part of that: adding or
    // moving one changes each later shot.
    std::mt19937_64 rng(17);
    std::uniform_real_distribution<float> unit(0, 1);
    std::vector<ShotInput> shots;
    std::int64_t t = 1'700'000'000'000;
    std::uint64_t look = rng();
    int left = 0;
    for (std::size_t i = 0; i < n; ++i) {
        if (left == 0) {
            // rng() % 7 gives 0 to 6, so a burst has 2 to 8 shots. The added minute separates its
            // first shot from the burst before, and a new `look` gives it unrelated hashes.
            left = 2 + static_cast<int>(rng() % 7);
            t += 60'000;
            look = rng();
        }
        --left;
        t += 500;
        Shot s(std::to_string(i + 1));
        // The clock has already moved on, so a shot without a time leaves a gap of one second
        // between its neighbours and doesn't shift the rest.
        if (rng() % 10 != 0)
            s.at(t);
        // One bit of the burst's common look is flipped in each hash, so two shots of a burst
        // differ by at most 2 bits in either one.
        s.hashes(look ^ (1ull << (rng() % 64)), look ^ (1ull << (rng() % 64)));
        s.sharpness(0.3f + 0.7f * unit(rng), 0.5f * unit(rng));
        s.exposure(unit(rng), unit(rng));
        // The embedding is drawn afresh for each shot and doesn't follow the look, so shots with
        // close hashes can still disagree here.
        std::vector<float> e(16);
        for (auto& v : e)
            v = unit(rng);
        s.embedding(e);
        for (int f = static_cast<int>(rng() % 5); f > 0; --f) {
            // The area stays below 0.052, a side of about 0.23, and the corner below 0.6, so the
            // box remains inside the picture.
            auto face = face_of(0.002f + 0.05f * unit(rng), 0.6f * unit(rng), 0.6f * unit(rng));
            face.right_eye_open = unit(rng);
            face.sharpness = unit(rng);
            s.face(face);
        }
        shots.push_back(s);
    }
    return shots;
}

} // namespace

TEST(Assess, SameAnswerOnEveryThread) {
    const auto shots = generated_shoot(2000);
    CullSettings s;
    s.keep_per_group = 2;
    // Both vectors get their full size before the threads start. Each thread writes to its own
    // slot k and nothing is reallocated, while the shots and settings are shared for reading.
    std::vector<std::vector<ShotGroup>> groups(4);
    std::vector<std::vector<Assessment>> answers(4);
    {
        // Leaving this block joins the threads, because jthread joins in its destructor. The
        // checks below must stay outside it, or they would read slots still being written.
        std::vector<std::jthread> threads;
        for (std::size_t k = 0; k < 4; ++k)
            threads.emplace_back([&, k] {
                // Each thread groups for itself and assesses its own groups, so both steps run
                // concurrently with the other threads.
                groups[k] = group_similar(shots, s);
                answers[k] = assess(shots, groups[k], s);
            });
    }
    // Guards against a hollow pass: four empty results would compare equal as well.
    ASSERT_FALSE(groups[0].empty());
    ASSERT_EQ(answers[0].size(), shots.size());
    // Compares whole results with the first thread's, scores included and with no tolerance, so
    // any dependence on timing or shared state shows up as a difference.
    for (std::size_t k = 1; k < 4; ++k) {
        EXPECT_EQ(groups[k], groups[0]) << k;
        EXPECT_EQ(answers[k], answers[0]) << k;
    }
}
