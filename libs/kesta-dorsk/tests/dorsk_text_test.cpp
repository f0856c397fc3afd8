/*
 * Checks rules that work on values in memory: reading options from settings JSON, cleaning client
 * text, building the actor text, finding an album in smart rules and summing up submission rounds.
 * The JSON tests parse their text first and hand over the parsed value. The actor and summary
 * tests also rely on the text cleaning, so a change to clean_client_text can show up in them too.
 */
#include "kesta/base/json_value.hpp"
#include "kesta/core/smart_rules.hpp"
#include "kesta/dorsk/dorsk.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace kd = kesta::core::dorsk;
namespace kj = kesta::json;

namespace {

kd::DorskKestaOpts opts_of(const std::string& settings) {
    auto v = kj::parse_value(settings);
    EXPECT_TRUE(v.has_value()) << settings;
    // If parsing fails, the failure is recorded and a default Value is used, so the optional is
    // never dereferenced while empty.
    return kd::kesta_opts_from_settings(v ? *v : kj::Value());
}

} // namespace

TEST(KestaOpts, FaultyOrMissingBlocksGiveTheWholeDefaults) {
    const kd::DorskKestaOpts defaults;
    EXPECT_EQ(defaults.picked_tag, "Khách thả tim");
    // The size is in UTF-8 bytes and pins the precomposed letters: 13 characters, with one more
    // byte for á and two more for ả, make 16. Decomposed accents would look the same but be
    // longer, and so be a different tag.
    EXPECT_EQ(defaults.picked_tag.size(), 16u);
    EXPECT_EQ(defaults.print_tag, "Ảnh phóng");
    EXPECT_EQ(defaults.print_tag.size(), 12u);
    EXPECT_FALSE(defaults.picked_label);
    EXPECT_FALSE(defaults.hearts);
    EXPECT_EQ(kd::DorskKestaOpts::default_opts(), defaults);

    // One member of the wrong type discards the whole block: with hearts as "yes", the valid
    // pickedTag "mine" is lost too. A root that is an array is not searched for a kesta object.
    for (const char* settings : {
             R"({"album":{"printLimit":3}})",
             R"([{"kesta":{"pickedTag":"x"}}])",
             R"({"kesta":"pickedTag"})",
             R"({"kesta":7})",
             R"({"kesta":null})",
             R"({"kesta":true})",
             R"({"kesta":["mine","print",null,true]})", // an array is never written, so it is faulty
             R"({"kesta":{"pickedTag":"mine","pickedLabel":"red","hearts":"yes"}})",
             R"({"kesta":{"pickedTag":5}})",
             R"({"kesta":{"pickedLabel":3}})",
             "null",
         })
        EXPECT_EQ(opts_of(settings), defaults) << settings;
}

TEST(KestaOpts, ReadsEachMemberWithItsDefault) {
    auto only_label = opts_of(R"({"kesta":{"pickedLabel":"red"}})");
    EXPECT_EQ(only_label.picked_label, "red");
    EXPECT_EQ(only_label.picked_tag, "Khách thả tim");
    EXPECT_EQ(only_label.print_tag, "Ảnh phóng");

    // A null pickedLabel counts as no label, not as a fault, and the additional smartGroupId does
    // not make the block faulty.
    auto full = opts_of(
        R"({"kesta":{"pickedTag":"Chọn","printTag":"In","pickedLabel":null,"hearts":true,"smartGroupId":12}})");
    EXPECT_EQ(full.picked_tag, "Chọn");
    EXPECT_EQ(full.print_tag, "In");
    EXPECT_FALSE(full.picked_label);
    EXPECT_TRUE(full.hearts);
}

TEST(ClientText, CleansPerCharacterAndTrims) {
    struct Case {
        std::string in;
        // True keeps line feeds inside the text; false removes them without putting a space in
        // their place, while a tab becomes a space.
        bool keep;
        std::string out;
    };
    // Direction marks and control characters go, but the zero-width space and the soft hyphen
    // stay. Trimming also takes Unicode spaces such as U+00A0 and U+3000, and with keep set it
    // still strips line feeds at both ends.
    const std::vector<Case> cases = {
        {"a\r\nb", true, "a\nb"},
        {"a\r\nb", false, "ab"},
        {"\u202Eabc\u202C", false, "abc"},
        {"a\u200Eb\u200Fc\u061Cd\u2066e\u2069f\u202Ag", false, "abcdefg"},
        {" \t \t ", true, ""},
        {"a\u200Bb\u00ADc", false, "a\u200Bb\u00ADc"},
        {"\n\nfirst\nsecond\n\n", true, "first\nsecond"},
        {"a\tb", false, "a b"},
        {"a\x01\x1f\x7f\u0085\u009fb", false, "ab"},
        {"\u00A0Tên\u3000", false, "Tên"},
        {"", true, ""},
    };
    for (const auto& c : cases)
        EXPECT_EQ(kd::clean_client_text(c.in, c.keep), c.out) << c.in << " keep=" << c.keep;
}

TEST(DorskActor, TitleAndClientCleaned) {
    EXPECT_EQ(kd::dorsk_actor("A B", std::string("C")), "dorsk:A B (C)");
    EXPECT_EQ(kd::dorsk_actor("", std::nullopt), "dorsk:album");
    EXPECT_EQ(kd::dorsk_actor(" \u202E ", std::nullopt), "dorsk:album");
    EXPECT_EQ(kd::dorsk_actor("Cưới", std::string("   ")), "dorsk:Cưới");
    EXPECT_EQ(kd::dorsk_actor("a\nb", std::string("Lan\r\n")), "dorsk:ab (Lan)");
}

TEST(RulesMentionAlbum, FindsOnlyAnIntegerIsRule) {
    auto mentions = [](const std::string& text, std::int64_t album) {
        auto v = kj::parse_value(text);
        EXPECT_TRUE(v.has_value()) << text;
        // The && keeps a failed parse from being dereferenced; it then counts as no mention.
        return v && kesta::core::rules_mention_album(*v, album);
    };
    // The rule lies two groups deep under a negated one: the search asks whether the album is
    // named, not whether the rules would match it.
    const std::string nested = R"({"kind":"group","mode":"all","negate":true,"rules":[)"
                               R"({"kind":"group","rules":[{"field":"dorskAlbum","op":"is","value":7}]}]})";
    EXPECT_TRUE(mentions(nested, 7));
    EXPECT_FALSE(mentions(nested, 8));
    // The number's written form matters: 7.0 and 7e0 equal 7 but are not integers, so they name no
    // album.
    EXPECT_FALSE(mentions(R"([{"field":"dorskAlbum","op":"is","value":7.0}])", 7));
    EXPECT_FALSE(mentions(R"([{"field":"dorskAlbum","op":"is","value":7e0}])", 7));
    EXPECT_FALSE(mentions(R"([{"field":"dorskAlbum","op":"isNot","value":7}])", 7));
    EXPECT_FALSE(mentions(R"([{"field":"dorskAlbum","op":"is","value":"7"}])", 7));
    EXPECT_FALSE(mentions(R"([{"field":"rating","op":"is","value":7}])", 7));
    // The search goes through any object key and nested arrays, not just "rules", and accepts
    // negative ids.
    EXPECT_TRUE(mentions(R"({"a":{"b":[[{"field":"dorskAlbum","op":"is","value":-2}]]}})", -2));
    // 2^64 - 1 wraps to -1 as a signed value, yet names no album.
    EXPECT_FALSE(mentions(R"([{"field":"dorskAlbum","op":"is","value":18446744073709551615}])", -1));
    EXPECT_FALSE(mentions("7", 7));
}

namespace {

kesta::core::DorskResultPhoto summary_photo(bool picked, std::optional<bool> heart, std::string note,
                                            std::size_t regions) {
    kesta::core::DorskResultPhoto p;
    p.picked = picked;
    p.heart = heart;
    p.note = std::move(note);
    // Default-made regions are enough, since the summary tests check only how many there are.
    p.regions.resize(regions);
    return p;
}

} // namespace

TEST(SubmissionSummary, ChoosesTheLastOfTheGreatestSeq) {
    EXPECT_FALSE(kd::dorsk_submission_summary({}));

    // Rounds 0 and 2 tie on seq 2, and the later one in the list wins, so "Lan" and 99 are
    // expected. The rounds figure still counts all three.
    std::vector<kesta::core::DorskSubmission> rounds(3);
    rounds[0].seq = 2;
    rounds[0].client.display_name = "Early";
    rounds[1].seq = 1;
    rounds[2].seq = 2;
    rounds[2].submitted_at = 99;
    rounds[2].client.display_name = " \u202ELan ";
    rounds[2].general_note = "  \n ";
    auto s = kd::dorsk_submission_summary(rounds);
    ASSERT_TRUE(s);
    EXPECT_EQ(s->client, "Lan");
    EXPECT_EQ(s->seq, 2);
    EXPECT_EQ(s->submitted_at, 99);
    EXPECT_EQ(s->rounds, 3);
    EXPECT_FALSE(s->general_note);

    rounds[2].client.display_name = "  ";
    // A name that is blank after cleaning gives no client, not an empty string.
    EXPECT_FALSE(kd::dorsk_submission_summary(rounds)->client);
}

TEST(SubmissionSummary, CountsSelectedNotesAndRegions) {
    // Six of the seven photos count as selected, as the third has heart false despite being
    // picked; that beats the sent count of 3. Its blank note is not counted, but its region is,
    // giving 2 + 1 = 3 regions on two photos.
    kesta::core::DorskSubmission round;
    round.picked_count = 3;
    round.general_note = " thanks ";
    // heart decides when present; otherwise picked or liked.
    round.photos = {summary_photo(true, std::nullopt, " note ", 2),
                    summary_photo(false, true, "", 0),
                    summary_photo(true, false, " \t", 1),
                    summary_photo(true, std::nullopt, "", 0),
                    summary_photo(false, true, "x", 0),
                    summary_photo(true, true, "", 0)};
    round.photos.push_back(summary_photo(false, std::nullopt, "", 0));
    round.photos.back().liked = true;
    auto s = kd::dorsk_submission_summary(std::vector{round});
    ASSERT_TRUE(s);
    EXPECT_EQ(s->picked, 6);
    EXPECT_EQ(s->notes, 2);
    EXPECT_EQ(s->regions, 3);
    EXPECT_EQ(s->region_photos, 2);
    EXPECT_TRUE(s->general_note);
    EXPECT_FALSE(s->client);

    // Now the sent count is the larger: two photos are selected, yet 5 is reported.
    round.picked_count = 5;
    round.photos = {summary_photo(true, std::nullopt, "", 0), summary_photo(false, true, "", 0),
                    summary_photo(false, false, "", 0)};
    EXPECT_EQ(kd::dorsk_submission_summary(std::vector{round})->picked, 5);

    round.photos.clear();
    round.picked_count = -1; // no photos: the count as sent
    s = kd::dorsk_submission_summary(std::vector{round});
    // Taking the larger of -1 and zero selected photos would give 0, so the empty list needs its
    // own case.
    EXPECT_EQ(s->picked, -1);
    EXPECT_EQ(s->notes + s->regions + s->region_photos, 0);
}
