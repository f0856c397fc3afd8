/*
 * Feeds literal JSON documents to the parsers and compares the parsed values, the error messages
 * and the exact text the writers give back. A parser returns either a value or an error whose
 * message can end in a position, which strip_position cuts off so that a case states the reason
 * alone. Values that parsed well go on to the matching writer, which shows the one form the writer
 * uses for several accepted inputs. The last two tests need no JSON: they pass lists of paths to
 * helpers that look at extensions and parent folders.
 */
#include "kesta/core/json_documents.hpp"

#include <gtest/gtest.h>

#include <limits>

namespace json = kesta::json;

namespace {
// Searches from the end, so only the last " at line " and what follows it is cut; a message
// without a position comes back whole.
std::string strip_position(std::string s) {
    auto at = s.rfind(" at line ");
    if (at != std::string::npos)
        s.resize(at);
    return s;
}
} // namespace

TEST(DocumentsJson, Palette) {
    // The three entries are the accepted shapes: an object, an object with its keys swapped and an
    // unknown key to ignore, and a plain array in the order rgb, ratio. The integer 1 is read as
    // 1.0f.
    auto p = json::parse_palette(
        R"([{"ratio":0.5,"rgb":[1,2,3]},{"rgb":[4,5,6],"ratio":1,"x":[null]},[[7,8,9],0.25]])");
    ASSERT_TRUE(p) << p.error().message;
    ASSERT_EQ(p->size(), 3u);
    EXPECT_EQ((*p)[0], (json::PaletteColor{{1, 2, 3}, 0.5f}));
    EXPECT_EQ((*p)[1], (json::PaletteColor{{4, 5, 6}, 1.0f}));
    EXPECT_EQ((*p)[2], (json::PaletteColor{{7, 8, 9}, 0.25f}));
    EXPECT_EQ(json::write_palette(*p),
              R"([{"rgb":[1,2,3],"ratio":0.5},{"rgb":[4,5,6],"ratio":1.0},{"rgb":[7,8,9],"ratio":0.25}])");

    struct Case {
        const char* text;
        const char* message;
    };
    const Case cases[] = {
        {"[]", "<ok>"},
        {R"([{}])", "missing field `rgb`"},
        {R"([{"rgb":[1,2,3]}])", "missing field `ratio`"},
        {R"([{"rgb":[1,2,3],"rgb":[1,2,3],"ratio":1}])", "duplicate field `rgb`"},
        {R"([{"rgb":[1,2,3],"ratio":null}])", "invalid type: null, expected f32"},
        {R"([[[1,2,3]]])", "invalid length 1, expected struct PaletteColor with 2 elements"},
        {R"([[[1,2,3],1,2]])", "trailing characters"},
        {R"(["red"])", "invalid type: string \"red\", expected struct PaletteColor"},
        {R"({})", "invalid type: map, expected a sequence"},
    };
    for (const auto& c : cases) {
        auto r = json::parse_palette(c.text);
        // "<ok>" stands for success, so one comparison serves both outcomes, and a bad document
        // that parses shows up as "<ok>" against the expected message.
        EXPECT_EQ(r ? std::string("<ok>") : strip_position(r.error().message), c.message) << c.text;
    }
    // A ratio that is not finite is written as null (and then does not read back).
    json::PaletteColor bad{{1, 1, 1}, std::numeric_limits<float>::infinity()};
    std::string text = json::write_palette(std::span(&bad, 1));
    EXPECT_EQ(text, R"([{"rgb":[1,1,1],"ratio":null}])");
    EXPECT_FALSE(json::parse_palette(text));
}

TEST(DocumentsJson, RgbAndNameLists) {
    auto rgb = json::parse_rgb("[12, 200, 7]");
    ASSERT_TRUE(rgb);
    EXPECT_EQ(json::write_rgb(*rgb), "[12,200,7]");
    // Too few elements are reported with the count found, while a fourth element is reported as
    // trailing characters.
    EXPECT_EQ(strip_position(json::parse_rgb("[12,200]").error().message),
              "invalid length 2, expected an array of length 3");
    EXPECT_EQ(strip_position(json::parse_rgb("[12,200,7,1]").error().message), "trailing characters");
    EXPECT_EQ(strip_position(json::parse_rgb("[256,0,0]").error().message),
              "invalid value: integer `256`, expected u8");
    EXPECT_FALSE(json::parse_rgb("[-1,0,0]"));
    EXPECT_FALSE(json::parse_rgb("[1.5,0,0]"));

    auto names = json::parse_string_list(R"(["a","a","\u00e9"])");
    ASSERT_TRUE(names);
    EXPECT_EQ(*names, (std::vector<std::string>{"a", "a", "\xc3\xa9"}));
    EXPECT_TRUE(json::parse_string_list("[]")->empty());
    EXPECT_FALSE(json::parse_string_list(R"(["a",null])"));
    EXPECT_FALSE(json::parse_string_list(R"([["a"]])"));
    EXPECT_EQ(json::write_string_list(*names), "[\"a\",\"a\",\"\xc3\xa9\"]");
}

TEST(DocumentsJson, SmartFolderIcons) {
    auto icons = json::parse_smart_folder_icons(R"({"10":"a","-2":"b","3":"c","7":"x","7":"y"})");
    ASSERT_TRUE(icons) << icons.error().message;
    // Keys are ordered as numbers: as text, "10" would come before "3". Of the two entries for 7
    // the later one wins.
    EXPECT_EQ(json::write_smart_folder_icons(*icons), R"({"-2":"b","3":"c","7":"y","10":"a"})");
    EXPECT_EQ(json::write_smart_folder_icons({}), "{}");
    // A key must be a whole decimal number that fits a signed 64-bit integer; 9223372036854775808
    // is one too large, while the lowest value is accepted below.
    for (const char* bad : {R"({"a":"x"})", R"({"1.5":"x"})", R"({"":"x"})", R"({"-":"x"})", R"({" 1":"x"})",
                            R"({"9223372036854775808":"x"})", R"({"1":2})", "[]"})
        EXPECT_FALSE(json::parse_smart_folder_icons(bad)) << bad;
    EXPECT_EQ(json::parse_smart_folder_icons(R"({"-9223372036854775808":"x"})")->begin()->first,
              std::numeric_limits<std::int64_t>::min());
}

TEST(DocumentsJson, MotionClipPosition) {
    std::vector<std::string> paths{"/a/IMG_1.HEIC", "/a/IMG_1.MOV"};
    EXPECT_EQ(json::motion_clip_position(paths), 1u);
    // A leading dot makes ".mov" a bare name without an extension, "x.mov.jpg" counts by its last
    // extension, and "mov" has no dot.
    EXPECT_EQ(json::motion_clip_position(std::vector<std::string>{"/a/.mov", "/a/x.mov.jpg", "/a/mov", "/"}),
              std::nullopt);
    // The extension is matched without regard to case, and the dot in the folder b.c does not
    // count.
    EXPECT_EQ(json::motion_clip_position(std::vector<std::string>{"/a/b.c/clip", "/x/a.Mov"}), 1u);
}

TEST(DocumentsJson, ParentFolders) {
    // "/a//b" is the same folder as "/a/b", and "/" and "" add nothing, so six paths leave two
    // folders.
    auto set = json::parent_folders(
        std::vector<std::string>{"/a/b/1.jpg", "/a/b/2.jpg", "/a//b/3.jpg", "/c/4.jpg", "/", ""});
    ASSERT_EQ(set.size(), 2u);
    EXPECT_EQ(*set.begin(), std::filesystem::path("/a/b"));
    EXPECT_EQ(*std::next(set.begin()), std::filesystem::path("/c"));
}
