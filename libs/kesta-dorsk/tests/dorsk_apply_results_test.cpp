/*
 * Runs whole client rounds through dorsk_apply_results against a test library and checks the
 * report that comes back, the rows kept in dorsk_rounds and the sidecars on disk. A test seeds an
 * album and its photos, builds round texts with results_round and hands them to the fixture's
 * apply, which parses them and supplies fixed clocks so that times can be compared exactly. The
 * second suite reads dorsk_last_report and dorsk_last_round_rev from rows left by such
 * applications or inserted by hand. The album has to exist first, because photos, rounds and
 * reports are keyed by its id.
 */
#include "dorsk_apply_support.hpp"
#include "kesta/core/library/xmp.hpp"
#include "kesta/core/xmp_sync.hpp"
#include "kesta/dorsk/store.hpp"

#include <gtest/gtest.h>

#include <fmt/core.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

namespace kc = kesta::core;
namespace kd = kesta::core::dorsk;
using kc::testing::dorsk_fx::PhotoSpec;

namespace {

// Unix milliseconds given by the fake system clock unless a test passes its own time; the same
// number is expected back in dorsk_rounds.applied_ms.
constexpr std::int64_t kAppliedAt = 1'900'000'000'000;

// Adds a way to apply whole rounds, and a source folder for sidecars that is created by the first
// file_item call.
class DorskResultsFixture : public kc::testing::dorsk_fx::DorskFixture {
protected:
    // Hands over the parsed rounds and the raw texts side by side, so entry i of both must
    // describe the same round; the raw text is what ends up in snapshot_json. By default
    // client_wins is off and apply_rating is on.
    kesta::Result<kc::DorskApplyReport, kc::CoreError> apply(std::int64_t album_id,
                                                             const std::vector<std::string>& texts,
                                                             std::int64_t applied_at = kAppliedAt,
                                                             kd::DorskApplyOpts opts = {false, true}) {
        std::vector<kc::DorskSubmission> rounds;
        for (const auto& t : texts) {
            auto r = kc::parse_dorsk_submission(t);
            EXPECT_TRUE(r.has_value()) << t;
            // A text that does not parse fails the test but still adds an empty submission, which
            // keeps rounds and texts the same length.
            rounds.push_back(r.value_or(kc::DorskSubmission{}));
        }
        kd::DorskApplyClocks clocks;
        // Each reading of the monotonic clock is 7 ms after the one before.
        auto ticks = std::make_shared<int>(0);
        // The counter sits behind a shared_ptr so that copies of this lambda go on counting
        // together: 0, 7, 14 ms and so on. An elapsed_ms of 7 therefore means two successive
        // readings.
        clocks.monotonic = [ticks] {
            return std::chrono::steady_clock::time_point(std::chrono::milliseconds(7 * (*ticks)++));
        };
        clocks.system = [applied_at] {
            return std::chrono::system_clock::time_point(std::chrono::milliseconds(applied_at));
        };
        return kc::dorsk::dorsk_apply_results(*lib, album_id, rounds, texts, opts, clocks);
    }

    // A source folder in the test's directory whose item files' folders exist, so sidecars can be
    // written next to them.
    std::int64_t file_item() {
        // Zero means that no folder has been added yet; later items join the same one.
        if (folder_ == 0) {
            folder_path_ = lib.dir / "src";
            folder_ = lib.add_folder(folder_path_.string());
        }
        const std::int64_t id = item(kc::testing::ItemSpec{.name = "f.jpg", .folder_id = folder_});
        // The path is read back from the row, so the helper does not depend on how item paths are
        // laid out.
        const auto rel = lib.query_texts(fmt::format("SELECT rel_path FROM items WHERE id={}", id)).at(0);
        std::filesystem::create_directories((folder_path_ / rel).parent_path());
        return id;
    }
    // The name "f.xmp" holds because file_item names its items "f.jpg". Call file_item first, as
    // it also sets folder_path_.
    std::filesystem::path sidecar_of(std::int64_t id) {
        const auto rel = lib.query_texts(fmt::format("SELECT rel_path FROM items WHERE id={}", id)).at(0);
        return (folder_path_ / rel).parent_path() / "f.xmp";
    }
    // A failed ASSERT leaves just this helper: the test is marked failed, but its body runs on.
    void xmp_write(bool on) {
        ASSERT_TRUE(lib->xmp().set_xmp_settings(kc::XmpSettings{false, on}).has_value());
    }

    std::int64_t folder_ = 0;
    std::filesystem::path folder_path_;
};

// Builds one submission text. `photos` is the inside of the array, objects joined by commas
// without the brackets; `more` goes straight after the closing bracket, so it has to begin with a
// comma. submittedAt is derived from seq, so seq 5 gives 1005. Doubled braces are literal ones for
// fmt.
std::string results_round(std::int64_t seq, const std::string& photos, const std::string& more = "") {
    return fmt::format(R"({{"seq":{},"submittedAt":{},"client":{{"displayName":"Lan"}},"photos":[{}]{}}})",
                       seq, 1000 + seq, photos, more);
}

} // namespace

class DorskApplyResults : public DorskResultsFixture {};
class DorskLastReport : public DorskResultsFixture {};

// The rounds arrive as 3, 5, 4, so the one to apply is neither the first nor the last: it has to
// be picked by the highest seq.
TEST_F(DorskApplyResults, LatestRoundAppliedAndItsReportStored) {
    const auto a = album();
    lib.exec(fmt::format("UPDATE dorsk_albums SET remote_id='alb-1' WHERE id={}", a));
    const auto id = item();
    photo(a, PhotoSpec{.item = id, .remote_id = "p"});
    auto report = apply(
        a,
        {results_round(3, R"({"photoId":"p","rating":1})"),
         results_round(
             5,
             R"({"photoId":"p","rating":4,"note":" x ","regions":[{"id":"r"},{"id":"s"}]},)"
             R"({"photoId":"q","note":"  "})",
             R"(,"pickedCount":2,"extraCount":1,"extraAmount":50000,"currency":"EUR","generalNote":"a\n")"),
         results_round(4, R"({"photoId":"p","rating":2})")});
    ASSERT_TRUE(report.has_value()) << report.error().text();
    // Order of arrival is kept here, while the stored rows below are read sorted by seq.
    EXPECT_EQ(report->fetched_seqs, (std::vector<std::int64_t>{3, 5, 4}));
    EXPECT_EQ(report->album_local_id, a);
    EXPECT_EQ(report->album_remote_id, "alb-1");
    EXPECT_EQ(report->applied_seq, 5);
    EXPECT_EQ(report->client, "Lan");
    EXPECT_EQ(report->submitted_at, 1005);
    EXPECT_EQ(report->general_note, "a");
    EXPECT_EQ(report->picked_count, 2);
    EXPECT_EQ(report->extra_count, 1);
    EXPECT_EQ(report->extra_amount, 50000);
    EXPECT_EQ(report->currency, "EUR");
    // Photos are counted, not entries: p has two regions yet adds one, and the blank note of q
    // adds nothing.
    EXPECT_EQ(report->note_photos, 1u);
    EXPECT_EQ(report->region_photos, 1u);
    EXPECT_EQ(report->changed.ratings, 1u);
    // The album has no photo with remote id "q", so it is reported and does not fail the round.
    EXPECT_EQ(report->unmatched, (std::vector<kc::DorskUnmatched>{{"q", 0, ""}}));
    EXPECT_EQ(report->elapsed_ms, 7u);
    EXPECT_EQ(report->xmp_written, 0u);
    // All three rounds are stored, but just the applied one gets an applied_ms.
    EXPECT_EQ(
        lib.query_texts(fmt::format("SELECT seq || '|' || (applied_ms IS NOT NULL) FROM dorsk_rounds WHERE "
                                    "album_id={} ORDER BY seq",
                                    a)),
        (std::vector<std::string>{"3|0", "4|0", "5|1"}));
    EXPECT_EQ(lib.query_int("SELECT applied_ms FROM dorsk_rounds WHERE seq=5"), kAppliedAt);
    auto stored = kc::parse_dorsk_apply_report(
        lib.query_texts("SELECT report_json FROM dorsk_rounds WHERE seq=5").at(0));
    ASSERT_TRUE(stored.has_value());
    // The whole report has to survive the trip through JSON, elapsed_ms included, so a field added
    // to the report must be both written and parsed.
    EXPECT_EQ(*stored, *report);
    auto last = kc::dorsk::dorsk_last_report(*lib, a);
    ASSERT_TRUE(last.has_value());
    EXPECT_EQ(*last, *report);
}

// An empty fetch still succeeds with a report of defaults, but leaves no trace: no round row, and
// last_sync_ms stays NULL.
TEST_F(DorskApplyResults, NoRoundsStoreNothing) {
    const auto a = album();
    auto report = apply(a, {});
    ASSERT_TRUE(report.has_value());
    kc::DorskApplyReport want;
    want.album_local_id = a;
    want.currency = "VND";
    want.elapsed_ms = 7;
    EXPECT_EQ(*report, want);
    EXPECT_EQ(lib.query_int("SELECT count(*) FROM dorsk_rounds"), 0);
    EXPECT_EQ(lib.query_int("SELECT last_sync_ms IS NULL FROM dorsk_albums"), 1);
}

TEST_F(DorskApplyResults, RefusalsAndCleanedFields) {
    auto unknown = apply(99, {results_round(1, "")});
    ASSERT_FALSE(unknown.has_value());
    EXPECT_EQ(unknown.error().text(), "not found: dorsk album 99");

    const auto red = album(R"({"kesta":{"pickedLabel":"Red"}})");
    // An unknown label in the album's settings refuses the whole application, and no round row is
    // left behind.
    auto refused = apply(red, {results_round(1, "")});
    ASSERT_FALSE(refused.has_value());
    EXPECT_EQ(refused.error().text(), "invalid argument: unknown label Red");
    EXPECT_EQ(lib.query_int("SELECT count(*) FROM dorsk_rounds"), 0);

    // A client name of spaces: no client, the actor from the title alone; no currency: "VND".
    const auto a = album("{}", "Lễ hỏi");
    const auto id = item();
    photo(a, PhotoSpec{.item = id, .remote_id = "p"});
    // Inside the raw string \t is a JSON escape, so the parser yields a real tab and the name is
    // white space throughout.
    auto report =
        apply(a, {R"({"seq":1,"client":{"displayName":"  \t "},"photos":[{"photoId":"p","rating":3}]})"});
    ASSERT_TRUE(report.has_value()) << report.error().text();
    EXPECT_FALSE(report->client);
    EXPECT_EQ(report->currency, "VND");
    EXPECT_EQ(lib.query_texts("SELECT actor FROM events"), std::vector<std::string>{"dorsk:Lễ hỏi"});
    // The cleaned-away name is stored as NULL, which ifnull shows as "-".
    EXPECT_EQ(lib.query_texts("SELECT ifnull(client_name,'-') FROM dorsk_rounds"),
              std::vector<std::string>{"-"});
}

// Both texts carry seq 5 but end in a single row. The later text replaces the earlier in
// snapshot_json and its rating 4 is the one applied, while fetched_seqs still lists both.
TEST_F(DorskApplyResults, SameSeqTwiceTheLaterIsStoredAndApplied) {
    const auto a = album();
    const auto id = item();
    photo(a, PhotoSpec{.item = id, .remote_id = "p"});
    const auto first = results_round(5, R"({"photoId":"p","rating":2})");
    const auto second = results_round(5, R"({"photoId":"p","rating":4})");
    auto report = apply(a, {first, second});
    ASSERT_TRUE(report.has_value());
    EXPECT_EQ(lib.query_int(fmt::format("SELECT rating FROM items WHERE id={}", id)), 4);
    EXPECT_EQ(lib.query_texts("SELECT snapshot_json FROM dorsk_rounds"), std::vector<std::string>{second});
    EXPECT_EQ(report->fetched_seqs, (std::vector<std::int64_t>{5, 5}));
}

TEST_F(DorskApplyResults, SidecarsOncePerItemAndOnlyWithTheSwitch) {
    const auto a = album();
    const auto shared = file_item(); // one photo's item and another photo's twin
    const auto other = file_item();
    photo(a, PhotoSpec{.item = shared, .remote_id = "p1"});
    const auto p2 = photo(a, PhotoSpec{.item = other, .remote_id = "p2", .sort_order = 1});
    twin(p2, shared);

    // Ratings change on both items here, so zero sidecars is due to the switch alone.
    auto report = apply(a, {results_round(1, R"({"photoId":"p1","rating":3},{"photoId":"p2","rating":3})")});
    ASSERT_TRUE(report.has_value());
    EXPECT_EQ(report->xmp_written, 0u);
    EXPECT_FALSE(std::filesystem::exists(sidecar_of(shared)));

    xmp_write(true);
    // The shared item changes twice, as p1's item and as p2's twin, and is written once.
    report = apply(a, {results_round(2, R"({"photoId":"p1","rating":5},{"photoId":"p2","print":true})")});
    ASSERT_TRUE(report.has_value());
    EXPECT_EQ(report->xmp_written, 2u);
    EXPECT_TRUE(std::filesystem::exists(sidecar_of(shared)));
    EXPECT_TRUE(std::filesystem::exists(sidecar_of(other)));

    // A folder that cannot take a sidecar: nothing written, the report stored all the same.
    std::filesystem::remove_all(sidecar_of(other).parent_path());
    std::filesystem::remove_all(sidecar_of(shared).parent_path());
    // Rating 1 is new for both items, so both would need a sidecar; the failed writes show up as a
    // count of 0 and not as an error.
    report = apply(a, {results_round(3, R"({"photoId":"p1","rating":1},{"photoId":"p2","rating":1})")});
    ASSERT_TRUE(report.has_value());
    EXPECT_EQ(report->xmp_written, 0u);
    EXPECT_EQ(lib.query_int("SELECT count(*) FROM dorsk_rounds WHERE seq=3 AND report_json IS NOT NULL"), 1);
}

TEST_F(DorskLastReport, LatestApplicationAndNewestRevision) {
    const auto a = album();
    const auto id = item();
    photo(a, PhotoSpec{.item = id, .remote_id = "p"});
    // There are two layers: the outer Result says the query worked, the inner optional is empty
    // when no report exists.
    auto none = kc::dorsk::dorsk_last_report(*lib, a);
    ASSERT_TRUE(none.has_value());
    EXPECT_FALSE(*none);
    // With no rounds the revision is 0; the -1 would show an error.
    EXPECT_EQ(kc::dorsk::dorsk_last_round_rev(*lib, a).value_or(-1), 0);

    ASSERT_TRUE(apply(a, {results_round(2, R"({"photoId":"p"})", R"(,"rev":12)")}, 100).has_value());
    // A lower seq applied later: its report is the last one, the revision still the highest seq's.
    ASSERT_TRUE(apply(a, {results_round(1, R"({"photoId":"p"})", R"(,"rev":-3)")}, 200).has_value());
    EXPECT_EQ(kc::dorsk::dorsk_last_report(*lib, a).value().value().applied_seq, 1);
    EXPECT_EQ(kc::dorsk::dorsk_last_round_rev(*lib, a).value_or(-1), 12);

    // The report update fails: the round is applied and stored, the last report stays the earlier one.
    lib.exec("CREATE TEMP TRIGGER no_report BEFORE UPDATE OF report_json ON dorsk_rounds BEGIN "
             "SELECT RAISE(ABORT, 'report refused'); END");
    auto failed = apply(a, {results_round(7, R"({"photoId":"p"})")}, 300);
    ASSERT_FALSE(failed.has_value());
    lib.exec("DROP TRIGGER temp.no_report");
    EXPECT_EQ(lib.query_int("SELECT count(*) FROM dorsk_rounds WHERE seq=7 AND report_json IS NULL"), 1);
    // Round 7 was applied last, at 300, but has no report, so the search goes past it to seq 1,
    // applied at 200.
    EXPECT_EQ(kc::dorsk::dorsk_last_report(*lib, a).value().value().applied_seq, 1);
    EXPECT_EQ(kc::dorsk::dorsk_last_round_rev(*lib, a).value_or(-1), 0); // round 7 has no "rev"

    // A stored report with a field of the wrong type reads as none.
    lib.exec(
        "UPDATE dorsk_rounds SET report_json=replace(report_json, '\"currency\":\"VND\"', '\"currency\":5')");
    EXPECT_FALSE(kc::dorsk::dorsk_last_report(*lib, a).value());
}

// Just a JSON integer that fits in int64 counts as a revision; all else reads as 0, not as an
// error. 18446744073709551615 is 2^64-1 and does not fit, while 9223372036854775807 is the largest
// value that does.
TEST_F(DorskLastReport, RevisionForms) {
    const std::pair<const char*, std::int64_t> cases[] = {
        {R"({"rev":12})", 12}, {R"({"rev":-3})", -3}, {R"({"rev":"12"})", 0},
        {R"({"rev":1.5})", 0}, {R"({})", 0},          {R"({"rev":18446744073709551615})", 0},
        {R"([{"rev":1}])", 0}, {"not json", 0},       {R"({"rev":9223372036854775807})", 9223372036854775807},
    };
    for (const auto& [snapshot, want] : cases) {
        // A new album for each case makes its round the single one considered, so seq 1 can be
        // used again.
        const auto a = album();
        // The snapshot is pasted between SQL quotes, so a case must not contain a single quote.
        lib.exec(
            fmt::format("INSERT INTO dorsk_rounds(album_id, seq, picked_count, extra_count, extra_amount, "
                        "submitted_ms, fetched_ms, snapshot_json) VALUES({}, 1, 0, 0, 0, 0, 0, '{}')",
                        a, snapshot));
        EXPECT_EQ(kc::dorsk::dorsk_last_round_rev(*lib, a).value_or(-99), want) << snapshot;
    }
}
