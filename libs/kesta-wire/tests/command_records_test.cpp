// The JSON the library commands answer and the argument records they read: exact texts, key
// order, null for none, and the failure texts the interface shows.
#include "kesta/wire/command_records.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>

using namespace kesta;
using namespace kesta::core;
using namespace kesta::wire;

namespace {

// A failed write is recorded as a test failure with its message and yields "", so the caller's
// comparison still runs and fails instead of reading a value that isn't there.
template <class T>
std::string text(const T& v) {
    auto t = json::to_json(v);
    EXPECT_TRUE(t.has_value()) << (t ? "" : t.error().message);
    return t.value_or("");
}

// Reads argument `key` of a call whose arguments are `args` (JSON text), as a required argument;
// the answer is the failure text, or "ok".
template <class T>
std::string arg_error(std::string_view command, std::string_view args, std::string_view key,
                      T* out = nullptr) {
    // The argument text is parsed on its own first, so that a typing slip in a test's JSON shows
    // up as "bad test json" and can't be mistaken for a failure of the argument reader.
    auto value = json::from_json<json::Value>(args);
    if (!value)
        return "bad test json: " + value.error().message;
    auto r = json::Args(command, *value).get<T>(key);
    if (!r)
        return r.error().message;
    // Written on success only. Tables that compare the target after a failed read rely on it still
    // holding what it held before the call.
    if (out)
        *out = std::move(*r);
    return "ok";
}

// The counterpart of arg_error for arguments that may be left out. An absent key and a JSON null
// both answer "ok" and leave an empty optional, so "ok" alone doesn't mean that a value arrived;
// callers that care have to look at `out`.
template <class T>
std::string optional_arg_error(std::string_view command, std::string_view args, std::string_view key,
                               std::optional<T>* out = nullptr) {
    auto value = json::from_json<json::Value>(args);
    if (!value)
        return "bad test json: " + value.error().message;
    auto r = json::Args(command, *value).get_optional<T>(key);
    if (!r)
        return r.error().message;
    if (out)
        *out = std::move(*r);
    return "ok";
}

// Sets the optional members as well, so that none of them hides behind null, and gives neighbours
// of the same kind different values (width and height, the two timestamps one millisecond apart),
// so that two swapped keys would change the text.
Item full_item() {
    Item it;
    it.id = 7;
    it.folder_id = 2;
    it.path = "/photos/Lan & Minh/IMG_1.CR3";
    it.name = "IMG_1.CR3";
    it.ext = "cr3";
    it.size = 25000000;
    it.mtime_ms = 1700000000000;
    it.width = 6000;
    it.height = 4000;
    it.rating = 5;
    it.label = "red";
    it.file_id = "2049:1234";
    it.missing = false;
    // UTF-8 bytes for two accented letters plus a pair of quotes: the letters must come out as
    // they are, the quotes with a backslash. The hex escapes end where they should because a space
    // and a "u" are no hex digits.
    it.title = "C\xc3\xb4 d\xc3\xa2u \"A\"";
    it.added_at_ms = 1700000000001;
    it.trashed = true;
    it.duration_ms = 1500;
    it.companion_of = 6;
    it.quick_hash = "abc";
    return it;
}

} // namespace

// The whole text is compared, so renaming, reordering or adding a key in the record fails here.
// The "&" in the path also shows that the writer leaves it unescaped.
TEST(RecordsLibraryReplies, ItemAndFolderKeysInOrderWithNulls) {
    EXPECT_EQ(
        text(full_item()),
        R"({"id":7,"folderId":2,"path":"/photos/Lan & Minh/IMG_1.CR3","name":"IMG_1.CR3","ext":"cr3",)"
        R"("size":25000000,"mtimeMs":1700000000000,"width":6000,"height":4000,"rating":5,"label":"red",)"
        R"("fileId":"2049:1234","missing":false,"title":"Cô dâu \"A\"","addedAtMs":1700000000001,)"
        R"("trashed":true,"durationMs":1500,"companionOf":6,"quickHash":"abc"})");
    // A default Item with just a path separates the two kinds of "nothing": plain numbers and
    // texts come out as 0 and "", while optional members such as width, label and quickHash come
    // out as null. The keys stay present in both cases.
    Item bare;
    bare.path = "/p/a.jpg";
    EXPECT_EQ(
        text(bare),
        R"({"id":0,"folderId":0,"path":"/p/a.jpg","name":"","ext":"","size":0,"mtimeMs":0,"width":null,)"
        R"("height":null,"rating":0,"label":null,"fileId":"","missing":false,"title":null,"addedAtMs":0,)"
        R"("trashed":false,"durationMs":null,"companionOf":null,"quickHash":null})");

    // Filled by position, so this line depends on the member order of Folder as much as the
    // expected text depends on its key order.
    Folder f{3, "/Volumes/Card/DCIM", "DCIM", 12, "dir", false, "removable", std::nullopt};
    EXPECT_EQ(text(f), R"({"id":3,"path":"/Volumes/Card/DCIM","name":"DCIM","itemCount":12,"kind":"dir",)"
                       R"("online":false,"volumeKind":"removable","volumeName":null})");
    // An empty list has to be "[]" and not null, which stands for an absent value elsewhere in
    // these replies.
    std::vector<Folder> none;
    EXPECT_EQ(text(none), "[]");
}

TEST(RecordsLibraryReplies, ItemDetailAlwaysHasExifAndEmptyTexts) {
    ItemDetail d;
    d.item.id = 1;
    d.item.path = "/p/a.jpg";
    // The item's own keys are pinned by the test above, so here a search for the remaining tail is
    // enough; the starts_with check below then fixes the item as the first key. Lists without
    // entries are "[]", and exif is an object full of nulls instead of being null itself.
    std::string bare = text(d);
    EXPECT_NE(
        bare.find(R"("note":"","url":"","tags":[],"vfolders":[],"palette":[],"createdMs":null,)"
                  R"("viewedAtMs":null,"exif":{"camera":null,"lens":null,"focalMm":null,"aperture":null,)"
                  R"("shutter":null,"iso":null,"takenAt":null},"primary":null})"),
        std::string::npos)
        << bare;
    EXPECT_TRUE(bare.starts_with(R"({"item":{"id":1,)")) << bare;

    d.note = "đẹp";
    d.tags = {"a", "B"};
    d.vfolders = {{4, "Album"}};
    d.palette = {{{255, 0, 10}, 0.5f}};
    d.exif.camera = "Canon EOS R5";
    // A whole number held as floating point keeps its fraction: 85 is written as 85.0, while iso,
    // an integer, is written as 100.
    d.exif.focal_mm = 85;
    d.exif.aperture = 1.2;
    d.exif.iso = 100;
    d.primary = json::Rgb{255, 0, 10};
    std::string full = text(d);
    EXPECT_NE(full.find(R"("note":"đẹp","url":"","tags":["a","B"],"vfolders":[{"id":4,"name":"Album"}],)"
                        R"("palette":[{"rgb":[255,0,10],"ratio":0.5}])"),
              std::string::npos)
        << full;
    EXPECT_NE(full.find(R"("exif":{"camera":"Canon EOS R5","lens":null,"focalMm":85.0,"aperture":1.2,)"
                        R"("shutter":null,"iso":100,"takenAt":null},"primary":[255,0,10]})"),
              std::string::npos)
        << full;

    // A missing item answers the bare null.
    EXPECT_EQ(text(std::optional<ItemDetail>()), "null");
}

TEST(RecordsLibraryReplies, DirTreeChildrenAfterOwnKeysAtAnyDepth) {
    DirNode root{"", "Shoot", 3, {}};
    EXPECT_EQ(text(root), R"({"relPath":"","name":"Shoot","itemCount":3,"children":[]})");

    // Two levels on one branch and one on the other: after "a/b" the writer has to close both that
    // node and "a" before the comma and "c", which a writer that closes one level too few or too
    // many would get wrong.
    root.children = {DirNode{"a", "a", 2, {DirNode{"a/b", "b", 1, {}}}}, DirNode{"c", "c", 1, {}}};
    EXPECT_EQ(text(root), R"({"relPath":"","name":"Shoot","itemCount":3,"children":[)"
                          R"({"relPath":"a","name":"a","itemCount":2,"children":[)"
                          R"({"relPath":"a/b","name":"b","itemCount":1,"children":[]}]},)"
                          R"({"relPath":"c","name":"c","itemCount":1,"children":[]}]})");

    // Deeper than any reader would accept; the writer must neither stop nor recurse.
    DirNode deep{"", "root", 1, {}};
    // `at` points at an element inside its parent's vector. That is sound here because each vector
    // receives a single push_back, made before the pointer to its element is taken, so no later
    // growth moves the node.
    DirNode* at = &deep;
    std::string rel;
    for (int i = 0; i < 1000; ++i) {
        // The path grows by one segment per level: "d", "d/d", "d/d/d" and so on.
        rel += rel.empty() ? "d" : "/d";
        at->children.push_back(DirNode{rel, "d", 1, {}});
        at = &at->children.back();
    }
    std::string t = text(deep);
    std::size_t opens = 0;
    for (std::size_t p = t.find("\"children\":["); p != std::string::npos;
         p = t.find("\"children\":[", p + 1))
        ++opens;
    // The 1000 nested nodes plus the root. Each node writes its children key once, even the
    // innermost one, whose list is empty.
    EXPECT_EQ(opens, 1001u);
    // Counting braces works because no name or path in this tree contains one. Together with the
    // ending below, where each level closes as "]}", it shows that the stack was unwound
    // completely.
    EXPECT_EQ(std::count(t.begin(), t.end(), '{'), std::count(t.begin(), t.end(), '}'));
    EXPECT_TRUE(t.ends_with("]}]}]}")) << t.substr(t.size() - 20);
    // The same tree must also pass through the writer that builds a Value, not just the one that
    // builds text.
    auto v = json::to_value(deep);
    EXPECT_TRUE(v.has_value());
}

TEST(RecordsLibraryReplies, FolderViewsDuplicatesAndReports) {
    // A group carries no rules of its own, so rules is null, and without a parent parentId is null
    // too.
    SmartFolder group{1, std::nullopt, "Khách", true, std::nullopt, 0, 0};
    EXPECT_EQ(text(group), R"({"id":1,"parentId":null,"name":"Khách","isGroup":true,"rules":null,)"
                           R"("sortOrder":0,"itemCount":0})");
    // The keys are given in scrambled order on purpose. The parsed rules come back out as kind,
    // mode, children, negate, and within the rule as kind, field, op, value, so the output order
    // is that of the writer and not that of the input.
    auto rules = parse_smart_rules(
        R"({"negate":false,"children":[{"value":4,"op":"gte","field":"rating","kind":"rule"}],"mode":"all","kind":"group"})");
    ASSERT_TRUE(rules.has_value()) << rules.error().message;
    SmartFolder smart{2, 1, "Best", false, *rules, 3, 17};
    EXPECT_EQ(text(smart),
              R"({"id":2,"parentId":1,"name":"Best","isGroup":false,"rules":{"kind":"group",)"
              R"("mode":"all","children":[{"kind":"rule","field":"rating","op":"gte","value":4}],)"
              R"("negate":false},"sortOrder":3,"itemCount":17})");

    EXPECT_EQ(text(TagGroup{5, "People", std::nullopt, 2}),
              R"({"id":5,"name":"People","color":null,"sortOrder":2})");

    // Set member by member so that the rest keep their defaults, which the expected text then
    // pins: icon null, an empty description, quickAccess false and showSubfolderContent true.
    VFolder vf;
    vf.id = 9;
    vf.parent_id = 4;
    vf.name = "Album 1";
    vf.sort_order = 1;
    vf.item_count = 40;
    vf.color = "red";
    vf.auto_tags = {"cưới"};
    EXPECT_EQ(text(vf), R"({"id":9,"parentId":4,"name":"Album 1","sortOrder":1,"itemCount":40,"color":"red",)"
                        R"("icon":null,"description":"","quickAccess":false,"autoTags":["cưới"],)"
                        R"("showSubfolderContent":true})");

    EXPECT_EQ(text(DuplicateGroup{"similar-42", {42, 43}}), R"({"hash":"similar-42","itemIds":[42,43]})");
    EXPECT_EQ(text(QuickAccessEntry{"smart", 2, "Best", std::nullopt, std::nullopt}),
              R"({"kind":"smart","id":2,"name":"Best","icon":null,"color":null})");
    // The facet keys are texts even where they look like numbers, and the entries keep the order
    // of the vector.
    EXPECT_EQ(text(std::vector<FacetCount>{{"0", 10}, {"2", 4}, {"5", 3}}),
              R"([{"key":"0","count":10},{"key":"2","count":4},{"key":"5","count":3}])");

    ItemMeta m;
    m.width = 6000;
    m.height = 4000;
    m.orientation = 6;
    m.make = "Canon";
    m.iso = 200;
    // A float again: widened to double it would be 2.799999952316284, yet the reply must say 2.8.
    // The focal length of 50 becomes 50.0 by the same rule as in the item detail.
    m.aperture = 2.8f;
    m.focal_length = 50;
    EXPECT_EQ(text(m),
              R"({"width":6000,"height":4000,"orientation":6,"make":"Canon","model":null,"lens":null,)"
              R"("iso":200,"shutter":null,"aperture":2.8,"focalLength":50.0,"dateTaken":null})");

    // Six members filled by position, five of them counts, so the differing values 3, 1, 5 and 2
    // help to show which one landed under which key; itemsMerged and vfolders share the value 1.
    EXPECT_EQ(
        text(AddReport{3, 1, 1, 5, 2, {"a.jpg: gone"}}),
        R"({"itemsAdded":3,"itemsMerged":1,"vfolders":1,"tags":5,"sourceFolders":2,"errors":["a.jpg: gone"]})");
    EXPECT_EQ(text(XmpSettings{true, false}), R"({"read":true,"write":false})");
    EXPECT_EQ(text(XmpSyncReport{.read = 3, .written = 1, .conflicts = 2, .errors = 0, .elapsed_ms = 17}),
              R"({"read":3,"written":1,"conflicts":2,"errors":0,"elapsedMs":17})");

    // The summary keeps the groups' fixed order and lists each group's settings by name; an
    // origin that is no UTF-8 arrives with U+FFFD, none as null.
    develop::DevelopSettings dev;
    dev.origin = std::filesystem::path("/p/\xFFIMG.xmp");
    // Version appears in no group of the expected summary, so a setting without a group is
    // dropped. Groups that would have no items are left out as well: just Tone, Color and Detail
    // remain.
    dev.settings = {{"ConvertToGrayscale", "True"}, {"Exposure2012", "+0.5"}, {"Saturation", "-10"},
                    {"Sharpness", "40"}, {"Version", "15.0"}};
    // The replacement character sits in an ordinary literal between two raw ones, because hex
    // escapes aren't interpreted inside a raw string.
    EXPECT_EQ(text(DevelopSummary::of(dev)),
              R"({"source":"Lightroom","origin":"/p/)" "\xEF\xBF\xBD" R"(IMG.xmp","groups":[)"
              R"({"group":"Tone","items":[{"key":"Exposure2012","value":"+0.5"}]},)"
              R"({"group":"Color","items":[{"key":"ConvertToGrayscale","value":"True"},)"
              R"({"key":"Saturation","value":"-10"}]},)"
              R"({"group":"Detail","items":[{"key":"Sharpness","value":"40"}]}]})");
    dev.origin.reset();
    // With Version as the sole setting no group is left, and the list is empty rather than null.
    dev.settings = {{"Version", "15.0"}};
    dev.source = develop::DevelopSource::CaptureOne;
    EXPECT_EQ(text(DevelopSummary::of(dev)), R"({"source":"CaptureOne","origin":null,"groups":[]})");
}

// The failure texts are compared in full, since the interface shows them. They share one shape:
// the argument and the command, then the reason. A change to the order or spelling of a variant
// list therefore shows up here too.
TEST(RecordsItemQueryArg, QueryOffsetLimitAndFacetTexts) {
    struct Case {
        const char* command;
        const char* args;
        const char* key;
        std::string expected;
    };
    const std::string q = "invalid args `query` for command `query_items`: ";
    // Several rows give null to a member that may be left out: filter, sort, tags and width all
    // refuse it, so absent and null are different things for this argument. Variant names are
    // case-sensitive (`Name` and `Folder` fail), and numbers are checked against their width: 256
    // is one past u8, and -1 doesn't fit u32.
    const Case cases[] = {
        {"query_items", R"({"query":{"scope":{"type":"all"},"filter":null}})", "query",
         q + "invalid type: null, expected struct ItemFilter"},
        {"query_items", R"({"query":{"scope":{"type":"all"},"sort":null}})", "query",
         q + "invalid type: null, expected string or map"},
        {"query_items", R"({"query":{"scope":{"type":"all"},"sort":"Name"}})", "query",
         q + "unknown variant `Name`, expected one of `name`, `dateAdded`, `dateModified`, `dateCreated`, "
             "`size`, "
             "`rating`, `extension`, `dimensions`, `title`, `duration`, `random`"},
        {"query_items", R"({"query":{"scope":{"type":"random"}}})", "query", q + "missing field `seed`"},
        {"query_items", R"({"query":{"scope":{"type":"random","seed":-1}}})", "query",
         q + "invalid value: integer `-1`, expected u32"},
        {"query_items", R"({"query":{"scope":{"type":"Folder","folderId":7}}})", "query",
         q + "unknown variant `Folder`, expected one of `all`, `uncategorized`, `untagged`, `recentlyUsed`, "
             "`random`, `trash`, `folder`, `vFolder`, `tag`, `smartFolder`"},
        {"query_items", R"({"query":{"scope":{"type":"all"},"filter":{"tags":null}}})", "query",
         q + "invalid type: null, expected a sequence"},
        {"query_items", R"({"query":{"scope":{"type":"all"},"filter":{"ratings":[256]}}})", "query",
         q + "invalid value: integer `256`, expected u8"},
        {"query_items", R"({"query":{"scope":{"type":"all"},"filter":{"note":{"value":"x"}}}})", "query",
         q + "missing field `op`"},
        {"query_items", R"({"query":{"scope":{"type":"all"},"filter":{"width":null}}})", "query",
         q + "invalid type: null, expected struct RangeI64"},
        {"query_items", R"({"query":{"scope":{"type":"all"},"filter":{"colors":[{"rgb":[255,0]}]}}})",
         "query", q + "invalid length 2, expected an array of length 3"},
        {"query_items", R"({"query":{"filter":{}}})", "query", q + "missing field `scope`"},
        {"count_query", R"({})", "query",
         "invalid args `query` for command `count_query`: command count_query missing required key query"},
    };
    // The arguments are added to the message because the rows share this one line, and the line
    // number alone wouldn't tell which of them failed.
    for (const auto& c : cases)
        EXPECT_EQ(arg_error<ItemQuery>(c.command, c.args, c.key), c.expected) << c.args;

    // Numbers aren't converted: 1.5 isn't rounded and the text "10" isn't parsed. The third value,
    // 9223372036854775808, is one more than the largest i64, so it must be refused instead of
    // wrapping to a negative number.
    EXPECT_EQ(
        arg_error<std::int64_t>("query_items", R"({"offset":1.5})", "offset"),
        "invalid args `offset` for command `query_items`: invalid type: floating point `1.5`, expected i64");
    EXPECT_EQ(arg_error<std::int64_t>("query_items", R"({"limit":"10"})", "limit"),
              "invalid args `limit` for command `query_items`: invalid type: string \"10\", expected i64");
    EXPECT_EQ(arg_error<std::int64_t>("query_items", R"({"limit":9223372036854775808})", "limit"),
              "invalid args `limit` for command `query_items`: invalid value: integer `9223372036854775808`, "
              "expected i64");
    // The argument reader checks type and range, not meaning, so a negative limit gets through
    // unchanged and is left to whoever runs the query.
    std::int64_t limit = 0;
    EXPECT_EQ(arg_error<std::int64_t>("query_items", R"({"limit":-1})", "limit", &limit), "ok");
    EXPECT_EQ(limit, -1);

    // The name differs from `vFolder` by one capital letter, and that is enough to be refused.
    EXPECT_EQ(arg_error<Facet>("filter_counts", R"({"facet":"vfolder"})", "facet"),
              "invalid args `facet` for command `filter_counts`: unknown variant `vfolder`, expected one of "
              "`rating`, `label`, `ext`, `shape`, `tag`, `vFolder`, `camera`, `lens`, `clientMark`");
    // The list of accepted names was compared in full just above, so the start of the message is
    // enough here.
    EXPECT_TRUE(
        arg_error<Facet>("filter_counts", R"({"facet":"color"})", "facet")
            .starts_with("invalid args `facet` for command `filter_counts`: unknown variant `color`"));
    // The call does have another argument; the text must still name the missing key and not the
    // one that is present.
    EXPECT_EQ(
        arg_error<Facet>("filter_counts", R"({"query":{"scope":{"type":"all"}}})", "facet"),
        "invalid args `facet` for command `filter_counts`: command filter_counts missing required key facet");
}

TEST(RecordsItemQueryArg, ReadsWhatTheInterfaceSends) {
    // The smallest accepted query names just a scope. Whatever it leaves out takes the defaults
    // checked here: sorted by date added, descending.
    ItemQuery all;
    ASSERT_EQ(arg_error<ItemQuery>("query_items", R"({"query":{"scope":{"type":"all"}}})", "query", &all),
              "ok");
    EXPECT_TRUE(std::holds_alternative<scope::All>(all.scope));
    EXPECT_EQ(all.sort, SortKey::DateAdded);
    EXPECT_FALSE(all.asc);

    ItemQuery last_asc; // a key given twice in the call's text arrives with its last value
    ASSERT_EQ(arg_error<ItemQuery>("query_items",
                                   R"({"query":{"scope":{"type":"all"},"asc":true,"asc":false}})", "query",
                                   &last_asc),
              "ok");
    EXPECT_FALSE(last_asc.asc);

    // "type" comes after "folderId", so the reader can't depend on seeing the tag before the
    // members it selects. sub_path and direct weren't sent and must stay unset.
    ItemQuery folder;
    ASSERT_EQ(arg_error<ItemQuery>("query_items", R"({"query":{"scope":{"folderId":7,"type":"folder"}}})",
                                   "query", &folder),
              "ok");
    const auto* f = std::get_if<scope::Folder>(&folder.scope);
    ASSERT_TRUE(f);
    EXPECT_EQ(f->folder_id, 7);
    EXPECT_FALSE(f->sub_path);
    EXPECT_FALSE(f->direct);

    // A lenient case in several ways at once. A folderId that the "all" scope doesn't use is
    // ignored, a note filter without a value gets "", a width range may have one end, and a color
    // given by its rgb alone gets tolerance 20 and min_ratio 0.
    ItemQuery filtered;
    ASSERT_EQ(arg_error<ItemQuery>(
                  "query_items",
                  R"({"query":{"scope":{"type":"all","folderId":7},"filter":{"onlyIds":[],)"
                  R"("note":{"op":"contains"},"width":{"min":100},"colors":[{"rgb":[255,0,0]}]}}})",
                  "query", &filtered),
              "ok");
    EXPECT_TRUE(std::holds_alternative<scope::All>(filtered.scope));
    // An empty onlyIds list is present but empty. It has to stay distinct from a list that wasn't
    // sent, so both the optional and its content are checked.
    ASSERT_TRUE(filtered.filter.only_ids);
    EXPECT_TRUE(filtered.filter.only_ids->empty());
    ASSERT_TRUE(filtered.filter.note);
    EXPECT_EQ(filtered.filter.note->value, "");
    EXPECT_EQ(filtered.filter.width.min, 100);
    EXPECT_FALSE(filtered.filter.width.max);
    ASSERT_EQ(filtered.filter.colors.size(), 1u);
    EXPECT_EQ(filtered.filter.colors[0].tolerance, 20);
    EXPECT_EQ(filtered.filter.colors[0].min_ratio, 0.0f);
}

TEST(RecordsSmartRulesArg, OptionalForEditsRequiredForCounting) {
    std::optional<SmartNode> none;
    EXPECT_EQ(optional_arg_error<SmartNode>("create_smart_folder", R"({"name":"x"})", "rules", &none), "ok");
    EXPECT_FALSE(none);
    EXPECT_EQ(optional_arg_error<SmartNode>("update_smart_folder", R"({"rules":null})", "rules", &none),
              "ok");
    EXPECT_FALSE(none);
    // As a required argument the two cases split: an absent key is reported as missing, while null
    // is handed to the rule reader and fails as a wrong type.
    EXPECT_EQ(arg_error<SmartNode>("count_smart_rules", R"({})", "rules"),
              "invalid args `rules` for command `count_smart_rules`: command count_smart_rules missing "
              "required key "
              "rules");
    EXPECT_EQ(arg_error<SmartNode>("count_smart_rules", R"({"rules":null})", "rules"),
              "invalid args `rules` for command `count_smart_rules`: invalid type: null, expected internally "
              "tagged "
              "enum SmartNode");

    // A rule may come without a value, and negate may be left out but not be null. When several
    // members are missing, the first one is named: a bare rule reports `field`, not `op`. A fault
    // inside a nested group gives the same text as one at the top, with no path to it.
    const std::string p = "invalid args `rules` for command `count_smart_rules`: ";
    struct Case {
        const char* rules;
        std::string expected;
    } cases[] = {
        {R"({"mode":"all","children":[],"kind":"group"})", "ok"},
        {R"({"kind":"group"})", p + "missing field `mode`"},
        {R"({"kind":"rule"})", p + "missing field `field`"},
        {R"({"kind":"rule","field":"rating","op":"gte"})", "ok"},
        {R"({"kind":"group","mode":"ALL","children":[]})",
         p + "unknown variant `ALL`, expected `all` or `any`"},
        {R"({"kind":"group","mode":"all","children":[],"negate":null})",
         p + "invalid type: null, expected a boolean"},
        {R"({"kind":"folder"})", p + "unknown variant `folder`, expected `group` or `rule`"},
        {R"({"kind":"group","mode":"any","children":[{"kind":"group","mode":"all","children":[{"kind":"rule","op":"is"}]}]})",
         p + "missing field `field`"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(
            arg_error<SmartNode>("count_smart_rules", std::string(R"({"rules":)") + c.rules + "}", "rules"),
            c.expected)
            << c.rules;

    // A rule's value can be any JSON and is kept as it came, nested object included. Writing the
    // rule back adds no key that wasn't there.
    SmartNode kept;
    ASSERT_EQ(
        arg_error<SmartNode>("count_smart_rules",
                             R"({"rules":{"kind":"rule","field":"tags","op":"is","value":{"a":[1,2]}}})",
                             "rules", &kept),
        "ok");
    EXPECT_EQ(write_smart_rules(kept), R"({"kind":"rule","field":"tags","op":"is","value":{"a":[1,2]}})");
}

TEST(RecordsLibraryArgs, QuickAccessDevelopScopeXmpAndProps) {
    // Keys as objects or as [kind, id]; fields other than the two are ignored.
    const std::string q = "invalid args `entries` for command `reorder_quick_access`: ";
    // Rows that expect a failure leave `keys` empty and are compared as well, which holds because
    // arg_error doesn't write its target when the read fails.
    struct KeyCase {
        const char* entries;
        std::string expected;
        std::vector<QuickAccessKey> keys{};
    } key_cases[] = {
        {R"([])", "ok", {}},
        {R"([{"kind":"smart","id":2,"name":"x"}])", "ok", {{"smart", 2}}},
        {R"([["vfolder",1]])", "ok", {{"vfolder", 1}}},
        {R"([["vfolder",1],{"id":3,"kind":"vfolder"}])", "ok", {{"vfolder", 1}, {"vfolder", 3}}},
        {R"([{"id":1.5}])", q + "invalid type: floating point `1.5`, expected i64"},
        {R"([{}])", q + "missing field `kind`"},
        {R"([{"kind":"vfolder"}])", q + "missing field `id`"},
        {R"([3])", q + "invalid type: integer `3`, expected struct QuickAccessKey"},
        {R"([[1,"vfolder"]])", q + "invalid type: integer `1`, expected a string"},
        {R"([["vfolder"]])", q + "invalid length 1, expected struct QuickAccessKey with 2 elements"},
    };
    // `got` is declared inside the loop so that each row starts from an empty list. Among the
    // rows, the pair form is strictly kind and then id, and [{"id":1.5}] reports the bad id
    // although kind is missing too: a value is checked as it is read, missing members at the end.
    for (const auto& c : key_cases) {
        std::vector<QuickAccessKey> got;
        EXPECT_EQ(arg_error<std::vector<QuickAccessKey>>("reorder_quick_access",
                                                         std::string(R"({"entries":)") + c.entries + "}",
                                                         "entries", &got),
                  c.expected)
            << c.entries;
        EXPECT_EQ(got, c.keys) << c.entries;
    }

    // Develop options: absent, null and {} give the defaults; a chosen flag changes only itself.
    for (const char* args :
         {R"({})", R"({"opts":null})", R"({"opts":{}})", R"({"opts":{"crop":null,"x":1}})"}) {
        std::optional<DevelopExportOpts> opts;
        ASSERT_EQ(optional_arg_error<DevelopExportOpts>("export_develop_settings", args, "opts", &opts), "ok")
            << args;
        // value_or folds the absent argument and the empty object into one case: an object with no
        // flag chosen, laid over the defaults.
        EXPECT_EQ(opts.value_or(DevelopExportOpts{}).over(), develop::ExportOpts::defaults()) << args;
    }
    std::optional<DevelopExportOpts> crop;
    ASSERT_EQ(optional_arg_error<DevelopExportOpts>("export_develop_settings",
                                                    R"({"opts":{"crop":true,"tone":false}})", "opts", &crop),
              "ok");
    develop::ExportOpts want = develop::ExportOpts::defaults();
    want.crop = true;
    want.tone = false;
    EXPECT_EQ(crop->over(), want);
    // The group name isn't one of the flags, so laying the choices over the defaults must leave it
    // alone.
    EXPECT_EQ(crop->over().preset_group, "Zelvik");
    // The array form: up to sixteen flags in declaration order, null or boolean each.
    const std::string o = "invalid args `opts` for command `export_develop_settings`: ";
    // Expected for [false,null,false]: positions 0 and 2 are tone and color, while the null at
    // position 1 leaves white_balance at its default.
    develop::ExportOpts first_off = develop::ExportOpts::defaults();
    first_off.tone = false;
    first_off.color = false;
    develop::ExportOpts last_on = develop::ExportOpts::defaults();
    last_on.icc = true;
    // Nine flags are set by hand, icc through last_on and eight here. The other seven, tone to
    // black_white, are on by default, or the row with sixteen times true would not match.
    develop::ExportOpts all_on = last_on;
    all_on.sharpen_noise = all_on.crop = all_on.rotation = all_on.flip = all_on.geometry = all_on.lens_profile =
        all_on.rating_label = all_on.masks = true;
    // Left without its closing bracket so that one row can close it at sixteen and another can add
    // a seventeenth flag, the first length that is refused.
    const std::string sixteen = "[true,true,true,true,true,true,true,true,true,true,true,true,true,true,true,true";
    struct ArrayCase {
        std::string opts;
        std::string expected;
        develop::ExportOpts chosen = develop::ExportOpts::defaults();
    } array_cases[] = {
        {"[]", "ok"},
        {"[false,null,false]", "ok", first_off},
        {"[null,null,null,null,null,null,null,null,null,null,null,null,null,null,null,true]", "ok", last_on},
        {sixteen + "]", "ok", all_on},
        {sixteen + ",true]", o + "invalid length 17, expected fewer elements in array"},
        {R"(["false"])", o + "invalid type: string \"false\", expected a boolean"},
        {"[1]", o + "invalid type: integer `1`, expected a boolean"},
        {R"("tone")", o + "invalid type: string \"tone\", expected struct DevelopExportOpts"},
        {"true", o + "invalid type: boolean `true`, expected struct DevelopExportOpts"},
        {R"({"icc":"yes"})", o + "invalid type: string \"yes\", expected a boolean"},
    };
    for (const auto& c : array_cases) {
        std::optional<DevelopExportOpts> got;
        EXPECT_EQ(optional_arg_error<DevelopExportOpts>("export_develop_settings", R"({"opts":)" + c.opts + "}",
                                                        "opts", &got),
                  c.expected)
            << c.opts;
        // Just the accepted rows have a choice to compare; for the others the message says it all.
        if (c.expected == "ok") {
            EXPECT_EQ(got.value_or(DevelopExportOpts{}).over(), c.chosen) << c.opts;
        }
    }

    // Here too the tag comes last, after the member it governs.
    OtherLibraryScope scope;
    ASSERT_EQ(arg_error<OtherLibraryScope>("add_to_other_library", R"({"scope":{"ids":[1],"kind":"items"}})",
                                           "scope", &scope),
              "ok");
    // std::get throws if another kind was read, which fails the test. The braces make a list
    // holding the id 1; parentheses would make one zero.
    EXPECT_EQ(std::get<other_scope::Items>(scope).ids, std::vector<std::int64_t>{1});
    const std::string s = "invalid args `scope` for command `add_to_other_library`: ";
    EXPECT_EQ(arg_error<OtherLibraryScope>("add_to_other_library", R"({"scope":{"kind":"items"}})", "scope"),
              s + "missing field `ids`");
    EXPECT_EQ(arg_error<OtherLibraryScope>("add_to_other_library", R"({"scope":{"id":1}})", "scope"),
              s + "missing field `kind`");
    // A kind that the query scope knows isn't automatically one here: this list has `vFolder`,
    // `tagGroups` and `items`, but no `folder`.
    EXPECT_EQ(arg_error<OtherLibraryScope>("add_to_other_library", R"({"scope":{"kind":"folder"}})", "scope"),
              s + "unknown variant `folder`, expected one of `vFolder`, `tagGroups`, `items`");
    EXPECT_EQ(arg_error<OtherLibraryScope>("add_to_other_library", R"({"scope":{"kind":"vFolder","id":1.5}})",
                                           "scope"),
              s + "invalid type: floating point `1.5`, expected i64");
    EXPECT_EQ(arg_error<OtherLibraryScope>("add_to_other_library", R"({"scope":"items"})", "scope"),
              s + "invalid type: string \"items\", expected internally tagged enum OtherLibraryScope");

    // Both settings are required, unlike the develop flags above, and they are reported one at a
    // time in declaration order.
    EXPECT_EQ(arg_error<XmpSettings>("set_xmp_settings", R"({"settings":{}})", "settings"),
              "invalid args `settings` for command `set_xmp_settings`: missing field `read`");
    EXPECT_EQ(arg_error<XmpSettings>("set_xmp_settings", R"({"settings":{"read":true}})", "settings"),
              "invalid args `settings` for command `set_xmp_settings`: missing field `write`");

    struct PropsCase {
        const char* props;
        VFolderProps expected;
    };
    // An empty optional string is assigned, not nullopt, so that the expected value says "color
    // was sent as null". For description, quickAccess and autoTags the third row shows the
    // opposite: null counts as not sent.
    VFolderProps clear_color;
    clear_color.color = std::optional<std::string>();
    VFolderProps set_many;
    set_many.icon = std::optional<std::string>("star");
    set_many.description = "Ngày cưới";
    set_many.quick_access = false;
    set_many.auto_tags = std::vector<std::string>{"a"};
    set_many.show_subfolder_content = true;
    const PropsCase props[] = {
        {R"({})", {}},
        {R"({"color":null})", clear_color},
        {R"({"description":null,"quickAccess":null,"autoTags":null})", {}},
        {R"({"icon":"star","description":"Ngày cưới","quickAccess":false,"autoTags":["a"],"showSubfolderContent":true})",
         set_many},
    };
    // Each row starts from fresh props, and the whole record is compared, so a member that was set
    // without being sent would also be noticed.
    for (const auto& c : props) {
        VFolderProps got;
        ASSERT_EQ(arg_error<VFolderProps>("set_vfolder_props", std::string(R"({"props":)") + c.props + "}",
                                          "props", &got),
                  "ok")
            << c.props;
        EXPECT_EQ(got, c.expected) << c.props;
    }
    // Null is accepted for single members above but not for the record as a whole, whose argument
    // is required.
    EXPECT_EQ(arg_error<VFolderProps>("set_vfolder_props", R"({"props":null})", "props"),
              "invalid args `props` for command `set_vfolder_props`: invalid type: null, expected struct "
              "VFolderProps");
}

// A region reads from exactly four JSON numbers, narrowed to single precision (beyond its range:
// infinity, for the library to refuse), and writes each in the float's own shortest digits, as
// text and through a Value alike.
TEST(RecordsComment, RegionIsFourNumbersInTheirFloatDigits) {
    struct Case {
        const char* args;
        const char* answer; // the region written back, or the argument reader's failure
    };
    const std::string s = "invalid args `rect` for command `add_comment`: ";
    // `answer` has two readings. For the first four rows it is the region written back: whole
    // numbers gain ".0", 0.123456789 shrinks to the float's 0.12345679, and 1e39, above the float
    // maximum of about 3.4e38, becomes infinity, which is written as null. For the rest it is the
    // reason that follows the common prefix.
    const Case cases[] = {
        {R"({"rect":[0.1,0.2,0.3,0.4]})", "[0.1,0.2,0.3,0.4]"},
        {R"({"rect":[0,1,-2,3]})", "[0.0,1.0,-2.0,3.0]"},
        {R"({"rect":[0.123456789,1e-3,0.5,1e20]})", "[0.12345679,0.001,0.5,1e20]"},
        {R"({"rect":[1e39,0,0,0]})", "[null,0.0,0.0,0.0]"},
        {R"({"rect":[0.1,0.2,0.3]})", "invalid length 3, expected an array of length 4"},
        {R"({"rect":[0.1,0.2,0.3,0.4,0.5]})", "invalid length 5, expected fewer elements in array"},
        {R"({"rect":[0.1,"0.2",0.3,0.4]})", "invalid type: string \"0.2\", expected f64"},
        {R"({"rect":[0.1,null,0.3,0.4]})", "invalid type: null, expected f64"},
        {R"({"rect":{"x":0}})", "invalid type: map, expected an array of length 4"},
    };
    for (const auto& c : cases) {
        std::optional<CommentRect> rect;
        const std::string r = optional_arg_error<CommentRect>("add_comment", c.args, "rect", &rect);
        // The reader's answer decides which meaning of `answer` applies, so a row that wrongly
        // succeeds or fails is still caught by the comparison it ends up in.
        if (r != "ok") {
            EXPECT_EQ(r, s + c.answer) << c.args;
            continue;
        }
        ASSERT_TRUE(rect.has_value()) << c.args;
        EXPECT_EQ(text(*rect), c.answer) << c.args;
        // Building a Value takes another route to the text, and the float's short digits must
        // survive it: 0.1 must not turn into the longer digits of the widened float.
        auto v = json::to_value(*rect);
        ASSERT_TRUE(v.has_value());
        EXPECT_EQ(json::write_value(*v), c.answer) << c.args;
    }
    // A comment without a region: null is accepted and leaves the optional empty, and a comment
    // written without one says null again.
    std::optional<CommentRect> none;
    EXPECT_EQ(optional_arg_error<CommentRect>("add_comment", R"({"rect":null})", "rect", &none), "ok");
    EXPECT_FALSE(none.has_value());

    // What the interface reads back equals what it sent, bit for bit.
    CommentRect back;
    ASSERT_EQ(arg_error<CommentRect>("add_comment", R"({"rect":[0.1,0.2,0.3,0.4]})", "rect", &back), "ok");
    // The inner parentheses are needed, because the preprocessor would otherwise split the braced
    // list at its commas into extra macro arguments.
    EXPECT_EQ(back, (CommentRect{0.1f, 0.2f, 0.3f, 0.4f}));

    // Within a comment the region follows the same rule, so the width of 0.5 stays as it is and
    // the height of 1 is written as 1.0.
    EXPECT_EQ(text(Comment{3, "Cô dâu", CommentRect{0.1f, 0.25f, 0.5f, 1}, 1700000000000}),
              R"({"id":3,"text":"Cô dâu","rect":[0.1,0.25,0.5,1.0],"createdMs":1700000000000})");
    EXPECT_EQ(text(Comment{4, "x", std::nullopt, 0}), R"({"id":4,"text":"x","rect":null,"createdMs":0})");
}
