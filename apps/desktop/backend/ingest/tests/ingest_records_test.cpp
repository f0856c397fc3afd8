// The ingest and auto-import records on the wire: the start request and its segment lists as a
// command reads them, and the exact texts of the summary, error, status and card records.
#include "ingest/records.hpp"

#include "kesta/base/json.hpp"
#include "kesta/base/temp_dir.hpp"
#include "kesta/core/auto_import.hpp"
#include "kesta/ingest/store.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

using namespace kesta;
using kesta::app::ingest::CardEntry;
using kesta::app::ingest::DoneEvent;
using kesta::app::ingest::ErrorEvent;
using kesta::app::ingest::StartRequest;
using kesta::ingest::error::IngestErr;
using kesta::ingest::error::IngestErrKind;
using kesta::ingest::segments::SegmentDef;
using kesta::ingest::store::CardState;
using kesta::ingest::store::CardStatus;

namespace {

// The argument `key` of `command` read from the call's JSON text, or the failure's text.
template <class T>
Result<T, std::string> arg_of(std::string_view command, std::string_view key, std::string_view call) {
    // Text that is not JSON gets its own message, so a typo in a test's literal shows up as
    // "unparsable call" and is not taken for a refusal of the argument itself.
    auto v = json::parse_value(call);
    if (!v)
        return fail("unparsable call: " + std::string(call));
    // The command name and the key are what the refusal text starts with, as in "invalid args
    // `req` for command `ingest_start`: ", so both must match the prefixes the tests below expect.
    auto r = json::Args(command, *v).get<T>(key);
    if (!r)
        return fail(r.error().text());
    // The value is moved into a new Result because the two error types differ: get reports an
    // error object with a text(), while this helper hands back the text alone.
    return std::move(*r);
}

// The request is pasted unchanged under the key "req", so it has to be a complete JSON value of
// its own. `[]` becomes `{"req":[]}`, which parses and is then refused for its type.
Result<StartRequest, std::string> start_req(std::string_view req) {
    return arg_of<StartRequest>("ingest_start", "req", "{\"req\":" + std::string(req) + "}");
}

// The closing brace is left off on purpose: req_with appends further fields and then closes the
// object. Used alone, this text does not parse.
constexpr std::string_view kMinimalReq =
    R"({"root":"/media/u/CARD","show":"Cưới An","dests":["/d1"],"folderTemplate":"{show}","fileTemplate":"{original}")";

// The added text must bring its own leading comma, as in `,"xmp":null`; an empty one gives the
// plain minimal request.
std::string req_with(std::string_view more) {
    return std::string(kMinimalReq) + std::string(more) + "}";
}

// Works for every record type that json::to_json accepts. Since whole texts are compared, a
// changed key order or number format fails a test just as a wrong value does.
std::string compact_text(const auto& record) {
    return json::to_json(record).value();
}

} // namespace

TEST(IngestRecords, StartRequestTakesItsDefaultsAndRefusesBadValues) {
    auto minimal = start_req(req_with(""));
    // A failed read has no value to look into, so the test must stop here before the fields are
    // dereferenced.
    ASSERT_TRUE(minimal) << minimal.error();
    EXPECT_EQ(minimal->root, "/media/u/CARD");
    EXPECT_EQ(minimal->show, "Cưới An");
    EXPECT_EQ(minimal->client, "");
    EXPECT_EQ(minimal->dests, std::vector<std::string>{"/d1"});
    EXPECT_EQ(minimal->folder_template, "{show}");
    EXPECT_EQ(minimal->file_template, "{original}");
    EXPECT_FALSE(minimal->xmp);
    EXPECT_FALSE(minimal->verify || minimal->eject || minimal->backup_later || minimal->priority ||
                 minimal->bursts);
    EXPECT_EQ(minimal->clock_offset_s, 0);
    EXPECT_TRUE(minimal->segments.empty());
    EXPECT_EQ(minimal->lock_stars, 0);

    // Every optional field is given a value other than its default. The line breaks inside the raw
    // string are plain JSON white space, and the trailing "unknown" key shows that a key the
    // record does not know is passed over, even when it is null.
    auto full = start_req(
        req_with(R"(,"client":"Bình","xmp":{"studio":"S","copyright":"C","client":"Bình","show":"An"},
        "verify":true,"eject":true,"backupLater":true,"clockOffsetS":-3600,"segments":[{"startMs":5,"name":"Lễ"}],
        "priority":true,"lockStars":255,"bursts":true,"unknown":null)"));
    ASSERT_TRUE(full) << full.error();
    EXPECT_EQ(full->client, "Bình");
    ASSERT_TRUE(full->xmp);
    EXPECT_EQ(*full->xmp, (kesta::ingest::engine::XmpFields{
                              .copyright = "C", .client = "Bình", .studio = "S", .show = "An"}));
    EXPECT_TRUE(full->verify && full->eject && full->backup_later && full->priority && full->bursts);
    EXPECT_EQ(full->clock_offset_s, -3600);
    EXPECT_EQ(full->segments, (std::vector<SegmentDef>{{5, "Lễ"}}));
    // Reading keeps the largest 8-bit value as sent. The limit of 5 stars is applied later, when
    // ingest_start builds the engine's options.
    EXPECT_EQ(full->lock_stars, 255);

    // For xmp a null means the same as leaving the key out. That does not hold for client or
    // verify, whose nulls are refused in the table below.
    auto null_xmp = start_req(req_with(R"(,"xmp":null)"));
    ASSERT_TRUE(null_xmp) << null_xmp.error();
    EXPECT_FALSE(null_xmp->xmp);

    const std::string pre = "invalid args `req` for command `ingest_start`: ";
    // The first seven rows add one bad field to the valid minimal request, so the message can come
    // only from that field; the last three replace the whole request. A number of the right type
    // but out of range, such as 300 for a u8, is an "invalid value", while 1.5 for an integer is
    // an "invalid type".
    const std::pair<std::string, std::string> refused[] = {
        {req_with(R"(,"xmp":{"studio":"S","copyright":"C","client":"B"})"), "missing field `show`"},
        {req_with(R"(,"xmp":"S")"), "invalid type: string \"S\", expected struct XmpFields"},
        {req_with(R"(,"lockStars":300)"), "invalid value: integer `300`, expected u8"},
        {req_with(R"(,"clockOffsetS":1.5)"), "invalid type: floating point `1.5`, expected i64"},
        {req_with(R"(,"client":null)"), "invalid type: null, expected a string"},
        {req_with(R"(,"verify":null)"), "invalid type: null, expected a boolean"},
        {req_with(R"(,"segments":[{"startMs":5}])"), "missing field `name`"},
        {R"({"root":"/c","dests":[],"folderTemplate":"","fileTemplate":""})", "missing field `show`"},
        {R"([])", "invalid type: sequence, expected struct StartRequest"},
        {R"("go")", "invalid type: string \"go\", expected struct StartRequest"},
    };
    for (const auto& [req, want] : refused) {
        auto r = start_req(req);
        // The error text exists only on a refused read, so a request that is wrongly accepted has
        // to end the test before the comparison.
        ASSERT_FALSE(r) << req;
        EXPECT_EQ(r.error(), pre + want) << req;
    }
}

TEST(IngestRecords, SegmentListsReadWholeMillisecondsOnly) {
    auto read = [](std::string_view list) {
        return arg_of<std::vector<SegmentDef>>("ingest_preview_name", "segments",
                                               "{\"segments\":" + std::string(list) + "}");
    };
    // The start is the lowest 64-bit value, which must survive unchanged. The two objects list
    // their keys in different orders and the second has an extra "x"; neither matters to the
    // result.
    auto ok = read(R"([{"name":"Gia tiên","startMs":-9223372036854775808},{"startMs":7,"name":"Lễ","x":1}])");
    ASSERT_TRUE(ok) << ok.error();
    EXPECT_EQ(*ok, (std::vector<SegmentDef>{{INT64_MIN, "Gia tiên"}, {7, "Lễ"}}));
    const std::string pre = "invalid args `segments` for command `ingest_preview_name`: ";
    // 9223372036854775808 is one more than the largest signed 64-bit value, so it is refused as
    // out of range, with all its digits quoted. A single object in place of the list is refused
    // too; it is not taken as a list of one.
    const std::pair<std::string_view, std::string> refused[] = {
        {R"([{"startMs":1}])", "missing field `name`"},
        {R"([{"name":"a"}])", "missing field `startMs`"},
        {R"([{"startMs":9223372036854775808,"name":"a"}])",
         "invalid value: integer `9223372036854775808`, expected i64"},
        {R"([{"startMs":1.5,"name":"a"}])", "invalid type: floating point `1.5`, expected i64"},
        {R"([{"startMs":1,"name":null}])", "invalid type: null, expected a string"},
        {R"({"startMs":1,"name":"a"})", "invalid type: map, expected a sequence"},
    };
    for (const auto& [list, want] : refused) {
        auto r = read(list);
        ASSERT_FALSE(r) << list;
        EXPECT_EQ(r.error(), pre + want) << list;
    }
}

TEST(IngestRecords, DoneEventWritesEveryKeyInOrder) {
    DoneEvent bare;
    bare.run.mbps = 0;
    // The run's own fields stand at the top level beside root, label and show, while status stays
    // a nested object. Unset optionals are written as null and empty lists as [], so the set of
    // keys is the same for each result. The speed is a floating-point number and therefore reads
    // 0.0 where the counters read 0.
    EXPECT_EQ(
        compact_text(bare),
        R"({"cancelled":false,"cardRemoved":false,"fatal":null,"copied":0,"skipped":0,"errors":[],)"
        R"("bytesCopied":0,"elapsedMs":0,"mbps":0.0,"status":{"state":"new","total":0,"copied":0,"safe":0,)"
        R"("missingBytes":0,"destOffline":0,"unread":0,"mismatched":0,"lastIngestMs":null,"lastShow":null},)"
        R"("showDirs":[],"reports":[],"startedMs":0,"finishedMs":0,"cardDoneMs":null,"backedUp":0,"repaired":[],)"
        R"("root":"","label":"","show":"",)"
        R"("ejected":null,"ejectError":null,"ejectKind":null,"starred":0,"bursts":0,"burstPhotos":0,"media":0,)"
        R"("readBack":false})");

    DoneEvent full;
    full.run.cancelled = true;
    full.run.card_removed = true;
    // Two kinds of emptiness are told apart here: the empty rel and detail come out as "", the
    // unset os and os_text as null.
    full.run.fatal =
        IngestErr{.rel = "", .kind = IngestErrKind::noSpace, .detail = "/d1", .os = {}, .os_text = {}};
    // This is the largest unsigned 64-bit value. It must come out digit for digit; passing through
    // a signed integer would give -1, and passing through a double would round it.
    full.run.copied = 18446744073709551615u;
    full.run.skipped = 2;
    full.run.errors = {IngestErr{.rel = "DCIM/A.ARW",
                                 .kind = IngestErrKind::readCard,
                                 .detail = "",
                                 .os = "io",
                                 .os_text = "Input/output error (os error 5)"}};
    full.run.bytes_copied = 3'000'000;
    full.run.elapsed_ms = 1500;
    full.run.mbps = 2.5;
    // The values are given by position: state, total, copied, safe, missing bytes, offline
    // destinations, unread, mismatched, then the last ingest's time and show. Reordering the
    // struct's counters would still compile and silently change what this line means.
    full.run.status = CardStatus{CardState::Safe, 3, 3, 3, 0, 0, 0, 0, 1700000000000, "Cưới An"};
    full.run.show_dirs = {"/d1/An"};
    full.run.reports = {"/d1/An/report.txt"};
    // Times are signed, unlike the counters, so a value before the epoch is written with its minus
    // sign.
    full.run.started_ms = -1;
    full.run.finished_ms = 1700000001500;
    full.run.card_done_ms = 1700000001000;
    full.run.backed_up = 4;
    full.run.repaired = {{"DCIM/A.ARW", "/d1/An/A.ARW", 0}};
    full.root = "/media/u/CARD";
    full.label = "CARD";
    full.show = "An \"B\"";
    full.ejected = false;
    full.eject_error = "Device is busy";
    full.eject_kind = platform::EjectKind::Busy;
    full.starred = 5;
    full.bursts = 6;
    full.burst_photos = 7;
    full.media = 8;
    full.read_back = true;
    // One piece of the expected text uses the delimiter j because it contains `)"` after "os error
    // 5", which would end an ordinary raw string too early.
    EXPECT_EQ(
        compact_text(full),
        R"({"cancelled":true,"cardRemoved":true,"fatal":{"rel":"","code":"noSpace","detail":"/d1","os":null,)"
        R"("osText":null},"copied":18446744073709551615,"skipped":2,"errors":[{"rel":"DCIM/A.ARW","code":"readCard",)"
        R"j("detail":"","os":"io","osText":"Input/output error (os error 5)"}],"bytesCopied":3000000,)j"
        R"("elapsedMs":1500,"mbps":2.5,"status":{"state":"safe","total":3,"copied":3,"safe":3,"missingBytes":0,)"
        R"("destOffline":0,"unread":0,"mismatched":0,"lastIngestMs":1700000000000,"lastShow":"Cưới An"},)"
        R"("showDirs":["/d1/An"],"reports":["/d1/An/report.txt"],"startedMs":-1,"finishedMs":1700000001500,)"
        R"("cardDoneMs":1700000001000,"backedUp":4,"repaired":[{"rel":"DCIM/A.ARW","path":"/d1/An/A.ARW","dest":0}],)"
        R"("root":"/media/u/CARD","label":"CARD","show":"An \"B\"","ejected":false,)"
        R"("ejectError":"Device is busy","ejectKind":"busy","starred":5,"bursts":6,"burstPhotos":7,"media":8,)"
        R"("readBack":true})");
    // After a successful eject the reason and its kind are cleared, and both keys must still be
    // written as null. Together with the bare event this covers the three values of "ejected":
    // null for not tried, false for failed, true for done.
    full.ejected = true;
    full.eject_error.reset();
    full.eject_kind.reset();
    EXPECT_NE(compact_text(full).find(R"("ejected":true,"ejectError":null,)"), std::string::npos);
}

TEST(IngestRecords, ErrorsAreWrittenWithTheirWordsAndFlatInTheirEvent) {
    // The words stand in the order of the enum's values, because the loop turns each index into a
    // kind: index 3 must be `write`. A kind inserted in the middle of the enum needs its word at
    // the same place here.
    const char* words[] = {"readCard",    "readFirstCopy", "readDest",    "write",          "writeThread",
                           "sizeChanged", "nameConflict",  "cardChanged", "backupMismatch", "verifyMismatch",
                           "verifyRead",  "xmp",           "noFreeName",  "saveRecord",     "destCount",
                           "destMissing", "destOnCard",    "destSame",    "noSpace"};
    // Guards the loop on both sides: a kind added without a word stops the test here, and so does
    // a word without a kind, which would otherwise be cast to a value outside the enum's list.
    ASSERT_EQ(std::size(words), kesta::ingest::error::kIngestErrKinds);
    for (std::size_t i = 0; i < std::size(words); ++i) {
        IngestErr e{.rel = "a", .kind = static_cast<IngestErrKind>(i), .detail = "", .os = {}, .os_text = {}};
        EXPECT_EQ(compact_text(e), std::string(R"({"rel":"a","code":")") + words[i] +
                                       R"(","detail":"","os":null,"osText":null})");
    }
    ErrorEvent event{"/media/u/CARD", IngestErr{.rel = "DCIM/1.JPG",
                                                .kind = IngestErrKind::write,
                                                .detail = "/d1/1.JPG",
                                                .os = "full",
                                                .os_text = "No space left on device (os error 28)"}};
    // The error's keys sit directly beside root, with no object around them, unlike the "fatal"
    // and "errors" entries of a done event, which are objects of their own.
    EXPECT_EQ(compact_text(event),
              R"({"root":"/media/u/CARD","rel":"DCIM/1.JPG","code":"write","detail":"/d1/1.JPG",)"
              R"j("os":"full","osText":"No space left on device (os error 28)"})j");
    EXPECT_EQ(compact_text(CardEntry{"/media/u/EOS_DIGITAL", "EOS_DIGITAL"}),
              R"({"root":"/media/u/EOS_DIGITAL","label":"EOS_DIGITAL"})");
}

TEST(IngestRecords, CardStatusWritesItsStateWord) {
    const std::pair<CardState, std::string_view> states[] = {{CardState::New, "new"},
                                                             {CardState::Partial, "partial"},
                                                             {CardState::OneCopy, "oneCopy"},
                                                             {CardState::Safe, "safe"}};
    for (const auto& [state, word] : states) {
        // The counters get the distinct values 1 to 7, so two of them swapped in the output cannot
        // go unnoticed.
        CardStatus s{state, 1, 2, 3, 4, 5, 6, 7, std::nullopt, std::nullopt};
        EXPECT_EQ(compact_text(s), std::string(R"({"state":")") + std::string(word) +
                                       R"(","total":1,"copied":2,"safe":3,"missingBytes":4,"destOffline":5,)"
                                       R"("unread":6,"mismatched":7,"lastIngestMs":null,"lastShow":null})");
    }

    // Copied once to every file's destination, verified nowhere twice.
    TempDir dir;
    // The copy really exists and holds three bytes, the size given for the card's file and in the
    // record.
    std::ofstream(dir / "a.jpg", std::ios::binary) << "abc";
    kesta::ingest::card::CardInfo card;
    card.root = (dir / "card").string();
    card.files = {kesta::ingest::card::CardFile{.rel = "DCIM/a.jpg", .size = 3, .mtime_ms = 10}};
    kesta::ingest::store::CardRecord record;
    // The record finds its file by the relative path on the card, so this key must equal the rel
    // above; size and modification time repeat the card's values as well.
    record.files["DCIM/a.jpg"] = kesta::ingest::store::FileRecord{.size = 3,
                                                                  .mtime_ms = 10,
                                                                  .hash = "h",
                                                                  .dests = {(dir / "a.jpg").string()},
                                                                  .verified = {true},
                                                                  .at_ms = 1};
    const auto status = kesta::ingest::store::card_status(card, record);
    // One verified copy makes the file copied but not safe, so the counts are copied 1 and safe 0,
    // and the state lies between partial and safe.
    EXPECT_EQ(status.state, CardState::OneCopy);
    EXPECT_NE(compact_text(status).find(R"("state":"oneCopy","total":1,"copied":1,"safe":0,)"),
              std::string::npos)
        << compact_text(status);
}

TEST(AutoImportRecords, ReadsTwoSwitchesAndAnOptionalFolder) {
    using kesta::core::AutoImportSettings;
    auto read = [](std::string_view settings) {
        return arg_of<AutoImportSettings>("set_auto_import", "settings",
                                          "{\"settings\":" + std::string(settings) + "}");
    };
    // The expected values are in the order enabled, folder, notify. A missing folder and a null
    // one both read as no folder, and the unknown "x" is passed over.
    const std::pair<std::string_view, AutoImportSettings> good[] = {
        {R"({"enabled":true,"notify":false})", {true, std::nullopt, false}},
        {R"({"enabled":false,"folder":null,"notify":true})", {false, std::nullopt, true}},
        {R"({"notify":true,"folder":"/srv/in","enabled":true,"x":[]})", {true, "/srv/in", true}},
    };
    for (const auto& [json_text, want] : good) {
        auto r = read(json_text);
        ASSERT_TRUE(r) << json_text << ": " << r.error();
        EXPECT_EQ(*r, want) << json_text;
    }
    const std::string pre = "invalid args `settings` for command `set_auto_import`: ";
    // Neither switch has a default: leaving one out is an error, in contrast to the switches of a
    // start request, which read as false when absent.
    const std::pair<std::string_view, std::string> refused[] = {
        {R"({"enabled":true})", "missing field `notify`"},
        {R"({"notify":true})", "missing field `enabled`"},
        {R"({"enabled":"yes","notify":true})", "invalid type: string \"yes\", expected a boolean"},
        {R"({"enabled":true,"notify":true,"folder":7})", "invalid type: integer `7`, expected a string"},
        {R"(null)", "invalid type: null, expected struct AutoImportSettings"},
    };
    for (const auto& [json_text, want] : refused) {
        auto r = read(json_text);
        ASSERT_FALSE(r) << json_text;
        EXPECT_EQ(r.error(), pre + want) << json_text;
    }
    // An unset folder is written as null and not left out. Since reading accepts that null,
    // settings that were written can be read back unchanged.
    EXPECT_EQ(compact_text(AutoImportSettings{true, std::nullopt, false}),
              R"({"enabled":true,"folder":null,"notify":false})");
    EXPECT_EQ(compact_text(AutoImportSettings{false, "/srv/in", true}),
              R"({"enabled":false,"folder":"/srv/in","notify":true})");
}
