// Results, the change feed and the studio's stars against the loopback fake.
#include "dorsk_client_support.hpp"

#include <fmt/format.h>

namespace kesta::cloud::dorsk_test::results {
namespace {

using fakes::Answer;

// Stops at the open parenthesis because the detail after it differs by case; the tests compare
// with starts_with.
constexpr std::string_view kContract = "dữ liệu không hợp lệ: phản hồi máy chủ Dorsk không đúng hợp đồng (";

AlbumInput album_input() {
    AlbumInput in;
    in.title = "Hoa";
    in.selection_rule = SelectionRule{"any", std::nullopt, std::nullopt};
    in.package = Package{std::nullopt, 0, "VND", {}, std::nullopt};
    in.permissions = Permissions{true, {}, false, false, false, "off"};
    in.theme = "gray";
    return in;
}

// Uses EXPECT because ASSERT returns without a value and cannot be used in a function that returns
// a string. On failure the id is empty. The call leaves one request in the fake's log, so tests
// that use it find their own requests from log[1] on.
std::string made_album(ClientRig& rig) {
    auto made = rig.client->create_album(album_input());
    EXPECT_TRUE(made) << error_text(made);
    return made ? made->id : std::string();
}

// Gives 0 when the body is not JSON, has no items key or holds something other than an array
// there, so a malformed request shows up as a wrong count. `items` points into `body`, which
// therefore has to outlive it.
std::size_t items_sent(const fakes::LoggedRequest& request) {
    auto body = json::parse_value(request.body);
    const json::Value* items = body ? body->find("items") : nullptr;
    return items && items->as_array() ? items->as_array()->size() : 0;
}

TEST(DorskResultsCalls, ResultsAskFromTheRoundAndHandSubmissionsOnUnchanged) {
    ClientRig rig;
    const std::string id = made_album(rig);
    ASSERT_TRUE(rig.fake.submit_round(id, R"({"picks":[3,1],"x":{"deep":[null,true]}})"));
    // A negative round is sent as since=0, which the log check below confirms.
    auto from_start = rig.client->results(id, -5);
    ASSERT_TRUE(from_start) << error_text(from_start);
    EXPECT_EQ(from_start->album_id, id);
    EXPECT_EQ(from_start->latest_seq, 1);
    ASSERT_EQ(from_start->submissions.size(), 1u);
    const json::Value* x = from_start->submissions[0].find("x");
    ASSERT_NE(x, nullptr);
    // Writing the value back shows that nested nulls and booleans survive, since submissions are
    // kept as plain JSON and not read into a record.
    EXPECT_EQ(json::write_value(*x), R"({"deep":[null,true]})");
    // 12 lies beyond the latest round, 1: the answer is an empty list, not a failure.
    auto later = rig.client->results(id, 12);
    ASSERT_TRUE(later) << error_text(later);
    EXPECT_TRUE(later->submissions.empty());

    auto log = rig.fake.log();
    // One creation and two result calls. submit_round acts on the fake directly and is not logged.
    ASSERT_EQ(log.size(), 3u);
    EXPECT_EQ(log[1].target, "/api/v1/studio/albums/" + id + "/results?since=0");
    EXPECT_EQ(log[2].query, "since=12");
}

TEST(DorskResultsCalls, ResultsReplyForms) {
    ClientRig rig;
    struct Case {
        std::string body;
        bool ok;
    };
    // In the array form the order is albumId, since, latestSeq, live, submissions. The last row
    // stops after live, so submissions is missing, and it is required in both forms. A latestSeq
    // of 2.5 is refused and not rounded.
    const std::vector<Case> cases{
        {R"({"albumId":"a","since":0,"latestSeq":2,"submissions":[]})", true},
        {R"(["a",0,2,{"rev":4,"pickedCount":1},[{"seq":1}]])", true},
        {R"({"albumId":"a","since":0,"latestSeq":2})", false},
        {R"({"albumId":"a","since":0,"latestSeq":2.5,"submissions":[]})", false},
        {R"(["a",0,2,{}])", false},
    };
    for (const auto& c : cases) {
        rig.fake.script("GET", "/studio/albums/a/results", Answer::json(200, c.body));
        auto r = rig.client->results("a", 0);
        ASSERT_EQ(r.has_value(), c.ok) << c.body << " " << error_text(r);
        if (!c.ok) {
            EXPECT_TRUE(error_text(r).starts_with(kContract)) << error_text(r);
        }
    }
    // Without "live" the block is the one an empty object gives.
    rig.fake.script("GET", "/studio/albums/a/results",
                    Answer::json(200, R"({"albumId":"a","since":0,"latestSeq":0,"submissions":[]})"));
    auto bare = rig.client->results("a", 0);
    ASSERT_TRUE(bare);
    EXPECT_EQ(bare->live, Live{});
}

TEST(DorskResultsCalls, ChangesTakeTheCursorOnlyWhenThereIsOne) {
    ClientRig rig;
    // One scripted answer for each of the three calls below.
    for (int i = 0; i < 3; ++i)
        rig.fake.script("GET", "/studio/changes", Answer::json(200, R"({"cursor":"c9","albums":[]})"));
    ASSERT_TRUE(rig.client->changes(std::nullopt));
    ASSERT_TRUE(rig.client->changes(""));
    ASSERT_TRUE(rig.client->changes("a b/é"));
    auto log = rig.fake.log();
    ASSERT_EQ(log.size(), 3u);
    EXPECT_EQ(log[0].target, "/api/v1/studio/changes");
    EXPECT_EQ(log[1].target, "/api/v1/studio/changes");
    // The cursor is form-encoded: the blank becomes +, the slash %2F, and é its two UTF-8 bytes,
    // %C3%A9. Left raw, such characters could break the query apart.
    EXPECT_EQ(log[2].target, "/api/v1/studio/changes?since=a+b%2F%C3%A9");
}

// The feed's caller pauses on a 429 itself: no retry here. Other failures keep the full form.
TEST(DorskResultsCalls, ChangesEndAtOnceOnTooManyRequests) {
    ClientRig rig;
    // Scripted three times although one call is expected: a retry would meet another 429 and show
    // up in the log count, and could not succeed by chance.
    rig.fake.script("GET", "/studio/changes", Answer::error(429, "rate_limited").header("Retry-After", "5"),
                    3);
    auto limited = rig.client->changes("c1");
    ASSERT_FALSE(limited);
    const auto* service = limited.error().get<CloudError::Service>();
    ASSERT_NE(service, nullptr) << error_text(limited);
    EXPECT_EQ(service->status, 429);
    EXPECT_EQ(rig.fake.log().size(), 1u);

    // Two of the three 429 answers are still waiting and would otherwise be given to the next
    // call.
    rig.fake.clear_scripts();
    rig.fake.script("GET", "/studio/changes", Answer::error(502, "bad_gateway"));
    ASSERT_TRUE(rig.client->changes(std::nullopt));
    // The log is not cleared with the scripts: one 429, one 502 and its retry make 3. The retry
    // has no script left and gets the fake's ordinary answer.
    EXPECT_EQ(rig.fake.log().size(), 3u) << "a 502 is tried again";
}

TEST(DorskResultsCalls, ChangesFollowTheFeedAndReadItsForms) {
    ClientRig rig;
    const std::string id = made_album(rig);
    auto first = rig.client->changes(std::nullopt);
    ASSERT_TRUE(first) << error_text(first);
    ASSERT_EQ(first->albums.size(), 1u);
    EXPECT_EQ(first->albums[0].id, id);
    EXPECT_FALSE(first->more);
    // Handing the cursor back asks for what changed since then, and nothing has, so the album is
    // not listed twice.
    auto next = rig.client->changes(first->cursor);
    ASSERT_TRUE(next) << error_text(next);
    EXPECT_TRUE(next->albums.empty());

    struct Case {
        std::string body;
        std::optional<bool> more; // none: refused
    };
    // An absent more means false, but null and 1 are refused: it must be a real boolean when
    // present. The array order is cursor, more, albums, so more cannot be skipped there.
    const std::vector<Case> cases{
        {R"({"cursor":"c","albums":[]})", false},
        {R"({"cursor":"c","more":true,"albums":[]})", true},
        {R"(["c",true,[]])", true},
        {R"({"cursor":"c","more":null,"albums":[]})", std::nullopt},
        {R"({"cursor":"c","more":1,"albums":[]})", std::nullopt},
        {R"({"cursor":"c","more":false})", std::nullopt},
        {R"(["c",true])", std::nullopt},
    };
    for (const auto& c : cases) {
        rig.fake.script("GET", "/studio/changes", Answer::json(200, c.body));
        auto r = rig.client->changes("c");
        ASSERT_EQ(r.has_value(), c.more.has_value()) << c.body << " " << error_text(r);
        if (r)
            EXPECT_EQ(r->more, *c.more) << c.body;
        else
            EXPECT_TRUE(error_text(r).starts_with(kContract)) << error_text(r);
    }
}

TEST(DorskStars, SentInBatchesOf500InInputOrder) {
    ClientRig rig;
    const std::string id = made_album(rig);
    std::vector<StarItem> entries;
    // Stars cycle through 0 to 5, so neighbouring entries differ and a shifted batch would show.
    for (std::int64_t i = 0; i < 1200; ++i)
        entries.push_back({i, i % 6});
    auto updated = rig.client->set_stars(id, entries);
    ASSERT_TRUE(updated) << error_text(updated);
    // The total is the sum over the batches, 500 + 500 + 200.
    EXPECT_EQ(*updated, 1200u);
    auto log = rig.fake.log();
    ASSERT_EQ(log.size(), 4u);
    const std::vector<std::size_t> sizes{500, 500, 200};
    for (std::size_t b = 0; b < sizes.size(); ++b) {
        // The + 1 steps over the creation request at log[0].
        EXPECT_EQ(log[b + 1].method, "PATCH");
        EXPECT_EQ(log[b + 1].path, "/api/v1/studio/albums/" + id + "/stars");
        EXPECT_EQ(log[b + 1].rejected, "");
        EXPECT_EQ(items_sent(log[b + 1]), sizes[b]);
    }
    // The second batch starts at entry 500, whose stars are 500 % 6 = 2; this pins both the cut
    // and the order.
    EXPECT_TRUE(log[2].body.starts_with(R"({"items":[{"kestaItemId":500,"stars":2},)")) << log[2].body;
    EXPECT_EQ(rig.fake.stars(id, 1199), 1199 % 6);
}

TEST(DorskStars, AFailedBatchEndsTheCallAndLaterOnesAreNotSent) {
    ClientRig rig;
    rig.fake.script("PATCH", "/studio/albums/a/stars", Answer::json(200, R"({"updated":500})"));
    rig.fake.script("PATCH", "/studio/albums/a/stars", Answer::error(400, "bad_request", "không"));
    // 1200 entries need three batches, but just two answers are scripted: the refusal of the
    // second has to end the call.
    std::vector<StarItem> entries(1200, StarItem{1, 4});
    auto r = rig.client->set_stars("a", entries);
    ASSERT_FALSE(r);
    // The service's error is returned as it came; the 500 already updated by the first batch are
    // not reported.
    EXPECT_EQ(r.error(), CloudError(CloudError::Service{"bad_request", "không", 400}));
    EXPECT_EQ(rig.fake.log().size(), 2u);
}

TEST(DorskStars, EntriesAreCheckedBeforeAnythingIsSent) {
    ClientRig rig;
    const CloudError bad = CloudError::InvalidData{"sao studio phải từ 0 đến 5"};
    // The first two lists begin with a valid entry, so checking the first alone would miss the
    // fault. A negative item id gets the same message as stars out of range.
    const std::vector<std::vector<StarItem>> refused{
        {{1, 5}, {2, 6}},
        {{1, 0}, {2, -1}},
        {{-1, 3}},
    };
    for (const auto& entries : refused) {
        auto r = rig.client->set_stars("a", entries);
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error(), bad);
    }
    auto none = rig.client->set_stars("a", {});
    ASSERT_TRUE(none);
    EXPECT_EQ(*none, 0u);
    // Covers the three refused lists and the empty one: none of them may reach the service.
    EXPECT_TRUE(rig.fake.log().empty());
}

TEST(DorskStars, OnlyANonNegativeIntegerUpdatedCounts) {
    ClientRig rig;
    struct Case {
        std::string body;
        std::uint64_t adds;
    };
    // An odd but parseable answer adds 0 and does not fail the call, even the text null; compare
    // the empty body below.
    const std::vector<Case> cases{
        {R"({"updated":3})", 3},
        {R"({})", 0},
        {R"({"updated":-1})", 0},
        {R"({"updated":2.5})", 0},
        {R"({"updated":"3"})", 0},
        {"[3]", 0},
        {"null", 0},
    };
    const std::vector<StarItem> one{{7, 2}};
    for (const auto& c : cases) {
        rig.fake.script("PATCH", "/studio/albums/a/stars", Answer::json(200, c.body));
        auto r = rig.client->set_stars("a", one);
        ASSERT_TRUE(r) << c.body << " " << error_text(r);
        EXPECT_EQ(*r, c.adds) << c.body;
    }
    rig.fake.script("PATCH", "/studio/albums/a/stars", Answer::json(204, ""));
    auto empty = rig.client->set_stars("a", one);
    // An answer with no body at all is a failure, and About::Reply marks it as a fault in the
    // reply, unlike the InvalidData for bad entries above.
    ASSERT_FALSE(empty);
    EXPECT_EQ(empty.error(), CloudError(CloudError::InvalidData{"máy chủ Dorsk trả phản hồi rỗng",
                                                                CloudError::InvalidData::About::Reply}));
}

} // namespace
} // namespace kesta::cloud::dorsk_test::results
