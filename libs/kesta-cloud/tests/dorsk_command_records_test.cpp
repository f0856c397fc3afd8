/*
 * Pins the JSON that the album commands read and write, mostly by comparing exact text. JSON text
 * is parsed to a value, read into a record through json::Args or json::from_json, and written
 * again as stored settings, a create body or an answer. Settings and the create body come out with
 * members sorted by key, while answers keep the declared order of their own members, so the
 * expected strings depend on which writer is used. The later tests read lists of rounds and look
 * up one round's tier. The tests share only constant text and small helpers, so they can run in
 * any order.
 */
#include "kesta/cloud/dorsk_command_records.hpp"

#include "kesta/base/json_type.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

namespace {

using namespace kesta::cloud;
namespace json = kesta::json;
namespace core = kesta::core;

// An album that reads successfully as it stands. Members such as accessCode, expiresAt and
// printLimit are left out so that a test can add them and see the difference. The text has to
// begin with its opening brace, because album_with cuts exactly one character off the front.
const std::string kAlbum =
    R"({"title":"Cưới An","selectionRule":{"kind":"none"},"package":{"extraPrice":0,"currency":"VND"},)"
    R"("permissions":{"rating":true,"tags":[],"regions":false,"photoNotes":false,"generalNote":true,)"
    R"("download":"off"},"theme":"light","watermarked":false,"showFileNames":true})";

// The album with `extra` members put in front of its own.
std::string album_with(const std::string& extra) {
    // Dropping the first character removes the brace of kAlbum, so `extra` must be complete
    // members without a trailing comma: "printLimit":0 gives {"printLimit":0,"title":... and so
    // on. An empty `extra` would leave a stray comma after the brace. The added members stand
    // first, so for a repeated key the album's own value is the last one.
    return "{" + extra + "," + kAlbum.substr(1);
}

// Unreadable text is recorded as a failed expectation, and a default value is returned so that the
// test goes on without dereferencing an empty result.
json::Value parse(std::string_view text) {
    auto v = json::parse_value(text);
    EXPECT_TRUE(v) << text;
    return v ? *v : json::Value();
}

// Reads a request as a command argument. The text becomes a JSON value before the record is read
// from it, which is why a repeated key behaves differently here than in json::from_json.
kesta::Result<CreateRequest, json::Error> read_req(const std::string& req) {
    const json::Value args = parse(R"({"req":)" + req + "}");
    return json::Args("dorsk_create_album", args).get<CreateRequest>("req");
}

// Gives the settings text for a request. When the request does not read, the expectation fails and
// the empty string returned makes the caller's comparison fail too, without touching a missing
// record.
std::string stored_text(const std::string& req) {
    auto r = read_req(req);
    EXPECT_TRUE(r) << (r ? "" : r.error().message);
    return r ? json::write_value(album_settings(*r)) : "";
}

// The request may be an object or an array of its members in order. The array needs at least the
// album and takes at most five elements; the object needs only the album key.
TEST(DorskCommandRecords, RequestReadsAsObjectOrArrayThroughArgs) {
    const std::string prefix = "invalid args `req` for command `dorsk_create_album`: ";
    struct Case {
        std::string req;
        std::string expected; // "read", or the start of the failure after the prefix
    };
    // Unknown keys such as `later` are ignored, and a null watermark reads, but a null `kesta`
    // fails although leaving it out is accepted. Integers must be written as integers: 1e12 fails
    // for expiresAt although it is a whole number. The limit 9223372036854775808 is one above the
    // largest signed 64-bit value, so it fails on its range and not on its type.
    const std::vector<Case> cases = {
        {R"({"album":)" + kAlbum + "}", "read"},
        {R"({"album":)" + kAlbum + R"(,"later":[1,{"x":null}],"watermark":null})", "read"},
        {"[" + kAlbum + "]", "read"},
        {"[" + kAlbum + R"(,{},null,{"key":"f1"},7])", "read"},
        {"[]", "invalid length 0, expected struct CreateRequest with 5 elements"},
        {"[" + kAlbum + R"(,{},null,null,7,8])", "invalid length 6"},
        {R"({"kesta":{}})", "missing field `album`"},
        {R"({"album":)" + kAlbum + R"(,"kesta":null})", "invalid type: null, expected struct DorskKestaOpts"},
        {R"({"album":)" + album_with(R"("expiresAt":1e12)") + "}", "invalid type: floating point `"},
        {R"({"album":)" + album_with(R"("printLimit":1.5)") + "}",
         "invalid type: floating point `1.5`, expected i64"},
        {R"({"album":)" + album_with(R"("printLimit":9223372036854775808)") + "}",
         "invalid value: integer `9223372036854775808`, expected i64"},
        {R"({"album":)" + kAlbum + R"(,"coverItemId":2.5})",
         "invalid type: floating point `2.5`, expected i64"},
        // Missing keys come after every present key was read, the first in declaration order.
        {R"({"album":{"theme":"dark"}})", "missing field `title`"},
        {R"({"album":{"watermarked":"yes"}})", "invalid type: string \"yes\", expected a boolean"},
    };
    // Only as many characters as the expected text has are compared, so a case may stop early:
    // "invalid length 6" matches whatever words come after it. On a mismatch the whole message is
    // printed.
    for (const auto& c : cases) {
        auto r = read_req(c.req);
        const std::string got = r ? "read" : r.error().message;
        const std::string want = c.expected == "read" ? "read" : prefix + c.expected;
        EXPECT_EQ(got.substr(0, want.size()), want) << c.req << "\n  got: " << got;
    }

    // A key twice fails a reading from text; an argument, already a value, keeps the last.
    const std::string twice = R"({"album":)" + album_with(R"("title":"x")") + "}";
    // Here the text is read straight into the record, so the second `title` is noticed. The 23
    // characters compared are exactly the words duplicate field `title`, and the rest of the
    // message is left open.
    auto from_text = json::from_json<CreateRequest>(twice);
    ASSERT_FALSE(from_text);
    EXPECT_EQ(from_text.error().message.substr(0, 23), "duplicate field `title`");
    // The same holds one level up, where `album` is repeated with identical content: equal values
    // do not excuse a duplicate.
    EXPECT_FALSE(json::from_json<CreateRequest>(R"({"album":)" + kAlbum + R"(,"album":)" + kAlbum + "}"));
    // The same text as an argument reads: "x" comes first, the album's own title second, and the
    // second is kept.
    auto from_args = read_req(twice);
    ASSERT_TRUE(from_args);
    EXPECT_EQ(from_args->album.title, "Cưới An");

    // The array form's missing trailing values take the object form's defaults.
    auto short_form = read_req("[" + kAlbum + "]");
    auto object_form = read_req(R"({"album":)" + kAlbum + "}");
    ASSERT_TRUE(short_form && object_form);
    EXPECT_EQ(*short_form, *object_form);
    // These lines pin the defaults themselves, since the equality above would still hold if both
    // forms changed together. An absent source is a null JSON value, while an absent watermark or
    // cover is an empty optional.
    EXPECT_EQ(short_form->kesta, core::dorsk::DorskKestaOpts{});
    EXPECT_FALSE(short_form->watermark);
    EXPECT_TRUE(short_form->source.is_null());
    EXPECT_FALSE(short_form->cover_item_id);
}

// Compares the complete settings text, so any change of key, order or default shows here. Absent
// members go two ways: expiresAt, includedCount, min, max and coverItemId are written as null,
// while printLimit, eventDate, kind and welcome leave no key at all. The access code is
// represented only by hasAccessCode.
TEST(DorskCommandRecords, BareRequestStoresTheGoldenSettings) {
    EXPECT_EQ(
        stored_text(R"({"album":)" + kAlbum + "}"),
        R"({"album":{"expiresAt":null,"package":{"currency":"VND","extraPrice":0,"includedCount":null},)"
        R"("permissions":{"download":"off","generalNote":true,"photoNotes":false,"rating":true,)"
        R"("regions":false,"tags":[]},"selectionRule":{"kind":"none","max":null,"min":null},)"
        R"("showFileNames":true,"theme":"light","title":"Cưới An","watermarked":false},)"
        R"("coverItemId":null,"hasAccessCode":false,)"
        R"("kesta":{"hearts":true,"pickedLabel":null,"pickedTag":"Khách thả tim","printTag":"Ảnh phóng"},)"
        R"("source":null,"watermark":null})");
}

// Follows one well-filled request into both of its outputs. The settings must not reveal the
// access code, while the create body has to carry it.
TEST(DorskCommandRecords, FullRequestStoresEverythingButTheCode) {
    // The spaces around the code show whether it gets trimmed on the way, and a print limit of 0
    // shows that zero is kept apart from an absent limit.
    const std::string album = album_with(
        R"("accessCode":" abcd ","expiresAt":1767225600000,"eventDate":"2026-12-31","printLimit":0,)"
        R"("kind":"fashion","welcome":"Chào mừng")");
    // Not everything sent under `kesta` comes back: hearts is sent as false but expected as true
    // in the settings, and smartGroupId is not among the four stored keys.
    const std::string req =
        R"({"album":)" + album +
        R"(,"kesta":{"pickedTag":"Chọn","printTag":"In","pickedLabel":"red","hearts":false,"smartGroupId":4},)"
        R"("watermark":{"text":"Studio","image":null,"pos":"bottomRight","opacity":0.3,"scale":0.25,)"
        R"("margin":0.5,"color":[255,255,255]},"source":{"key":"folder:7","name":"Lễ","at":[1,2]},"coverItemId":42})";
    auto r = read_req(req);
    ASSERT_TRUE(r) << r.error().message;
    EXPECT_TRUE(has_counted_code(*r));

    const std::string text = json::write_value(album_settings(*r));
    // The search is case-sensitive, so the key hasAccessCode, with its capital A, does not match
    // here. The second search looks for the code's own characters, in case they end up under
    // another key.
    EXPECT_EQ(text.find("accessCode"), std::string::npos) << text;
    EXPECT_EQ(text.find("abcd"), std::string::npos) << text;
    // The parts are searched as text and so pin number forms as well. An opacity of 0.3 is stored
    // as 0.30000001192092896 because it passes through single precision, while 0.25 and 0.5 are
    // exact in binary and stay as they are. The free-form source keeps its members, sorted to at,
    // key, name.
    for (const char* part :
         {R"("hasAccessCode":true)", R"("printLimit":0)", R"("eventDate":"2026-12-31")",
          R"("kind":"fashion")", R"("welcome":"Chào mừng")", R"("expiresAt":1767225600000)",
          R"("coverItemId":42)", R"("source":{"at":[1,2],"key":"folder:7","name":"Lễ"})",
          R"("kesta":{"hearts":true,"pickedLabel":"red","pickedTag":"Chọn","printTag":"In"})",
          R"("watermark":{"color":[255,255,255],"image":null,"margin":0.5,)"
          R"("opacity":0.30000001192092896,"pos":"bottomRight","scale":0.25,"text":"Studio"})"})
        EXPECT_NE(text.find(part), std::string::npos) << part << "\n  in: " << text;

    // The create body carries the code untrimmed, members sorted by key.
    const std::string body = write_body(r->album);
    EXPECT_NE(body.find(R"({"accessCode":" abcd ","eventDate":"2026-12-31","expiresAt":1767225600000,)"),
              std::string::npos)
        << body;
    // Without a code the body still has accessCode, as null. The 39 characters compared end inside
    // "package", and they also show that an absent eventDate has no key, since it would sort
    // between accessCode and expiresAt.
    auto bare = read_req(R"({"album":)" + kAlbum + "}");
    ASSERT_TRUE(bare);
    EXPECT_EQ(write_body(bare->album).substr(0, 39), R"({"accessCode":null,"expiresAt":null,"pa)");

    // Read back, the stored album is the request's without its code.
    const json::Value stored = parse(text);
    // The comparison covers the whole record, so the code has to be cleared from the expected copy
    // first: the settings hold nothing it could be restored from.
    AlbumInput expected = r->album;
    expected.access_code.reset();
    EXPECT_EQ(stored_album(stored), expected);
    // The watermark equals the one in the request even after its opacity was written with the long
    // tail, so the written digits are enough to restore the same value.
    EXPECT_EQ(stored_album_watermark(stored), r->watermark);
    EXPECT_TRUE(has_access_code(stored));
    EXPECT_EQ(core::dorsk::kesta_opts_from_settings(stored),
              (core::dorsk::DorskKestaOpts{"Chọn", "In", "red", true}));
}

// has_counted_code and the stored hasAccessCode flag have to give the same answer for a request,
// so each case tests both.
TEST(DorskCommandRecords, OnlyACodeWithNonWhiteSpaceCounts) {
    const std::vector<std::pair<std::string, bool>> cases = {
        {"", false},
        {R"("accessCode":null)", false},
        {R"("accessCode":"")", false},
        {R"("accessCode":" \t\n ")", false},
        {R"("accessCode":"\u3000\u00a0")", false}, // Unicode white space too
        {R"("accessCode":" abcd ")", true},
        {R"("accessCode":"\u3000x")", true},
    };
    for (const auto& [extra, counted] : cases) {
        auto r = read_req(R"({"album":)" + (extra.empty() ? kAlbum : album_with(extra)) + "}");
        ASSERT_TRUE(r) << extra;
        EXPECT_EQ(has_counted_code(*r), counted) << extra;
        // The lookup is dereferenced directly, which relies on hasAccessCode being written for
        // every request, with false as well as with true.
        EXPECT_EQ(*album_settings(*r).find("hasAccessCode"), json::Value(counted)) << extra;
    }
}

// Reading stored settings has no failure result: a part that is missing or has the wrong shape is
// treated as not there, and the other parts are still read on their own.
TEST(DorskCommandRecords, UnreadableStoredPartsCountAsAbsent) {
    const auto defaults = core::dorsk::DorskKestaOpts{};
    struct Case {
        std::string settings;
        bool album;
        bool watermark;
        bool code;
    };
    // The flag must be the JSON value true; the string "true" and the number 1 both give false. An
    // album with only a title counts as absent as a whole and is not returned half filled, and so
    // does a watermark with an unknown position. The last row is the counterpart in which all
    // three parts read.
    const std::vector<Case> cases = {
        {"null", false, false, false},
        {"[1,2]", false, false, false},
        {"{}", false, false, false},
        {R"({"album":5,"watermark":"x","hasAccessCode":"true","kesta":7})", false, false, false},
        {R"({"album":{"title":"t"},"watermark":{"pos":"nowhere"},"hasAccessCode":1})", false, false, false},
        {R"({"album":)" + kAlbum +
             R"(,"watermark":{"pos":"top","opacity":1,"scale":1,"margin":0,"color":[0,0,0]},"hasAccessCode":true})",
         true, true, true},
    };
    for (const auto& c : cases) {
        const json::Value s = parse(c.settings);
        EXPECT_EQ(stored_album(s).has_value(), c.album) << c.settings;
        EXPECT_EQ(stored_album_watermark(s).has_value(), c.watermark) << c.settings;
        EXPECT_EQ(has_access_code(s), c.code) << c.settings;
        // The options have no absent state. They fall back to the defaults, in the last row too,
        // because its settings have no `kesta` member.
        EXPECT_EQ(core::dorsk::kesta_opts_from_settings(s), defaults) << c.settings;
    }
    // Names one default by its text, because the loop above compares defaults with defaults and
    // would not notice a changed value.
    EXPECT_EQ(core::dorsk::kesta_opts_from_settings(parse("{}")).picked_tag, "Khách thả tim");
}

TEST(DorskCommandRecords, BrandPatchAndCatalogueAsArgumentsAndAnswers) {
    // Takes the patch as a complete JSON value, so that cases which are not objects can be passed
    // in as well.
    auto patch = [](std::string_view text) {
        const json::Value args = parse(R"({"patch":)" + std::string(text) + "}");
        return json::Args("dorsk_set_brand", args).get<BrandPatch>("patch");
    };
    const std::string prefix = "invalid args `patch` for command `dorsk_set_brand`: ";
    // Unlike the create request, a patch has no array form, so [] is refused for its type. A wrong
    // value deeper down is reported for the innermost member: a numeric `wedding` is said to need
    // a string, not a WelcomeDefaults.
    const std::vector<std::pair<std::string, std::string>> failures = {
        {R"({"welcomeDefaults":5})", "invalid type: integer `5`, expected struct WelcomeDefaults"},
        {R"({"accent":5})", "invalid type: integer `5`, expected a string"},
        {R"({"welcomeDefaults":{"wedding":5}})", "invalid type: integer `5`, expected a string"},
        {"true", "invalid type: boolean `true`, expected struct BrandPatch"},
        {"[]", "invalid type: sequence, expected struct BrandPatch"},
    };
    for (const auto& [text, want] : failures) {
        auto r = patch(text);
        ASSERT_FALSE(r) << text;
        EXPECT_EQ(r.error().message, prefix + want);
    }
    // Each patch member is an optional inside an optional, to keep three cases apart: no key
    // leaves the outer one empty, null fills the outer and leaves the inner one empty, and a value
    // fills both. Merging the two levels would make "leave alone" and "clear" the same.
    auto three = patch(R"({"accent":null,"zalo":"0901","welcomeDefaults":{"fashion":"Xin chào"}})");
    ASSERT_TRUE(three);
    EXPECT_FALSE(three->hotline);                                               // absent: left alone
    EXPECT_EQ(three->accent, std::make_optional(std::optional<std::string>())); // null: cleared
    EXPECT_EQ(three->zalo, std::optional<std::optional<std::string>>("0901"));
    // Both levels have to be filled before the double dereference in the next line.
    ASSERT_TRUE(three->welcome_defaults && *three->welcome_defaults);
    EXPECT_EQ((**three->welcome_defaults).fashion, "Xin chào");

    // An empty catalogue object is a valid argument and gives no tiers and an extra price of 0.
    const json::Value catalog_args = parse(R"({"catalog":{}})");
    auto catalog = json::Args("dorsk_set_packages", catalog_args).get<PackageCatalog>("catalog");
    ASSERT_TRUE(catalog);
    // Answers are written in declaration order, so tiers stands before extraPrice. Sorted keys
    // would put them the other way round.
    EXPECT_EQ(write_answer(*catalog), R"({"tiers":[],"extraPrice":0})");
    EXPECT_EQ(write_answer(PackageCatalog{{{"p1", "Gói A", 1000, 10}}, 20}),
              R"({"tiers":[{"id":"p1","name":"Gói A","price":1000,"includedCount":10}],"extraPrice":20})");

    // An unset welcomeDefaults is the one brand member left out instead of written as null. Once
    // it is set, its own empty members do appear as null, as `fashion` does below.
    EXPECT_EQ(write_answer(Brand{}), R"({"accent":null,"zalo":null,"hotline":null,"logoUrl":null})");
    EXPECT_EQ(write_answer(
                  Brand{"#112233", std::nullopt, "1900", "https://x/l.png", WelcomeDefaults{"a", {}, "c"}}),
              R"({"accent":"#112233","zalo":null,"hotline":"1900","logoUrl":"https://x/l.png",)"
              R"("welcomeDefaults":{"wedding":"a","fashion":null,"other":"c"}})");
}

TEST(DorskCommandRecords, AccountStatusAndNoteAnswersKeepEveryKey) {
    const PairedAccount account{"https://dorsk.invalid", "d1", "Studio Sen"};
    EXPECT_EQ(write_answer(account),
              R"({"serverUrl":"https://dorsk.invalid","deviceId":"d1","studioName":"Studio Sen"})");
    // With no account and no errors the five optional or plain keys after serverUrl are still
    // written, so a reader sees null or false and never a missing key.
    EXPECT_EQ(
        write_answer(DorskStatus{"https://s", std::nullopt, std::nullopt, std::nullopt, std::nullopt, false}),
        R"({"serverUrl":"https://s","account":null,"accountError":null,"accountErrorCode":null,)"
        R"("busyAlbum":null,"adminPairing":false})");
    // The account is nested as a complete object and keeps its own serverUrl, which may differ
    // from the status's.
    EXPECT_EQ(write_answer(DorskStatus{"https://s", account, "hết hạn", "keyring_locked", 9, true}),
              R"({"serverUrl":"https://s","account":{"serverUrl":"https://dorsk.invalid","deviceId":"d1",)"
              R"("studioName":"Studio Sen"},"accountError":"hết hạn","accountErrorCode":"keyring_locked",)"
              R"("busyAlbum":9,"adminPairing":true})");

    EXPECT_EQ(write_answer(ItemNotes{}), R"({"notes":[],"regions":[]})");
    // Width and height are set to NaN and infinity because JSON has no number for either. Both
    // must come out as null, so that the answer stays valid JSON and keeps its keys.
    core::dorsk::DorskRegionEntry region{"r1",
                                         3,
                                         0.25,
                                         0.5,
                                         std::numeric_limits<double>::quiet_NaN(),
                                         std::numeric_limits<double>::infinity(),
                                         "ellipse",
                                         "sáng hơn",
                                         std::nullopt};
    EXPECT_EQ(
        write_answer(ItemNotes{{"a", "b"}, {region}}),
        R"({"notes":["a","b"],"regions":[{"remoteId":"r1","commentId":3,"x":0.25,"y":0.5,"w":null,"h":null,)"
        R"("shape":"ellipse","note":"sáng hơn","author":null}]})");
}

TEST(DorskCommandRecords, FinishedPhotoAnswersKeepEveryKey) {
    // The settling count is the largest unsigned 64-bit value. It must be written digit for digit,
    // so the writer may pass it neither through a signed integer nor through a double.
    FinalSummary summary{7,
                         "Cưới An",
                         true,
                         3,
                         1,
                         1,
                         1,
                         18446744073709551615ull,
                         {{"Final/A", 2}},
                         {{11, "A.jpg", "A", std::nullopt}},
                         {"/x/Final"},
                         std::nullopt};
    EXPECT_EQ(
        write_answer(summary),
        R"({"albumId":7,"albumTitle":"Cưới An","hasCode":true,"total":3,"unmatched":1,"newCount":1,)"
        R"("changedCount":1,"settlingCount":18446744073709551615,"byDir":[{"dir":"Final/A","count":2}],)"
        R"("changed":[{"itemId":11,"fileName":"A.jpg","relDir":"A","mtimeMs":null}],"roots":["/x/Final"],)"
        R"("suggested":null})");

    // One photo without a review and one with, so a single answer shows latestReview both as null
    // and as a nested object. The empty relDir stays an empty string.
    FinalPhotoDto unanswered{"f1", 11, std::nullopt, "A.jpg", "", 1, "pending", std::nullopt, 0};
    FinalPhotoDto answered{
        "f2", 12, 5,         "B.jpg",
        "B",  2,  "changes", FinalReviewDto{"v1", 2, "changes", "", {}, "web", std::nullopt, 100},
        3};
    // The counts are given in the order total, ok, changes, updated, none, so {2, 0, 1, 0, 1}
    // describes two photos, one with changes asked for and one with no verdict.
    FinalDto dto{
        7, "final", 2, std::nullopt, std::nullopt, std::nullopt, {2, 0, 1, 0, 1}, 4, {unanswered, answered}};
    EXPECT_EQ(
        write_answer(dto),
        R"({"albumId":7,"phase":"final","round":2,"approvedAt":null,"approvalDigest":null,"delivery":null,)"
        R"("counts":{"total":2,"ok":0,"changes":1,"updated":0,"none":1},"unread":4,"photos":[)"
        R"({"photoId":"f1","kestaItemId":11,"sourceKestaItemId":null,"fileName":"A.jpg","relDir":"",)"
        R"("version":1,"state":"pending","latestReview":null,"comments":0},)"
        R"({"photoId":"f2","kestaItemId":12,"sourceKestaItemId":5,"fileName":"B.jpg","relDir":"B",)"
        R"("version":2,"state":"changes","latestReview":{"reviewId":"v1","version":2,"verdict":"changes",)"
        R"("note":"","regions":[],"via":"web","clientName":null,"at":100},"comments":3}]})");

    // Fills in the members that were null or empty in the answer above. Only the changed parts are
    // searched for, since the layout around them is already pinned.
    dto.approved_at = 50;
    dto.approval_digest = "sha";
    dto.delivery = FinalDelivery{"https://d/x", "final+originals", 2, 2048, 60};
    // Reducing the list to the reviewed photo makes index 0 the one that has a latest_review.
    // Before this, index 0 was the photo without one, and the arrows below would dereference an
    // empty optional.
    dto.photos = {answered};
    dto.photos[0].latest_review->regions = {FinalRegion{0.1, 0.2, 0.3, 0.4, "rect", "da"}};
    dto.photos[0].latest_review->client_name = "An";
    const std::string text = write_answer(dto);
    EXPECT_NE(text.find(R"("approvedAt":50,"approvalDigest":"sha","delivery":{"url":"https://d/x",)"
                        R"("scope":"final+originals","files":2,"bytes":2048,"at":60})"),
              std::string::npos)
        << text;
    EXPECT_NE(text.find(R"("regions":[{"x":0.1,"y":0.2,"w":0.3,"h":0.4,"shape":"rect","note":"da"}],)"
                        R"("via":"web","clientName":"An")"),
              std::string::npos)
        << text;
}

TEST(DorskCommandRecords, UpdateAndJobDoneAnswersKeepEveryKey) {
    EXPECT_EQ(write_answer(UpdateReply{}),
              R"({"report":null,"livePicked":0,"liveClients":0,"lastActivityAt":null,"tier":null})");
    core::DorskApplyReport report;
    report.album_local_id = 3;
    report.fetched_seqs = {1, 2};
    UpdateReply reply{report, 12, 2, 99, parse(R"({"name":"Gói B","id":"t2"})")};
    // The report's text is taken from its own writer, so this pins only that it is embedded
    // unchanged. The tier is a free JSON value and comes out sorted, id before name, although it
    // was parsed the other way round and the answer around it keeps declaration order.
    EXPECT_EQ(write_answer(reply), R"({"report":)" + core::write_dorsk_apply_report(report) +
                                       R"(,"livePicked":12,"liveClients":2,"lastActivityAt":99,)"
                                       R"("tier":{"id":"t2","name":"Gói B"}})");

    // A job without an error code has no `code` key at all, whereas the absent url, accessCode and
    // error are written as null.
    EXPECT_EQ(
        write_answer(JobDone{}),
        R"({"albumLocalId":0,"title":"","url":null,"accessCode":null,"published":false,"ready":0,"total":0,)"
        R"("failed":[],"failedMore":0,"cancelled":false,"error":null})");
    JobDone done{5, "Cưới An", "https://a/x", "abcd", true, 8, 10, {{"A.jpg", "hết giờ"}},
                 1, false,     "dorsk-upload"};
    EXPECT_EQ(
        write_answer(done),
        R"({"albumLocalId":5,"title":"Cưới An","url":"https://a/x","accessCode":"abcd","published":true,)"
        R"("ready":8,"total":10,"failed":[{"name":"A.jpg","error":"hết giờ"}],"failedMore":1,)"
        R"("cancelled":false,"error":"dorsk-upload"})");
    // A coded error carries its code beside the text.
    done.error = "dorsk-code-missing";
    // Once set, the code is written as the last member, directly after error, so comparing the end
    // of the text is enough.
    done.code = "dorsk_code_missing";
    EXPECT_TRUE(write_answer(done).ends_with(R"("error":"dorsk-code-missing","code":"dorsk_code_missing"})"))
        << write_answer(done);
}

// Rounds as the service sends them: a tier object, a duplicate seq, a float seq, a null note.
std::vector<json::Value> rounds() {
    // The order of these four matters to the tests below: they remove rounds by position, compare
    // the address of the first one, and count on the seq 2 that has a tier object standing before
    // the seq 2 whose tier is a plain string.
    return {
        parse(R"({"seq":2,"id":"s2","client":{"id":"c1","displayName":null},"tier":{"id":"t2","price":500},)"
              R"("photos":[{"photoId":"p1","kestaItemId":5,"rating":4,"heart":null,)"
              R"("regions":[{"id":"g1","x":0.1,"y":0.2,"w":0.3,"h":0.4,"createdBy":{"id":"c1"}}]}]})"),
        parse(R"({"seq":2,"id":"s2b","tier":"later"})"),
        parse(R"({"seq":5.0,"id":"s5","tier":{"id":"t5"}})"),
        parse(R"({"seq":6,"id":"s6","tier":null})"),
    };
}

TEST(DorskCommandRecords, StrictRoundsFailOnTheFirstUnreadableValue) {
    auto values = rounds();
    values.pop_back();
    // The last round is already gone here, so offset 2 is the one with seq 5.0. What remains are
    // the two rounds sharing seq 2.
    values.erase(values.begin() + 2); // the float seq does not read as a round either

    auto ok = read_rounds_strict(values);
    ASSERT_TRUE(ok) << ok.error();
    // Both rounds with seq 2 are kept: reading does not merge duplicates.
    ASSERT_EQ(ok->size(), 2u);
    EXPECT_EQ((*ok)[0].round.id, "s2");
    EXPECT_EQ((*ok)[0].round.photos.at(0).regions.at(0).created_by.id, "c1");
    // The kept text is the value as sent, members sorted, unknown ones included.
    EXPECT_EQ((*ok)[1].text, R"({"id":"s2b","seq":2,"tier":"later"})");
    EXPECT_EQ((*ok)[0].text.substr(0, 46), R"({"client":{"displayName":null,"id":"c1"},"id":)");

    const std::string lead = "lần gửi không đúng hợp đồng: ";
    // No case fails for a missing key, only for a value of the wrong type, at depths from the
    // round itself down to one region's coordinate. The expected text for 4.0 stops after the
    // digit 4, which leaves open how the fraction is written.
    const std::vector<std::pair<std::string, std::string>> cases = {
        {R"({"seq":1,"generalNote":null})", "invalid type: null, expected a string"},
        {R"({"seq":1.5})", "invalid type: floating point `1.5`, expected i64"},
        {R"({"photos":[{"rating":4.0}]})", "invalid type: floating point `4"},
        {R"({"photos":[{"regions":[{"x":"left"}]}]})", "invalid type: string \"left\", expected f64"},
        {R"({"client":"c1"})", "invalid type: string \"c1\", expected struct DorskClientRef"},
        {R"({"photos":{}})", "invalid type: map, expected a sequence"},
        {R"("round")", "invalid type: string \"round\", expected struct DorskSubmission"},
        {R"({"photos":[7]})", "invalid type: integer `7`, expected struct DorskResultPhoto"},
        {R"({"photos":[{"regions":[true]}]})", "invalid type: boolean `true`, expected struct DorskRegion"},
    };
    for (const auto& [bad, want] : cases) {
        // The bad value stands between two good ones. The strict reading must fail as a whole even
        // though the first round was fine, while the lenient one drops only the bad value and
        // keeps the order, so s2b moves up to index 1.
        std::vector<json::Value> with_bad = {values[0], parse(bad), values[1]};
        auto r = read_rounds_strict(with_bad);
        ASSERT_FALSE(r) << bad;
        EXPECT_EQ(r.error().substr(0, lead.size() + want.size()), lead + want) << bad;
        auto lenient = read_rounds_lenient(with_bad);
        ASSERT_EQ(lenient.size(), 2u) << bad;
        EXPECT_EQ(lenient[1].round.id, "s2b");
    }
    // An empty list is a success with no rounds, not a failure.
    EXPECT_TRUE(read_rounds_strict({})->empty());
}

TEST(DorskCommandRecords, TierOfTheAppliedRound) {
    const auto values = rounds();
    // The result points into the caller's own list and is not a copy, so it is valid only as long
    // as that vector lives and does not reallocate.
    EXPECT_EQ(find_by_seq(values, 2), &values[0]); // the first of a duplicate seq
    EXPECT_EQ(find_by_seq(values, 5), nullptr);    // 5.0 is no integer
    // The first match decides: the second round with seq 2 has the tier "later", and it must not
    // be reached.
    EXPECT_EQ(tier_of(values, 2), parse(R"({"id":"t2","price":500})"));
    EXPECT_TRUE(tier_of(values, 5).is_null());
    EXPECT_TRUE(tier_of(values, 6).is_null()); // a null tier
    EXPECT_TRUE(tier_of(values, 7).is_null()); // no match
    EXPECT_TRUE(tier_of(values, std::nullopt).is_null());

    // A value that is not an object, a negative seq, a seq one above the signed 64-bit maximum,
    // and a seq given as a string. Only the negative one can be found.
    const std::vector<json::Value> odd = {parse("[2]"), parse(R"({"seq":-3,"tier":[1]})"),
                                          parse(R"({"seq":9223372036854775808,"tier":1})"),
                                          parse(R"({"seq":"4"})")};
    EXPECT_EQ(tier_of(odd, -3), parse("[1]"));
    // Forced into a signed 64-bit integer, 9223372036854775808 would wrap to exactly this minimum,
    // so searching for the minimum shows that the value is refused and not wrapped.
    EXPECT_EQ(find_by_seq(odd, std::numeric_limits<std::int64_t>::min()), nullptr);
    EXPECT_EQ(find_by_seq(odd, 4), nullptr);
    // A tier of false is still a tier. Only null, or a value without members, gives none.
    EXPECT_EQ(json_tier(parse(R"({"tier":false})")), json::Value(false));
    EXPECT_FALSE(json_tier(parse(R"({"tier":null})")));
    EXPECT_FALSE(json_tier(parse("[1]")));
}

// The page's contract is printed from the same descriptions: every answer must fit its own type.
TEST(DorskCommandRecords, AnswersFitTheTypesTheyDeclare) {
    // Writes a record to a JSON value and checks it against the description of its own C++ type.
    // An empty string means that it fits; otherwise the text is shown by the failed comparison.
    auto fits = [](auto record) {
        using T = decltype(record);
        return json::check(json::type_ref<T>(), json::to_value(record).value());
    };
    // The answers are checked filled in and, for most types, default-made as well, so optional
    // members are seen both with a value and without. The {{}} in the review is one default-made
    // region, there so that the element type is checked too.
    FinalDto dto{7, "final", 2, 1, "d", FinalDelivery{"u", "final", 1, 2, 3}, {}, 0, {}};
    dto.photos.push_back(
        {"f", 1, 2, "A.jpg", "", 1, "ok", FinalReviewDto{"r", 1, "ok", "", {{}}, "web", "An", 4}, 0});
    dto.photos.push_back({"g", 1, std::nullopt, "B.jpg", "", 1, "none", std::nullopt, 0});
    core::DorskApplyReport report;
    report.applied_seq = 2;
    EXPECT_EQ(fits(dto), "");
    EXPECT_EQ(fits(FinalDto{}), "");
    EXPECT_EQ(fits(UpdateReply{report, 1, 2, 3, parse(R"({"id":"t"})")}), "");
    EXPECT_EQ(fits(UpdateReply{}), "");
    EXPECT_EQ(fits(JobDone{1, "t", "u", "c", true, 1, 2, {{"a", "b"}}, 0, false, "e"}), "");
    EXPECT_EQ(fits(JobDone{}), "");
    EXPECT_EQ(fits(DorskStatus{"s", PairedAccount{"s", "d", "n"}, "e", "keyring_failed", 3, true}), "");
    EXPECT_EQ(fits(DorskStatus{}), "");
    EXPECT_EQ(fits(ItemNotes{{"n"}, {core::dorsk::DorskRegionEntry{"r", 1, 0, 0, 1, 1, "rect", "", "An"}}}),
              "");
    EXPECT_EQ(fits(FinalSummary{1, "t", false, 1, 0, 1, 0, 0, {{"d", 1}}, {{1, "a", "", 5}}, {"/r"}, "/s"}),
              "");
    EXPECT_EQ(fits(FinalSummary{}), "");
    // The request is read and never written as an answer, so here it is enough that its
    // description names a C++ type.
    EXPECT_FALSE(json::type_of<CreateRequest>().cpp.empty());
}

} // namespace
