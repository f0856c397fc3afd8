/*
 * Tests the JSON form of the apply report in both directions, and the search for a file by its
 * quick hash. The text of an empty report is the fixed point: the writer must produce it exactly,
 * and the parser must turn it back into a default report. Most of the broken inputs are made from
 * that text by replacing or removing one key, so a failure can be traced to a single change.
 */
#include "kesta/base/temp_dir.hpp"
#include "kesta/core/library/hashes.hpp"
#include "kesta/core/text.hpp"
#include "kesta/dorsk/docs.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <vector>

namespace kc = kesta::core;

namespace {

// Compared byte for byte with the writer's output, so key order and the lack of spaces matter. A
// key added to the report must be added here too, in the place where it is written.
const char* const kEmptyReport =
    R"({"albumLocalId":0,"albumRemoteId":null,"fetchedSeqs":[],"appliedSeq":null,"client":null,)"
    R"("submittedAt":null,"generalNote":"","pickedCount":0,"extraCount":0,"extraAmount":0,"currency":"",)"
    R"("changed":{"items":0,"ratings":0,"tagsAdded":0,"tagsRemoved":0,"labels":0,"notes":0,"regionsAdded":0,)"
    R"("regionsUpdated":0,"regionsRemoved":0,"picksRemoved":0,"notesRemoved":0,"notesAdded":0},"conflicts":[],)"
    R"("unmatched":[],)"
    R"("rematched":[],"hashChanged":[],)"
    R"("serverHashMismatch":[],"xmpWritten":0,"elapsedMs":0,"notePhotos":0,"regionPhotos":0,"tagsNotApplied":0})";

// Every key, each nested record once; the keys of each object shuffled against the writer's order.
const char* const kShuffled = R"({
  "elapsedMs": 18446744073709551615, "xmpWritten": 3, "extra": {"any": [1, "x"]},
  "changed": {"regionsRemoved": 9, "regionsUpdated": 8, "regionsAdded": 7, "notes": 6, "labels": 5,
              "tagsRemoved": 4, "tagsAdded": 3, "ratings": 2, "items": 1, "later": null},
  "hashChanged": [{"fileName": "c.jpg", "itemId": 12, "photoId": "p3", "x": 0}],
  "rematched": [{"by": "quickHash", "newItemId": 11, "oldItemId": 10, "photoId": "p2"},
                {"by": "quickHash", "newItemId": 13, "photoId": "p4"}],
  "unmatched": [{"fileName": "b.jpg", "kestaItemId": -2, "photoId": "p1", "y": []}],
  "conflicts": [{"kept": "client", "client": 5, "studio": 2, "field": "rating", "fileName": "a.jpg",
                 "itemId": 7, "z": {}}],
  "currency": "VND", "extraAmount": -250, "extraCount": 2, "pickedCount": 30,
  "generalNote": "Chị ơi\nthêm ảnh", "submittedAt": 1700000000000, "client": "Lan Anh",
  "appliedSeq": 4, "fetchedSeqs": [3, 4], "albumRemoteId": "alb-x", "albumLocalId": 1,
  "serverHashMismatch": ["p9"], "notePhotos": 6, "regionPhotos": 2
})";

kc::DorskApplyReport expected_shuffled() {
    kc::DorskApplyReport r;
    r.album_local_id = 1;
    r.album_remote_id = "alb-x";
    r.fetched_seqs = {3, 4};
    r.applied_seq = 4;
    r.client = "Lan Anh";
    r.submitted_at = 1'700'000'000'000;
    r.general_note = "Chị ơi\nthêm ảnh";
    r.picked_count = 30;
    r.extra_count = 2;
    r.extra_amount = -250;
    r.currency = "VND";
    // Filled by position, in the order items, ratings, tagsAdded and so on. The values 1 to 9 all
    // differ, so two swapped counters would show up.
    r.changed = {1, 2, 3, 4, 5, 6, 7, 8, 9};
    r.conflicts = {{7, "a.jpg", "rating", 2, 5, "client"}};
    r.unmatched = {{"p1", -2, "b.jpg"}};
    r.rematched = {{"p2", 10, 11, "quickHash"}, {"p4", std::nullopt, 13, "quickHash"}};
    r.hash_changed = {{"p3", 12, "c.jpg"}};
    r.server_hash_mismatch = {"p9"};
    r.xmp_written = 3;
    r.elapsed_ms = 18446744073709551615u;
    r.note_photos = 6;
    r.region_photos = 2;
    return r;
}

// The empty report's text with one key's value replaced (the key's first occurrence).
std::string with(std::string_view key, std::string_view value) {
    std::string text = kEmptyReport;
    std::string k = "\"" + std::string(key) + "\":";
    auto at = text.find(k);
    EXPECT_NE(at, std::string::npos) << key;
    auto start = at + k.size();
    auto end = start;
    int depth = 0;
    // Finds the end of the value: a comma or closing brace outside nested brackets. For "changed"
    // the opening brace raises depth to 1, the commas inside are passed over, its own closing
    // brace brings depth back to 0, and the next comma ends the scan. Quotes are not interpreted,
    // which works because the strings in the empty report are empty.
    while (end < text.size() && (depth > 0 || (text[end] != ',' && text[end] != '}'))) {
        if (text[end] == '{' || text[end] == '[')
            ++depth;
        else if (text[end] == '}' || text[end] == ']')
            --depth;
        ++end;
    }
    // The value is pasted in as raw text, so it may be broken JSON or bring further keys with it,
    // as the duplicate currency case does.
    return text.replace(start, end - start, value);
}

// The empty report's text without one key of its top level.
std::string without(std::string_view key) {
    std::string text = with(key, "");
    std::string k = "\"" + std::string(key) + "\":";
    auto at = text.find(k);
    text.erase(at, k.size());
    // One comma has to go with the key: the one after it, or for the last key of an object the one
    // before it. Otherwise the parser would fail on syntax and not on the missing field.
    if (text[at] == ',')
        text.erase(at, 1);
    else if (text[at - 1] == ',')
        text.erase(at - 1, 1);
    return text;
}

} // namespace

TEST(DorskApplyReport, EmptyReportIsWrittenWithEveryKey) {
    // Empty optionals are written as null rather than left out.
    EXPECT_EQ(kc::write_dorsk_apply_report({}), kEmptyReport);
    auto back = kc::parse_dorsk_apply_report(kEmptyReport);
    ASSERT_TRUE(back) << back.error().message;
    EXPECT_EQ(*back, kc::DorskApplyReport{});
}

TEST(DorskApplyReport, ShuffledKeysAndForeignKeysReadToTheSameReport) {
    auto r = kc::parse_dorsk_apply_report(kShuffled);
    ASSERT_TRUE(r) << r.error().message;
    EXPECT_EQ(*r, expected_shuffled());
    // Written in the fixed order, read back equal, non-ASCII raw and the line break escaped.
    std::string text = kc::write_dorsk_apply_report(*r);
    // rfind with position 0 matches at the start of the text or not at all, so this is a prefix
    // check.
    EXPECT_EQ(
        text.rfind(R"({"albumLocalId":1,"albumRemoteId":"alb-x","fetchedSeqs":[3,4],"appliedSeq":4,)", 0), 0u)
        << text;
    EXPECT_NE(text.find(R"("generalNote":"Chị ơi\nthêm ảnh")"), std::string::npos) << text;
    // The second entry had no oldItemId in the input; it reads as empty and is written as null.
    EXPECT_NE(text.find(R"("rematched":[{"photoId":"p2","oldItemId":10,"newItemId":11,"by":"quickHash"},)"
                        R"({"photoId":"p4","oldItemId":null,"newItemId":13,"by":"quickHash"}])"),
              std::string::npos)
        << text;
    auto back = kc::parse_dorsk_apply_report(text);
    ASSERT_TRUE(back) << back.error().message;
    EXPECT_EQ(*back, *r);
}

TEST(DorskApplyReport, DefaultsAndNullsOfTheOptionalKeys) {
    std::string old_text = without("serverHashMismatch");
    // Reports written before these keys existed.
    for (const char* key :
         {"notePhotos", "regionPhotos", "picksRemoved", "notesRemoved", "notesAdded", "tagsNotApplied"}) {
        // The leading comma is part of the erased text, which works because none of these keys is
        // the first in its object. Three of them sit inside "changed", out of reach of without().
        std::string k = std::string(",\"") + key + "\":0";
        old_text.erase(old_text.find(k), k.size());
    }
    ASSERT_EQ(old_text.find("notePhotos"), std::string::npos);
    auto old_report = kc::parse_dorsk_apply_report(old_text);
    ASSERT_TRUE(old_report) << old_text << ": " << old_report.error().message;
    // The absent keys take their defaults, and writing the old report again puts them back in.
    EXPECT_EQ(kc::write_dorsk_apply_report(*old_report), kEmptyReport);

    for (const char* key : {"albumRemoteId", "appliedSeq", "client", "submittedAt"}) {
        auto absent = kc::parse_dorsk_apply_report(without(key));
        ASSERT_TRUE(absent) << key << ": " << absent.error().message;
        EXPECT_EQ(*absent, kc::DorskApplyReport{}) << key;
    }
}

TEST(DorskApplyReport, MalformedReportsFailWhole) {
    struct Case {
        std::string text;
        const char* message; // start of the failure text
    };
    // With several fields missing, the message names the first required one: "changed" holding
    // just items fails on ratings, and the rematched entry fails on by although oldItemId is
    // absent too, since that one is optional. A key that may be absent, such as notePhotos, still
    // may not be null. Numbers written as 1e3 count as floating point, and so does
    // 18446744073709551616, one above the largest u64.
    const Case cases[] = {
        {without("xmpWritten"), "missing field `xmpWritten`"},
        {without("albumLocalId"), "missing field `albumLocalId`"},
        {without("changed"), "missing field `changed`"},
        {with("changed", R"({"items":0})"), "missing field `ratings`"},
        {with("conflicts", R"([{"itemId":1,"fileName":"","field":"rating","studio":0,"client":1}])"),
         "missing field `kept`"},
        {with("unmatched", R"([{"photoId":"p","fileName":""}])"), "missing field `kestaItemId`"},
        {with("rematched", R"([{"photoId":"p","newItemId":1}])"), "missing field `by`"},
        {with("hashChanged", R"([{"photoId":"p","itemId":1}])"), "missing field `fileName`"},
        {with("generalNote", "null"), "invalid type: null, expected a string"},
        {with("currency", "null"), "invalid type: null, expected a string"},
        {with("serverHashMismatch", "null"), "invalid type: null, expected a sequence"},
        {with("notePhotos", "null"), "invalid type: null, expected u64"},
        {with("xmpWritten", "-1"), "invalid value: integer `-1`, expected u64"},
        {with("items", "1.5"), "invalid type: floating point `1.5`, expected u64"},
        {with("ratings", "1e3"), "invalid type: floating point `1000.0`, expected u64"},
        {with("elapsedMs", "18446744073709551616"), "invalid type: floating point"},
        {with("albumLocalId", "\"1\""), "invalid type: string \"1\", expected i64"},
        {with("fetchedSeqs", "{}"), "invalid type: map, expected a sequence"},
        {with("changed", "[]"), "invalid type: sequence, expected struct DorskChanged"},
        {with("conflicts", "[1]"), "invalid type: integer `1`, expected struct DorskConflict"},
        {with("unmatched", "[[]]"), "invalid type: sequence, expected struct DorskUnmatched"},
        {with("rematched", "[null]"), "invalid type: null, expected struct DorskRematch"},
        {with("hashChanged", "[\"h\"]"), "invalid type: string \"h\", expected struct DorskHashChanged"},
        {with("changed", R"({"items":0,"items":0})"), "duplicate field `items`"},
        {with("currency", R"("VND","currency":"VND")"), "duplicate field `currency`"},
        {"[]", "invalid type: sequence, expected struct DorskApplyReport"},
        {"null", "invalid type: null, expected struct DorskApplyReport"},
        {std::string(kEmptyReport) + "{}", "trailing characters"},
        {"", "EOF while parsing a value"},
    };
    for (const auto& c : cases) {
        auto r = kc::parse_dorsk_apply_report(c.text);
        ASSERT_FALSE(r) << c.text;
        EXPECT_EQ(r.error().message.rfind(c.message, 0), 0u) << c.text << " -> " << r.error().message;
    }
    // Pretty-printed input, and a negative signed amount, read.
    auto pretty = kc::parse_dorsk_apply_report(" {\n  " + with("extraAmount", "-250").substr(1) + "\n\n");
    // substr(1) dropped the report's own opening brace because the spaced one replaces it. White
    // space after the report is accepted, unlike the second object in the cases above.
    ASSERT_TRUE(pretty) << pretty.error().message;
    EXPECT_EQ(pretty->extra_amount, -250);
}

TEST(DorskApplyReport, FindByQuickHashTakesTheFirstMatchingReadableFile) {
    kesta::TempDir dir;
    auto write = [&](const char* name, const std::string& bytes) {
        // The temporary stream is closed at the end of this statement, so the bytes are in the
        // file before it is hashed.
        std::ofstream(dir / name, std::ios::binary) << bytes;
        return dir / name;
    };
    auto a = write("a.jpg", "same bytes");
    auto b = write("b.jpg", "same bytes");
    auto c = write("c.jpg", "other bytes");
    auto target = kc::quick_hash(a);
    ASSERT_TRUE(target);
    using Candidate = kc::HashOps::QuickHashCandidate;

    EXPECT_FALSE(kc::HashOps::find_by_quick_hash({}, *target));
    // Candidate 1 does not exist, 2 is a directory and 3 has other content; they are passed over
    // without ending the search. Both 4 and 5 match, and 4 wins by its place in the list.
    std::vector<Candidate> list{{1, dir / "gone.jpg"}, {2, dir.path()}, {3, c}, {4, b}, {5, a}};
    EXPECT_EQ(kc::HashOps::find_by_quick_hash(list, *target), (Candidate{4, b}));
    EXPECT_FALSE(kc::HashOps::find_by_quick_hash(std::span(list).first(3), *target));
    // The hash text must equal exactly.
    std::string near = *target;
    // Changes the last character to one that surely differs, whatever it was, and keeps the length
    // the same.
    near.back() = near.back() == '0' ? '1' : '0';
    EXPECT_FALSE(kc::HashOps::find_by_quick_hash(list, near));
    EXPECT_FALSE(kc::HashOps::find_by_quick_hash(list, *target + " "));
}
