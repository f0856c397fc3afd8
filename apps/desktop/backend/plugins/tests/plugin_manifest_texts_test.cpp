// The texts the install review shows come from the manifest: a name, description or author that
// holds a character which draws nothing or reorders the text around it is refused at staging, so
// the review never shows the user something other than what the text says.
#include "library_commands_support.hpp"
#include "plugins/feature.hpp"
#include "plugins/host.hpp"
#include "plugins_road.hpp"

#include "kesta/base/json.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

using namespace kesta;
using namespace kesta::app;
using kesta::app::testing::Road;
namespace fs = std::filesystem;

namespace {

// A folder package of one window page whose manifest carries `name`, `description` and `author`.
fs::path texts_package(const fs::path& dir, std::string_view name, std::string_view description,
                       std::string_view author) {
    fs::create_directories(dir);
    json::Object m{{"manifestVersion", json::Value(std::int64_t{1})},
                   {"id", json::Value("demo.texts")},
                   {"name", json::Value(std::string(name))},
                   {"version", json::Value("1.0.0")},
                   {"description", json::Value(std::string(description))},
                   {"author", json::Value(std::string(author))},
                   {"permissions", json::Value(json::Array{json::Value("items.read")})},
                   {"window", json::Value(json::Object{{"entry", json::Value("index.html")}})}};
    std::ofstream(dir / "zelvik-plugin.json") << json::write_value(json::Value(std::move(m)));
    std::ofstream(dir / "index.html") << "<p>texts</p>";
    return dir;
}

} // namespace

TEST(PluginManifestTexts, HiddenAndDirectionControlsAreRefusedAtStaging) {
    Road road;
    kesta::app::testing::PluginsOnRoad plugins(road);
    auto opened = plugins.feature().open(road.state->data_dir);
    ASSERT_TRUE(opened) << opened.error();
    struct Case {
        const char* name;
        const char* description;
        const char* author;
        const char* refusal; // empty: staged
    } cases[] = {
        {"Frames", "Reads gnp.exe", "Studio", ""},
        // Vietnamese with its combining marks and an emoji are ordinary text.
        {"Khung ảnh 🎞", "Đọc ảnh cưới", "Nhà Tấm", ""},
        {"Frames", "Reads \u202egnp.exe\u202c", "Studio",
         "invalid: description holds the invisible or direction control U+202E"},
        {"Fr\u200bames", "x", "Studio", "invalid: name holds the invisible or direction control U+200B"},
        {"Frames", "x", "\u2066Studio\u2069",
         "invalid: author holds the invisible or direction control U+2066"},
        {"Frames", "left\u200fright", "Studio",
         "invalid: description holds the invisible or direction control U+200F"},
        {"Frames", "x\u202a", "Studio",
         "invalid: description holds the invisible or direction control U+202A"},
        {"Frames", "x", "Studio\u2069", "invalid: author holds the invisible or direction control U+2069"},
        // Next to the ranges, not in them.
        {"Frames", "x\u2010y\u2027z\u205f", "Studio\u2070", ""},
        // The Arabic letter mark, the byte-order mark, the soft hyphen, the Mongolian vowel
        // separator, and control characters below the space: all draw nothing.
        {"Frames", "gnp\u061c.exe", "Studio",
         "invalid: description holds the invisible or direction control U+061C"},
        {"Fr\ufeffames", "x", "Studio", "invalid: name holds the invisible or direction control U+FEFF"},
        {"Frames", "x", "Stu\u00addio", "invalid: author holds the invisible or direction control U+00AD"},
        {"Frames", "x\u180ey", "Studio",
         "invalid: description holds the invisible or direction control U+180E"},
        {"Frames", "two\nlines", "Studio",
         "invalid: description holds the invisible or direction control U+000A"},
        {"Fra\tmes", "x", "Studio", "invalid: name holds the invisible or direction control U+0009"},
        {"Frames", "x", "Stu\x1b[2Jdio", "invalid: author holds the invisible or direction control U+001B"},
        {"Frames", "x\x01y", "Studio",
         "invalid: description holds the invisible or direction control U+0001"},
        {"Frames", "a\u061bb\u00acc\u1810d\ufefce", "Stu dio~", ""},
        // Spaces other than U+0020 are drawn as spaces.
        {"Khung\u00a0ảnh", "x\u3000y", "Stu\u2009dio", ""},
    };
    int n = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.description);
        const fs::path dir = texts_package(road.state->data_dir / fmt::format("package-{}", n++), c.name,
                                           c.description, c.author);
        Reply r = road.call_value("stage_plugin_install",
                                  json::Value(json::Object{{"path", json::Value(dir.string())}}));
        if (*c.refusal == '\0') {
            EXPECT_TRUE(r.ok) << json::write_value(r.body);
            const json::Value* staged = r.ok ? r.body.find("stagingId") : nullptr;
            if (staged && staged->as_string())
                road.call_value("cancel_plugin_install", json::Value(json::Object{{"stagingId", *staged}}));
        } else {
            EXPECT_FALSE(r.ok);
            EXPECT_EQ(r.body.as_string() ? *r.body.as_string() : json::write_value(r.body), c.refusal);
        }
    }
}

// Whole classes, not a list: control characters (Cc), format characters (Cf), line and paragraph
// separators (Zl, Zp) and every default-ignorable code point, each named in the refusal. The braille
// blank is a symbol that draws nothing, so it is refused as well.
TEST(PluginManifestTexts, InvisibleAndFormatClassesAreRefusedWithTheCodePoint) {
    Road road;
    kesta::app::testing::PluginsOnRoad plugins(road);
    auto opened = plugins.feature().open(road.state->data_dir);
    ASSERT_TRUE(opened) << opened.error();
    const char32_t refused[] = {
        0x2028,  0x2029,                                     // Zl, Zp
        0x2060,  0x2061,  0x2062,  0x2063,  0x2064,  0x206A, // word joiner, invisible operators, Cf
        0xE0000, 0xE0001, 0xE0020, 0xE0041, 0xE007F,         // tags, and the unassigned U+E0000
        0xFFF9,  0xFFFA,  0xFFFB,                            // interlinear annotation
        0x1D173,                                             // musical begin beam
        0x034F,                                              // combining grapheme joiner
        0x115F,  0x1160,  0x3164,  0xFFA0,                   // Hangul fillers
        0x2800,                                              // braille blank
        0x17B4,  0x180B,  0xFE0F,                            // Khmer inherent vowel, variation selectors
        0x007F,  0x0080,  0x0085,  0x009B,  0x009F,          // DEL and C1 controls
    };
    int n = 0;
    for (char32_t cp : refused) {
        const std::string code = fmt::format("U+{:04X}", static_cast<std::uint32_t>(cp));
        SCOPED_TRACE(code);
        std::string text = "Photo";
        utf8::append(text, cp);
        text += "gnp.exe Tool";
        const fs::path dir =
            texts_package(road.state->data_dir / fmt::format("class-{}", n++), text, "x", "Studio");
        Reply r = road.call_value("stage_plugin_install",
                                  json::Value(json::Object{{"path", json::Value(dir.string())}}));
        EXPECT_FALSE(r.ok);
        EXPECT_EQ(r.body.as_string() ? *r.body.as_string() : json::write_value(r.body),
                  "invalid: name holds the invisible or direction control " + code);
    }
}
