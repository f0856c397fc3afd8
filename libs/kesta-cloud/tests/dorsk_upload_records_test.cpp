/*
 * Pins the JSON that Dorsk upload requests send and how the service's replies are read back.
 * Bodies go through write_body and are compared byte for byte, so a change of key order, null
 * handling or number format shows up as a failure. Replies go through read_reply, either directly,
 * with the fields compared, or through outcome and check, which reduce a read to one string and
 * compare its start. The tests share no state, so they can run in any order.
 */
#include "kesta/cloud/dorsk_upload_records.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using namespace kesta::cloud;

// Reduces a read to one string, so success and failure fit in the same table column. The signature
// is the same for each T, which lets ReadCase hold outcome<PhotoSlots> next to
// outcome<UploadSlot>.
template <class T>
std::string outcome(std::string_view text) {
    auto r = read_reply<T>(text);
    return r ? std::string("read") : r.error().message;
}

// Pairs a reader with its input. The function pointer picks the record type per row, so one table
// can cover a list, its elements and their nested records.
struct ReadCase {
    std::string (*read)(std::string_view);
    std::string text;
    std::string expected; // "read", or the start of the failure text
};

void check(const std::vector<ReadCase>& cases) {
    for (const auto& c : cases) {
        const std::string got = c.read(c.text);
        EXPECT_EQ(got.substr(0, c.expected.size()), c.expected) << c.text << "\n  got: " << got;
    }
}

// Width is the largest 32-bit unsigned value and bytes the largest 64-bit one. A writer that went
// through a signed type or a double would change their digits.
VariantInput variant() {
    return VariantInput{"grid", "avif", 4294967295u, 640, 18446744073709551615ull, std::string(64, 'a')};
}

// Absent optionals differ by record: a PhotoInput without scene and group key leaves both keys
// out, while a FinalPhotoInput without a source writes sourceKestaItemId as null. Empty strings
// and empty lists are written in both.
TEST(DorskUploadRecords, BodiesAreWrittenByteForByte) {
    PhotoInput bare{12, "qh", "IMG_1.jpg", -3, "th==", {}, std::nullopt, std::nullopt};
    PhotoInput full{12, "qh", "IMG_1.jpg", 0, "th==", {variant()}, "lễ cưới", "g7"};
    FinalPhotoInput final_bare{7, "qh", "A.jpg", 1, "th", {}, "", std::nullopt, ""};
    FinalPhotoInput final_src{7, "qh", "A.jpg", 1, "th", {}, "Album/Chọn", 3, "sửa da"};
    // The variant's expected JSON is built apart because its hash is 64 repeated characters; it is
    // spliced into the upsert row below.
    const std::string v =
        R"({"bytes":18446744073709551615,"format":"avif","height":640,"kind":"grid","sha256":")" +
        std::string(64, 'a') + R"(","width":4294967295})";
    struct Case {
        std::string got;
        std::string expected;
    };
    // The reopen rows show the message being trimmed at both ends, including the no-break space
    // U+00A0 and the ideographic space U+3000. A message that is blank after trimming gives {}
    // just as nullopt does, and the spaces between words stay.
    const Case cases[] = {
        {write_body(bare),
         R"({"fileName":"IMG_1.jpg","kestaItemId":12,"quickHash":"qh","sortOrder":-3,"thumbhash":"th==","variants":[]})"},
        {write_body(PhotoUpsertBody{{full}}),
         R"({"photos":[{"fileName":"IMG_1.jpg","groupKey":"g7","kestaItemId":12,"quickHash":"qh","scene":"lễ cưới",)"
         R"("sortOrder":0,"thumbhash":"th==","variants":[)" +
             v + "]}]}"},
        {write_body(StarsBody{{{12, 4}}}), R"({"items":[{"kestaItemId":12,"stars":4}]})"},
        {write_body(StarsBody{}), R"({"items":[]})"},
        {write_body(PhotoIdsBody{{"p2", "p1"}}), R"({"photoIds":["p2","p1"]})"},
        {write_body(PhotoIdsBody{}), R"({"photoIds":[]})"},
        {write_body(PublishBody{true}), R"({"force":true})"},
        {write_body(final_bare),
         R"({"fileName":"A.jpg","kestaItemId":7,"note":"","quickHash":"qh","relDir":"","sortOrder":1,)"
         R"("sourceKestaItemId":null,"thumbhash":"th","variants":[]})"},
        {write_body(FinalUpsertBody{{final_src}}),
         R"({"photos":[{"fileName":"A.jpg","kestaItemId":7,"note":"sửa da","quickHash":"qh","relDir":"Album/Chọn",)"
         R"("sortOrder":1,"sourceKestaItemId":3,"thumbhash":"th","variants":[]}]})"},
        {write_body(reopen_body(std::nullopt)), "{}"},
        {write_body(reopen_body(" \t\u3000\n")), "{}"},
        {write_body(reopen_body("\u00a0 Xin sửa lại ảnh 3 \n")), R"({"message":"Xin sửa lại ảnh 3"})"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(c.got, c.expected);
}

// One reply covers the shapes a slot's upload can take: complete, null, and with method and url
// alone. The second photo carries an unknown key with nested content, which has to be skipped
// without failing the read.
TEST(DorskUploadRecords, UpsertReplyReadsTicketsAndOffer) {
    auto r = read_reply<PhotoSlotsList>(
        R"({"photos":[{"kestaItemId":12,"photoId":"ph1","status":"pending","uploads":[)"
        R"({"kind":"grid","format":"avif","state":"needed","upload":{"method":"PUT","url":"https://s/u/1",)"
        R"("headers":{"Content-Type":"image/avif","Content-Type2":"x"},"expiresAt":-5}},)"
        R"({"kind":"zoom","format":"jpeg","state":"needed","upload":null},)"
        R"({"kind":"full","format":"jpeg","state":"done","upload":{"method":"put","url":"u"}}]},)"
        R"({"kestaItemId":13,"photoId":"ph2","status":"ready","uploads":[],"extra":[1,{}]}],)"
        R"("uploadBatch":{"method":"PUT","url":"https://s/u/batch","maxTickets":40,"maxBytes":200000000}})");
    // The fatal form is needed here, because the lines below dereference the result and must not
    // run on an error.
    ASSERT_TRUE(r) << r.error().message;
    ASSERT_EQ(r->photos.size(), 2u);
    const auto& slots = r->photos[0].uploads;
    ASSERT_EQ(slots.size(), 3u);
    ASSERT_TRUE(slots[0].upload);
    EXPECT_EQ(slots[0].upload->headers.size(), 2u); // carried; the upload call judges them
    EXPECT_EQ(slots[0].upload->expires_at, -5);
    // A null upload reads as an empty optional, although the slot's state says "needed".
    EXPECT_FALSE(slots[1].upload);
    ASSERT_TRUE(slots[2].upload);
    // Headers and expiry were absent, so they become an empty map and 0. The lower-case method is
    // kept as sent, because reading does not normalise it.
    EXPECT_EQ(*slots[2].upload, (Upload{"put", "u", {}, 0}));
    EXPECT_TRUE(r->photos[1].uploads.empty());
    // The offer is carried as sent; its caps are the client's to apply.
    EXPECT_EQ(r->upload_batch, (UploadBatch{"PUT", "https://s/u/batch", Usize{40}, 200000000}));

    // An explicit null for the batch offer is accepted and means no offer.
    auto none = read_reply<PhotoSlotsList>(R"({"photos":[],"uploadBatch":null})");
    ASSERT_TRUE(none);
    EXPECT_FALSE(none->upload_batch);
}

TEST(DorskUploadRecords, UpsertAndConfirmReplyTable) {
    // An object left open on purpose: each row appends further members and the closing brace.
    const std::string slot = R"({"kind":"grid","format":"avif","state":"needed")";
    // Two objects are open here, the reply and its uploadBatch, so rows that extend it end in two
    // closing braces.
    const std::string batch = R"({"photos":[],"uploadBatch":{"method":"PUT","url":"u")";
    // When several required fields are missing, the first in declaration order is named: a
    // PhotoSlots with just photoId reports kestaItemId, not status or uploads. A field that may be
    // absent can still refuse null, as `missing`, `headers` and `expiresAt` do. A number written
    // with a fraction or exponent stays floating point even when it is whole, so 1.5e3 is reported
    // as 1500.0 and refused for an i64.
    check({
        {&outcome<PhotoSlots>, R"({"kestaItemId":1,"photoId":"p","status":"s"})", "missing field `uploads`"},
        {&outcome<PhotoSlots>, R"({"photoId":"p"})", "missing field `kestaItemId`"},
        {&outcome<PhotoSlots>, R"({"kestaItemId":1,"photoId":"p","status":"s","uploads":null})",
         "invalid type: null, expected a sequence"},
        {&outcome<UploadSlot>, R"({"kind":"grid","format":"avif"})", "missing field `state`"},
        // The service's field is `state`: a slot that only says `status` is not a slot.
        {&outcome<UploadSlot>, R"({"kind":"grid","format":"avif","status":"needed"})",
         "missing field `state`"},
        {&outcome<UploadSlot>, slot + R"(,"upload":{"url":"u"}})", "missing field `method`"},
        {&outcome<UploadSlot>, slot + R"(,"upload":{"method":"PUT","url":"u","headers":null}})",
         "invalid type: null, expected a map"},
        {&outcome<UploadSlot>, slot + R"(,"upload":{"method":"PUT","url":"u","headers":{"A":1}}})",
         "invalid type: integer `1`, expected a string"},
        {&outcome<UploadSlot>, slot + R"(,"upload":{"method":"PUT","url":"u","expiresAt":null}})",
         "invalid type: null, expected i64"},
        {&outcome<UploadSlot>, slot + R"(,"upload":{"method":"PUT","url":"u","expiresAt":1.5e3}})",
         "invalid type: floating point `1500.0`, expected i64"},
        {&outcome<PhotoSlotsList>, batch + R"(,"maxTickets":2}})", "missing field `maxBytes`"},
        {&outcome<PhotoSlotsList>, batch + R"(,"maxTickets":-1,"maxBytes":1}})",
         "invalid value: integer `-1`, expected usize"},
        {&outcome<PhotoSlotsList>, batch + R"(,"maxTickets":2,"maxBytes":-1}})",
         "invalid value: integer `-1`, expected u64"},
        {&outcome<PhotoSlotsList>, R"({"uploadBatch":null})", "missing field `photos`"},
        {&outcome<PhotoSlotsList>, R"([[]])", "invalid type: sequence, expected struct PhotoSlotsList"},
        {&outcome<PhotoReady>, R"({"photoId":"p","status":"ready"})", "read"},
        {&outcome<PhotoReady>, R"({"photoId":"p","status":"pending","missing":null})",
         "invalid type: null, expected a sequence"},
        {&outcome<PhotoReady>, R"({"photoId":"p","status":"pending","missing":[{"kind":"grid"}]})",
         "missing field `format`"},
        {&outcome<PhotoReadyList>, R"({"photos":[{"photoId":"p","status":"ready"},{"status":"ready"}]})",
         "missing field `photoId`"},
        {&outcome<PhotoReadyList>, R"({})", "missing field `photos`"},
    });
}

TEST(DorskUploadRecords, PublishedReadsAsObjectOrFiveElementArray) {
    // A null publishedAt reads as nullopt, and the counts are signed, so -1 comes through
    // unchanged.
    auto obj = read_reply<Published>(
        R"({"status":"pending","url":"https://s/g/lan","publishedAt":null,"readyCount":3,"pendingCount":-1})");
    ASSERT_TRUE(obj) << obj.error().message;
    EXPECT_EQ(*obj, (Published{"pending", "https://s/g/lan", std::nullopt, 3, -1}));
    // The array form has no keys, so the order of the fields carries the meaning: status, url,
    // publishedAt, readyCount, pendingCount. Reordering them would break this form while the
    // object form still read.
    auto arr = read_reply<Published>(R"(["published","https://s/g/lan",1700000000000,10,0])");
    ASSERT_TRUE(arr) << arr.error().message;
    EXPECT_EQ(*arr, (Published{"published", "https://s/g/lan", 1700000000000, 10, 0}));
    // From a value held in memory the longer array fails too, named by its length.
    auto six = kesta::json::parse_value(R"(["published","u",null,10,0,1])");
    ASSERT_TRUE(six);
    auto from_value = read_value<Published>(*six);
    ASSERT_FALSE(from_value);
    EXPECT_EQ(from_value.error().message, "invalid length 6, expected fewer elements in array");
    // From text, reading stops after five elements, so a sixth is met as trailing characters. For
    // a short array the length named is the index of the first required element not found. With
    // two elements the optional publishedAt at index 2 is passed over and readyCount at index 3 is
    // missed, which gives 3; with four, pendingCount at index 4 is missed, which gives 4.
    check({
        {&outcome<Published>, R"({"status":"published","url":"u","readyCount":1,"pendingCount":0})", "read"},
        {&outcome<Published>, R"({"status":"published","url":"u","readyCount":1})",
         "missing field `pendingCount`"},
        {&outcome<Published>, R"(["published","u",null,10,0,1])", "trailing characters at line 1 column "},
        {&outcome<Published>, R"(["published","u",null,10])", "invalid length 4, expected struct Published"},
        {&outcome<Published>, R"(["published","u"])", "invalid length 3, expected struct Published"},
    });
}

TEST(DorskUploadRecords, FinishedPhotoRepliesTable) {
    // Left open and without `state`, so that one row can complete the slot and the next can show
    // the field is required.
    const std::string slots = R"({"kestaItemId":7,"photoId":"f1","status":"new","uploads":[],"version":2)";
    // Array support differs by record: Reopened accepts one, FinalSent refuses it by type. An
    // empty array for Reopened reports length 1, because the optional approvedAt at index 0 is
    // passed over and reopenedAt at index 1 is the first one missed.
    check({
        {&outcome<FinalSlotsList>, R"({"photos":[)" + slots + R"(,"state":"none"}]})", "read"},
        {&outcome<FinalSlotsList>, R"({"photos":[)" + slots + R"(}]})", "missing field `state`"},
        {&outcome<FinalSlotsList>,
         R"({"photos":[)" + slots + R"(,"state":"none"}],"uploadBatch":{"method":"PUT"}})",
         "missing field `url`"},
        {&outcome<FinalSlots>, R"({"kestaItemId":7,"photoId":"f1","status":"new","uploads":[]})",
         "missing field `version`"},
        {&outcome<FinalReadyList>, R"({"photos":[{"photoId":"f1","version":1,"status":"ready"}]})", "read"},
        {&outcome<FinalReady>, R"({"photoId":"f1","version":1,"status":"x","missing":null})",
         "invalid type: null, expected a sequence"},
        {&outcome<FinalReady>, R"({"photoId":"f1","status":"x"})", "missing field `version`"},
        {&outcome<FinalSent>, R"({"round":2,"sent":3,"phase":"final","url":"u","notReady":null})",
         "invalid type: null, expected a sequence"},
        {&outcome<FinalSent>, R"({"round":2,"sent":3,"url":"u"})", "missing field `phase`"},
        {&outcome<FinalSent>, R"(["2"])", "invalid type: sequence, expected struct FinalSent"},
        {&outcome<Reopened>, R"({"approvedAt":null})", "missing field `reopenedAt`"},
        {&outcome<Reopened>, R"([null,5,6])", "trailing characters at line 1 column "},
        {&outcome<Reopened>, R"([])", "invalid length 1, expected struct Reopened with 2 elements"},
    });
    // An absent notReady gives an empty list, whereas the table above shows that null is refused.
    auto sent = read_reply<FinalSent>(R"({"round":2,"sent":3,"phase":"final","url":"u"})");
    ASSERT_TRUE(sent);
    EXPECT_TRUE(sent->not_ready.empty());
    auto ready = read_reply<FinalReady>(
        R"({"photoId":"f1","version":3,"status":"pending","missing":[{"kind":"zoom","format":"jpeg"}]})");
    ASSERT_TRUE(ready);
    EXPECT_EQ(ready->missing, (std::vector<MissingVariant>{{"zoom", "jpeg"}}));
    // `approvedAt` comes first, also in the array form.
    auto reopened = read_reply<Reopened>(R"([1700000000000,1700000500000])");
    ASSERT_TRUE(reopened) << reopened.error().message;
    EXPECT_EQ(*reopened, (Reopened{1700000000000, 1700000500000}));
    // Without approvedAt the object still reads, and the field is nullopt.
    auto only = read_reply<Reopened>(R"({"reopenedAt":9})");
    ASSERT_TRUE(only);
    EXPECT_EQ(*only, (Reopened{std::nullopt, 9}));
}

// The count is taken from a parsed value, not a record, so an unexpected reply gives 0 and not an
// error. A caller therefore can't tell "nothing updated" from a reply of another shape.
TEST(DorskUploadRecords, StarsReplyCountsOnlyAnUnsignedInteger) {
    // The largest 64-bit value must survive whole, while 3.0 counts as 0 because it was parsed as
    // floating point. The last two rows are not objects at all.
    const std::pair<const char*, std::uint64_t> cases[] = {
        {R"({"updated":3})", 3},
        {R"({"updated":18446744073709551615})", 18446744073709551615ull},
        {R"({"updated":0})", 0},
        {R"({"updated":-1})", 0},
        {R"({"updated":"3"})", 0},
        {R"({"updated":3.0})", 0},
        {R"({"updated":null})", 0},
        {R"({"changed":3})", 0},
        {R"({})", 0},
        {R"([3])", 0},
        {R"(3)", 0},
    };
    for (const auto& [text, expected] : cases) {
        // Reading into a plain value accepts any well-formed JSON, so even the rows holding an
        // array or a bare number get as far as stars_updated.
        auto v = read_reply<kesta::json::Value>(text);
        ASSERT_TRUE(v) << text;
        EXPECT_EQ(stars_updated(*v), expected) << text;
    }
}

} // namespace
