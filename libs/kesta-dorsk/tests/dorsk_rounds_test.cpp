/*
 * Feeds client rounds, as JSON text, through apply_rounds_step and checks what a step leaves in
 * the database and in its report. A test seeds an album and photos, writes applied_* columns by
 * hand where an earlier round must be imitated, then calls step, which parses the texts and takes
 * the options from the album's stored settings. The given rounds are stored, but only the one at
 * the chosen index is applied to the items. What was applied is remembered per photo and per twin,
 * and a later round is compared with it to withdraw marks or to report conflicts.
 */
#include "dorsk_apply_support.hpp"

#include <gtest/gtest.h>

#include <fmt/core.h>

#include <chrono>
#include <string>
#include <vector>

namespace kc = kesta::core;
namespace kd = kesta::core::dorsk;
using kc::testing::ItemSpec;
using kc::testing::dorsk_fx::PhotoSpec;

namespace {

// A fixed time for the injected clock, so that fetch, sync and event times can be compared
// exactly.
constexpr std::int64_t kRoundFetchMs = 1'800'000'000'000;

class DorskRounds : public kc::testing::dorsk_fx::DorskFixture {
protected:
    struct Run {
        kesta::Result<void, kc::CoreError> result;
        kc::DorskApplyReport report;
        std::vector<std::int64_t> sidecars;
    };

    // Applies the round texts, the latest being the one at `latest`, with the album's stored options.
    Run step(std::int64_t album_id, const std::vector<std::string>& texts, std::size_t latest,
             std::int64_t fetch_ms = kRoundFetchMs, kd::DorskApplyOpts opts = {false, true}) {
        std::vector<kc::DorskSubmission> rounds;
        for (const auto& t : texts) {
            // A text that does not parse fails the test but still adds an empty round, which keeps
            // rounds and texts aligned, so that `latest` means the same entry in both.
            auto r = kc::parse_dorsk_submission(t);
            EXPECT_TRUE(r.has_value()) << t;
            rounds.push_back(r.value_or(kc::DorskSubmission{}));
        }
        // The settings are read anew on each call, and at(0) throws if the album does not exist.
        const auto settings = kesta::json::parse_value(
            lib.query_texts(fmt::format("SELECT settings_json FROM dorsk_albums WHERE id={}", album_id))
                .at(0));
        kd::RoundStepInputs in;
        in.album_id = album_id;
        in.rounds = rounds;
        in.raw_texts = texts;
        in.latest = latest;
        // The client name comes from the applied round; the events then carry "dorsk:Cưới (Lan)".
        in.actor = kd::dorsk_actor("Cưới", rounds[latest].client.display_name);
        in.kesta = kd::kesta_opts_from_settings(*settings);
        in.opts = opts;
        in.tag_options = kd::client_tag_options(*settings);
        // The time is captured by value and each call returns the same one, so the rows and events
        // stamped by a step share one moment.
        in.clock = [fetch_ms] {
            return std::chrono::system_clock::time_point(std::chrono::milliseconds(fetch_ms));
        };
        Run run{{}, {}, {}};
        run.result = kd::apply_rounds_step(*lib, in, run.report, run.sidecars);
        return run;
    }

    std::int64_t rating(std::int64_t id) {
        return lib.query_int(fmt::format("SELECT rating FROM items WHERE id={}", id));
    }
    // applied_rating|applied_picked|applied_label|applied_tags_json|note_comment_id|applied_note
    std::vector<std::string> applied_columns() {
        // The text ends with a seventh field, the remote id, since a step can fill that in as
        // well. ifnull keeps one NULL column from turning the whole row into NULL.
        return lib.query_texts(
            "SELECT ifnull(applied_rating,'-') || '|' || applied_picked || '|' || "
            "ifnull(applied_label,'-') || '|' || applied_tags_json || '|' || "
            "ifnull(note_comment_id,'-') || '|' || applied_note || '|' || ifnull(remote_id,'-') "
            "FROM dorsk_photos ORDER BY id");
    }
};

// One round as the service sends it.
std::string client_round_text(std::int64_t seq, const std::string& photos, const std::string& extra = "") {
    // The submit time is 100 plus seq, so round 3 reads 103 in the table, and pickedCount is 1
    // whatever the photos say. `extra` lands behind the photos array and must bring its own
    // leading comma. Doubled braces are fmt's escape for single ones.
    return fmt::format(
        R"({{"seq":{},"submittedAt":{},"client":{{"id":"c","displayName":"Lan"}},"pickedCount":1,)"
        R"("photos":[{}]{}}})",
        seq, 100 + seq, photos, extra);
}

} // namespace

TEST_F(DorskRounds, StoresEveryRoundAndAppliesTheLatest) {
    const auto a = album(R"({"album":{"permissions":{"tags":[{"name":"VIP"}]}}})");
    const auto id = item(ItemSpec{.rating = 1}, "qh");
    photo(a, PhotoSpec{.item = id, .remote_id = "p1"});
    const std::vector<std::string> texts = {
        client_round_text(3, R"({"photoId":"p1","rating":1})"),
        client_round_text(5, R"({"photoId":"p1","rating":4,"heart":true,"tags":["VIP"],"note":"sáng hơn"})",
                          R"(,"generalNote":" cảm ơn\n")"),
        client_round_text(4, R"({"photoId":"p1","rating":2})"),
    };
    // The texts come in the order 3, 5, 4 and index 1 selects round 5; picking the last text would
    // apply round 4 and show a rating of 2.
    const auto run = step(a, texts, 1);
    ASSERT_TRUE(run.result.has_value()) << run.result.error().text();

    // The general note is stored trimmed. applied_ms is still NULL after the step, even for the
    // applied round.
    EXPECT_EQ(
        lib.query_texts("SELECT seq || '|' || client_name || '|' || general_note || '|' || submitted_ms || "
                        "'|' || fetched_ms || '|' || ifnull(applied_ms,'-') FROM dorsk_rounds ORDER BY seq"),
        (std::vector<std::string>{fmt::format("3|Lan||103|{}|-", kRoundFetchMs),
                                  fmt::format("4|Lan||104|{}|-", kRoundFetchMs),
                                  fmt::format("5|Lan|cảm ơn|105|{}|-", kRoundFetchMs)}));
    // Each snapshot is the raw text byte for byte, here in seq order rather than in the order
    // given.
    EXPECT_EQ(lib.query_texts("SELECT snapshot_json FROM dorsk_rounds ORDER BY seq"),
              (std::vector<std::string>{texts[0], texts[2], texts[1]}));
    EXPECT_EQ(rating(id), 4);
    EXPECT_EQ(tags(id), (std::vector<std::string>{"Khách thả tim", "VIP"}));
    EXPECT_EQ(lib.query_texts(
                     fmt::format("SELECT last_seq || '|' || last_sync_ms FROM dorsk_albums WHERE id={}", a))
                  .at(0),
              fmt::format("5|{}", kRoundFetchMs));
    // The heart is recorded in applied_picked; its tag is not listed in applied_tags_json, which
    // holds the tag the client sent by name.
    EXPECT_EQ(applied_columns(),
              std::vector<std::string>{
                  fmt::format("4|1|-|[\"VIP\"]|{}|sáng hơn|p1",
                              lib.query_int(fmt::format("SELECT id FROM comments WHERE item_id={}", id)))});
    EXPECT_EQ(
        lib.query_texts("SELECT kind || '|' || actor FROM events WHERE actor LIKE 'dorsk:%' ORDER BY id"),
        (std::vector<std::string>{"rating|dorsk:Cưới (Lan)", "tags_added|dorsk:Cưới (Lan)",
                                  "tags_added|dorsk:Cưới (Lan)", "comment_added|dorsk:Cưới (Lan)"}));
    EXPECT_EQ(lib.query_int(fmt::format("SELECT count(*) FROM events WHERE at_ms={}", kRoundFetchMs)), 4);
    const kc::DorskChanged want{.items = 1, .ratings = 1, .tags_added = 2, .notes = 1, .notes_added = 1};
    EXPECT_EQ(run.report.changed, want);
    EXPECT_EQ(run.sidecars, std::vector<std::int64_t>{id});
    EXPECT_TRUE(run.report.unmatched.empty());
}

TEST_F(DorskRounds, WhichPhotoGetsWhichResult) {
    const auto a = album();
    // Its item deleted, hearted, no twins: unmatched under the result's item id.
    const auto gone = item({}, "gone-a");
    photo(a, PhotoSpec{.item = gone, .quick_hash = "gone-a", .file_name = "a.cr3", .remote_id = "pa"});
    // Its item deleted, one twin: the twin takes the marks, nothing reported.
    const auto gone_b = item({}, "gone-b");
    const auto pb =
        photo(a, PhotoSpec{.item = gone_b, .quick_hash = "gone-b", .remote_id = "pb", .sort_order = 1});
    const auto twin_item = item(ItemSpec{.name = "b.jpg"});
    twin(pb, twin_item);
    // Not in the round: its earlier pick is withdrawn, nothing reported.
    const auto kept = item();
    const auto pc = photo(a, PhotoSpec{.item = kept, .remote_id = "pc", .sort_order = 2});
    tag_item(kept, "Khách thả tim");
    // The test seeds both halves of an earlier pick, the tag on the item and this mark on the
    // photo, so that the round has something to withdraw.
    lib.exec(fmt::format("UPDATE dorsk_photos SET applied_picked=1 WHERE id={}", pc));
    // No remote id yet: found by its item, and takes the key as remote id.
    const auto by_item = item();
    photo(a, PhotoSpec{.item = by_item, .sort_order = 3});
    // The items are deleted after their photos are linked to them, and no other item holds gone-a
    // or gone-b, so neither photo can be rematched by hash.
    lib.exec(fmt::format("DELETE FROM items WHERE id IN ({}, {})", gone, gone_b));

    const auto run =
        step(a,
             {client_round_text(1, fmt::format(R"({{"photoId":"pa","kestaItemId":77,"heart":true}},)"
                                               R"({{"photoId":"pb","heart":true}},)"
                                               R"({{"photoId":"pd","kestaItemId":{},"tags":[]}},)"
                                               R"({{"photoId":"px","kestaItemId":999,"fileName":"x.cr3"}})",
                                               by_item))},
             0);
    ASSERT_TRUE(run.result.has_value()) << run.result.error().text();
    // The ids are the ones sent in the round, 77 and 999. The file name comes from the photo row
    // for pa, whose entry has none, and from the round for px, which matches no photo.
    EXPECT_EQ(run.report.unmatched,
              (std::vector<kc::DorskUnmatched>{{"pa", 77, "a.cr3"}, {"px", 999, "x.cr3"}}));
    EXPECT_EQ(tags(twin_item), std::vector<std::string>{"Khách thả tim"});
    EXPECT_TRUE(tags(kept).empty());
    // The pick is recorded on the twin's own row, so a twin has its own memory of what was applied
    // to it.
    EXPECT_EQ(lib.query_texts(
                  fmt::format("SELECT applied_picked || '' FROM dorsk_photo_twins WHERE photo_id={}", pb)),
              std::vector<std::string>{"1"});
    EXPECT_EQ(lib.query_texts("SELECT ifnull(remote_id,'-') FROM dorsk_photos ORDER BY sort_order"),
              (std::vector<std::string>{"pa", "pb", "pc", "pd"}));
    EXPECT_EQ(run.report.changed.items, 2u); // the twin and the withdrawn pick
    EXPECT_TRUE(run.report.rematched.empty());
}

TEST_F(DorskRounds, RematchHashChangeAndServerHash) {
    const auto a = album();
    // On a missing item; the picture now lives in another item: moved with its regions.
    const auto old_item = item(ItemSpec{.missing = true}, "hm");
    const auto new_item = item({}, "hm");
    const auto pm = photo(a, PhotoSpec{.item = old_item, .quick_hash = "hm", .remote_id = "pm"});
    // The region is inserted with the id and geometry that the round will send, so that only the
    // item differs.
    lib.exec(fmt::format(
        "INSERT INTO dorsk_regions(remote_id, album_id, photo_id, item_id, x, y, w, h, first_seq, last_seq, "
        "updated_ms) VALUES('rg', {}, {}, {}, 0.1, 0.1, 0.1, 0.1, 1, 1, 0)",
        a, pm, old_item));
    // Its file changed, nobody has the recorded hash: applied in place and listed.
    const auto changed_item = item({}, "after");
    photo(a, PhotoSpec{.item = changed_item,
                       .quick_hash = "before",
                       .file_name = "c.cr3",
                       .remote_id = "pc",
                       .sort_order = 1});

    kc::testing::WarningLog log;
    const auto run = step(a,
                          {client_round_text(2, R"({"photoId":"pm","rating":3,"quickHash":"hm",)"
                                                R"("regions":[{"id":"rg","x":0.1,"y":0.1,"w":0.1,"h":0.1}]},)"
                                                R"({"photoId":"pc","rating":2,"quickHash":"server"})")},
                          0);
    ASSERT_TRUE(run.result.has_value()) << run.result.error().text();
    EXPECT_EQ(run.report.rematched, (std::vector<kc::DorskRematch>{{"pm", old_item, new_item, "quickHash"}}));
    EXPECT_EQ(lib.query_int("SELECT item_id FROM dorsk_photos WHERE remote_id='pm'"), new_item);
    EXPECT_EQ(lib.query_texts("SELECT item_id || '|' || removed FROM dorsk_regions WHERE remote_id='rg'"),
              std::vector<std::string>{fmt::format("{}|0", new_item)});
    // The region is moved to the new item before the sync compares it. Had the row still pointed
    // at the old item, the sync would have counted an update, as it does for a region found on
    // another item.
    EXPECT_EQ(run.report.changed.regions_added + run.report.changed.regions_updated, 0u);
    EXPECT_EQ(rating(new_item), 3);
    EXPECT_EQ(rating(old_item), 0);
    // Two separate findings for pc: the file's hash "after" differs from the recorded "before",
    // and so does the "server" sent in the round. Neither stops the rating, and the recorded hash
    // is left as it was.
    EXPECT_EQ(run.report.hash_changed, (std::vector<kc::DorskHashChanged>{{"pc", changed_item, "c.cr3"}}));
    EXPECT_EQ(rating(changed_item), 2);
    EXPECT_EQ(run.report.server_hash_mismatch, std::vector<std::string>{"pc"});
    EXPECT_EQ(log.lines(),
              std::vector<std::string>{fmt::format("kesta_core::dorsk|dorsk: server quickHash "
                                                   "differs from Kesta's, ignored album={} photo=pc",
                                                   a)});
    EXPECT_EQ(lib.query_texts("SELECT quick_hash FROM dorsk_photos ORDER BY id"),
              (std::vector<std::string>{"hm", "before"}));
}

TEST_F(DorskRounds, TwinsCountOnlyAsChangedItems) {
    const auto a = album();
    const auto gone = item({}, "gone");
    const auto p = photo(a, PhotoSpec{.item = gone, .quick_hash = "gone", .remote_id = "p"});
    const auto t1 = item();
    const auto t2 = item();
    twin(p, t1);
    twin(p, t2);
    lib.exec(fmt::format("DELETE FROM items WHERE id={}", gone));
    const auto run =
        step(a,
             {client_round_text(
                 1, R"({"photoId":"p","rating":4,"heart":true,"note":"n","regions":[{"id":"r"}]})")},
             0);
    ASSERT_TRUE(run.result.has_value()) << run.result.error().text();
    // The twins take the rating and the region too, yet they show up only in items; the other
    // counters stay at zero.
    EXPECT_EQ(run.report.changed, kc::DorskChanged{.items = 2});
    EXPECT_EQ(rating(t1), 4);
    EXPECT_EQ(rating(t2), 4);
    // The region was sent with an id and no geometry, and still gives one row for each twin.
    EXPECT_EQ(lib.query_int("SELECT count(*) FROM dorsk_twin_regions"), 2);
    EXPECT_EQ(run.sidecars, (std::vector<std::int64_t>{t1, t2}));
    EXPECT_TRUE(run.report.unmatched.empty());
}

TEST_F(DorskRounds, OneConflictPerPhotoThePrimarysFirst) {
    const auto a = album();
    const auto own = item(ItemSpec{.rating = 3});
    const auto p = photo(a, PhotoSpec{.item = own, .file_name = "own.cr3", .remote_id = "p"});
    // The item holds 3 where 4 was last applied, and the client will ask for 5. All three differ,
    // which makes a conflict.
    lib.exec(fmt::format("UPDATE dorsk_photos SET applied_rating=4 WHERE id={}", p));
    const auto t = item(ItemSpec{.name = "twin.jpg", .rating = 2});
    twin(p, t);
    lib.exec(fmt::format("UPDATE dorsk_photo_twins SET applied_rating=1 WHERE photo_id={}", p));
    auto run = step(a, {client_round_text(1, R"({"photoId":"p","rating":5})")}, 0);
    ASSERT_TRUE(run.result.has_value());
    // The twin is in conflict as well, with 1 applied, 2 on the item and 5 asked for, but a photo
    // reports one conflict and its own item goes first.
    EXPECT_EQ(run.report.conflicts,
              (std::vector<kc::DorskConflict>{{own, "own.cr3", "rating", 3, 5, "studio"}}));

    // The primary agrees with the client now: the twin's conflict is the photo's.
    lib.exec(fmt::format("UPDATE items SET rating=5 WHERE id={}", own));
    run = step(a, {client_round_text(2, R"({"photoId":"p","rating":5})")}, 0);
    // The 2 also shows that the first run left the twin's rating alone.
    EXPECT_EQ(run.report.conflicts,
              (std::vector<kc::DorskConflict>{{t, "twin.jpg", "rating", 2, 5, "studio"}}));
}

TEST_F(DorskRounds, ResubmittedRoundReplacesItsSnapshot) {
    const auto a = album();
    photo(a, PhotoSpec{.item = item(), .remote_id = "p"});
    const auto first = client_round_text(2, R"({"photoId":"p"})");
    ASSERT_TRUE(step(a, {first}, 0, 1000).result.has_value());
    // applied_ms is not set by the step, so the test writes it, and report_json with it; both must
    // survive when the snapshot is replaced. Without a value in applied_ms the joined text below
    // would be NULL.
    lib.exec("UPDATE dorsk_rounds SET applied_ms=5, report_json='{}'");
    auto row = [&] {
        return lib
            .query_texts(
                "SELECT picked_count || '|' || fetched_ms || '|' || applied_ms || '|' || report_json || "
                "'|' || snapshot_json FROM dorsk_rounds")
            .at(0);
    };

    // Byte-identical: nothing changes, not even the fetch time.
    ASSERT_TRUE(step(a, {first}, 0, 2000).result.has_value());
    EXPECT_EQ(row(), "1|1000|5|{}|" + first);

    const auto second = R"({"seq":2,"pickedCount":7,"photos":[{"photoId":"p","heart":true}]})";
    ASSERT_TRUE(step(a, {second}, 0, 3000).result.has_value());
    // Picked count, fetch time and snapshot are replaced while applied_ms and report_json stay.
    // The new text names no client, so the old name Lan gives way to NULL.
    EXPECT_EQ(row(), std::string("7|3000|5|{}|") + second);
    EXPECT_EQ(lib.query_texts("SELECT ifnull(client_name,'-') FROM dorsk_rounds"),
              std::vector<std::string>{"-"});

    // Twice in one fetch: the later one is stored (and applied by the caller's choice).
    const auto third = R"({"seq":2,"pickedCount":9})";
    // Both texts have seq 2 and share one row, so the 9 of the later one remains.
    ASSERT_TRUE(step(a, {first, third}, 1, 4000).result.has_value());
    EXPECT_EQ(row(), std::string("9|4000|5|{}|") + third);

    // last_seq never goes back.
    lib.exec("UPDATE dorsk_albums SET last_seq=9");
    // Round 2 is behind the stored 9, so last_seq holds while the sync time still advances to
    // 5000.
    ASSERT_TRUE(step(a, {first}, 0, 5000).result.has_value());
    EXPECT_EQ(lib.query_int("SELECT last_seq FROM dorsk_albums"), 9);
    EXPECT_EQ(lib.query_int("SELECT last_sync_ms FROM dorsk_albums"), 5000);
}

TEST_F(DorskRounds, FailureLeavesNothing) {
    const auto a = album();
    std::vector<std::int64_t> items;
    for (int i = 0; i < 3; ++i) {
        items.push_back(item(ItemSpec{.rating = 1}));
        photo(a, PhotoSpec{.item = items.back(), .remote_id = fmt::format("p{}", i), .sort_order = i});
    }
    const auto text =
        client_round_text(4, R"({"photoId":"p0","rating":5,"heart":true},{"photoId":"p1","rating":5},)"
                             R"({"photoId":"p2","rating":5,"note":"x"})");
    const auto before = applied_columns();
    // The trigger counts updates of dorsk_photos and aborts the third, so the step fails with part
    // of its work already written. Temporary objects belong to the connection that creates them,
    // so this works only because the step writes through the same connection.
    lib.exec("CREATE TEMP TABLE photo_updates(n INTEGER); INSERT INTO photo_updates VALUES(0); "
             "CREATE TEMP TRIGGER fail_third BEFORE UPDATE ON dorsk_photos BEGIN "
             "UPDATE photo_updates SET n=n+1; "
             "SELECT RAISE(ABORT, 'third photo update refused') WHERE (SELECT n FROM photo_updates)>=3; END");
    const auto run = step(a, {text}, 0);
    ASSERT_FALSE(run.result.has_value());
    EXPECT_NE(run.result.error().text().find("third photo update refused"), std::string::npos);
    // One rollback must undo the stored round, the marks, the events, the comments and the album's
    // sync state together. The rating sum of 3 is the 1 that each of the three items started with.
    EXPECT_EQ(lib.query_int("SELECT count(*) FROM dorsk_rounds"), 0);
    EXPECT_EQ(applied_columns(), before);
    EXPECT_EQ(lib.query_int("SELECT sum(rating) FROM items"), 3);
    EXPECT_EQ(lib.query_int("SELECT count(*) FROM events"), 0);
    EXPECT_EQ(lib.query_int("SELECT count(*) FROM comments"), 0);
    EXPECT_EQ(lib.query_texts("SELECT last_seq || '|' || ifnull(last_sync_ms,'-') FROM dorsk_albums"),
              std::vector<std::string>{"0|-"});

    // The lock is free again and the same round applies once the fault is gone.
    lib.exec("DROP TRIGGER temp.fail_third");
    ASSERT_TRUE(step(a, {text}, 0).result.has_value());
    EXPECT_EQ(lib.query_int("SELECT sum(rating) FROM items"), 15);
}

TEST_F(DorskRounds, ClientTagsOutsideTheOptionsAreCountedOnce) {
    const auto a = album(R"({"album":{"permissions":{"tags":[{"name":"VIP"}]}}})");
    const auto i1 = item();
    const auto i2 = item();
    photo(a, PhotoSpec{.item = i1, .remote_id = "p1"});
    photo(a, PhotoSpec{.item = i2, .remote_id = "p2", .sort_order = 1});
    kc::testing::WarningLog log;
    const auto run = step(a,
                          {client_round_text(1, R"({"photoId":"p1","tags":["vip","Spam","  "]},)"
                                                R"({"photoId":"p2","tags":["Spam","Khác\u200e"]})")},
                          0);
    ASSERT_TRUE(run.result.has_value());
    // "vip" passes although the option is spelled "VIP": the match ignores case, and the client's
    // spelling is kept.
    EXPECT_EQ(tags(i1), std::vector<std::string>{"vip"});
    EXPECT_TRUE(tags(i2).empty());
    EXPECT_EQ(lib.query_int("SELECT count(*) FROM tags"), 1);
    EXPECT_EQ(lib.query_texts("SELECT applied_tags_json FROM dorsk_photos ORDER BY id"),
              (std::vector<std::string>{R"(["vip"])", "[]"}));
    // One warning covers the whole round, with a total over both photos, instead of a line for
    // each tag or photo.
    EXPECT_EQ(log.lines(),
              std::vector<std::string>{fmt::format("kesta_core::dorsk|dorsk: client tags outside "
                                                   "the album's tag options ignored album={} count=3",
                                                   a)});
    // The round's report counts them for the dialog.
    EXPECT_NE(kc::write_dorsk_apply_report(run.report).find(R"("tagsNotApplied":3)"), std::string::npos)
        << kc::write_dorsk_apply_report(run.report);
}

// The service's region ids are unique within an album at most: two albums, and two photos of one
// album, may each hold an "r1", and each keeps its own region and comment.
TEST_F(DorskRounds, RegionsOfEachAlbumAndPhotoStayTheirOwn) {
    struct Album {
        std::int64_t id;
        std::vector<std::int64_t> items;
    };
    std::vector<Album> albums;
    for (int n = 0; n < 2; ++n) {
        Album al{album(), {item(), item()}};
        for (int i = 0; i < 2; ++i)
            photo(al.id, PhotoSpec{.item = al.items[i], .remote_id = fmt::format("p{}", i), .sort_order = i});
        albums.push_back(al);
    }
    // p0 and p1 send the same region id at different places, so 0.1 and 0.5 later tell whose
    // comment is whose.
    const std::string both = R"({"photoId":"p0","regions":[{"id":"r1","x":0.1,"y":0.1,"w":0.2,"h":0.2}]},)"
                             R"({"photoId":"p1","regions":[{"id":"r1","x":0.5,"y":0.5,"w":0.2,"h":0.2}]})";
    for (const auto& al : albums) {
        const auto run = step(al.id, {client_round_text(1, both)}, 0);
        ASSERT_TRUE(run.result.has_value()) << run.result.error().text();
        // Both albums get the same text. If the id alone named a region, a repeated r1 would count
        // as an update and fewer than two would be added.
        EXPECT_EQ(run.report.changed.regions_added, 2u);
    }
    auto region_comments = [&](std::int64_t item_id) {
        // The join goes through comment_id, so a comment shows up only while a region that is not
        // removed still owns it.
        return lib.query_texts(
            fmt::format("SELECT c.x || ',' || c.y FROM comments c JOIN dorsk_regions r ON r.comment_id=c.id "
                        "WHERE c.item_id={} AND r.removed=0",
                        item_id));
    };
    for (const auto& al : albums) {
        EXPECT_EQ(region_comments(al.items[0]), std::vector<std::string>{"0.1,0.1"});
        EXPECT_EQ(region_comments(al.items[1]), std::vector<std::string>{"0.5,0.5"});
    }

    // The second album's second photo withdraws its "r1": only that one goes.
    const auto run = step(albums[1].id,
                          {client_round_text(2, R"({"photoId":"p0","regions":[{"id":"r1","x":0.1,"y":0.1,)"
                                                R"("w":0.2,"h":0.2}]},{"photoId":"p1"})")},
                          0);
    ASSERT_TRUE(run.result.has_value()) << run.result.error().text();
    // p0 sends its r1 again unchanged, while p1 is in the round with no regions, which withdraws
    // its own r1.
    EXPECT_EQ(run.report.changed.regions_removed, 1u);
    EXPECT_EQ(run.report.changed.regions_added + run.report.changed.regions_updated, 0u);
    EXPECT_TRUE(region_comments(albums[1].items[1]).empty());
    EXPECT_EQ(region_comments(albums[1].items[0]), std::vector<std::string>{"0.1,0.1"});
    for (auto item_id : albums[0].items)
        EXPECT_EQ(region_comments(item_id).size(), 1u) << item_id;
    EXPECT_EQ(lib.query_int("SELECT count(*) FROM comments"), 3);
}
