/*
 * Pins down the JSON form of the plug-in records: the manifest and its three sections, the listing
 * row and the error record. Writing is compared with exact text, so key order and explicit nulls
 * count as part of the format. Reading is tried from objects and from arrays of values in field
 * order, and failures are matched by a fragment of their message. Manifests and listings start
 * from one bare manifest, to which a test adds only what it needs.
 */
#include "kesta/plugins/records.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace {

using namespace kesta::plugin;
namespace json = kesta::json;
using ::testing::HasSubstr;

// Sets three fields and leaves the rest at their defaults, so the text written from it also shows
// what those defaults are, manifestVersion 1 among them.
PluginManifest bare_manifest() {
    PluginManifest m;
    m.id = "demo.frames";
    m.name = "Frames";
    m.version = "1.2.0";
    return m;
}

TEST(RecordsPlugin, ManifestWritesFourteenKeysInOrderWithNullSections) {
    // Unset optional members are written as null and empty lists as [], so the same fourteen keys
    // appear whatever the manifest holds.
    EXPECT_EQ(
        json::to_json(bare_manifest()).value(),
        R"({"manifestVersion":1,"id":"demo.frames","name":"Frames","version":"1.2.0","description":null,)"
        R"("author":null,"icon":null,"minAppVersion":null,"platforms":[],"permissions":[],"network":[],)"
        R"("window":null,"inspector":null,"preview":null})");

    PluginManifest m = bare_manifest();
    m.description = "d";
    m.author = "a";
    m.icon = "icon.png";
    m.min_app_version = "0.1.0";
    m.platforms = {"linux"};
    m.permissions = {Permission::Notifications,
                     Permission::ItemsRead}; // manifest order, not declaration order
    m.network = {"https://api.example.com"};
    // Given by position: width 900, height 700, minimum width 400, minimum height 300, then
    // resizable, alwaysOnTop, multiple and service. Each of the four flags is the opposite of its
    // default, so a flag skipped while reading back would break the final comparison.
    m.window = WindowSpec{"index.html", 900, 700, 400, 300, false, true, true, true};
    m.inspector = InspectorSpec{"insp.html", {"jpg", "png"}, 200, true};
    // The viewer is left empty to cover a null inside a section that is present.
    m.preview = PreviewSpec{{"psd"}, "thumb.html", std::nullopt};
    EXPECT_EQ(
        json::to_json(m).value(),
        R"({"manifestVersion":1,"id":"demo.frames","name":"Frames","version":"1.2.0","description":"d",)"
        R"("author":"a","icon":"icon.png","minAppVersion":"0.1.0","platforms":["linux"],)"
        R"("permissions":["notifications","items.read"],"network":["https://api.example.com"],)"
        R"("window":{"entry":"index.html","width":900,"height":700,"minWidth":400,"minHeight":300,)"
        R"("resizable":false,"alwaysOnTop":true,"multiple":true,"service":true},)"
        R"("inspector":{"entry":"insp.html","extensions":["jpg","png"],"height":200,"multiSelect":true},)"
        R"("preview":{"extensions":["psd"],"thumbnail":"thumb.html","viewer":null}})");
    // Reading the written text back must give an equal manifest, which covers every section at
    // once.
    auto back = json::from_json<PluginManifest>(json::to_json(m).value());
    ASSERT_TRUE(back) << back.error().message;
    EXPECT_EQ(*back, m);
}

TEST(RecordsPlugin, PermissionsReadAndWriteByTheirTenNames) {
    const std::string text =
        R"(["items.read","folders.read","tags.read","items.writeMeta","folders.organize",)"
        R"("files.path","files.read","network","openExternal","notifications"])";
    auto all = json::from_json<std::vector<Permission>>(text);
    ASSERT_TRUE(all) << all.error().message;
    ASSERT_EQ(all->size(), 10u);
    // The names above are listed in the order of the enum's values, and this ties each name to its
    // number. "items.writeMeta", for example, stands at index 3 and must read as the value 3.
    // Reordering the enum or adding a value in the middle breaks this check.
    for (std::size_t i = 0; i < all->size(); ++i)
        EXPECT_EQ(static_cast<std::size_t>((*all)[i]), i);
    EXPECT_EQ(json::to_json(*all).value(), text);
    EXPECT_EQ(permission_name(Permission::ItemsWriteMeta), "items.writeMeta");
    // Names are compared exactly.
    auto wrong = json::from_json<std::vector<Permission>>(R"(["Items.read"])");
    ASSERT_FALSE(wrong);
    EXPECT_THAT(wrong.error().message, HasSubstr("unknown variant `Items.read`"));
}

// Each section can be read from an object or from an array that lists its values in field order,
// and fields left out take the same defaults either way. Writing always gives the full object
// form.
TEST(RecordsPlugin, SectionsTakeTheirDefaultsFromObjectsAndArraysAlike) {
    WindowSpec only_entry;
    only_entry.entry = "index.html";
    const std::string window_written =
        R"({"entry":"index.html","width":800,"height":600,"minWidth":null,)"
        R"("minHeight":null,"resizable":true,"alwaysOnTop":false,"multiple":false,)"
        R"("service":false})";
    // In the third text the null minWidth counts as absent, and "Resizable" with a capital is an
    // unknown key that is ignored, so resizable stays true.
    for (const char* text : {R"({"entry":"index.html"})", R"(["index.html"])",
                             R"({"entry":"index.html","minWidth":null,"Resizable":false})"}) {
        auto w = json::from_json<WindowSpec>(text);
        ASSERT_TRUE(w) << text << ": " << w.error().message;
        EXPECT_EQ(*w, only_entry) << text;
        EXPECT_EQ(json::to_json(*w).value(), window_written);
    }
    // A short array fills the fields from the front: width 1024, height 768, no minimum width,
    // minimum height 500, not resizable. The remaining three flags keep their defaults.
    auto w = json::from_json<WindowSpec>(R"(["w.html",1024,768,null,500,false])");
    ASSERT_TRUE(w) << w.error().message;
    EXPECT_EQ(*w, (WindowSpec{"w.html", 1024, 768, std::nullopt, 500, false}));

    for (const char* text : {R"({"entry":"i.html","extensions":["jpg"]})", R"(["i.html",["jpg"]])"}) {
        auto i = json::from_json<InspectorSpec>(text);
        ASSERT_TRUE(i) << text << ": " << i.error().message;
        // Height 120 and multiSelect false are the defaults. Both texts give entry and extensions,
        // which have none.
        EXPECT_EQ(*i, (InspectorSpec{"i.html", {"jpg"}, 120, false})) << text;
    }
    // The array form needs the null in the middle to hold the thumbnail's place, or "v.html" would
    // land there instead of in the viewer.
    for (const char* text : {R"({"extensions":["psd"],"viewer":"v.html"})", R"([["psd"],null,"v.html"])"}) {
        auto p = json::from_json<PreviewSpec>(text);
        ASSERT_TRUE(p) << text << ": " << p.error().message;
        EXPECT_EQ(*p, (PreviewSpec{{"psd"}, std::nullopt, "v.html"})) << text;
    }
    // Null sections are absent ones; the lists are not optional.
    auto m = json::from_json<PluginManifest>(
        R"({"manifestVersion":1,"id":"a.b","name":"n","version":"1","window":null,"inspector":null,"preview":null})");
    ASSERT_TRUE(m) << m.error().message;
    EXPECT_FALSE(m->window || m->inspector || m->preview);
}

// The manifest reader takes each section from the manifest's parsed value.
template <class T>
kesta::Result<T, json::Error> section_from(const char* text) {
    // Parsing and conversion are separate steps that share one error type, so a syntax error would
    // come back just like a conversion error. The texts used with this helper are all valid JSON,
    // which means the messages checked stem from the conversion.
    auto v = json::parse_value(text);
    if (!v)
        return kesta::fail(v.error());
    return json::from_value<T>(*v);
}

TEST(RecordsPlugin, SectionReadFailuresNameTheRecord) {
    struct Case {
        const char* text;
        const char* error;
    };
    // The width has to be an integer that fits in 32 unsigned bits: 800.0 is refused although it
    // is a whole number, and 4294967296 is one more than the largest value, 4294967295. Null is
    // refused as well, because the width has a default but is not optional.
    const Case windows[] = {
        {R"([])", "invalid length 0, expected struct WindowSpec with 9 elements"},
        {R"(["e",1,2,null,null,true,false,false,false,0])",
         "invalid length 10, expected fewer elements in array"},
        {R"("index.html")", "expected struct WindowSpec"},
        {R"({"entry":"e","width":800.0})", "invalid type: floating point `800.0`, expected u32"},
        {R"({"entry":"e","width":-1})", "invalid value: integer `-1`, expected u32"},
        {R"({"entry":"e","width":4294967296})", "invalid value: integer `4294967296`, expected u32"},
        {R"({"entry":"e","width":null})", "invalid type: null, expected u32"},
        {R"({"entry":"e","resizable":"yes"})", "invalid type: string \"yes\", expected a boolean"},
        // Required keys are looked at only after every member was read.
        {R"({"width":"wide"})", "invalid type: string \"wide\", expected u32"},
        {R"({"width":640})", "missing field `entry`"},
    };
    for (const auto& c : windows) {
        auto r = section_from<WindowSpec>(c.text);
        ASSERT_FALSE(r) << c.text;
        // Only a fragment is matched, so text around it in the message does not matter.
        EXPECT_THAT(r.error().message, HasSubstr(c.error)) << c.text;
    }
    // The empty object lacks both required keys, and entry is the one reported. The one-element
    // array fails because extensions has no default, and the message counts all four fields, not
    // just the required ones.
    const Case inspectors[] = {
        {R"({})", "missing field `entry`"},
        {R"({"entry":"i.html","extensions":"jpg"})", "invalid type: string \"jpg\", expected a sequence"},
        {R"(["i.html"])", "invalid length 1, expected struct InspectorSpec with 4 elements"},
    };
    for (const auto& c : inspectors) {
        auto r = section_from<InspectorSpec>(c.text);
        ASSERT_FALSE(r) << c.text;
        EXPECT_THAT(r.error().message, HasSubstr(c.error)) << c.text;
    }
    // An empty array fails because extensions is required here, even though thumbnail and viewer
    // may both be absent.
    auto p = section_from<PreviewSpec>("[]");
    ASSERT_FALSE(p);
    EXPECT_THAT(p.error().message,
                HasSubstr("invalid length 0, expected struct PreviewSpec with 3 elements"));
    // A list may be left out, but it may not be null, which is where lists differ from the three
    // sections.
    auto lists = json::from_json<PluginManifest>(
        R"({"manifestVersion":1,"id":"a","name":"n","version":"1","network":null})");
    ASSERT_FALSE(lists);
    EXPECT_THAT(lists.error().message, HasSubstr("invalid type: null, expected a sequence"));
}

TEST(RecordsPlugin, ListingWritesItsSevenKeysAndRefusesAFolderThatIsNotUtf8) {
    // After the folder come enabled, pinned, granted and needsReview. Their values alternate, so
    // swapping two neighbours would change the written text.
    PluginListing l{bare_manifest(), "/data/plugins/demo.frames", true, false, true, false, std::nullopt};
    const std::string manifest = json::to_json(l.manifest).value();
    EXPECT_EQ(json::to_json(l).value(),
              R"({"manifest":)" + manifest +
                  R"(,"dir":"/data/plugins/demo.frames","enabled":true,"pinned":false,)"
                  R"("granted":true,"needsReview":false,"error":null})");
    l.error = "manifest is not JSON";
    // The closing brace is part of the fragment, which proves that error is the last key.
    EXPECT_THAT(json::to_json(l).value(),
                HasSubstr(R"("needsReview":false,"error":"manifest is not JSON"})"));

    // One bad folder fails the whole list, not only its row.
    PluginListing bad = l;
    // The byte E9 followed by a plain letter is not valid UTF-8. Linux accepts such a name for a
    // folder, but it cannot be written as a JSON string.
    bad.dir = std::filesystem::path(std::string("/data/plugins/d\xE9mo"));
    std::vector<PluginListing> list{l, bad};
    for (auto r : {json::to_json(bad), json::to_json(list)}) {
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error().message, "path contains invalid UTF-8 characters");
    }
    // Turning the list into a JSON value fails too, not only writing it as text.
    EXPECT_FALSE(json::to_value(list));
}

// Whether a message is written depends on the code and not on the text given. NotFound drops its
// "item 9", while Core writes the message even when it is empty.
TEST(RecordsPlugin, ErrorRecordCarriesTheCodeFirstAndAMessageWhereTheCodeHasOne) {
    struct Case {
        PluginErrorRecord record;
        const char* text;
    } cases[] = {
        {plugin_error_record(PluginErrorCode::PermissionDenied, "items.read"),
         R"({"code":"permissionDenied","message":"items.read"})"},
        {plugin_error_record(PluginErrorCode::Invalid, "ids must be a list"),
         R"({"code":"invalid","message":"ids must be a list"})"},
        {plugin_error_record(PluginErrorCode::NotFound, "item 9"), R"({"code":"notFound"})"},
        {plugin_error_record(PluginErrorCode::Limit, "more than 50 calls pending"),
         R"({"code":"limit","message":"more than 50 calls pending"})"},
        {plugin_error_record(PluginErrorCode::Core, "disk I/O error"),
         R"({"code":"core","message":"disk I/O error"})"},
        {plugin_error_record(PluginErrorCode::Core, ""), R"({"code":"core","message":""})"},
        {locked_error_record(), R"({"code":"locked","message":"Zelvik Ateln is locked"})"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(json::to_json(c.record).value(), c.text);
        // As a value too, which is how the road sends it.
        EXPECT_EQ(json::write_value(json::to_value(c.record).value()), c.text);
    }
}

} // namespace
