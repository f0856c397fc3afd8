/*
 * Sends plugin calls through dispatch() as JSON text and compares the JSON answer or error text,
 * then looks at what reached the library, the plugin's storage file and the windows. A Bridge owns
 * one library, one registry with a single plugin and one recording UI, so each test starts fresh
 * while its own calls build on one another. Setup and checks often go straight to the library or
 * its tables, past the bridge, because the bridge hides locked items. LockedBridge adds a locked
 * folder tree, and the last two tests make similar calls with that tree locked and then unlocked.
 */
#include "kesta/plugins/dispatch.hpp"

#include "kesta/core/library/edits.hpp"
#include "kesta/core/library/folders.hpp"
#include "kesta/core/library/tags.hpp"

#include <gtest/gtest.h>

#include "plugin_call_support.hpp"

namespace {
namespace methods_test {

using namespace kesta::plugin;
using kesta::json::Value;
using kesta::plugin::testing::CallLibrary;
using kesta::plugin::testing::CallRegistry;
using kesta::plugin::testing::make_plugin;
using kesta::plugin::testing::repeat;
using kesta::plugin::testing::slurp;
namespace core = kesta::core;

// Hands out the selection the test sets and logs every request of the windows.
struct RecordingUi final : PluginUi {
    // Returned as it stands, whatever its length or repeats; cutting it to the item limit is left
    // to the method under test.
    std::vector<std::int64_t> selected;
    // One line per request, in call order. A call refused before it gets to the UI leaves no line,
    // which is how the tests tell refusal from delivery.
    std::vector<std::string> log;

    std::vector<std::int64_t> selection() override { return selected; }
    void select(std::vector<std::int64_t> ids) override {
        // Written as a JSON array so that order and repeats stay visible: ids 7, 99999, 7 become
        // "select [7,99999,7]".
        log.push_back("select " +
                      kesta::json::write_value(Value(kesta::json::Array(ids.begin(), ids.end()))));
    }
    void open_item(std::int64_t id) override { log.push_back(fmt::format("open {}", id)); }
    void notify(std::string_view id, std::string_view text) override {
        log.push_back(fmt::format("notify {} {}", id, text));
    }
    void open_external(std::string_view url) override { log.push_back(fmt::format("external {}", url)); }
    std::string locale() override { return "vi"; }
    std::string theme() override { return "dark"; }
    // The kind is part of the URL, so an answer shows which kind the method asked for: "thumb" for
    // items.thumbnailUrl, "preview" for items.previewUrl.
    std::string media_url(std::string_view kind, std::int64_t id) override {
        return fmt::format("{}://plugin/{}", kind, id);
    }
};

struct Bridge {
    CallLibrary lib;
    // The plugin holds the permissions the tested methods need, so refusals below come from
    // arguments, limits, locks or the host list. "network" reaches only the listed hosts:
    // ui.openExternal to another one is denied although the permission is granted.
    CallRegistry reg{{
        make_plugin("demo.all",
                    {"items.read", "folders.read", "tags.read", "items.writeMeta", "folders.organize",
                     "files.path", "files.read", "network", "openExternal", "notifications"},
                    {"https://example.com"}),
    }};
    RecordingUi ui;

    // "=" and the result's JSON text, or the error's display text.
    std::string call(std::string_view method, std::string_view args = "[]") {
        // args is the whole argument array, which lets a test leave out trailing arguments or send
        // null and wrongly typed ones.
        auto parsed = kesta::json::parse_value(args);
        EXPECT_TRUE(parsed) << args;
        // The plugin id must match the one registered above; it comes back in notifications and as
        // the actor "plugin:demo.all" of the events that calls record.
        auto r = dispatch(*lib, *reg, ui, "demo.all", method, *parsed, bridge_methods());
        return r ? "=" + kesta::json::write_value(*r) : r.error().text();
    }
    // Consecutive ids as a JSON array: first 7 and n 3 give "[7,8,9]", n 0 gives "[]". The ids
    // need not exist, which is enough for testing limits on the count.
    std::string ids_json(std::int64_t first, std::size_t n) {
        std::string out = "[";
        for (std::size_t i = 0; i < n; ++i)
            out += fmt::format("{}{}", i ? "," : "", first + static_cast<std::int64_t>(i));
        return out + "]";
    }
    // Reads straight from the items table, so it also sees locked items. col is pasted into the
    // SQL and must be a column name or expression; only the id is bound.
    std::string column(std::int64_t item, std::string_view col) {
        auto w = core::LibraryTesting::writer(*lib);
        // A NULL reads as "<null>" and so stays distinct from an empty string: a cleared title is
        // NULL, a cleared url is "".
        auto st = w->prepare(fmt::format("SELECT coalesce({}, '<null>') FROM items WHERE id = ?", col));
        EXPECT_TRUE(st);
        EXPECT_TRUE(st->bind_all(item));
        EXPECT_TRUE(st->step());
        return st->get_bytes(0).value_or("?");
    }
};

// The order of calls matters: the first get and remove must run before any set, while the storage
// file does not exist yet.
TEST(PluginMethods, AppInfoAndStorage) {
    Bridge b;
    // Locale and theme come from RecordingUi. Platform and version are spelled out here, so
    // changing the version means changing this line.
    EXPECT_EQ(b.call("app.info"), R"(={"locale":"vi","platform":"linux","theme":"dark","version":"0.1.0"})");

    const auto kv = b.reg->storage("demo.all").path();
    EXPECT_EQ(b.call("storage.get", R"(["never"])"), "=null");
    EXPECT_EQ(b.call("storage.remove", R"(["never"])"), "=null");
    EXPECT_FALSE(std::filesystem::exists(kv)) << "removing an absent key writes nothing";
    EXPECT_EQ(b.call("storage.set", R"(["b", {"x": [1, 2]}])"), "=null");
    EXPECT_EQ(b.call("storage.set", R"(["a"])"), "=null") << "a missing value stores null";
    // Now the file exists with two keys, so removing an absent key is checked by comparing
    // contents instead of existence.
    const std::string before = slurp(kv);
    EXPECT_EQ(b.call("storage.remove", R"(["never"])"), "=null");
    EXPECT_EQ(slurp(kv), before);
    EXPECT_EQ(b.call("storage.get", R"(["b"])"), R"(={"x":[1,2]})");
    EXPECT_EQ(b.call("storage.get", R"(["a"])"), "=null");
    // "a" holds null and reads the same as a key that was never set; the key list tells them
    // apart. It is sorted, since "b" was stored first.
    EXPECT_EQ(b.call("storage.keys"), R"(=["a","b"])");
    EXPECT_EQ(b.call("storage.get", R"([""])"), "invalid: storage key must be 1..256 bytes");
    EXPECT_EQ(b.call("storage.set", "[1]"),
              "invalid: argument key: invalid type: integer `1`, expected a string");
}

// One visible item, one locked item and 148 inserted rows make 150 in the table, of which 149 are
// visible. The counts below rest on these numbers.
TEST(PluginMethods, ItemReadsAndTheirLimits) {
    Bridge b;
    const std::int64_t first = b.lib.item("first.jpg");
    const std::int64_t hidden = b.lib.item("hidden.jpg");
    b.lib.locked_folder_with(hidden);
    b.lib.exec("WITH RECURSIVE n(x) AS (SELECT 1 UNION ALL SELECT x+1 FROM n WHERE x<148) "
               "INSERT INTO items(folder_id, rel_path, name, ext, size, mtime_ms, added_at_ms) "
               "SELECT 1, 'more/' || x || '.jpg', x || '.jpg', 'jpg', 0, 0, x FROM n");

    EXPECT_EQ(b.call("items.get", "[[]]"), "=[]");
    // In a list, locked and unknown ids are left out without an error, even when repeated. Methods
    // that take a single item answer "not found" instead.
    EXPECT_EQ(b.call("items.get", fmt::format("[[{}, 99999, {}]]", hidden, hidden)), "=[]");
    const std::string got = b.call("items.get", fmt::format("[[{}]]", first));
    EXPECT_TRUE(got.starts_with("=[{\"addedAtMs\":0,")) << got;
    EXPECT_EQ(b.call("items.get", "[" + b.ids_json(100000, 5000) + "]"), "=[]");
    // The limit applies to the ids sent, not to the items found: the library holds just 150 items
    // here.
    EXPECT_EQ(b.call("items.get", "[" + b.ids_json(first, 5001) + "]"), "limit: at most 5000 items per call");

    // Filler id 100000 matches no item, so only the two real ids placed below could show up in the
    // answer.
    b.ui.selected.assign(6000, 100000);
    b.ui.selected[0] = first;
    // Index 5000 is the 5,001st entry, the first one past the cut; a cut one entry later would
    // return a second item. first + 2 counts on ids being given out in a row.
    b.ui.selected[5000] = first + 2;
    const std::string selected = b.call("items.getSelected");
    EXPECT_EQ(std::count(selected.begin(), selected.end(), '{'), 1)
        << "only the first 5,000 ids: " << selected;

    // Counts opening braces, one per item, which works as long as an item's JSON holds no nested
    // object.
    auto count_items = [](const std::string& answer) {
        return std::count(answer.begin(), answer.end(), '{');
    };
    const char* all = R"({"scope":{"type":"all"}})";
    EXPECT_EQ(count_items(b.call("items.query", fmt::format("[{}]", all))), 100);
    // A negative offset acts as 0 and a null limit as the default of 100, so the result equals the
    // call without them.
    EXPECT_EQ(count_items(b.call("items.query", fmt::format("[{}, -5, null]", all))), 100);
    // 149 visible items less an offset of 140 leaves 9; 1000 is the largest limit accepted.
    EXPECT_EQ(count_items(b.call("items.query", fmt::format("[{}, 140, 1000]", all))), 9)
        << "149 visible items";
    EXPECT_EQ(b.call("items.query", fmt::format("[{}, 0, 0]", all)), "=[]");
    // An out-of-range limit is refused, not clamped as the offset is. Zero is valid here and gives
    // an empty list.
    EXPECT_EQ(b.call("items.query", fmt::format("[{}, 0, 1001]", all)), "limit: limit must be 0..1000");
    EXPECT_EQ(b.call("items.query", fmt::format("[{}, 0, -1]", all)), "limit: limit must be 0..1000");
    EXPECT_EQ(b.call("items.count", fmt::format("[{}]", all)), "=149") << "the locked item is not counted";

    EXPECT_EQ(b.call("items.thumbnailUrl", fmt::format("[{}]", first)),
              fmt::format("=\"thumb://plugin/{}\"", first));
    EXPECT_EQ(b.call("items.previewUrl", fmt::format("[{}]", first)),
              fmt::format("=\"preview://plugin/{}\"", first));
    // media_url would build a URL for any id, so the refusal has to come before it is asked.
    EXPECT_EQ(b.call("items.previewUrl", fmt::format("[{}]", hidden)), "not found");

    // 120 events stamped 1 to 120, more than the default limit of 100, so both the cut and the
    // order can be seen. The doubled braces are format escapes and give payloads such as {"n":5}.
    b.lib.exec(fmt::format("WITH RECURSIVE n(x) AS (SELECT 1 UNION ALL SELECT x+1 FROM n WHERE x<120) "
                           "INSERT INTO events(item_id, kind, payload_json, at_ms, actor) "
                           "SELECT {}, 'rating', '{{\"n\":' || x || '}}', x, 'local' FROM n",
                           first));
    const std::string events = b.call("items.events", fmt::format("[{}]", first));
    // Each event contributes two opening braces, its own and its payload's: 100 × 2 = 200.
    EXPECT_EQ(std::count(events.begin(), events.end(), '{'), 200) << "100 events, each with its payload";
    EXPECT_TRUE(events.starts_with(R"(=[{"actor":"local","atMs":120,)")) << "newest first";
    // Unlike items.query, this method refuses a limit of zero.
    EXPECT_EQ(b.call("items.events", fmt::format("[{}, 0]", first)), "limit: limit must be 1..1000");
    EXPECT_EQ(b.call("items.events", fmt::format("[{}, 1001]", first)), "limit: limit must be 1..1000");
    EXPECT_EQ(b.call("items.events", fmt::format("[{}, 5]", hidden)), "not found");
}

TEST(PluginMethods, ItemWritesCheckBeforeTheyWrite) {
    Bridge b;
    const std::int64_t item = b.lib.item("a.jpg");
    const std::int64_t other = b.lib.item("b.jpg");
    const std::string both = fmt::format("[{}, {}]", item, other);

    EXPECT_EQ(b.call("items.setRating", fmt::format("[{}, 6]", both)), "invalid: rating must be 0..5");
    // 256 does not fit the argument's 8-bit type and fails while arguments are converted; 6 fits
    // and fails the later range check, hence the different texts.
    EXPECT_EQ(b.call("items.setRating", fmt::format("[{}, 256]", both)),
              "invalid: argument rating: invalid value: integer `256`, expected u8");
    // Both the item count and the rating are wrong here; the count is reported first.
    EXPECT_EQ(b.call("items.setRating", "[" + b.ids_json(item, 5001) + ", 6]"),
              "limit: at most 5000 items per call");
    EXPECT_EQ(b.call("items.setRating", fmt::format("[{}, 4]", both)), "=2");

    EXPECT_EQ(b.call("items.setLabel", fmt::format("[{}, \"red\"]", both)), "=2");
    EXPECT_EQ(b.call("items.setLabel", fmt::format("[{}, \"plaid\"]", both)),
              R"(invalid: unknown label "plaid")");
    // Leaving out the label clears it on both items.
    EXPECT_EQ(b.call("items.setLabel", fmt::format("[{}]", both)), "=2");
    EXPECT_EQ(b.column(item, "label") + b.column(other, "label"), "<null><null>");

    // "é" takes two bytes in UTF-8, so 1000 of them are 2000 bytes: the limit counts characters,
    // not bytes.
    EXPECT_EQ(b.call("items.setTitle", fmt::format("[{}, \"{}\"]", item, repeat("\xC3\xA9", 1000))), "=null");
    EXPECT_EQ(b.call("items.setTitle", fmt::format("[{}, \"{}\"]", item, repeat("e", 1001))),
              "invalid: title is longer than 1000 characters");
    EXPECT_EQ(b.call("items.setTitle", fmt::format("[{}, null]", item)), "=null");
    EXPECT_EQ(b.column(item, "title"), "<null>");
    EXPECT_EQ(b.call("items.setNote", fmt::format("[{}, \"{}\"]", item, repeat("n", 65537))),
              "invalid: note is longer than 65536 characters");
    EXPECT_EQ(b.call("items.setNote", fmt::format("[{}, \"kept\"]", item)), "=null");
    EXPECT_EQ(b.column(item, "note"), "kept");

    const struct {
        const char* url;
        const char* want;
        // The url column after the call. A refused call keeps the earlier value, so row order
        // matters: the blank second row clears what the first stored, and the refused rows after
        // it still find "".
        const char* stored;
    } links[] = {
        {"  https://Example.com/a  ", "=null", "https://Example.com/a"},
        {" \u3000 ", "=null", ""},
        {"ftp://example.com/", "invalid: url must be http(s), \u2264 4096 bytes", ""},
        {"http://[::1", "invalid: url: invalid IPv6 address", ""},
        {"example.com", "invalid: url: relative URL without a base", ""},
    };
    for (const auto& l : links) {
        EXPECT_EQ(b.call("items.setUrl", fmt::format("[{}, \"{}\"]", item, l.url)), l.want) << l.url;
        EXPECT_EQ(b.column(item, "url"), l.stored) << l.url;
    }
    EXPECT_EQ(b.call("items.setUrl", fmt::format("[{}, \"http://x.test/{}\"]", item, repeat("a", 4083))),
              "invalid: url must be http(s), \u2264 4096 bytes");

    EXPECT_EQ(b.call("items.addTags", fmt::format(R"([{}, ["Beach", "Sea"]])", both)), "=2");
    EXPECT_EQ(b.call("items.removeTags", fmt::format(R"([{}, ["Sea"]])", both)), "=2");
    EXPECT_EQ(b.call("items.addTags", fmt::format(R"([{}, ["{}"]])", both, repeat("t", 201))),
              "invalid: tag is longer than 200 characters");
    // "Sea" was removed again, while "Beach" is still on both items and so counts 2.
    const std::string tags = b.call("tags.list");
    EXPECT_NE(tags.find(R"({"count":2,"groupIds":[],"name":"Beach","starred":false})"), std::string::npos)
        << tags;

    // Edges may touch 1 exactly: 0.5 + 0.5 passes, while 0.6 + 0.5 = 1.1 does not. 1e39 is beyond
    // what a 32-bit float can hold and fails in conversion, before the range check.
    const struct {
        const char* rect;
        const char* want;
    } regions[] = {
        {"[0.5, 0.5, 0.5, 0.5]", "ok"},
        {"[0, 0, 1, 1]", "ok"},
        {"[-0.0, 0, 1, 1]", "ok"},
        {"null", "ok"},
        {"[0.6, 0, 0.5, 0.1]", "invalid: rect must be [x,y,w,h] within 0..1"},
        {"[0, -0.1, 0.5, 0.1]", "invalid: rect must be [x,y,w,h] within 0..1"},
        {"[0, 0, 1.5, 0.1]", "invalid: rect must be [x,y,w,h] within 0..1"},
        {"[0, 0, 1e39, 0.1]", "invalid: argument rect: invalid value: floating point "
                              "`1000000000000000000000000000000000000000.0`, expected f32"},
        {"[0, 0, 1]", "invalid: argument rect: invalid length 3, expected an array of length 4"},
    };
    for (const auto& r : regions) {
        // A success is folded to "ok" because the returned JSON is not compared here; an error
        // keeps its full text.
        const std::string got = b.call("comments.add", fmt::format(R"([{}, "  look ", {}])", item, r.rect));
        EXPECT_EQ(got.starts_with("=") ? "ok" : got, r.want) << r.rect;
    }
    const std::string comments = b.call("comments.list", fmt::format("[{}]", item));
    // The library trims what it stores; the method hands the text over as sent.
    EXPECT_NE(comments.find(R"("rect":[0.5,0.5,0.5,0.5],"text":"look")"), std::string::npos) << comments;
    // Four of the nine rows were accepted, so the refused ones left no comment behind.
    EXPECT_EQ(std::count(comments.begin(), comments.end(), '{'), 4) << comments;
}

TEST(PluginMethods, FoldersFilesAndWindowRequests) {
    Bridge b;
    const std::int64_t item = b.lib.item("a.jpg");
    EXPECT_EQ(b.call("folders.sources"),
              fmt::format(R"(=[{{"id":{},"itemCount":1,"kind":"dir","name":"photos","online":true}}])",
                          b.lib.folder));
    const std::string made = b.call("folders.createVirtual", R"([null, "Trips"])");
    EXPECT_TRUE(made.starts_with(R"(={"autoTags":[],"color":null,"description":"","icon":null,"id":)"))
        << made;
    EXPECT_EQ(b.call("folders.createVirtual", fmt::format(R"([null, "{}"])", repeat("n", 1001))),
              "invalid: name is longer than 1000 characters");
    EXPECT_EQ(b.call("folders.smart"), "=[]");
    EXPECT_EQ(b.call("tags.groups"), "=[]");

    EXPECT_EQ(b.call("files.path", fmt::format("[{}]", item)),
              "=\"" + (b.lib.photos / "a.jpg").string() + "\"");
    EXPECT_EQ(b.call("files.path", "[99999]"), "not found");

    // Unknown and repeated ids are passed on to the window unchanged, as the log below shows;
    // ui.open, in contrast, looks its item up and refuses an unknown one.
    EXPECT_EQ(b.call("ui.select", fmt::format("[[{}, 99999, {}]]", item, item)), "=null");
    EXPECT_EQ(b.call("ui.open", fmt::format("[{}]", item)), "=null");
    EXPECT_EQ(b.call("ui.open", "[99999]"), "not found");
    EXPECT_EQ(b.call("ui.notify", R"(["  done  "])"), "=null");
    EXPECT_EQ(b.call("ui.notify", R"(["   "])"), "invalid: empty notification");
    // With its two spaces the text is 502 characters, so it is trimmed before it is measured, and
    // measured in characters: the 500 left take 1000 bytes.
    EXPECT_EQ(b.call("ui.notify", fmt::format(R"([" {} "])", repeat("\xC3\xA9", 500))), "=null");
    EXPECT_EQ(b.call("ui.notify", fmt::format(R"(["{}"])", repeat("x", 501))),
              "invalid: notification is longer than 500 characters");
    // The URL is normalized before it is matched and opened: the log holds the host in lower case
    // with a slash added.
    EXPECT_EQ(b.call("ui.openExternal", R"(["https://EXAMPLE.com"])"), "=null");
    EXPECT_EQ(b.call("ui.openExternal", R"(["https://other.test/"])"), "permission denied: network");
    // Nine window calls were made and five appear here; the four refused ones never reached the
    // UI.
    EXPECT_EQ(b.ui.log, (std::vector<std::string>{
                            fmt::format("select [{},99999,{}]", item, item),
                            fmt::format("open {}", item),
                            "notify demo.all done",
                            "notify demo.all " + repeat("\xC3\xA9", 500),
                            "external https://example.com/",
                        }));
}

// A locked folder with a child folder, each holding an item, beside a visible item.
struct LockedBridge : Bridge {
    // Members are initialized in the order declared and build on earlier ones: folder needs
    // locked, child needs folder and nested, plain needs both hidden items. Reordering them would
    // read ids not yet set.
    std::int64_t visible = lib.item("open.jpg");
    std::int64_t locked = lib.item("secret.jpg");
    std::int64_t nested = lib.item("nested.jpg");
    std::int64_t folder = lib.locked_folder_with(locked);
    // The child gets no lock of its own; it is hidden through its parent. It is made directly in
    // the library because the bridge refuses to create folders under a locked one.
    std::int64_t child = [this] {
        auto vf = lib->vfolders().create_vfolder(folder, "Inner");
        EXPECT_TRUE(vf);
        const std::int64_t one[] = {nested};
        EXPECT_TRUE(lib->vfolders().change_vfolder_items(vf->id, one, true));
        return vf->id;
    }();
    // An empty top-level folder that stays open to plugins. The same step tags the two hidden
    // items "secret", giving a tag that no visible item carries.
    std::int64_t plain = [this] {
        auto vf = lib->vfolders().create_vfolder(std::nullopt, "Open");
        EXPECT_TRUE(vf);
        const std::int64_t hidden[] = {locked, nested};
        const std::string tag[] = {"secret"};
        EXPECT_TRUE(lib->tags().add_tags(hidden, tag));
        return vf->id;
    }();

    // The item count of the one source folder and the count of the tag "secret" ("-" when the
    // bridge names no such tag), as the bridge tells them.
    std::string counts() {
        const std::string sources = call("folders.sources");
        const auto at = sources.find("\"itemCount\":");
        // The searched text is 12 characters long, so this takes the single character after it.
        // That holds for counts up to 9, and there are three items here.
        const std::string items = at == std::string::npos ? "?" : sources.substr(at + 12, 1);
        // Drops the leading "=" that call() puts before a result.
        auto tags = kesta::json::parse_value(call("tags.list").substr(1));
        EXPECT_TRUE(tags);
        for (const auto& t : *tags->as_array())
            if (*t.find("name")->as_string() == "secret")
                return items + " " + kesta::json::write_value(*t.find("count"));
        return items + " -";
    }

    // Counts rows in the table itself, whatever is locked, to show whether a refused call changed
    // a folder.
    std::int64_t members(std::int64_t vfolder) {
        auto w = core::LibraryTesting::writer(*lib);
        return *w->query_i64(
            fmt::format("SELECT count(*) FROM vfolder_items WHERE vfolder_id = {}", vfolder));
    }
};

TEST(PluginMethodsLocks, LockedItemsAndFoldersAreUnknown) {
    LockedBridge b;
    EXPECT_EQ(b.call("items.setRating", fmt::format("[[{}, {}, {}], 3]", b.visible, b.locked, b.nested)),
              "=1");
    EXPECT_EQ(b.lib.events(b.visible), (std::vector<std::string>{"rating|plugin:demo.all"}));
    // The setup's own edits of the locked item are recorded under the actor "local"; an event by
    // the plugin would end in "|plugin:demo.all".
    for (const auto& e : b.lib.events(b.locked))
        EXPECT_TRUE(e.ends_with("|local")) << e;
    EXPECT_EQ(b.call("items.addTags", fmt::format(R"([[{}, {}], ["x"]])", b.visible, b.locked)), "=1");
    // A list of nothing but hidden items is no error; it just changes none.
    EXPECT_EQ(b.call("items.setLabel", fmt::format(R"([[{}], "red"])", b.nested)), "=0");

    // A locked item gets the same answer as an id that does not exist, so the answer does not
    // reveal that it is there. One argument list serves all eight methods.
    for (const char* method : {"items.setTitle", "items.setNote", "items.setUrl", "comments.add",
                               "files.path", "comments.list", "ui.open", "items.thumbnailUrl"})
        EXPECT_EQ(b.call(method, fmt::format(R"([{}, "https://x.test"])", b.locked)), "not found") << method;
    // One of the two columns is NULL and the other empty, so the joined text is a single "<null>".
    EXPECT_EQ(b.column(b.locked, "title") + b.column(b.locked, "url"), "<null>");

    for (std::int64_t target : {b.folder, b.child})
        EXPECT_EQ(b.call("folders.addItems", fmt::format("[{}, [{}]]", target, b.visible)), "not found")
            << target;
    // One item each from the setup; a successful add above would have raised the sum.
    EXPECT_EQ(b.members(b.folder) + b.members(b.child), 2);
    EXPECT_EQ(b.call("folders.removeItems", fmt::format("[{}, [{}]]", b.child, b.nested)), "not found");
    // The target is open, so the call succeeds, but the locked item is dropped from the list and
    // one item is added.
    EXPECT_EQ(b.call("folders.addItems", fmt::format("[{}, [{}, {}]]", b.plain, b.visible, b.locked)), "=1");
    EXPECT_EQ(b.members(b.plain), 1);
    EXPECT_EQ(b.call("folders.createVirtual", fmt::format(R"([{}, "Sneaky"])", b.child)), "not found");

    const std::string folders = b.call("folders.virtual");
    EXPECT_EQ(folders.find("Private"), std::string::npos) << folders;
    EXPECT_EQ(folders.find("Inner"), std::string::npos) << folders;
    EXPECT_NE(folders.find(R"("itemCount":1,"name":"Open")"), std::string::npos) << folders;
    EXPECT_EQ(b.call("items.count", R"([{"scope":{"type":"all"}}])"), "=1");
    EXPECT_EQ(b.counts(), "1 -") << "counts leave the hidden items out, and a tag only they carry";
    // An edit of hidden items alone tags nothing and makes no tag.
    EXPECT_EQ(b.call("items.addTags", fmt::format(R"([[{}, {}], ["fresh"]])", b.locked, b.nested)), "=0");
    EXPECT_EQ(b.call("tags.list").find("fresh"), std::string::npos);
    // tags.list leaves out tags carried by hidden items alone, so it could not show a stray one.
    // The table is asked directly to prove that no row was made.
    EXPECT_EQ(
        *core::LibraryTesting::writer(*b.lib)->query_i64("SELECT count(*) FROM tags WHERE name='fresh'"), 0);

    b.ui.log.clear();
    // Hidden ids are dropped before the window sees the selection, while the call itself still
    // answers null.
    EXPECT_EQ(b.call("ui.select", fmt::format("[[{}, {}, {}]]", b.locked, b.visible, b.nested)), "=null");
    EXPECT_EQ(b.ui.log, std::vector<std::string>{fmt::format("select [{}]", b.visible)});
}

TEST(PluginMethodsLocks, AnUnlockedFolderIsLikeAnyOther) {
    LockedBridge b;
    // An assertion that ends the test, as the checks below mean nothing while the folder is
    // locked. Unlocking the parent is enough to open the child too.
    ASSERT_TRUE(b.lib->locks().set_vfolder_unlocked(b.folder, true));
    EXPECT_EQ(b.call("items.setRating", fmt::format("[[{}, {}, {}], 3]", b.visible, b.locked, b.nested)),
              "=3");
    EXPECT_EQ(b.call("items.setTitle", fmt::format(R"([{}, "Now seen"])", b.locked)), "=null");
    // The first character tells success from error; the rest of the answer is not checked.
    EXPECT_EQ(b.call("comments.add", fmt::format(R"([{}, "hi"])", b.nested)).substr(0, 1), "=");
    EXPECT_EQ(b.call("folders.addItems", fmt::format("[{}, [{}]]", b.child, b.visible)), "=1");
    EXPECT_EQ(b.call("folders.createVirtual", fmt::format(R"([{}, "Deeper"])", b.child)).substr(0, 1), "=");
    const std::string folders = b.call("folders.virtual");
    EXPECT_NE(folders.find("\"Private\""), std::string::npos) << folders;
    EXPECT_NE(folders.find("\"Inner\""), std::string::npos) << folders;
    EXPECT_EQ(b.call("items.count", R"([{"scope":{"type":"all"}}])"), "=3");
    // Three items in the source folder, two of them tagged "secret"; the same call gave "1 -"
    // while the folder was locked.
    EXPECT_EQ(b.counts(), "3 2");
}

} // namespace methods_test
} // namespace
