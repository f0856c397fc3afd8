#include "kesta/plugins/manifest.hpp"

#include "kesta/base/json.hpp"
#include "kesta/base/log.hpp"
#include "kesta/base/temp_dir.hpp"
#include "kesta/base/testing/log_capture.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fstream>

namespace {

namespace fs = std::filesystem;
namespace json = kesta::json;
using namespace kesta::plugin;
using ::testing::HasSubstr;

constexpr const char* kBase = R"({"manifestVersion":1,"id":"demo.frames","name":"Frames","version":"1.0.0",)"
                              R"("window":{"entry":"index.html"}})";

void put(const fs::path& p, std::string_view text) {
    fs::create_directories(p.parent_path());
    std::ofstream(p, std::ios::binary) << text;
}

// A plug-in folder with the pages the manifests below name.
struct PluginDir {
    kesta::TempDir tmp{"kesta-manifest"};
    fs::path dir = tmp / "demo.frames";
    PluginDir() {
        put(dir / "index.html", "<p>");
        put(dir / "icon.png", "PNG");
        put(dir / "insp.html", "<p>");
        put(dir / "view.html", "<p>");
        fs::create_directories(dir / "pages");
        fs::create_symlink("icon.png", dir / "link.png");
    }
    void manifest(std::string_view text) const { put(dir / kManifestFile, text); }
    // The base manifest with the members of `patch` set over it; a member whose value is "-" is removed.
    std::string load_patched(std::string_view patch) const {
        json::Value v = json::parse_value(kBase).value();
        const json::Value changes = json::parse_value(patch).value();
        for (const auto& [k, member] : *changes.as_object()) {
            if (member.as_string() && *member.as_string() == "-")
                v.as_object()->erase(k);
            else
                (*v.as_object())[k] = member;
        }
        manifest(json::write_value(v));
        return outcome();
    }
    std::string outcome() const {
        auto m = load_manifest(dir);
        return m ? "ok" : m.error().text();
    }
};

TEST(PluginManifest, TheFileMustBeOneRegularJsonObjectOfAtMost256KB) {
    PluginDir p;
    EXPECT_EQ(p.outcome(), "invalid: zelvik-plugin.json not found");

    std::string text = kBase;
    std::string full =
        text.substr(0, text.size() - 1) + std::string(kMaxManifestBytes - text.size(), ' ') + "}";
    ASSERT_EQ(full.size(), kMaxManifestBytes);
    p.manifest(full);
    EXPECT_EQ(p.outcome(), "ok");
    p.manifest(full + " ");
    EXPECT_EQ(p.outcome(), "invalid: zelvik-plugin.json is larger than 256 KB");

    struct Case {
        const char* text;
        const char* out;
    } cases[] = {
        {"\xEF\xBB\xBF\xEF\xBB\xBF", "ok"}, // prefix of the base manifest
        {"[1]", "invalid: zelvik-plugin.json must be a JSON object"},
        {"\"x\"", "invalid: zelvik-plugin.json must be a JSON object"},
        {"7", "invalid: zelvik-plugin.json must be a JSON object"},
    };
    for (const auto& c : cases) {
        p.manifest(std::string_view(c.text).starts_with("\xEF") ? std::string(c.text) + kBase
                                                                : std::string(c.text));
        EXPECT_EQ(p.outcome(), c.out) << c.text;
    }
    p.manifest("{\"id\":");
    EXPECT_THAT(p.outcome(), HasSubstr("invalid: zelvik-plugin.json: "));
    EXPECT_THAT(p.outcome(), HasSubstr("line 1 column"));
    p.manifest("{\"name\":\"\xFF\"}");
    EXPECT_THAT(p.outcome(), HasSubstr("invalid: zelvik-plugin.json: "));

    // A link to a good manifest, or a folder of that name, is not the file.
    PluginDir link;
    p.manifest(kBase);
    fs::create_symlink(p.dir / kManifestFile, link.dir / kManifestFile);
    EXPECT_EQ(link.outcome(), "invalid: zelvik-plugin.json is not a regular file");
    PluginDir folder;
    fs::create_directories(folder.dir / kManifestFile);
    EXPECT_EQ(folder.outcome(), "invalid: zelvik-plugin.json is not a regular file");
}

TEST(PluginManifest, UnknownKeysAreLoggedBeforeTheRecordIsRead) {
    kesta::log::testing::LogCapture log;
    PluginDir p;
    EXPECT_EQ(p.load_patched(R"({"homepage":"https://x.example","zz":1})"), "ok");
    EXPECT_EQ(p.load_patched(R"({"homepage":1,"id":"-"})"),
              "invalid: zelvik-plugin.json: missing field `id`");
    const auto lines = log.messages(kesta::log::Level::Warn, kManifestLog);
    const std::string dir = "dir=\"" + p.dir.string() + "\"";
    EXPECT_EQ(lines,
              (std::vector<std::string>{"plugin manifest: unknown key ignored key=\"homepage\" " + dir,
                                        "plugin manifest: unknown key ignored key=\"zz\" " + dir,
                                        "plugin manifest: unknown key ignored key=\"homepage\" " + dir}));
}

TEST(PluginManifest, ReadingAndValidationReportTheEarliestFault) {
    PluginDir p;
    const std::string id64(64, 'a');
    std::string accented100; // 200 bytes
    for (int i = 0; i < 100; ++i)
        accented100 += "é";
    struct Case {
        std::string patch;
        std::string out;
    } cases[] = {
        {R"({"id":"-"})", "invalid: zelvik-plugin.json: missing field `id`"},
        {R"({"id":"-","manifestVersion":"-"})",
         "invalid: zelvik-plugin.json: missing field `manifestVersion`"},
        {R"({"permissions":["items.read","Items.read"]})",
         "invalid: zelvik-plugin.json: unknown variant `Items.read`, expected one of `items.read`, "
         "`folders.read`, "
         "`tags.read`, `items.writeMeta`, `folders.organize`, `files.path`, `files.read`, `network`, "
         "`openExternal`, "
         "`notifications`"},
        {R"({"manifestVersion":4294967296})",
         "invalid: zelvik-plugin.json: invalid value: integer `4294967296`, "
         "expected u32"},
        {R"({"platforms":null})", "invalid: zelvik-plugin.json: invalid type: null, expected a sequence"},
        {R"({"manifestVersion":2,"id":"Bad"})", "invalid: manifestVersion 2 is not supported (expected 1)"},
        {R"({"id":"Bad","window":"-"})", R"(invalid: id "Bad" must match [a-z0-9][a-z0-9.-]{2,63})"},
        {R"({"id":"ab"})", R"(invalid: id "ab" must match [a-z0-9][a-z0-9.-]{2,63})"},
        {R"({"id":"-ab"})", R"(invalid: id "-ab" must match [a-z0-9][a-z0-9.-]{2,63})"},
        {R"({"id":"Ab1"})", R"(invalid: id "Ab1" must match [a-z0-9][a-z0-9.-]{2,63})"},
        {R"({"id":"a-b"})", "ok"},
        {R"({"id":"0.x"})", "ok"},
        {R"({"id":")" + id64 + R"("})", "ok"},
        {R"({"id":")" + id64 + R"(a"})",
         R"(invalid: id ")" + id64 + R"(a" must match [a-z0-9][a-z0-9.-]{2,63})"},
        {R"({"name":"  \u2003 "})", "invalid: name must be 1..100 characters"},
        {R"({"name":")" + accented100 + R"("})", "ok"},
        {R"({"name":")" + std::string(101, 'x') + R"("})", "invalid: name must be 1..100 characters"},
        {R"({"version":"1.0"})", R"(invalid: version "1.0" is not semver)"},
        {R"({"version":"1.2.3-beta.1"})", "ok"},
        {R"({"description":")" + std::string(2001, 'd') + R"("})",
         "invalid: description is longer than 2000 characters"},
        {R"({"author":")" + std::string(2000, 'a') + R"("})", "ok"},
        {R"({"minAppVersion":"0.0.9"})", "ok"},
        {R"({"minAppVersion":"0.1.0-beta"})", "ok"},
        {R"({"minAppVersion":"0.1.1"})", "invalid: needs Zelvik Ateln 0.1.1 or newer (this is 0.1.0)"},
        {R"({"minAppVersion":"0.2"})", R"(invalid: minAppVersion "0.2" is not semver)"},
        {R"({"platforms":[]})", "ok"},
        {R"({"platforms":["linux","win"]})", "ok"},
        {R"({"platforms":["mac"]})", "invalid: plugin does not support this platform (linux)"},
        {R"({"platforms":["linux","Mac"]})", R"(invalid: unknown platform "Mac")"},
        {R"({"permissions":["network"],"network":[]})",
         R"(invalid: "network" permission and the "network" origin list must go together)"},
        {R"({"network":["https://a.example"]})",
         R"(invalid: "network" permission and the "network" origin list must go together)"},
        {R"({"permissions":["network"],"network":["http://a.example"]})",
         "invalid: network origin http://a.example: must be https"},
        {R"({"window":"-"})", "invalid: manifest needs window, inspector or preview"},
        {R"({"icon":"link.png"})", R"(invalid: icon: invalid: symlink in path "link.png")"},
        {R"({"icon":"/icon.png"})", R"(invalid: icon: invalid: unsafe path "/icon.png")"},
        {R"({"window":{"entry":"pages"}})", R"(invalid: window.entry: file "pages" not found)"},
        {R"({"window":{"entry":"index.html","width":100,"height":8192}})", "ok"},
        {R"({"window":{"entry":"index.html","width":99}})", "invalid: window width/height must be 100..8192"},
        {R"({"window":{"entry":"index.html","height":8193}})",
         "invalid: window width/height must be 100..8192"},
        {R"({"window":{"entry":"index.html","minWidth":800,"minHeight":600}})", "ok"},
        {R"({"window":{"entry":"index.html","minWidth":99}})",
         "invalid: window minWidth/minHeight must be 100..width/height"},
        {R"({"window":{"entry":"index.html","minHeight":601}})",
         "invalid: window minWidth/minHeight must be 100..width/height"},
        {R"({"inspector":{"entry":"insp.html","extensions":["jpg"],"height":20}})", "ok"},
        {R"({"inspector":{"entry":"insp.html","extensions":["jpg"],"height":2001}})",
         "invalid: inspector height must be 20..2000"},
        {R"({"inspector":{"entry":"gone.html","extensions":["jpg"]}})",
         R"(invalid: inspector.entry: file "gone.html" not found)"},
        {R"({"inspector":{"entry":"insp.html","extensions":[]}})",
         "invalid: inspector.extensions must list 1..200 extensions"},
        {R"({"inspector":{"entry":"insp.html","extensions":["tar.gz"]}})",
         R"(invalid: inspector.extensions: bad extension "tar.gz")"},
        {R"({"preview":{"extensions":[""]}})", R"(invalid: preview.extensions: bad extension "")"},
        {R"({"preview":{"extensions":["abcdefghijklmnopq"],"viewer":"view.html"}})",
         R"(invalid: preview.extensions: bad extension "abcdefghijklmnopq")"},
        {R"({"preview":{"extensions":["psd"]}})", "invalid: preview needs thumbnail or viewer"},
        {R"({"preview":{"extensions":["psd"],"viewer":"view.html"}})", "ok"},
        {R"({"preview":{"extensions":["psd"],"thumbnail":"no.html"}})",
         R"(invalid: preview.thumbnail: file "no.html" not found)"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(p.load_patched(c.patch), c.out) << c.patch;

    std::string many = R"({"permissions":["network"],"network":[)";
    for (int i = 0; i < 21; ++i)
        many += std::string(i ? "," : "") + "\"https://a.example\"";
    EXPECT_EQ(p.load_patched(many + "]}"), "invalid: more than 20 network origins");
}

TEST(PluginManifest, WhatLoadsIsNormalised) {
    PluginDir p;
    p.manifest(R"({"manifestVersion":1,"id":"demo.frames","name":"  Frames  ","version":"1.0.0",)"
               R"("permissions":["network","items.read","network"],)"
               R"("network":["https://B.example.","https://a.example:443","https://b.example"],)"
               R"("inspector":{"entry":"insp.html","extensions":[" .JPG","png","jpg"]},)"
               R"("preview":{"extensions":["..PSD"],"viewer":"view.html"}})");
    auto m = load_manifest(p.dir);
    ASSERT_TRUE(m) << m.error().text();
    EXPECT_EQ(m->name, "Frames");
    EXPECT_EQ(m->permissions, (std::vector<Permission>{Permission::Network, Permission::ItemsRead}));
    EXPECT_EQ(m->network, (std::vector<std::string>{"https://a.example", "https://b.example"}));
    EXPECT_EQ(m->inspector->extensions, (std::vector<std::string>{"jpg", "png", "jpg"}));
    EXPECT_EQ(m->preview->extensions, (std::vector<std::string>{"psd"}));
}

TEST(PluginManifest, VersionTexts) {
    using V = std::array<std::uint64_t, 3>;
    EXPECT_EQ(parse_version("1.2.3"), (V{1, 2, 3}));
    EXPECT_EQ(parse_version("01.2.3"), (V{1, 2, 3}));
    EXPECT_EQ(parse_version("1.2.3-beta.1"), (V{1, 2, 3}));
    EXPECT_EQ(parse_version("1.2.3+build.7"), (V{1, 2, 3}));
    EXPECT_EQ(parse_version("1.2.3-"), (V{1, 2, 3}));
    EXPECT_EQ(parse_version("18446744073709551615.0.0"), (V{UINT64_MAX, 0, 0}));
    for (const char* bad : {"1.2", "1.2.3.4", "1..3", "-1.2.3", "v1.2.3", " 1.2.3", "1.2.3-rc 1", "", "1.2.x",
                            "18446744073709551616.0.0"})
        EXPECT_FALSE(parse_version(bad)) << bad;
    EXPECT_FALSE(parse_version("1.2.3-" + std::string(59, 'a'))) << "65 bytes";
    EXPECT_TRUE(parse_version("1.2.3-" + std::string(58, 'a'))) << "64 bytes";
}

TEST(PluginSpecs, SectionsReadByByteOrderWithDefaults) {
    PluginDir p;
    auto window_of = [&](std::string_view window) -> std::string {
        p.manifest(
            std::string(R"({"manifestVersion":1,"id":"demo.frames","name":"F","version":"1.0.0","window":)") +
            std::string(window) + "}");
        auto m = load_manifest(p.dir);
        if (!m)
            return m.error().text();
        return json::to_json(*m->window).value();
    };
    EXPECT_EQ(
        window_of(R"({"entry":"index.html","Resizable":false})"),
        R"({"entry":"index.html","width":800,"height":600,"minWidth":null,"minHeight":null,"resizable":true,)"
        R"("alwaysOnTop":false,"multiple":false,"service":false})");
    EXPECT_EQ(
        window_of(R"(["index.html",1024])"),
        R"({"entry":"index.html","width":1024,"height":600,"minWidth":null,"minHeight":null,"resizable":true,)"
        R"("alwaysOnTop":false,"multiple":false,"service":false})");
    const std::string prefix = "invalid: zelvik-plugin.json: ";
    struct Case {
        const char* window;
        const char* error;
    } cases[] = {
        {"[]", "invalid length 0, expected struct WindowSpec with 9 elements"},
        {R"(["index.html",800,600,null,null,true,false,false,false,1])",
         "invalid length 10, expected fewer elements in array"},
        {R"({"entry":"index.html","width":800.0})", "invalid type: floating point `800.0`, expected u32"},
        {R"({"entry":"index.html","width":8e2})", "invalid type: floating point `800.0`, expected u32"},
        {R"({"entry":"index.html","width":-1})", "invalid value: integer `-1`, expected u32"},
        {R"({"entry":"index.html","width":4294967296})", "invalid value: integer `4294967296`, expected u32"},
        // Members are read in byte order: height before width.
        {R"({"width":"w","height":"h","entry":"index.html"})", "invalid type: string \"h\", expected u32"},
        {R"({"width":"w"})", "invalid type: string \"w\", expected u32"},
        {"7", "invalid type: integer `7`, expected struct WindowSpec"},
    };
    for (const auto& c : cases)
        EXPECT_THAT(window_of(c.window), HasSubstr(prefix + c.error)) << c.window;
}

TEST(PluginSpecs, EqualityIsFieldByFieldWithListsInOrder) {
    InspectorSpec a{"i.html", {"jpg", "png"}, 120, false};
    InspectorSpec b = a;
    EXPECT_EQ(a, b);
    b.extensions = {"png", "jpg"};
    EXPECT_NE(a, b);
    PreviewSpec p{{"psd"}, std::nullopt, "v.html"};
    PreviewSpec q = p;
    q.thumbnail = "v.html";
    EXPECT_NE(p, q);
    WindowSpec w;
    w.entry = "index.html";
    WindowSpec v = w;
    v.multiple = true;
    EXPECT_NE(w, v);
}

} // namespace
