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
        {"Frames", "x\u2010y\u2029z\u206a", "Studio\u2065", ""},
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
        {"Frames", "a\u061bb\u00acc\u180fd\ufefce", "Stu dio~", ""},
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
