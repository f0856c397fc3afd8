// Grouping of measured shots: the passes, the join by complete linkage, the pair rules, kinds,
// member order and group order, on small hand-built shoots.
#include "kesta/cull/grouping.hpp"

#include "analysis_fixture.hpp"

#include <gtest/gtest.h>

#include <limits>
#include <string>
#include <vector>

using kesta::cull::CullSettings;
using kesta::cull::measure::ShotInput;
using namespace kesta::cull::analysis;
using kesta::cull::testing::base_hash;
using kesta::cull::testing::burst;
using kesta::cull::testing::face_of;
using kesta::cull::testing::hash_off;
using kesta::cull::testing::Shot;

namespace {

using Members = std::vector<std::vector<std::string>>;

// Drops ids and kinds, so one comparison checks membership, the order of members and the order of
// groups together.
Members members_of(const std::vector<ShotGroup>& groups) {
    Members out;
    for (const auto& g : groups)
        out.push_back(g.members);
    return out;
}

// Default settings apply unless a test passes its own. The vector parameter lets a test write its
// shoot as a braced list of Shot builders, each converting to a ShotInput.
std::vector<ShotGroup> group(const std::vector<ShotInput>& shots, const CullSettings& settings = {}) {
    return group_similar(shots, settings);
}

} // namespace

TEST(GroupSimilarShots, FewerThanTwoShotsGiveNoGroups) {
    EXPECT_TRUE(group({}).empty());
    // A lone shot has no partner, and a group needs at least two members.
    EXPECT_TRUE(group({Shot("1").at(0)}).empty());
}

TEST(GroupSimilarShots, ExactCopiesFormOneGroupAndOnlyTheRepresentativeIsCompared) {
    // "2" copies "1" but reports another body's serial: were it compared, "3" could not join.
    const std::vector<ShotInput> copies{Shot("1").at(0).size(5).serial("A"),
                                        Shot("2").at(0).size(5).serial("B")};
    // Detection of exact duplicates is on by default, as the Exact kind below needs it and nothing
    // here sets it.
    CullSettings on;
    auto groups = group(copies, on);
    ASSERT_EQ(groups.size(), 1u);
    EXPECT_EQ(groups[0].kind, GroupKind::Exact);
    EXPECT_EQ(groups[0].members, (std::vector<std::string>{"1", "2"}));
    EXPECT_EQ(groups[0].id, 1u);

    CullSettings off;
    // The two serials differ, which refuses an ordinary pair (see PairRules), yet one group still
    // comes out. The setting therefore changes the kind that is reported, not whether copies are
    // joined.
    off.detect_exact_duplicates = false;
    groups = group(copies, off);
    ASSERT_EQ(groups.size(), 1u);
    EXPECT_EQ(groups[0].kind, GroupKind::Burst);

    auto three = copies;
    // A second later and with serial "A", this shot is no copy but suits "1". Complete linkage
    // over all three would refuse it because of the "B" on "2".
    three.push_back(Shot("3").at(1000).serial("A"));
    groups = group(three, on);
    ASSERT_EQ(groups.size(), 1u);
    EXPECT_EQ(groups[0].members, (std::vector<std::string>{"1", "2", "3"}));
    EXPECT_EQ(groups[0].kind, GroupKind::Burst); // not all members are one copy set
}

// One gap that is too long, or one member without a time, is enough to turn a whole group from
// Burst into Similar.
TEST(GroupSimilarShots, KindFollowsTheGapsAndTheTimes) {
    auto groups = group(burst(3));
    ASSERT_EQ(groups.size(), 1u);
    EXPECT_EQ(groups[0].kind, GroupKind::Burst);
    EXPECT_EQ(groups[0].members.size(), 3u);

    // The gaps are 1000 ms and 2500 ms. The first is short enough for a burst, the second is not,
    // so the longest burst gap lies between the two.
    groups = group({Shot("1").at(0), Shot("2").at(1000), Shot("3").at(3500)});
    ASSERT_EQ(groups.size(), 1u);
    EXPECT_EQ(groups[0].kind, GroupKind::Similar);

    // An untimed shot joins a timed group afterwards; the group is then no burst.
    groups = group({Shot("1").at(0), Shot("2").at(1000), Shot("3")});
    ASSERT_EQ(groups.size(), 1u);
    EXPECT_EQ(groups[0].members.size(), 3u);
    EXPECT_EQ(groups[0].kind, GroupKind::Similar);
}

TEST(GroupSimilarShots, WindowAndGroupSpan) {
    // Times are in milliseconds and the window is in seconds: 50'000 ms is refused by a window of
    // 45 and accepted by 60.
    const std::vector<ShotInput> pair{Shot("1").at(0), Shot("2").at(50'000)};
    CullSettings s;
    s.group_window_s = 45;
    EXPECT_TRUE(group(pair, s).empty());
    s.group_window_s = 60;
    EXPECT_EQ(group(pair, s).size(), 1u);

    // The window is large, but no group spans more than 60 s.
    s.group_window_s = 1000;
    // Shot 4 is only 30 s after shot 3, well inside the window, but 70 s after shot 1, so joining
    // would break the 60 s span. Left alone, it forms no group and is missing from the result.
    const auto groups =
        group({Shot("1").at(0), Shot("2").at(20'000), Shot("3").at(40'000), Shot("4").at(70'000)}, s);
    EXPECT_EQ(members_of(groups), (Members{{"1", "2", "3"}}));

    // Negative and NaN windows are 0: only equal times pass.
    for (float w : {-5.0f, std::numeric_limits<float>::quiet_NaN()}) {
        s.group_window_s = w;
        EXPECT_TRUE(group({Shot("1").at(0), Shot("2").at(1)}, s).empty()) << w;
        // NaN fails every ordered comparison, so a window used unchecked could refuse even equal
        // times. This line shows that it counts as 0 and not as a window that admits nothing.
        EXPECT_EQ(group({Shot("1").at(0), Shot("2").at(0)}, s).size(), 1u) << w;
    }
}

TEST(GroupSimilarShots, PairRules) {
    auto posed = [](float yaw) {
        // The argument scales as an area: the case "1.4 times larger" multiplies it by 1.96, which
        // is 1.4 squared. A square face of 0.04 is thus 0.2 wide, and the move from 0.1 to 0.27 is
        // 0.17 / 0.2 = 0.85 widths, just over the limit.
        auto f = face_of(0.04f);
        f.pose = kesta::cull::measure::HeadPose{yaw, 0, 0, 0};
        return f;
    };
    auto bodied = [](std::uint64_t h) {
        auto f = face_of(0.04f);
        // Hashes are compared by differing bits. (1 << 21) - 1 has its 21 lowest bits set, so it
        // is 21 away from 0.
        f.body_hash = h;
        return f;
    };
    struct Case {
        const char* name;
        // Timed pairs stand 1000 ms apart, inside the default window, and share whatever a case
        // does not set, so the named property alone decides.
        Shot a, b;
        bool grouped;
    };
    // Most limits are tested from both sides, so moving one by a single step fails a case. Against
    // {1, 0}, the embedding {1, 0.4} has cosine 0.928, {1, 0.2} has 0.981 and {1, 1} has 0.707, so
    // T lies between 0.707 and 0.928. With usable embeddings on a timed pair the phash is not
    // consulted: 30 bits apart still passes. The value 3e38 overflows a float when squared, and
    // such a pair is refused instead of falling back to the phash.
    const Case cases[] = {
        {"faces alike", Shot("1").at(0).face(face_of(0.04f)), Shot("2").at(1000).face(face_of(0.04f)), true},
        {"face moved by more than 0.8 widths", Shot("1").at(0).face(face_of(0.04f, 0.1f)),
         Shot("2").at(1000).face(face_of(0.04f, 0.27f)), false},
        {"face 1.4 times larger", Shot("1").at(0).face(face_of(0.04f)),
         Shot("2").at(1000).face(face_of(0.04f * 1.96f)), false},
        {"yaw 12 apart", Shot("1").at(0).face(posed(0)), Shot("2").at(1000).face(posed(12)), true},
        {"yaw 13 apart", Shot("1").at(0).face(posed(0)), Shot("2").at(1000).face(posed(13)), false},
        {"body hashes 21 apart", Shot("1").at(0).face(bodied(0)),
         Shot("2").at(1000).face(bodied((1ull << 21) - 1)), false},
        {"different serials, same picture", Shot("1").at(0).serial("A1"), Shot("2").at(1000).serial("B2"),
         false},
        {"equal serials, makes written apart", Shot("1").at(0).serial(" A1 ").camera("Nikon", "D5"),
         Shot("2").at(1000).serial("A1").camera("NIKON CORPORATION", "NIKON D5"), true},
        {"blank serial falls to the camera key", Shot("1").at(0).serial("  ").camera(" Canon ", "R5"),
         Shot("2").at(1000).serial("C").camera("canon", "r5"), true},
        {"one camera key missing", Shot("1").at(0).camera(std::nullopt, std::nullopt), Shot("2").at(1000),
         false},
        {"both camera keys missing", Shot("1").at(0).camera(std::nullopt, "  "),
         Shot("2").at(1000).camera(std::nullopt, std::nullopt), true},
        {"other model", Shot("1").at(0), Shot("2").at(1000).camera("Cam", "X2"), false},
        {"phash 10 apart", Shot("1").at(0), Shot("2").at(1000).hashes(hash_off(10), base_hash), true},
        {"phash 11 apart", Shot("1").at(0), Shot("2").at(1000).hashes(hash_off(11), base_hash), false},
        {"cosine above T, dhash 14 apart", Shot("1").at(0).embedding({1, 0}),
         Shot("2").at(1000).embedding({1, 0.4f}).hashes(hash_off(30), hash_off(14)), true},
        {"cosine above T, dhash 15 apart", Shot("1").at(0).embedding({1, 0}),
         Shot("2").at(1000).embedding({1, 0.4f}).hashes(base_hash, hash_off(15)), false},
        {"cosine above 0.965, dhash 15 apart", Shot("1").at(0).embedding({1, 0}),
         Shot("2").at(1000).embedding({1, 0.2f}).hashes(base_hash, hash_off(15)), true},
        {"cosine below T", Shot("1").at(0).embedding({1, 0}), Shot("2").at(1000).embedding({1, 1}), false},
        {"cosine not finite", Shot("1").at(0).embedding({3e38f, 0}), Shot("2").at(1000).embedding({3e38f, 0}),
         false},
        {"zero embedding: phash decides", Shot("1").at(0).embedding({0, 0}),
         Shot("2").at(1000).embedding({1, 1}).hashes(hash_off(10), base_hash), true},
        {"lengths differ: phash decides", Shot("1").at(0).embedding({1, 0}),
         Shot("2").at(1000).embedding({1, 0, 0}).hashes(hash_off(11), base_hash), false},
        {"untimed: phash 16 apart", Shot("1").embedding({1}),
         Shot("2").hashes(hash_off(16), base_hash).embedding({1}), true},
        {"untimed: phash 17 apart", Shot("1").embedding({1}),
         Shot("2").hashes(hash_off(17), base_hash).embedding({1}), false},
    };
    for (const auto& c : cases) {
        const auto groups = group({c.a, c.b});
        // Two shots can make one group at most, and a refused pair leaves none, since single shots
        // are not reported.
        EXPECT_EQ(groups.size(), c.grouped ? 1u : 0u) << c.name;
    }
}

TEST(GroupSimilarShots, FaceRuleAgainstAWholeGroup) {
    // Complete linkage: the faced shot must suit both faceless members.
    auto groups = group({Shot("1").at(0), Shot("2").at(1000), Shot("3").at(2000).face(face_of(0.01f))});
    EXPECT_EQ(members_of(groups), (Members{{"1", "2"}}));
    // A face this small does not count against faceless shots, while 0.01 does, so the limit lies
    // between the two sizes.
    groups = group({Shot("1").at(0), Shot("2").at(1000), Shot("3").at(2000).face(face_of(0.004f))});
    EXPECT_EQ(members_of(groups), (Members{{"1", "2", "3"}}));
}

TEST(GroupSimilarShots, AShotFittingTwoGroupsJoinsTheNearestEarlierOnes) {
    // 1-2 and 3-4 are 11 phash bits apart; 5 is within 10 of both.
    const auto far = hash_off(11);
    // Five bits off the base hash, so at least 11 - 5 = 6 bits off the other one. The dhash stays
    // equal throughout, which leaves the phash to decide.
    const auto mid = hash_off(5, 3);
    const std::vector<ShotInput> shots{
        Shot("1").at(0), Shot("2").at(1000), Shot("3").at(1500).hashes(far, base_hash),
        Shot("4").at(2000).hashes(far, base_hash), Shot("5").at(3000).hashes(mid, base_hash)};
    // Groups 1-2 and 3-4 cannot merge through shot 5, because their own members are 11 bits apart.
    // Shot 5 is 1000 ms after shot 4 but 2000 ms after shot 2, so the later group gets it.
    EXPECT_EQ(members_of(group(shots)), (Members{{"1", "2"}, {"3", "4", "5"}}));
}

TEST(GroupSimilarShots, UntimedShotsLookEightBackAndSpanAtMost24) {
    // Shots with another serial stand between two alike untimed shots.
    for (int between : {7, 8}) {
        std::vector<ShotInput> shots{Shot("a").serial("S")};
        for (int i = 0; i < between; ++i)
            shots.push_back(Shot("x" + std::to_string(i)).serial("T" + std::to_string(i)));
        // With 7 shots between, "b" is 8 places after "a" and still reaches it; with 8 it is 9
        // places away. Sorted by key the two would be neighbours, so the distance counts places in
        // the input.
        shots.push_back(Shot("b").serial("S"));
        const auto groups = group(shots);
        const Members expected = between == 7 ? Members{{"a", "b"}} : Members{};
        EXPECT_EQ(members_of(groups), expected) << between;
    }

    std::vector<ShotInput> chain;
    // Starting at 100 keeps each key at three digits, so byte order and input order agree.
    for (int i = 0; i < 31; ++i)
        chain.push_back(Shot("k" + std::to_string(100 + i)));
    const auto groups = group(chain);
    ASSERT_EQ(groups.size(), 2u);
    // 25 members are 24 places from first to last, k100 to k124. That is far more than eight, so
    // looking back only has to reach a near member, while the span binds the whole group. The
    // other 31 - 25 = 6 shots start a new group.
    EXPECT_EQ(groups[0].members.size(), 25u);
    EXPECT_EQ(groups[0].members.front(), "k100");
    EXPECT_EQ(groups[0].members.back(), "k124");
    EXPECT_EQ(groups[1].members.size(), 6u);
    EXPECT_EQ(groups[1].members.front(), "k125");
}

TEST(GroupSimilarShots, MemberAndGroupOrder) {
    // Equal scores: capture order, whatever the input order; untimed keys byte by byte.
    auto groups = group({Shot("c").at(2000), Shot("a").at(1000), Shot("b").at(0)});
    EXPECT_EQ(members_of(groups), (Members{{"b", "a", "c"}}));
    // "10" comes before "9" because the character 1 sorts before 9; the keys are not read as
    // numbers.
    groups = group({Shot("9"), Shot("10")});
    EXPECT_EQ(members_of(groups), (Members{{"10", "9"}}));

    // A sharper shot ranks first.
    groups = group({Shot("1").at(0), Shot("2").at(1000).sharpness(0.99f), Shot("3").at(2000)});
    EXPECT_EQ(members_of(groups), (Members{{"2", "1", "3"}}));

    // Timed groups by their earliest time, untimed ones after, numbered in that order.
    const auto other = hash_off(40);
    // The input lists the groups in nearly the reverse of the expected order. The untimed pair is
    // 40 bits off the other pictures, and the two timed pairs are 99.5 s apart, beyond the 60 s
    // span, so nothing merges.
    groups = group({Shot("u1").hashes(other, other), Shot("u2").hashes(other, other).size(7),
                    Shot("late1").at(100'000), Shot("late2").at(101'000), Shot("early1").at(0).serial("E"),
                    Shot("early2").at(500).serial("E")});
    EXPECT_EQ(members_of(groups), (Members{{"early1", "early2"}, {"late1", "late2"}, {"u1", "u2"}}));
    // Ids start at 1 and follow the final order, so they must be given after sorting.
    for (std::size_t i = 0; i < groups.size(); ++i)
        EXPECT_EQ(groups[i].id, i + 1);
}

TEST(GroupSimilarShots, KindWords) {
    const std::vector<GroupKind> kinds{GroupKind::Burst, GroupKind::Similar, GroupKind::Exact};
    // Pins the exact lower-case words, so a renamed enumerator that changes the text fails here.
    EXPECT_EQ(*kesta::json::to_json(kinds), R"(["burst","similar","exact"])");
}
