// The Dorsk round commands through the road against the loopback fake: fetching and applying new
// rounds, the check for new rounds and its summary cache, the round history and last report, the
// conflict resolution and the heart migration.
#include "dorsk_commands_support.hpp"
#include "dorsk_support.hpp"

#include "kesta/dorsk/store.hpp"

#include <fmt/format.h>

#include <string>
#include <vector>

using namespace kesta;
using namespace kesta::app;
using namespace kesta::app::testing;
using fakes::Answer;

namespace dorsk_round_commands_test {

// The match is by plain text, so a numeric part also matches a longer number: `"seq":1` is found
// inside `"seq":12`. Pick parts that cannot be the start of another expected value.
bool has(const std::string& text, const std::string& part) {
    return text.find(part) != std::string::npos;
}

// A paired road with albums made on the fake by the paired client and written into the test
// library as the album commands would leave them.
struct RoundRig : DorskRoad {
    // Pass false to reach the answers given without a pairing. Those tests write their album rows
    // by SQL instead of calling album(), which goes through the client.
    explicit RoundRig(bool paired = true) : DorskRoad(paired) {
        expect_dorsk_registered(*this, {"dorsk_update", "dorsk_check_new", "dorsk_migrate_hearts"});
    }

    core::testing::TestLibrary& lib() { return road.library.core_lib; }

    // A published album on the fake and its library row; answers the local id.
    std::int64_t album(std::string_view status = "published", std::string* remote_out = nullptr) {
        // The album goes to the fake first, because the local row needs the remote id the service
        // hands out. The row leaves last_seq to the column's default, which later tests read back
        // as 0.
        cloud::AlbumInput in;
        in.title = "Cưới";
        in.selection_rule = cloud::SelectionRule{"any", std::nullopt, std::nullopt};
        in.package = cloud::Package{std::nullopt, 0, "VND", {}, std::nullopt};
        in.permissions = cloud::Permissions{true, {}, false, false, true, "off"};
        in.theme = "gray";
        auto made = client().create_album(in);
        EXPECT_TRUE(made.has_value());
        // The helper returns a value, so the fatal ASSERT macros cannot be used here. A failed
        // creation falls back to "none" rather than reading the id out of an error.
        const std::string remote = made ? made->id : "none";
        // The album is published on the fake whatever `status` says; that argument reaches the
        // local row alone.
        EXPECT_TRUE(client().publish(remote, true).has_value());
        // The doubled braces are fmt's escape, so settings_json is stored as an empty JSON object.
        // The remote id in the title keeps the titles of several albums apart.
        lib().exec(
            fmt::format("INSERT INTO dorsk_albums(remote_id, server_url, title, settings_json, status, "
                        "created_ms) VALUES('{}', '{}', 'Cưới {}', '{{}}', '{}', 0)",
                        remote, fake.base(), remote, status));
        if (remote_out)
            *remote_out = remote;
        // The row just inserted is taken to be the one with the greatest id, which holds as long
        // as a test inserts its albums one after another and deletes none.
        return lib().query_int("SELECT max(id) FROM dorsk_albums");
    }
    std::string remote_of(std::int64_t album_id) {
        // at(0) throws for an id without a row, so a wrong id ends the test here instead of giving
        // an empty remote id.
        return lib()
            .query_texts(fmt::format("SELECT remote_id FROM dorsk_albums WHERE id={}", album_id))
            .at(0);
    }
    // A photo of the album held by a new item with `rating`; the album last set `base` on it.
    std::int64_t photo(std::int64_t album_id, std::string_view remote, std::int64_t rating,
                       std::int64_t base) {
        // When `rating` and `base` differ, the studio has changed the stars since the album set
        // them, which is what makes a conflict possible: photo(a, "p1", 3, 1) is a photo moved
        // from 1 to 3.
        const std::int64_t item = road.library.add_item(core::testing::ItemSpec{.rating = rating});
        // The item id also serves as sort_order and as the tail of the quick hash, so photos in
        // one library never share either. The file name comes from the remote id: "p1" becomes
        // p1.jpg.
        lib().exec(
            fmt::format("INSERT INTO dorsk_photos(album_id, item_id, remote_id, quick_hash, file_name, "
                        "sort_order, base_rating, state, updated_ms) VALUES({}, {}, '{}', 'h{}', '{}.jpg', "
                        "{}, {}, 'done', 0)",
                        album_id, item, remote, item, remote, item, base));
        return item;
    }
    // Gives the dorsk_photos row id, which twins refer to, not the item id that photo() returns.
    // The lookup ignores the album, so the remote id must be unique in the library.
    std::int64_t photo_row(std::string_view remote) {
        return lib().query_int(fmt::format("SELECT id FROM dorsk_photos WHERE remote_id='{}'", remote));
    }
    std::int64_t rating(std::int64_t item) { return road.library.rating(item); }

    // Counts over the fake's whole log, across albums and earlier calls. The query string is a
    // separate field of the request, so `since=6` does not spoil the match on the path's end.
    std::size_t requests(std::string_view path_end) {
        std::size_t n = 0;
        for (const auto& r : fake.log())
            n += r.path.ends_with(path_end);
        return n;
    }
    // with_lib adds the argument that names the open library. A test of the wrong-library refusal
    // has to call road.answer itself with another name.
    std::string update(std::int64_t album_id) {
        return road.answer("dorsk_update", road.with_lib(fmt::format(R"("albumId":{})", album_id)));
    }
    std::string check() { return road.answer("dorsk_check_new", "{}"); }
    void settings(std::string policy, bool apply_rating) {
        auto& library = *road.library.core_lib.lib;
        // The settings are read, changed and written back whole, so the ones not named here keep
        // their values. The ASSERT guards the dereference, but it leaves this helper only, not the
        // calling test.
        auto s = kesta::core::dorsk::dorsk_settings(library);
        ASSERT_TRUE(s.has_value());
        s->conflict_policy = std::move(policy);
        s->apply_rating = apply_rating;
        ASSERT_TRUE(kesta::core::dorsk::set_dorsk_settings(library, *s).has_value());
    }
    // A scripted answer lets a test choose the order of the rounds and the live block, which
    // submit_round leaves to the fake.
    void script_results(const std::string& remote, const std::string& body) {
        fake.script("GET", "/studio/albums/" + remote + "/results", Answer::json(200, body));
    }
};

// `submissions` is a list of objects joined by commas, without the brackets. An empty `live` drops
// the key altogether instead of sending null, and its comma goes with it. latestSeq is 6 whatever
// rounds are passed.
std::string results_body(const std::string& remote, const std::string& submissions, const std::string& live) {
    return fmt::format(R"({{"albumId":"{}","since":0,"latestSeq":6,{}"submissions":[{}]}})", remote,
                       live.empty() ? "" : R"("live":)" + live + ",", submissions);
}

// ---- dorsk_update ------------------------------------------------------------------------------

TEST(DorskUpdate, RoundsOutOfOrderApplyTheGreatestAndMoveTheLastSeq) {
    RoundRig rig;
    const auto a = rig.album();
    const std::string remote = rig.remote_of(a);
    const auto item = rig.photo(a, "p1", 0, 0);
    // The adjacent literals join into one string, and the comma closing each of the first two
    // separates the rounds. They arrive as 4, 6, 5, and the tier comes once as an object and once
    // as a bare string.
    rig.script_results(
        remote,
        results_body(remote,
                     R"({"seq":4,"photos":[{"photoId":"p1","rating":2}]},)"
                     R"({"seq":6,"tier":{"name":"gold","price":3},"photos":[{"photoId":"p1","rating":5}]},)"
                     R"({"seq":5,"tier":"silver","photos":[{"photoId":"p1","rating":3}]})",
                     R"({"rev":9,"pickedCount":3,"lastActivityAt":77,"clients":[{"id":"c1"},{"id":"c2"}]})"));
    const std::string reply = rig.update(a);
    // The fetched list keeps the order of arrival, while the round to apply is chosen by its
    // number.
    EXPECT_TRUE(has(reply, R"("fetchedSeqs":[4,6,5])")) << reply;
    EXPECT_TRUE(has(reply, R"("appliedSeq":6)")) << reply;
    EXPECT_TRUE(has(reply, R"("tier":{"name":"gold","price":3})")) << reply;
    EXPECT_TRUE(has(reply, R"("livePicked":3)")) << reply;
    EXPECT_TRUE(has(reply, R"("liveClients":2)")) << reply;
    EXPECT_TRUE(has(reply, R"("lastActivityAt":77)")) << reply;
    // All three rounds are stored, but only round 6 gets an applied time. The SQL comparison
    // yields 0 or 1, hence "6|1".
    EXPECT_EQ(
        rig.lib().query_texts("SELECT seq || '|' || (applied_ms IS NOT NULL) FROM dorsk_rounds ORDER BY seq"),
        (std::vector<std::string>{"4|0", "5|0", "6|1"}));
    // Five stars come from round 6. Applying the last one to arrive, round 5, would have left 3.
    EXPECT_EQ(rig.rating(item), 5);
    // Three rounds in one update announce a single library change.
    EXPECT_EQ(rig.road.event_names(), std::vector<std::string>{"library-changed"});

    // The next update asks from the greatest seq, and the history lists the rounds oldest first.
    (void)rig.update(a);
    const auto log = rig.fake.log();
    ASSERT_FALSE(log.empty());
    EXPECT_TRUE(log.back().path.ends_with("/results"));
    EXPECT_EQ(log.back().query, "since=6");
    const std::string history = rig.road.answer("dorsk_history", fmt::format(R"({{"albumId":{}}})", a));
    const auto s4 = history.find(R"("seq":4)"), s5 = history.find(R"("seq":5)"),
               s6 = history.find(R"("seq":6)");
    // find gives npos, the greatest size_t, for a missing text. With s6 known to be found, the two
    // comparisons below also fail if round 4 or 5 is absent.
    ASSERT_NE(s6, std::string::npos) << history;
    EXPECT_LT(s4, s5);
    EXPECT_LT(s5, s6);
}

// The service's region ids repeat across albums (the fake gives "r1" in each): every album keeps its
// own region, and one album's withdrawal removes only its own.
TEST(DorskUpdate, RegionsOfTwoAlbumsWithTheSameIdStayApart) {
    RoundRig rig;
    struct Album {
        std::int64_t id;
        std::int64_t item;
    };
    std::vector<Album> albums;
    // Both albums use the photo id "p1" as well, so neither the region id nor the photo id tells
    // them apart; the album has to.
    for (int i = 0; i < 2; ++i) {
        const auto a = rig.album();
        albums.push_back({a, rig.photo(a, "p1", 0, 0)});
        ASSERT_TRUE(rig.fake.submit_round(
            rig.remote_of(a), R"({"photos":[{"photoId":"p1","regions":[{"x":0.1,"y":0.2,"w":0.3,"h":0.4,)"
                              R"("shape":"rect","note":"mịn da"}]}]})"));
        EXPECT_TRUE(has(rig.update(a), R"("regionsAdded":1)"));
    }
    auto regions = [&](std::int64_t item) {
        return rig.road.answer("dorsk_regions", fmt::format(R"({{"itemId":{}}})", item));
    };
    for (const auto& a : albums)
        EXPECT_TRUE(has(regions(a.item), R"("remoteId":"r1")")) << regions(a.item);

    // The client withdraws a region by sending the photo again without it: this second round names
    // p1 and carries no regions.
    ASSERT_TRUE(rig.fake.submit_round(rig.remote_of(albums[1].id), R"({"photos":[{"photoId":"p1"}]})"));
    EXPECT_TRUE(has(rig.update(albums[1].id), R"("regionsRemoved":1)"));
    EXPECT_EQ(regions(albums[1].item), "[]");
    // Had the withdrawal gone by the region id "r1" alone, the first album's region would be gone
    // too.
    EXPECT_TRUE(has(regions(albums[0].item), R"("remoteId":"r1")"));
}

TEST(DorskUpdate, NothingNewAnswersTheLiveValuesOnly) {
    struct Case {
        const char* live;
        const char* want;
    };
    // Without a live block the two counts fall back to 0, but the last activity is null, since 0
    // would read as a time.
    const Case cases[] = {
        {R"({"rev":2,"pickedCount":4,"lastActivityAt":55,"clients":[{"id":"c1"}]})",
         R"({"report":null,"livePicked":4,"liveClients":1,"lastActivityAt":55,"tier":null})"},
        {"", R"({"report":null,"livePicked":0,"liveClients":0,"lastActivityAt":null,"tier":null})"},
    };
    for (const auto& c : cases) {
        RoundRig rig;
        const auto a = rig.album();
        const std::string remote = rig.remote_of(a);
        rig.script_results(remote, results_body(remote, "", c.live));
        EXPECT_EQ(rig.update(a), Road::J(c.want)) << c.live;
        EXPECT_TRUE(rig.road.event_names().empty());
        // The body claims latestSeq 6 yet carries no round. The stored seq stays at 0, so it
        // follows the rounds received and not the service's claim, and no round can be passed
        // over.
        EXPECT_EQ(rig.lib().query_int("SELECT last_seq FROM dorsk_albums"), 0);
    }
}

TEST(DorskUpdate, AMalformedRoundStoresNothing) {
    RoundRig rig;
    const auto a = rig.album();
    const std::string remote = rig.remote_of(a);
    const auto item = rig.photo(a, "p1", 0, 0);
    // Round 1 is well formed; round 2 gives 4.0 where an integer is required. The one bad round
    // refuses the whole reply, unlike dorsk_check_new, which leaves out just the rounds it cannot
    // read.
    rig.script_results(remote, results_body(remote,
                                            R"({"seq":1,"photos":[{"photoId":"p1","rating":3}]},)"
                                            R"({"seq":2,"photos":[{"photoId":"p1","rating":4.0}]})",
                                            ""));
    EXPECT_EQ(rig.update(a),
              "error: lần gửi không đúng hợp đồng: invalid type: floating point `4.0`, expected i64");
    EXPECT_EQ(rig.lib().query_int("SELECT count(*) FROM dorsk_rounds"), 0);
    // With the seq unmoved, the next update still asks for both rounds.
    EXPECT_EQ(rig.lib().query_int("SELECT last_seq FROM dorsk_albums"), 0);
    EXPECT_EQ(rig.rating(item), 0);
    EXPECT_TRUE(rig.road.event_names().empty());
}

// The studio moved the photo from 1 to 3 stars since the album set it; the client gives 4.
TEST(DorskUpdate, ApplyOptionsComeFromTheLibrarySettings) {
    struct Case {
        const char* policy;
        bool apply_rating;
        std::int64_t rating;
        const char* conflicts;
    };
    // With stars 3, base 1 and 4 from the client, the studio's policy keeps 3 and the client's
    // gives 4. With ratings switched off the stars are not compared at all, so the photo keeps 3
    // and no conflict is listed.
    const Case cases[] = {
        {"studio_wins", true, 3, R"("kept":"studio")"},
        {"client_wins", true, 4, R"("kept":"client")"},
        {"client_wins", false, 3, R"("conflicts":[])"},
    };
    for (const auto& c : cases) {
        // Each case needs its own rig, because an applied round changes the stars, the base and
        // the last seq.
        RoundRig rig;
        rig.settings(c.policy, c.apply_rating);
        const auto a = rig.album();
        const auto item = rig.photo(a, "p1", 3, 1);
        ASSERT_TRUE(rig.fake.submit_round(rig.remote_of(a), R"({"photos":[{"photoId":"p1","rating":4}]})"));
        const std::string reply = rig.update(a);
        EXPECT_TRUE(has(reply, c.conflicts)) << c.policy << " " << reply;
        EXPECT_EQ(rig.rating(item), c.rating) << c.policy << " " << c.apply_rating;
    }
}

TEST(DorskUpdate, RefusalsBeforeAnyChange) {
    RoundRig rig;
    const auto a = rig.album();
    // This row has no remote_id, which is what makes the update answer that the album was not
    // created.
    rig.lib().exec("INSERT INTO dorsk_albums(server_url, title, settings_json, created_ms) VALUES('x', "
                   "'Nháp', '{}', 0)");
    const auto draft = rig.lib().query_int("SELECT max(id) FROM dorsk_albums");
    EXPECT_EQ(rig.road.answer("dorsk_update", fmt::format(R"({{"albumId":{},"lib":"other"}})", a)),
              "error: " + kSwitched);
    EXPECT_EQ(rig.update(draft), "error: dorsk-not-created");
    EXPECT_EQ(rig.update(999), "error: not found: dorsk album 999");
    // All three refusals come before any results request is sent.
    EXPECT_EQ(rig.requests("/results"), 0u);

    // This rig holds no album, so the answer also shows the order of the checks: the missing
    // pairing is reported before the unknown album 1.
    RoundRig unpaired(false);
    EXPECT_EQ(unpaired.update(1), "error: dorsk-not-paired");
}

// ---- dorsk_check_new ---------------------------------------------------------------------------

TEST(DorskCheckNew, ListsARoundOnceThenTheUpdateTakesIt) {
    RoundRig rig;
    std::string remote;
    const auto a = rig.album("published", &remote);
    rig.photo(a, "p1", 0, 0);
    ASSERT_TRUE(rig.fake.submit_round(
        remote,
        R"({"client":{"displayName":"Lan"},"generalNote":"ok","photos":[{"photoId":"p1","heart":true}]})"));

    const std::string first = rig.check();
    EXPECT_TRUE(has(first, fmt::format(R"("albumId":{})", a))) << first;
    EXPECT_TRUE(has(first, R"("seq":1)")) << first;
    EXPECT_TRUE(has(first, R"("rounds":1)")) << first;
    EXPECT_TRUE(has(first, R"("client":"Lan")")) << first;
    // The summary says only that a general note exists; its text, "ok", is not passed on.
    EXPECT_TRUE(has(first, R"("generalNote":true)")) << first;
    EXPECT_EQ(rig.requests("/results"), 1u);
    // Nothing moved: the stored summary answers without a results request.
    EXPECT_EQ(rig.check(), first);
    EXPECT_EQ(rig.requests("/results"), 1u);
    // The check stores nothing in the library.
    EXPECT_EQ(rig.lib().query_int("SELECT count(*) FROM dorsk_rounds"), 0);
    EXPECT_TRUE(rig.road.event_names().empty());

    const std::string updated = rig.update(a);
    EXPECT_TRUE(has(updated, R"("appliedSeq":1)")) << updated;
    EXPECT_EQ(rig.road.event_names(), std::vector<std::string>{"library-changed"});
    // The update moved the album's last seq to 1, so the round listed before no longer counts as
    // new.
    EXPECT_EQ(rig.check(), "[]");
}

TEST(DorskCheckNew, NoPublishedAlbumAsksNothingEvenUnpaired) {
    RoundRig rig(false);
    rig.lib().exec(
        "INSERT INTO dorsk_albums(remote_id, server_url, title, settings_json, status, created_ms) "
        "VALUES('alb-x', 'x', 'Đóng', '{}', 'closed', 0), (NULL, 'x', 'Nháp', '{}', 'draft', 0)");
    // An empty list rather than dorsk-not-paired means that the published albums are picked out
    // before the pairing is needed.
    EXPECT_EQ(rig.check(), "[]");
    EXPECT_TRUE(rig.fake.log().empty());
}

TEST(DorskCheckNew, AlbumsThatCannotBeSummarisedAreLeftOut) {
    RoundRig rig;
    std::string refused, unreadable, good;
    const auto a_refused = rig.album("published", &refused);
    rig.album("published", &unreadable);
    const auto a_good = rig.album("published", &good);
    ASSERT_TRUE(rig.fake.submit_round(refused, R"({"photos":[]})"));
    ASSERT_TRUE(rig.fake.submit_round(unreadable, R"({"photos":[{"photoId":"p","rating":4.0}]})"));
    ASSERT_TRUE(rig.fake.submit_round(good, R"({"photos":[{"photoId":"p","heart":true}]})"));
    // The good album gets a readable round 1 and an unreadable round 2, since 2.5 is no integer
    // rating.
    ASSERT_TRUE(rig.fake.submit_round(good, R"({"photos":[{"photoId":"p","rating":2.5}]})"));
    // The refused album does have a round waiting on the fake, so it is the scripted 404 that
    // keeps it out of the reply.
    rig.fake.script("GET", "/studio/albums/" + refused + "/results", Answer::error(404, "not_found", "gone"));

    ::testing::internal::CaptureStderr();
    const std::string reply = rig.check();
    const std::string err = ::testing::internal::GetCapturedStderr();
    EXPECT_TRUE(has(err, fmt::format("[dorsk] check {}: ", a_refused))) << err;
    // Only the readable round of the good album counts; the newest readable one is summarised.
    EXPECT_EQ(reply.find(R"("albumId")"), reply.rfind(R"("albumId")")) << reply;
    EXPECT_TRUE(has(reply, fmt::format(R"("albumId":{})", a_good))) << reply;
    EXPECT_TRUE(has(reply, R"("rounds":1)")) << reply;
    // Round 2 is the newest but cannot be read, so the summary falls back to round 1 and counts
    // one round, not two.
    EXPECT_TRUE(has(reply, R"("seq":1)")) << reply;
    EXPECT_TRUE(has(reply, R"("picked":1)")) << reply;
    EXPECT_EQ(rig.lib().query_int("SELECT count(*) FROM dorsk_rounds"), 0);
    EXPECT_EQ(rig.lib().query_int("SELECT max(last_seq) FROM dorsk_albums"), 0);
}

// ---- dorsk_history, dorsk_last_report ----------------------------------------------------------

TEST(DorskHistoryCommand, RoundsOldestFirstAndTheLastReport) {
    RoundRig rig;
    std::string remote;
    const auto a = rig.album("published", &remote);
    const std::string args = fmt::format(R"({{"albumId":{}}})", a);
    // Before any round the history is an empty list, while the last report is null.
    EXPECT_EQ(rig.road.answer("dorsk_history", args), "[]");
    EXPECT_EQ(rig.road.answer("dorsk_last_report", args), "null");

    // These photos have no rows in the library, so the names in the history can come only from the
    // rounds themselves.
    ASSERT_TRUE(rig.fake.submit_round(
        remote,
        R"({"photos":[{"photoId":"A","heart":true,"fileName":"a.jpg"},{"photoId":"B","liked":true}]})"));
    ASSERT_TRUE(rig.fake.submit_round(
        remote,
        R"({"photos":[{"photoId":"B","heart":true},{"photoId":"C","heart":true,"fileName":"c.jpg"}]})"));
    (void)rig.update(a);
    const std::string history = rig.road.answer("dorsk_history", args);
    // Keys are sorted in the reply: the entries are told apart by where the second object starts.
    const auto split = history.find("},{");
    ASSERT_NE(split, std::string::npos) << history;
    const std::string older = history.substr(0, split), newer = history.substr(split);
    EXPECT_TRUE(has(older, R"("seq":1)")) << history;
    EXPECT_TRUE(has(newer, R"("seq":2)")) << history;
    // B counts as picked through `liked`, and appears under its id because neither round gives it
    // a file name.
    EXPECT_TRUE(has(older, R"("added":["a.jpg","B"])")) << history;
    EXPECT_TRUE(has(newer, R"("added":["c.jpg"])")) << history;
    // Round 2 does not mention A, so its name is taken from round 1. B is picked in both rounds
    // and is therefore neither added nor removed.
    EXPECT_TRUE(has(newer, R"("removed":["a.jpg"])")) << history;
    EXPECT_TRUE(has(history, R"("clientName":null)")) << history;

    const std::string report = rig.road.answer("dorsk_last_report", args);
    EXPECT_TRUE(has(report, R"("appliedSeq":2)")) << report;
    EXPECT_TRUE(has(report, R"("fetchedSeqs":[1,2])")) << report;
}

// ---- dorsk_resolve_conflicts -------------------------------------------------------------------

TEST(ResolveConflictsCommand, ATwinBringsThePhotoToTheClientsStars) {
    RoundRig rig;
    std::string remote;
    const auto a = rig.album("published", &remote);
    const auto item = rig.photo(a, "p1", 3, 1);
    const auto twin = rig.road.library.add_item(core::testing::ItemSpec{.rating = 2});
    // The twin is a second item of the same photo with a base of its own. At 2 stars over a base
    // of 1, it too was changed by the studio.
    rig.lib().exec(
        fmt::format("INSERT INTO dorsk_photo_twins(photo_id, item_id, base_rating) VALUES({}, {}, 1)",
                    rig.photo_row("p1"), twin));
    // `ids` is pasted straight after the album id, so it must start with its own comma; an empty
    // text leaves the key out.
    auto resolve = [&](std::string_view ids) {
        return rig.road.answer("dorsk_resolve_conflicts",
                               rig.road.with_lib(fmt::format(R"("albumId":{}{})", a, ids)));
    };
    // No applied round yet: nothing to resolve.
    EXPECT_EQ(resolve(""), "[]");

    ASSERT_TRUE(rig.fake.submit_round(remote, R"({"photos":[{"photoId":"p1","rating":4}]})"));
    const std::string reply = rig.update(a);
    // The rig sets no policy here, and the conflict goes to the studio: the photo stays at 3 and
    // the twin at 2, although the client gave 4.
    EXPECT_TRUE(has(reply, R"("kept":"studio")")) << reply;
    ASSERT_EQ(rig.rating(item), 3);
    ASSERT_EQ(rig.rating(twin), 2);
    const auto events = rig.road.event_names().size();

    // An empty list resolves nothing even though a conflict is open, and neither this call nor the
    // refused one announces a change.
    EXPECT_EQ(resolve(R"(,"itemIds":[])"), "[]");
    EXPECT_EQ(rig.road.answer("dorsk_resolve_conflicts", fmt::format(R"({{"albumId":{},"lib":"other"}})", a)),
              "error: " + kSwitched);
    EXPECT_EQ(rig.rating(item), 3);
    EXPECT_EQ(rig.road.event_names().size(), events);

    // Naming the twin alone resolves the whole photo: both items are answered and both move to the
    // client's 4 stars, under one event.
    EXPECT_EQ(resolve(fmt::format(R"(,"itemIds":[{}])", twin)), fmt::format("[{},{}]", item, twin));
    EXPECT_EQ(rig.rating(item), 4);
    EXPECT_EQ(rig.rating(twin), 4);
    EXPECT_EQ(rig.road.event_names().size(), events + 1);
    // Both items now have the client's stars, so no conflict is left to find.
    EXPECT_EQ(resolve(R"(,"itemIds":null)"), "[]");
}

// ---- dorsk_migrate_hearts ----------------------------------------------------------------------

TEST(MigrateHeartsCommand, CountsTheFoldersMadeAndThenNothing) {
    // The migration works on the library alone, so it runs without a pairing.
    RoundRig rig(false);
    rig.lib().exec(
        "INSERT INTO dorsk_albums(remote_id, server_url, title, settings_json, status, created_ms) "
        "VALUES('alb-1', 'x', 'Cưới', '{}', 'published', 0), ('alb-2', 'x', 'Xoá', '{}', 'deleted', 0)");
    const std::string first = rig.road.answer("dorsk_migrate_hearts", "{}");
    // Two albums, one published and one deleted, give one folder.
    EXPECT_EQ(first, "1");
    EXPECT_EQ(rig.road.event_names(), std::vector<std::string>{"library-changed"});
    EXPECT_EQ(rig.road.answer("dorsk_migrate_hearts", "{}"), "0");
    // A run that makes no folder announces nothing, so the count stays at the one event of the
    // first run.
    EXPECT_EQ(rig.road.event_names().size(), 1u);
}

} // namespace dorsk_round_commands_test
