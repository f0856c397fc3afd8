/*
 * Feeds JSON text to the readers of the review records and checks either the values read or the
 * exact start of the failure text. Most cases sit in tables: `outcome` and `round_trip` turn a
 * read into a string, so successes and failures are compared in the same way, and `check` runs a
 * table of such reads. Records written for the interface keep their declaration order, while
 * request bodies from `write_body` have their keys sorted. The constant JSON fragments end before
 * their closing brace, so that a test can append members and must then close the object itself.
 */
#include "kesta/cloud/dorsk_review_records.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

namespace {

using namespace kesta::cloud;

// Drops the value and keeps only success or the failure text. Every instance has the same
// signature whatever `T` is, so a table row can hold its address and one table can mix record
// types.
template <class T>
std::string outcome(std::string_view text) {
    auto r = read_reply<T>(text);
    return r ? std::string("read") : r.error().message;
}

struct ReadCase {
    std::string (*read)(std::string_view);
    std::string text;
    std::string expected; // "read", or the start of the failure text
};

void check(const std::vector<ReadCase>& cases) {
    for (const auto& c : cases) {
        const std::string got = c.read(c.text);
        // Compares only as many characters as `expected` has. A row can thus leave out the line
        // and column at the end of a failure text, but an empty `expected` would match everything.
        EXPECT_EQ(got.substr(0, c.expected.size()), c.expected) << c.text << "\n  got: " << got;
    }
}

// Read from text, then written to the interface in declaration order.
template <class T>
std::string round_trip(std::string_view text) {
    // A failed read returns its message in place of the JSON, so a table can list written records
    // and failure texts side by side.
    auto r = read_reply<T>(text);
    if (!r)
        return r.error().message;
    auto out = kesta::json::to_json(*r);
    return out ? *out : out.error().message;
}

// Messages ---------------------------------------------------------------------------------------

TEST(DorskReviewRecords, MessageIsWrittenToTheInterfaceWithAllTenMembers) {
    // Only the required members are given, and in another order than they are written. Absent
    // optional members come out as null, whereas the absent `kind` comes out as an empty string.
    EXPECT_EQ(round_trip<Message>(R"({"text":"Đẹp quá","at":1700000000000,"author":"client","id":"m1"})"),
              R"({"id":"m1","photoId":null,"author":"client","by":null,"text":"Đẹp quá","at":1700000000000,)"
              R"("kind":"","clientId":null,"deviceId":null,"reviewId":null})");
    // The unknown member `x` is skipped on reading and is gone when the record is written. A
    // negative `at` passes unchanged.
    EXPECT_EQ(
        round_trip<Message>(R"({"id":"m2","photoId":"f1","author":"studio","by":null,"text":"ok","at":-1,)"
                            R"("kind":"message","clientId":"c","deviceId":"d","reviewId":"r","x":[]})"),
        R"({"id":"m2","photoId":"f1","author":"studio","by":null,"text":"ok","at":-1,)"
        R"("kind":"message","clientId":"c","deviceId":"d","reviewId":"r"})");
    // The list keeps its own order too: messages, more, unread.
    EXPECT_EQ(round_trip<MessageList>(R"({"unread":2,"messages":[]})"),
              R"({"messages":[],"more":false,"unread":2})");
}

// Separates three sorts of member. Required ones must be there, and the first absent one in
// declaration order is named: `{"text":"t"}` lacks `id`, `author` and `at`, and the text names
// `id`. Optional ones may be absent or null. Members with a default, such as `kind`, `more` and
// `unread`, may be absent but must not be null.
TEST(DorskReviewRecords, MessageReplyTable) {
    const std::string m = R"({"id":"m1","author":"client","text":"t","at":1)";
    // The last rows use the array form, where position stands for the name. `more` and `unread`
    // may be left off the end, but `messages` comes first and has no default, so `[]` fails. A
    // fourth element counts as trailing text, not as a member to skip.
    check({
        {&outcome<Message>, m + R"(,"kind":null})", "invalid type: null, expected a string"},
        {&outcome<Message>,
         m + R"(,"photoId":null,"by":null,"clientId":null,"deviceId":null,"reviewId":null})", "read"},
        {&outcome<Message>, R"({"id":"m1","author":"client","text":"t","at":1.5})",
         "invalid type: floating point `1.5`, expected i64"},
        {&outcome<Message>, R"({"text":"t"})", "missing field `id`"},
        {&outcome<Message>, R"({"id":"m1","text":"t"})", "missing field `author`"},
        {&outcome<Message>, R"({"id":"m1","author":"client"})", "missing field `text`"},
        {&outcome<Message>, R"({"id":"m1","author":"client","text":"t"})", "missing field `at`"},
        {&outcome<Message>, R"(["m1"])", "invalid type: sequence, expected struct Message"},
        {&outcome<MessageList>, R"({"more":true})", "missing field `messages`"},
        {&outcome<MessageList>, R"({"messages":[],"more":null})", "invalid type: null, expected a boolean"},
        {&outcome<MessageList>, R"({"messages":[],"unread":1.0})",
         "invalid type: floating point `1.0`, expected i64"},
        {&outcome<MessageList>, R"({"messages":[)" + m + R"(},{"id":"m2"}]})", "missing field `author`"},
        {&outcome<MessageList>, R"([[],true])", "read"},
        {&outcome<MessageList>, R"([[],true,3])", "read"},
        {&outcome<MessageList>, R"([[],true,3,4])", "trailing characters at line 1 column "},
        {&outcome<MessageList>, R"([])", "invalid length 0, expected struct MessageList"},
    });
    // The outer array is the record and the inner one its `messages`, so this is a list with no
    // messages and defaults for the rest.
    auto list = read_reply<MessageList>("[[]]");
    ASSERT_TRUE(list) << list.error().message;
    EXPECT_EQ(*list, MessageList{});
}

// An unset photo is sent as an explicit null, so the key `photoId` is present in both bodies.
TEST(DorskReviewRecords, MessageBodies) {
    EXPECT_EQ(write_body(PostMessageBody{std::nullopt, "Chào"}), R"({"photoId":null,"text":"Chào"})");
    EXPECT_EQ(write_body(PostMessageBody{"f1", "Sửa"}), R"({"photoId":"f1","text":"Sửa"})");
    EXPECT_EQ(write_body(MarkReadBody{"m9"}), R"({"upTo":"m9"})");
}

// Change feed and results ------------------------------------------------------------------------

const std::string kAlbum =
    R"({"id":"a1","status":"published","rev":4,"latestSeq":2,"updatedAt":1700000000000)";

// The first album has only the required members and shows the defaults; the second repeats them
// and adds its own. One bad album fails the page, so no partial list reaches the caller.
TEST(DorskReviewRecords, ChangedAlbumDefaultsAndFinalCounts) {
    auto page = read_reply<Changes>(R"({"cursor":"c9","albums":[)" + kAlbum + R"(},)" + kAlbum +
                                    R"(,"phase":"final","final":{"changes":2,"approvedAt":null},"unread":3,)"
                                    R"("lastReviewAt":5,"final":null}]})");
    // `final` twice is a duplicate: the whole page fails.
    ASSERT_FALSE(page);
    // The 23 characters are exactly the words up to the closing backtick, which leaves out the
    // position that follows.
    EXPECT_EQ(page.error().message.substr(0, 23), "duplicate field `final`");

    page = read_reply<Changes>(R"({"cursor":"c9","albums":[)" + kAlbum + R"(},)" + kAlbum +
                               R"(,"phase":"final","final":{"changes":2,"approvedAt":null},"unread":3,)"
                               R"("lastReviewAt":5,"heartCount":-2}]})");
    ASSERT_TRUE(page) << page.error().message;
    EXPECT_FALSE(page->more);
    ASSERT_EQ(page->albums.size(), 2u);
    const ChangedAlbum& plain = page->albums[0];
    // An absent phase reads as `select`, not as an empty string like most defaulted texts here.
    // Code that tells the phases apart can rely on a value being set.
    EXPECT_EQ(plain.phase, "select");
    EXPECT_EQ(plain.heart_count, 0);
    EXPECT_FALSE(plain.final || plain.last_activity_at || plain.last_message_at || plain.last_review_at);
    const ChangedAlbum& fin = page->albums[1];
    EXPECT_EQ(fin.phase, "final");
    // Counts are taken as sent, with no lower bound: -2 stays -2.
    EXPECT_EQ(fin.heart_count, -2);
    // `final` was sent with `changes` alone, so the other counts are 0, and its null `approvedAt`
    // reads the same as an absent one.
    EXPECT_EQ(fin.final, (ChangedFinal{0, 0, 2, 0, 0, std::nullopt}));
    EXPECT_EQ(fin.unread, 3);
    EXPECT_EQ(fin.last_review_at, 5);
}

// Values are not converted between JSON types: 1 is no boolean and 3.0 is no integer, even though
// nothing would be lost. `live` may be left out but not sent as null, and an error inside a nested
// client or album comes up as the error of the whole reply.
TEST(DorskReviewRecords, ChangesAndResultsTable) {
    // In the array form a default helps only at the end. `albums` is last and required, so `more`
    // cannot be left out: in `["c",[]]` the empty array lands in the place of `more` and fails as
    // a boolean. The length in the text for `["c",true]` is 2, the position at which `albums` is
    // absent.
    check({
        {&outcome<Changes>, R"({"cursor":"","albums":[]})", "read"},
        {&outcome<Changes>, R"({"cursor":"c","more":null,"albums":[]})",
         "invalid type: null, expected a boolean"},
        {&outcome<Changes>, R"({"cursor":"c","more":1,"albums":[]})",
         "invalid type: integer `1`, expected a boolean"},
        {&outcome<Changes>, R"({"more":true})", "missing field `cursor`"},
        {&outcome<Changes>, R"({"cursor":"c"})", "missing field `albums`"},
        {&outcome<Changes>, R"({"cursor":"c","albums":[)" + kAlbum + R"(,"phase":null}]})",
         "invalid type: null, expected a string"},
        {&outcome<Changes>, R"({"cursor":"c","albums":[)" + kAlbum + R"(,"heartCount":3.0}]})",
         "invalid type: floating point `3.0`, expected i64"},
        {&outcome<Changes>, R"({"cursor":"c","albums":[)" + kAlbum + R"(,"heartCount":null}]})",
         "invalid type: null, expected i64"},
        {&outcome<Changes>, R"({"cursor":"c","albums":[{"id":"a1","status":"s","rev":1,"latestSeq":1}]})",
         "missing field `updatedAt`"},
        {&outcome<Changes>, R"({"cursor":"c","albums":[{"id":"a1","rev":1,"latestSeq":1,"updatedAt":1}]})",
         "missing field `status`"},
        {&outcome<Changes>, R"({"cursor":"c","albums":[)" + kAlbum + R"(,"final":{"ok":null}}]})",
         "invalid type: null, expected i64"},
        // Cursor, more, albums is also the order of the array form, which has exactly three elements.
        {&outcome<Changes>, R"(["c",true,[]])", "read"},
        {&outcome<Changes>, R"(["c",true])", "invalid length 2, expected struct Changes"},
        {&outcome<Changes>, R"(["c",[]])", "invalid type: sequence, expected a boolean"},
        {&outcome<Changes>, R"(["c",true,[],1])", "trailing characters at line 1 column "},
        {&outcome<Results>, R"({"albumId":"a","since":0,"latestSeq":0,"submissions":[]})", "read"},
        {&outcome<Results>, R"({"albumId":"a","since":0,"latestSeq":0,"live":null,"submissions":[]})",
         "invalid type: null, expected struct Live"},
        {&outcome<Results>,
         R"({"albumId":"a","since":0,"latestSeq":0,"live":{"clients":null},"submissions":[]})",
         "invalid type: null, expected a sequence"},
        {&outcome<Results>,
         R"({"albumId":"a","since":0,"latestSeq":0,"live":{"clients":[{"displayName":"Lan"}]},)"
         R"("submissions":[]})",
         "missing field `id`"},
        {&outcome<Results>, R"({"albumId":"a","since":0,"latestSeq":0})", "missing field `submissions`"},
        {&outcome<Results>, R"({"albumId":"a","latestSeq":0,"submissions":[]})", "missing field `since`"},
        {&outcome<Results>, R"({"albumId":"a","since":0,"latestSeq":0,"submissions":null})",
         "invalid type: null, expected a sequence"},
        {&outcome<Results>, R"(["a",0,1,{},[]])", "read"},
        {&outcome<Results>, R"(["a",0,1,{}])", "invalid length 4, expected struct Results"},
        {&outcome<Results>, R"(["a",0,1,{},[],2])", "trailing characters at line 1 column "},
    });
}

// Submissions are kept as plain JSON values, so unknown members, strings and nulls pass through
// where a typed record would refuse them. An absent `live` equals a default `Live`, and the caller
// cannot tell the two apart.
TEST(DorskReviewRecords, ResultsKeepSubmissionsAsReceivedAndLiveDefaults) {
    auto r = read_reply<Results>(
        R"({"albumId":"a","since":3,"latestSeq":5,"submissions":[{"seq":4,"odd":[1,2.5,null]},"x",null]})");
    ASSERT_TRUE(r) << r.error().message;
    EXPECT_EQ(r->live, Live{});
    ASSERT_EQ(r->submissions.size(), 3u);
    // The content is unchanged but the key order is not: `seq` arrived first, and writing sorts
    // `odd` before it.
    EXPECT_EQ(kesta::json::write_value(r->submissions[0]), R"({"odd":[1,2.5,null],"seq":4})");
    EXPECT_TRUE(r->submissions[1].is_string());
    EXPECT_TRUE(r->submissions[2].is_null());

    auto live = read_reply<Results>(
        R"({"albumId":"a","since":3,"latestSeq":5,"submissions":[],)"
        R"("live":{"pickedCount":7,"clients":[{"id":"c1"},{"id":"c2","displayName":"Lan",)"
        R"("lastSeenAt":9}]}})");
    ASSERT_TRUE(live) << live.error().message;
    EXPECT_EQ(live->live.picked_count, 7);
    EXPECT_EQ(live->live.clients,
              (std::vector<LiveClient>{{"c1", std::nullopt, std::nullopt}, {"c2", "Lan", 9}}));
}

// Finished-photo review --------------------------------------------------------------------------

const std::string kReview =
    R"({"reviewId":"r1","version":2,"verdict":"changes","client":{"id":"c1"},"at":1700000000000)";
// Holds all the required members of a photo, `state` included. Appending one of them again makes a
// duplicate, which the reader refuses.
const std::string kPhoto = R"({"photoId":"f1","kestaItemId":7,"fileName":"A.jpg","version":1,"state":"none")";
// `photos` is the one required member left out here, so a test that only closes the brace gets
// that failure.
const std::string kFinal = R"({"albumId":"a1","phase":"final","round":1)";

// Within the second photo both `state` and `photoId` repeat. Reading stops at the first repeat in
// the text, so `state` is the one named.
TEST(DorskReviewRecords, StudioFinalWithOnlyRequiredKeys) {
    auto r = read_reply<StudioFinal>(kFinal + R"(,"photos":[)" + kPhoto +
                                     R"(,"relDir":"Chọn","staged":null,"latestReview":)" + kReview +
                                     R"(}},)" + kPhoto +
                                     R"(,"state":"lạ","photoId":"f2"}],"delivery":null,)"
                                     R"("approvedAt":null,"approvalDigest":null})");
    // A photo whose keys repeat fails the review as a whole.
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message.substr(0, 23), "duplicate field `state`");

    // The first photo has just its required members, a null `staged` and a minimal review; the
    // second sets the optional ones. In the text after `kReview` the first brace closes the review
    // and the second closes the photo.
    r = read_reply<StudioFinal>(kFinal + R"(,"photos":[)" + kPhoto +
                                R"(,"relDir":"Chọn","staged":null,"latestReview":)" + kReview +
                                R"(}},{"photoId":"f2","kestaItemId":8,"fileName":"B.jpg","version":3,)"
                                R"("state":"lạ","sourceKestaItemId":5,"quickHash":"q3","comments":4,)"
                                R"("staged":{"version":4,"status":"uploaded","quickHash":"q4"}}],)"
                                R"("delivery":null,"approvedAt":null,"approvalDigest":null})");
    ASSERT_TRUE(r) << r.error().message;
    EXPECT_EQ(r->counts, FinalCounts{});
    EXPECT_EQ(r->unread, 0);
    EXPECT_FALSE(r->delivery || r->approved_at || r->approval_digest);
    ASSERT_EQ(r->photos.size(), 2u);
    const StudioFinalPhoto& a = r->photos[0];
    EXPECT_EQ(a.rel_dir, "Chọn");
    EXPECT_FALSE(a.staged || a.source_kesta_item_id || a.quick_hash);
    ASSERT_TRUE(a.latest_review);
    EXPECT_EQ(a.latest_review->note, "");
    EXPECT_EQ(a.latest_review->via, "");
    EXPECT_TRUE(a.latest_review->regions.empty());
    EXPECT_FALSE(a.latest_review->client.display_name);
    const StudioFinalPhoto& b = r->photos[1];
    // States are plain text and not checked against a list, so a value the reader has never met is
    // kept as it came. Code that branches on the state needs a case for unknown ones.
    EXPECT_EQ(b.state, "lạ");
    EXPECT_EQ(b.rel_dir, "");
    EXPECT_EQ(b.source_kesta_item_id, 5);
    EXPECT_EQ(b.staged, (StagedVersion{4, "uploaded", "q4"}));
    EXPECT_EQ(b.comments, 4);
}

// Members at every depth follow the same rules, and the innermost failure is the one reported.
// Unknown members such as `flag` are skipped in nested objects as well.
TEST(DorskReviewRecords, StudioFinalReplyTable) {
    const std::string photos = R"(,"photos":[)" + kPhoto;
    // The length in the array failure is not the number of elements given. `["a1","final",1]` has
    // three; the next five have defaults and are filled in, so the first gap that cannot be filled
    // is `photos` at position 8, and the text says 8.
    check({
        {&outcome<StudioFinal>, kFinal + R"(,"counts":null,"photos":[]})",
         "invalid type: null, expected struct FinalCounts at line 1 column "},
        {&outcome<StudioFinal>, kFinal + R"(,"counts":{"total":3,"flag":true},"photos":[]})", "read"},
        {&outcome<StudioFinal>, kFinal + R"(,"unread":null,"photos":[]})",
         "invalid type: null, expected i64"},
        {&outcome<StudioFinal>, kFinal + "}", "missing field `photos`"},
        {&outcome<StudioFinal>, R"({"phase":"final"})", "missing field `albumId`"},
        {&outcome<StudioFinal>, R"({"albumId":"a","round":1})", "missing field `phase`"},
        {&outcome<StudioFinal>, R"({"albumId":"a","phase":"final","photos":[]})", "missing field `round`"},
        {&outcome<StudioFinal>, kFinal + photos + R"(,"relDir":null}]})",
         "invalid type: null, expected a string"},
        {&outcome<StudioFinal>, kFinal + photos + R"(,"latestReview":)" + kReview + R"(,"regions":null}}]})",
         "invalid type: null, expected a sequence"},
        {&outcome<StudioFinal>,
         kFinal + photos +
             R"(,"latestReview":{"reviewId":"r","version":1,"verdict":"ok",)"
             R"("client":{"displayName":"Lan"},"at":1}}]})",
         "missing field `id`"},
        {&outcome<StudioFinal>, kFinal + photos + R"(,"staged":{"version":2,"status":"s"}}]})",
         "missing field `quickHash`"},
        {&outcome<StudioFinal>,
         kFinal + photos + R"(,"latestReview":)" + kReview + R"(,"regions":[{"x":0,"y":0,"w":1}]}}]})",
         "missing field `h`"},
        {&outcome<StudioFinal>,
         kFinal + R"(,"delivery":{"url":"u","scope":"final","files":1,"bytes":2},"photos":[]})",
         "missing field `at`"},
        {&outcome<StudioFinal>, R"(["a1","final",1])",
         "invalid length 8, expected struct StudioFinal with 9 elements"},
        {&outcome<StudioFinal>, R"(["a1","final",1,null,null,null,{},0,[]])", "read"},
        {&outcome<StudioFinal>, R"(["a1","final",1,null,null,null,{},0,[],1])",
         "trailing characters at line 1 column "},
    });
    auto counts =
        read_reply<StudioFinal>(kFinal + R"(,"counts":{"total":3,"ok":9,"flag":true},"photos":[]})");
    ASSERT_TRUE(counts);
    EXPECT_EQ(counts->counts, (FinalCounts{3, 9, 0, 0, 0})); // as given, not recomputed
}

// Pins the order in which absent members are looked for, since that order decides which name the
// user of a broken reply sees. Each `order` lists the required keys in that sequence, and `full`
// is a reply with just those keys.
TEST(DorskReviewRecords, MissingFieldsAreNamedInTableOrder) {
    struct Case {
        std::string (*read)(std::string_view);
        std::vector<std::string> order;
        std::string full;
    };
    const Case cases[] = {
        {&outcome<StudioFinal>, {"albumId", "phase", "round", "photos"}, kFinal + R"(,"photos":[]})"},
        {&outcome<StudioFinalPhoto>,
         {"photoId", "kestaItemId", "fileName", "version", "state"},
         kPhoto + "}"},
        {&outcome<FinalReview>, {"reviewId", "version", "verdict", "client", "at"}, kReview + "}"},
        {&outcome<FinalRegion>, {"x", "y", "w", "h"}, R"({"x":0,"y":0,"w":1,"h":1})"},
        {&outcome<StagedVersion>,
         {"version", "status", "quickHash"},
         R"({"version":1,"status":"s","quickHash":"q"})"},
        {&outcome<ClientRef>, {"id"}, R"({"id":"c"})"},
        {&outcome<Delivery>,
         {"url", "scope", "files", "bytes", "at"},
         R"({"url":"u","scope":"final","files":1,"bytes":2,"at":3})"},
        {&outcome<FinalLogItem>,
         {"id", "at", "kind", "by"},
         R"({"id":1,"at":2,"kind":"k","by":{"type":"t"}})"},
        {&outcome<LogActor>, {"type"}, R"({"type":"t"})"},
        {&outcome<Message>, {"id", "author", "text", "at"}, R"({"id":"m","author":"a","text":"t","at":1})"},
        {&outcome<ChangedAlbum>, {"id", "status", "rev", "latestSeq", "updatedAt"}, kAlbum + "}"},
    };
    for (const auto& c : cases) {
        // The complete text has to read first. Otherwise a failure further down could come from
        // the sample itself and not from the removed keys.
        ASSERT_EQ(c.read(c.full), "read") << c.full;
        // With a key and every later one gone, that key is the one named.
        for (std::size_t i = 0; i < c.order.size(); ++i) {
            // Parsed anew in each round, because the erasing below changes the value. For a region
            // with `i` at 2, `w` and `h` are removed, `x` and `y` stay, and the text must name
            // `w`.
            auto v = kesta::json::parse_value(c.full);
            ASSERT_TRUE(v);
            for (std::size_t j = i; j < c.order.size(); ++j)
                v->as_object()->erase(c.order[j]);
            const std::string got = c.read(kesta::json::write_value(*v));
            // Cuts the position off the text, as it shifts with the keys removed. A text without a
            // position is compared whole.
            EXPECT_EQ(got.substr(0, got.find(" at line")), "missing field `" + c.order[i] + "`") << c.full;
        }
    }
}

// Whole numbers are accepted for the coordinates and are written back with `.0`, so text does not
// survive a round trip unchanged even when the values do. There is no range check: a negative `y`
// and a width of 1.5 both pass.
TEST(DorskReviewRecords, RegionsReadAsFloatsAndWriteInTheirOrder) {
    struct Case {
        std::string text;
        std::string expected;
    };
    // The third row sits at the edges of number formatting. 1000000000000000 is written in full
    // with `.0`, while 1e16 keeps its exponent; 5e-324 is the smallest positive double and must
    // not turn into 0.
    const Case cases[] = {
        {R"({"x":0,"y":0,"w":1,"h":1})", R"({"x":0.0,"y":0.0,"w":1.0,"h":1.0,"shape":"","note":""})"},
        {R"({"note":"da","shape":"rect","h":0.25,"w":1.5,"y":-0.1,"x":0.1})",
         R"({"x":0.1,"y":-0.1,"w":1.5,"h":0.25,"shape":"rect","note":"da"})"},
        {R"({"x":1e16,"y":0.3333333333333333,"w":1000000000000000,"h":5e-324})",
         R"({"x":1e16,"y":0.3333333333333333,"w":1000000000000000.0,"h":5e-324,"shape":"","note":""})"},
        {R"({"x":"0","y":0,"w":1,"h":1})", R"(invalid type: string "0", expected f64)"},
        {R"({"x":0,"y":0,"w":1,"h":1,"shape":null})", "invalid type: null, expected a string"},
        // Beyond the float range is refused, so a read region is always finite.
        {R"({"x":1e400,"y":0,"w":1,"h":1})", "number out of range at line 1 column "},
    };
    for (const auto& c : cases) {
        const std::string got = round_trip<FinalRegion>(c.text);
        EXPECT_EQ(got.substr(0, c.expected.size()), c.expected) << c.text;
    }
    // A number that is not finite never reads from JSON, but one made in memory writes as null.
    FinalRegion bad{std::numeric_limits<double>::infinity(), std::nan(""), 0.5, 1, "rect", ""};
    // Writing succeeds here, but the result cannot be read back: a coordinate does not accept
    // null.
    EXPECT_EQ(*kesta::json::to_json(bad), R"({"x":null,"y":null,"w":0.5,"h":1.0,"shape":"rect","note":""})");
}

// `at` is read from the server but is not part of the body sent, so `delivery_body` leaves it out.
// The byte count is above the 32-bit range and has to pass both ways without being cut.
TEST(DorskReviewRecords, DeliveryReadsFiveMembersAndWritesFourSorted) {
    auto d = read_reply<Delivery>(
        R"({"at":1700000000000,"bytes":123456789012,"files":40,"scope":"final+originals","url":"https://d/x"})");
    ASSERT_TRUE(d) << d.error().message;
    EXPECT_EQ(*d, (Delivery{"https://d/x", "final+originals", 40, 123456789012, 1700000000000}));
    EXPECT_EQ(write_body(delivery_body(*d)),
              R"({"bytes":123456789012,"files":40,"scope":"final+originals","url":"https://d/x"})");
}

// Final log --------------------------------------------------------------------------------------

TEST(DorskReviewRecords, LogItemsAreWrittenWithTheirPresentMembersOnly) {
    struct Case {
        std::string text;
        std::string expected;
    };
    // A null on input counts as absent, so the second row loses those members on output. The third
    // row shows that 0, an empty string and an empty list are values and stay. `by` is required
    // and must be an object with a `type`; null will not do.
    const Case cases[] = {
        {R"({"id":1,"at":2,"kind":"final.review","by":{"type":"client"}})",
         R"({"id":1,"at":2,"kind":"final.review","photoId":null,"by":{"type":"client","id":null,"name":null}})"},
        {R"({"id":1,"at":2,"kind":"k","photoId":null,"round":null,"version":null,"verdict":null,"note":null,)"
         R"("regions":null,"by":{"type":"t","id":null,"name":null}})",
         R"({"id":1,"at":2,"kind":"k","photoId":null,"by":{"type":"t","id":null,"name":null}})"},
        {R"({"by":{"name":"Lan","id":"c1","type":"client"},"regions":[],"note":"","verdict":"ok","version":1,)"
         R"("round":0,"photoId":"f1","kind":"final.review","at":-2,"id":9})",
         R"({"id":9,"at":-2,"kind":"final.review","photoId":"f1","round":0,"version":1,"verdict":"ok","note":"",)"
         R"("regions":[],"by":{"type":"client","id":"c1","name":"Lan"}})"},
        {R"({"id":1,"at":2,"kind":"k","regions":[{"x":0,"y":0.5,"w":1,"h":1,"note":"mắt"}],"by":{"type":"t"}})",
         R"({"id":1,"at":2,"kind":"k","photoId":null,"regions":[{"x":0.0,"y":0.5,"w":1.0,"h":1.0,"shape":"",)"
         R"("note":"mắt"}],"by":{"type":"t","id":null,"name":null}})"},
        {R"({"id":1,"at":2,"kind":"k"})", "missing field `by`"},
        {R"({"id":1,"at":2,"kind":"k","by":null})", "invalid type: null, expected struct LogActor"},
        {R"({"id":1,"at":2,"kind":"k","by":{}})", "missing field `type`"},
        {R"({"id":"1","at":2,"kind":"k","by":{"type":"t"}})", R"(invalid type: string "1", expected i64)"},
    };
    for (const auto& c : cases) {
        const std::string got = round_trip<FinalLogItem>(c.text);
        EXPECT_EQ(got.substr(0, c.expected.size()), c.expected) << c.text;
    }
    // Absent and empty regions stay apart when read.
    auto absent = read_reply<FinalLogItem>(R"({"id":1,"at":2,"kind":"k","by":{"type":"t"}})");
    auto empty = read_reply<FinalLogItem>(R"({"id":1,"at":2,"kind":"k","regions":[],"by":{"type":"t"}})");
    ASSERT_TRUE(absent && empty);
    // The optional is unset when the key was absent and holds an empty list when one was sent.
    // Folding the two together would make `regions` vanish from, or appear in, the written item.
    EXPECT_FALSE(absent->regions);
    ASSERT_TRUE(empty->regions);
    EXPECT_TRUE(empty->regions->empty());
}

// One bad item fails the page, even when the items before it are good. In the array form `items`
// comes first and is required, while `more` may be left off, so `[]` fails and an array holding
// just the items reads.
TEST(DorskReviewRecords, FinalLogPageTable) {
    const std::string item = R"({"id":1,"at":2,"kind":"k","by":{"type":"t"}})";
    check({
        {&outcome<FinalLog>, R"({"items":[]})", "read"},
        {&outcome<FinalLog>, R"({"items":[],"more":null})", "invalid type: null, expected a boolean"},
        {&outcome<FinalLog>, R"({"more":true})", "missing field `items`"},
        {&outcome<FinalLog>, R"({"items":[)" + item + R"(,{"id":2,"at":2,"kind":"k","by":null}]})",
         "invalid type: null, expected struct LogActor"},
        {&outcome<FinalLog>, "[[" + item + "]]", "read"},
        {&outcome<FinalLog>, R"([[],true])", "read"},
        {&outcome<FinalLog>, R"([[],true,1])", "trailing characters at line 1 column "},
        {&outcome<FinalLog>, R"([])", "invalid length 0, expected struct FinalLog"},
    });
    // The outer brackets are the page and the inner ones its `items`; with nothing after them,
    // `more` falls back to false.
    auto page = read_reply<FinalLog>("[[" + item + "]]");
    ASSERT_TRUE(page);
    EXPECT_FALSE(page->more);
    ASSERT_EQ(page->items.size(), 1u);
    EXPECT_EQ(page->items[0].by.type, "t");
}

} // namespace
