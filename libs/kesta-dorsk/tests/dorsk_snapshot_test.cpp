/*
 * Fixes the JSON form of a submission round: the text that the writer produces and the texts that
 * the reader takes or refuses. The writer puts out all keys, even for an empty round, while the
 * reader fills missing keys with defaults, skips unknown ones and takes each struct as an object
 * or as an array. A wrong type, a repeated known key or anything after the end makes the whole
 * text fail. Rounds are compared as whole structs, so a field lost on the way shows up.
 */
#include "kesta/dorsk/docs.hpp"

#include <gtest/gtest.h>

#include <string>

namespace kc = kesta::core;

namespace {

// Serves as the expected output and as an input, which ties both directions to the same text.
const char* const kEmptyRound =
    R"({"id":"","seq":0,"submittedAt":0,"client":{"id":"","displayName":null},"rev":0,"generalNote":"",)"
    R"("pickedCount":0,"extraCount":0,"extraAmount":0,"currency":"","photos":[]})";

// A round with every kind of value, non-ASCII and control characters in its texts.
kc::DorskSubmission full_round() {
    kc::DorskSubmission r;
    r.id = "sub-1";
    r.seq = 3;
    r.submitted_at = 1'700'000'000'123;
    r.client = {"c-9", "Nguyễn Thị \"Lan\""};
    r.rev = 2;
    // The control character stands last because a \x escape takes in all hex digits that follow
    // it.
    r.general_note = "dòng một\ndòng hai\t/ok\x01";
    // The totals are carried as given and not worked out from the photos: 40 picked here, with
    // three photos in the list.
    r.picked_count = 40;
    r.extra_count = 2;
    r.extra_amount = -250;
    r.currency = "VND";
    kc::DorskResultPhoto p;
    p.photo_id = "p1";
    p.kesta_item_id = 42;
    p.quick_hash = "0123456789abcdef";
    p.file_name = "DSC_0001.NEF";
    p.picked = true;
    // The photos cover the three states of heart: false here, true in the second, none in the
    // third.
    p.heart = false;
    p.print = true;
    p.rating = 4;
    p.tag_ids = {"t1", "t2"};
    p.tags = {"cưới", "in"};
    p.note = "sáng hơn";
    // The small and the large number are there for the exponent form, and the author without a
    // name for a null inside a region.
    p.regions.push_back({"r1", 0.1, 0.25, 1e-7, 1e16, "rect", "mắt", {"c-9", std::nullopt}, 5, 6});
    r.photos.push_back(p);
    kc::DorskResultPhoto q;
    q.photo_id = "p2";
    q.heart = true;
    r.photos.push_back(q);
    r.photos.emplace_back(); // heart none
    return r;
}

} // namespace

TEST(DorskSnapshot, EmptyRoundIsWrittenWithEveryKey) {
    EXPECT_EQ(kc::write_dorsk_submission({}), kEmptyRound);
    // An empty array is the array form with no values given, so it reads as a default round just
    // like an empty object.
    for (const char* text : {"{}", "[]", " \n{ }\r\n", kEmptyRound}) {
        auto r = kc::parse_dorsk_submission(text);
        ASSERT_TRUE(r) << text << ": " << r.error().message;
        EXPECT_EQ(*r, kc::DorskSubmission{}) << text;
    }
}

TEST(DorskSnapshot, WrittenRoundReadsBackEqual) {
    kc::DorskSubmission round = full_round();
    std::string text = kc::write_dorsk_submission(round);
    // Raw UTF-8, \n and \t escapes, \u00xx for other controls, "/" unescaped.
    EXPECT_NE(text.find(R"("generalNote":"dòng một\ndòng hai\t/ok\u0001")"), std::string::npos) << text;
    EXPECT_NE(text.find(R"("displayName":"Nguyễn Thị \"Lan\"")"), std::string::npos) << text;
    // Numbers take their short form, 0.1 and not a long row of digits, and exponents have no plus
    // sign or padding.
    EXPECT_NE(text.find(R"("x":0.1,"y":0.25,"w":1e-7,"h":1e16,)"), std::string::npos) << text;
    EXPECT_NE(text.find(R"("createdBy":{"id":"c-9","displayName":null})"), std::string::npos) << text;
    // Only the third photo can match, since the first is picked and the second has a heart. An
    // unset heart is written as null, while unset flags are false.
    EXPECT_NE(text.find(R"("picked":false,"liked":false,"heart":null,"print":false)"), std::string::npos)
        << text;
    auto back = kc::parse_dorsk_submission(text);
    ASSERT_TRUE(back) << back.error().message;
    EXPECT_EQ(*back, round);
    // False and none must stay apart after the round trip.
    EXPECT_EQ(back->photos[0].heart, std::optional<bool>(false));
    EXPECT_EQ(back->photos[1].heart, std::optional<bool>(true));
    EXPECT_EQ(back->photos[2].heart, std::nullopt);

    // A partial text is written back with every key.
    auto partial = kc::parse_dorsk_submission(R"({"seq":4,"photos":[{"photoId":"p","regions":[{}]}]})");
    ASSERT_TRUE(partial) << partial.error().message;
    std::string full = kc::write_dorsk_submission(*partial);
    // rfind from position 0 matches at the start only, so this checks how the text begins.
    EXPECT_EQ(full.rfind(R"({"id":"","seq":4,"submittedAt":0,"client":{"id":"","displayName":null},)", 0),
              0u);
    // Missing coordinates come out as 0.0, so they keep their decimal point, while the integer
    // keys show a plain 0.
    EXPECT_NE(
        full.find(R"({"photoId":"p","kestaItemId":0,"quickHash":"","fileName":"","picked":false,)"
                  R"("liked":false,"heart":null,"print":false,"rating":0,"tagIds":[],"tags":[],"note":"",)"
                  R"("regions":[{"id":"","x":0.0,"y":0.0,"w":0.0,"h":0.0,"shape":"","note":"",)"
                  R"("createdBy":{"id":"","displayName":null},"createdAt":0,"updatedAt":0}]})"),
        std::string::npos)
        << full;
}

TEST(DorskSnapshot, StoredServiceTextWithForeignKeysReads) {
    // Unknown keys stand on each level, some with nested values that must be skipped as a whole.
    // The region's x is an integer where a double is kept.
    const char* text = R"({
        "apiVersion": 3, "id": "s", "seq": 2, "meta": {"a": [1, {"b": null}]},
        "client": {"id": "c", "displayName": null, "email": "x@y.z", "avatar": {"w": 1}},
        "photos": [{"photoId": "p", "rating": 5, "heart": null, "score": 1.5, "flags": [true],
                    "regions": [{"id": "r", "x": 1, "createdBy": {"id": "c", "role": "client"},
                                 "color": "#fff", "extra": [[[]]]}]}],
        "totals": {"sum": 1e300}
    })";
    auto r = kc::parse_dorsk_submission(text);
    ASSERT_TRUE(r) << r.error().message;
    EXPECT_EQ(r->id, "s");
    EXPECT_EQ(r->seq, 2);
    EXPECT_EQ(r->client.id, "c");
    EXPECT_FALSE(r->client.display_name);
    ASSERT_EQ(r->photos.size(), 1u);
    EXPECT_EQ(r->photos[0].rating, 5);
    EXPECT_FALSE(r->photos[0].heart);
    ASSERT_EQ(r->photos[0].regions.size(), 1u);
    EXPECT_EQ(r->photos[0].regions[0].x, 1.0);
    EXPECT_EQ(r->photos[0].regions[0].created_by.id, "c");
    // The commands read a fetched round held as a generic value by the same rules.
    auto value = kesta::json::parse_value(text);
    ASSERT_TRUE(value);
    auto from_value = kesta::json::from_value<kc::DorskSubmission>(*value);
    ASSERT_TRUE(from_value) << from_value.error().message;
    EXPECT_EQ(*from_value, *r);
    auto bad = kesta::json::from_value<kc::DorskSubmission>(
        *kesta::json::parse_value(R"({"photos":[{"heart":0}]})"));
    ASSERT_FALSE(bad);
    // A value has no place in a text, so the message is compared whole, without the " at line "
    // part that failures from text carry.
    EXPECT_EQ(bad.error().message, "invalid type: integer `0`, expected a boolean");
}

TEST(DorskSnapshot, ArrayFormTakesValuesInKeyOrder) {
    // The eleven values follow the order in which the writer puts the keys. An array may stop
    // early: ["p",3] sets only the photo id and the item id, and the empty array gives a default
    // photo.
    auto r = kc::parse_dorsk_submission(R"(["s",7,99,["c","Ann"],1,"n",2,0,-5,"USD",[["p",3],[]]])");
    ASSERT_TRUE(r) << r.error().message;
    EXPECT_EQ(r->id, "s");
    EXPECT_EQ(r->seq, 7);
    EXPECT_EQ(r->submitted_at, 99);
    EXPECT_EQ(r->client, (kc::DorskClientRef{"c", "Ann"}));
    EXPECT_EQ(r->extra_amount, -5);
    EXPECT_EQ(r->currency, "USD");
    ASSERT_EQ(r->photos.size(), 2u);
    EXPECT_EQ(r->photos[0].photo_id, "p");
    EXPECT_EQ(r->photos[0].kesta_item_id, 3);
    EXPECT_EQ(r->photos[1], kc::DorskResultPhoto{});
}

TEST(DorskSnapshot, MalformedTextsFailWhole) {
    struct Case {
        const char* text;
        const char* message; // start of the failure text
    };
    // A number with a fraction or exponent is refused for an integer even if it is whole, like 4.0
    // and 1e3. One above the largest i64 has the right type but a value out of range, so its
    // message differs. Arrays that are too long, a third client value or a twelfth round value,
    // count as trailing characters.
    const Case cases[] = {
        {R"({"client":null})", "invalid type: null, expected struct DorskClientRef"},
        {R"({"client":"c"})", "invalid type: string \"c\", expected struct DorskClientRef"},
        {R"({"photos":null})", "invalid type: null, expected a sequence"},
        {R"({"photos":{}})", "invalid type: map, expected a sequence"},
        {R"({"photos":[5]})", "invalid type: integer `5`, expected struct DorskResultPhoto"},
        {R"({"photos":[{"picked":null}]})", "invalid type: null, expected a boolean"},
        {R"({"photos":[{"heart":1}]})", "invalid type: integer `1`, expected a boolean"},
        {R"({"photos":[{"regions":[{"x":null}]}]})", "invalid type: null, expected f64"},
        {R"({"photos":[{"regions":[null]}]})", "invalid type: null, expected struct DorskRegion"},
        {R"({"photos":[{"regions":[{"createdBy":[1]}]}]})", "invalid type: integer `1`, expected a string"},
        {R"({"photos":[{"rating":4.0}]})", "invalid type: floating point `4.0`, expected i64"},
        {R"({"photos":[{"rating":"4"}]})", "invalid type: string \"4\", expected i64"},
        {R"({"photos":[{"tags":["a",1]}]})", "invalid type: integer `1`, expected a string"},
        {R"({"seq":1e3})", "invalid type: floating point `1000.0`, expected i64"},
        {R"({"seq":9223372036854775808})", "invalid value: integer `9223372036854775808`, expected i64"},
        {R"({"generalNote":null})", "invalid type: null, expected a string"},
        {R"({"photos":[{"rating":1,"rating":2}]})", "duplicate field `rating`"},
        {R"({"id":"a","id":"a"})", "duplicate field `id`"},
        {R"({"client":["c",null,1]})", "trailing characters"},
        {R"(["s",1,2,["c",null],1,"",0,0,0,"",[],"extra"])", "trailing characters"},
        {R"({} {})", "trailing characters"},
        {R"("round")", "invalid type: string \"round\", expected struct DorskSubmission"},
        {"", "EOF while parsing a value"},
    };
    for (const auto& c : cases) {
        auto r = kc::parse_dorsk_submission(c.text);
        ASSERT_FALSE(r) << c.text;
        // Compares the start only, because the position in the text follows the message.
        EXPECT_EQ(r.error().message.rfind(c.message, 0), 0u) << c.text << " -> " << r.error().message;
        EXPECT_NE(r.error().message.find(" at line "), std::string::npos) << r.error().message;
    }
    // Accepted where the failures above refuse: integers for numbers, null for the three-state keys.
    auto ok = kc::parse_dorsk_submission(
        R"({"client":{"displayName":null},"extraAmount":-250,"photos":[{"rating":4,"heart":null,"regions":[{"x":1,"w":-0.5}]}]})");
    ASSERT_TRUE(ok) << ok.error().message;
    EXPECT_EQ(ok->extra_amount, -250);
    // The sign is not checked on reading, so a width of -0.5 is taken as it stands.
    EXPECT_EQ(ok->photos[0].regions[0].w, -0.5);
}
