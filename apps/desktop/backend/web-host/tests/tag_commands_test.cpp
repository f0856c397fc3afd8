// The tag and tag-group commands through the command road: replies as JSON, what reaches the
// library, which after-effects and events follow (and that failures start none), and the argument
// and library errors as the interface sees them.
#include "commands/tags.hpp"
#include "web-host/families.hpp"

#include "families_support.hpp"
#include "family_context.hpp"
#include "library_commands_support.hpp"
#include "xmp_support.hpp"

#include "kesta/core/xmp_read.hpp"
#include "kesta/core/xmp_sync.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>

using namespace kesta;
using namespace kesta::app;
using core::testing::ItemSpec;
using kesta::app::testing::error_of;
using kesta::app::testing::expect_family_registered;
using kesta::app::testing::kSwitched;
using kesta::app::testing::Road;

namespace {

// The base Road is built first, so its router exists when the tag family is registered on it. The
// check is an EXPECT because the ASSERT macros return from the function and cannot be used in a
// constructor.
struct TagRoad : Road {
    TagRoad() { EXPECT_TRUE(register_tag_commands(router, kesta::app::testing::family_context(*this))); }

    // Joins the names in id order, which is the order of creation and not of the alphabet. It
    // reads the table itself, so it also shows tags that no item carries, which list_tags leaves
    // out. An empty table gives an empty string.
    std::string tags() {
        auto names = library.core_lib.query_texts("SELECT name FROM tags ORDER BY id");
        std::string out;
        for (const auto& n : names)
            out += (out.empty() ? "" : ",") + n;
        return out;
    }
    std::int64_t count(std::string_view sql) { return library.core_lib.query_int(std::string(sql)); }
};

using Names = std::vector<std::string>;
using Ids = std::vector<std::int64_t>;

} // namespace

TEST(TagCommands, FamilyRegistersAllSixteen) {
    // A plain Road is used because the constructor of TagRoad would already have registered the
    // family before the check.
    Road road;
    expect_family_registered(road, {"list_tags", "add_tags", "remove_tags", "rename_tag", "delete_tag",
                                    "merge_tags", "rename_tags_bulk", "list_tag_infos", "set_tag_starred",
                                    "list_tag_groups", "create_tag_group", "rename_tag_group",
                                    "set_tag_group_color", "delete_tag_group", "add_tags_to_group",
                                    "remove_tags_from_group"});
}

TEST(TagCommands, AddTagsOfAnotherLibraryChangesNothing) {
    TagRoad road;
    const auto a = road.library.add_item();
    EXPECT_EQ(road.answer("add_tags",
                          R"({"lib":"0123456789abcdef","ids":[)" + std::to_string(a) + R"(],"tags":["A"]})"),
              "error: " + kSwitched);
    // The comparison above uses the same constant on its expected side and would follow an edit to
    // it; the length catches such an edit.
    EXPECT_EQ(kSwitched.size(), 44u);
    // The refusal comes before any work: no tag row is made, no sidecar work starts and no event
    // is sent.
    EXPECT_EQ(road.count("SELECT count(*) FROM tags"), 0);
    EXPECT_TRUE(road.effects.started.empty());
    EXPECT_TRUE(road.sink->events().empty());

    // Without lib, or with null, the call runs.
    EXPECT_EQ(road.answer("add_tags", R"({"ids":[)" + std::to_string(a) + R"(],"tags":["A"]})"), "1");
    // This call adds a different tag from the one before, so the final "A,B" proves that both
    // calls ran.
    EXPECT_EQ(road.answer("add_tags", R"({"lib":null,"ids":[)" + std::to_string(a) + R"(],"tags":["B"]})"),
              "1");
    EXPECT_EQ(road.tags(), "A,B");
}

TEST(TagCommands, ItemEditsHandEveryGivenIdToSidecarsThenDetails) {
    TagRoad road;
    const auto ids = road.library.add_items(5);
    const auto locked = road.library.add_item();
    road.library.lock_in_vfolder({locked});
    // The order and the repeated id matter. This whole list, not just the two items that change,
    // is expected unchanged in the sidecar batch and in the event payload.
    const Ids given{ids[2], ids[4], locked, 999, ids[2]};
    const std::string given_json = fmt::format("[{},{},{},999,{}]", ids[2], ids[4], locked, ids[2]);

    // The locked item and the unknown id gain nothing; an id listed twice counts once.
    EXPECT_EQ(
        road.answer("add_tags", road.with_lib(R"("ids":)" + given_json + R"(,"tags":[" Cô dâu ","cô dâu"])")),
        "2");
    EXPECT_EQ(road.count("SELECT count(*) FROM item_tags WHERE item_id=" + std::to_string(locked)), 0);
    // " Cô dâu " and "cô dâu" are one tag: names are trimmed and compared without regard to case,
    // and the first spelling is the one kept.
    EXPECT_EQ(road.tags(), "Cô dâu");

    ASSERT_EQ(road.effects.started_kinds(), Names{"xmp"});
    // The sidecar work runs in the background, so its recorded batch may be read only after one
    // piece of work has finished.
    road.effects.wait_finished(1);
    EXPECT_EQ(road.effects.xmp_batches, std::vector<Ids>{given});
    auto events = road.sink->events();
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].name, "detail-changed");
    EXPECT_EQ(json::to_json(events[0].payload).value(), R"({"ids":)" + given_json + "}");

    // Nothing to add still tells the sidecars and the windows; an empty id list starts no thread.
    EXPECT_EQ(road.answer("remove_tags", road.with_lib(R"("ids":)" + given_json + R"(,"tags":["nobody"])")),
              "0");
    EXPECT_EQ(road.answer("remove_tags", road.with_lib(R"("ids":[],"tags":["Cô dâu"])")), "0");
    // Three edits have been made, but the one with no ids started no sidecar work, which leaves
    // two starts against three events.
    EXPECT_EQ(road.effects.started_kinds(), (Names{"xmp", "xmp"}));
    EXPECT_EQ(road.event_names(), (Names{"detail-changed", "detail-changed", "detail-changed"}));
    EXPECT_EQ(json::to_json(road.sink->events().back().payload).value(), R"({"ids":[]})");

    // The capitals Ô and Â must match the stored "Cô dâu", so the comparison folds case beyond
    // ASCII.
    EXPECT_EQ(road.answer("remove_tags", road.with_lib(R"("ids":)" + given_json + R"(,"tags":["CÔ DÂU"])")),
              "2");
    // Removing a tag from its last item keeps the tag.
    EXPECT_EQ(road.tags(), "Cô dâu");
    // The tag row is still there, yet the list is empty, because list_tags shows only tags that a
    // live item carries.
    EXPECT_EQ(road.answer("list_tags", "{}"), "[]");
}

TEST(TagCommands, LibraryWideEditsTellTheWindowsAndWriteNoSidecar) {
    TagRoad road;
    const auto a = road.library.add_item();
    const auto b = road.library.add_item();
    const std::string both = fmt::format("[{},{}]", a, b);
    // The answer counts changed items, not added pairs: two items with three tags each give 2, not
    // 6.
    ASSERT_EQ(road.answer("add_tags", R"({"ids":)" + both + R"(,"tags":["A","B","D"]})"), "2");
    // The add has to be over before the baseline is taken, so that its own event is not counted
    // with the five expected below.
    road.effects.wait_finished(1);
    const auto before = road.sink->events().size();

    // A into B, then B renamed C: two pairs applied, one event.
    EXPECT_EQ(road.answer("rename_tags_bulk", R"({"renames":[["A","B"],["B","C"]]})"), "2");
    // The pairs are applied in turn. A joins B and leaves B,D; then B becomes C and leaves C,D, so
    // items that had only A would end with C as well.
    EXPECT_EQ(road.tags(), "C,D");
    // Deleting an unknown tag is not an error, and it still sends its event. Renaming an unknown
    // tag, by contrast, fails with "not found".
    EXPECT_EQ(road.answer("delete_tag", R"({"name":"no such tag"})"), "null");
    // The target does not exist yet; the merge brings it into being with the items of D.
    EXPECT_EQ(road.answer("merge_tags", R"({"sources":["D"],"target":"Wedding"})"), "null");
    // The old name is trimmed and matched without regard to case, so " wedding " finds "Wedding".
    EXPECT_EQ(road.answer("rename_tag", R"({"from":" wedding ","to":"Cưới"})"), "null");
    // Both items carried A and B, yet C counts 2 and not 4: a merge leaves an item with the tag
    // once.
    EXPECT_EQ(road.answer("list_tags", "{}"),
              TagRoad::J(R"([{"name":"C","count":2},{"name":"Cưới","count":2}])"));
    EXPECT_EQ(road.answer("delete_tag", R"({"name":"C"})"), "null");
    EXPECT_EQ(road.tags(), "Cưới");

    auto events = road.sink->events();
    // The five are the bulk rename, the delete of the unknown tag, the merge, the rename and the
    // delete of C. The list_tags call in between sends nothing.
    ASSERT_EQ(events.size(), before + 5);
    for (std::size_t i = before; i < events.size(); ++i) {
        EXPECT_EQ(events[i].name, "library-changed");
        EXPECT_TRUE(events[i].payload.is_null());
    }
    // Only the first add_tags reached the sidecar writer.
    EXPECT_EQ(road.effects.started.size(), 1u);
}

TEST(TagCommands, FailuresAnswerTheirTextAndChangeNothing) {
    TagRoad road;
    const auto a = road.library.add_item();
    ASSERT_EQ(road.answer("add_tags", R"({"ids":[)" + std::to_string(a) + R"(],"tags":["A","B"]})"), "1");
    road.effects.wait_finished(1);
    const auto events = road.sink->events().size();
    const struct {
        const char* command;
        const char* args;
        const char* expected;
    } cases[] = {
        {"rename_tag", R"({"from":"A","to":" \u00a0"})", "error: invalid argument: name is empty"},
        {"rename_tag", R"({"from":"  Zed ","to":"Y"})", "error: not found: tag Zed"},
        {"merge_tags", R"({"sources":["A"],"target":"  "})", "error: invalid argument: name is empty"},
        // One blank new name refuses every pair, the good one before it included.
        {"rename_tags_bulk", R"({"renames":[["A","X"],["B",""]]})", "error: invalid argument: name is empty"},
        {"rename_tags_bulk", R"({"renames":[["A","X","Y"]]})", nullptr},
        {"rename_tags_bulk", R"({"renames":[["A",1]]})", nullptr},
        {"rename_tags_bulk", R"({"renames":"A"})", nullptr},
        {"add_tags", R"({"ids":[1.5],"tags":["A"]})", nullptr},
        {"delete_tag", R"({})", nullptr},
    };
    // All cases share one road, so the checks after the loop cover every call in it: a change made
    // by any of them would still show there.
    for (const auto& c : cases) {
        const auto got = road.answer(c.command, c.args);
        if (c.expected)
            EXPECT_EQ(got, c.expected) << c.command << " " << c.args;
        else // the road's own argument error names the command
            EXPECT_TRUE(got.starts_with("error: ") && got.find(c.command) != std::string::npos)
                << c.command << " " << c.args << " -> " << got;
    }
    EXPECT_EQ(road.tags(), "A,B");
    EXPECT_EQ(road.sink->events().size(), events);
    // The one start belongs to the add_tags that set up the test.
    EXPECT_EQ(road.effects.started.size(), 1u);
}

TEST(TagCommands, ListTagsCountsLiveItemsInNocaseOrder) {
    TagRoad road;
    const auto live = road.library.add_item();
    const auto trashed = road.library.add_item(ItemSpec{.trashed_at_ms = 5});
    // ASSERT_EQ leaves only this lambda when it fails, not the test. The doubled braces in the
    // format string stand for single ones in the JSON.
    auto add = [&](std::int64_t id, const char* tags) {
        ASSERT_EQ(road.answer("add_tags", fmt::format(R"({{"ids":[{}],"tags":{}}})", id, tags)), "1");
    };
    add(live, R"(["cherry","apple","Banana"])");
    // A trashed item can still be tagged. Its "apple" must not raise the count above 1, and the
    // tag that only it carries must stay out of the list.
    add(trashed, R"(["apple","only in the trash"])");
    // Case is ignored in the order, which puts Banana between apple and cherry; plain byte order
    // would put the capital B first. The lib argument has no effect on this read.
    EXPECT_EQ(road.answer("list_tags", R"({"lib":"ignored"})"),
              TagRoad::J(
                  R"([{"name":"apple","count":1},{"name":"Banana","count":1},{"name":"cherry","count":1}])"));
}

TEST(TagGroupCommands, GroupsKeepTheirOrderGapsAndShapes) {
    TagRoad road;
    EXPECT_EQ(road.answer("list_tag_groups", "{}"), "[]");
    EXPECT_EQ(road.answer("list_tag_infos", "{}"), "[]");
    EXPECT_EQ(road.answer("create_tag_group", R"({"name":" Người ","color":"aqua"})"),
              TagRoad::J(R"({"id":1,"name":"Người","color":"aqua","sortOrder":0})"));
    // A colour left out and a colour of null give the same answer. Two groups may share a name, as
    // the next call shows, so only the id tells them apart.
    EXPECT_EQ(road.answer("create_tag_group", R"({"name":"Nơi"})"),
              TagRoad::J(R"({"id":2,"name":"Nơi","color":null,"sortOrder":1})"));
    EXPECT_EQ(road.answer("create_tag_group", R"({"name":"Nơi","color":null})"),
              TagRoad::J(R"({"id":3,"name":"Nơi","color":null,"sortOrder":2})"));
    // Deleting the last group frees its place (and its id); deleting the first does not.
    EXPECT_EQ(road.answer("delete_tag_group", R"({"id":3})"), "null");
    EXPECT_EQ(road.answer("create_tag_group", R"({"name":"x"})"),
              TagRoad::J(R"({"id":3,"name":"x","color":null,"sortOrder":2})"));
    EXPECT_EQ(road.answer("delete_tag_group", R"({"id":1})"), "null");
    // A new group goes one place above the highest in use. Groups 2 and 3 remain at places 1 and
    // 2, so this one gets 3; using the number of groups, 2, would clash with "x".
    EXPECT_EQ(road.answer("create_tag_group", R"({"name":"y"})"),
              TagRoad::J(R"({"id":4,"name":"y","color":null,"sortOrder":3})"));

    EXPECT_EQ(road.answer("rename_tag_group", R"({"id":2,"name":" Nơi chốn "})"), "null");
    EXPECT_EQ(road.answer("set_tag_group_color", R"({"id":2,"color":"pink"})"), "null");
    // Leaving the colour out is accepted and means no colour.
    EXPECT_EQ(road.answer("set_tag_group_color", R"({"id":3})"), "null");
    // Names that have no tag yet are created here, without any item carrying them.
    EXPECT_EQ(road.answer("add_tags_to_group", R"({"id":4,"names":["Cô dâu","Chú rể"]})"), "null");
    // The trimmed name in lower case finds the tag made by the previous call, so "Cô dâu" is now
    // in groups 4 and 2 at once.
    EXPECT_EQ(road.answer("add_tags_to_group", R"({"id":2,"names":[" cô dâu "]})"), "null");
    EXPECT_EQ(road.answer("set_tag_starred", R"({"names":["CHÚ RỂ","nobody"],"starred":true})"), "null");
    // Only the membership in group 4 ends; the tag stays in group 2. A name without a tag is
    // passed over, here and in set_tag_starred.
    EXPECT_EQ(road.answer("remove_tags_from_group", R"({"id":4,"names":["Cô dâu","nobody"]})"), "null");

    // The places are 1, 2 and 3: the gap left by the deleted first group is not closed.
    EXPECT_EQ(
        road.answer("list_tag_groups", "{}"),
        TagRoad::J(
            R"([{"id":2,"name":"Nơi chốn","color":"pink","sortOrder":1},)"
            R"({"id":3,"name":"x","color":null,"sortOrder":2},{"id":4,"name":"y","color":null,"sortOrder":3}])"));
    // Tags with a count of 0 are listed here, unlike in list_tags. "nobody" is absent, so neither
    // starring nor removing creates a tag.
    EXPECT_EQ(road.answer("list_tag_infos", "{}"),
              TagRoad::J(R"([{"name":"Chú rể","count":0,"starred":true,"groupIds":[4]},)"
                         R"({"name":"Cô dâu","count":0,"starred":false,"groupIds":[2]}])"));
    // Stars and groups touch no item: no event row, no event, no sidecar.
    EXPECT_EQ(road.count("SELECT count(*) FROM events"), 0);
    EXPECT_TRUE(road.sink->events().empty());
    EXPECT_TRUE(road.effects.started.empty());
}

TEST(TagGroupCommands, ChecksComeInOrderAndFailuresChangeNothing) {
    TagRoad road;
    ASSERT_EQ(road.answer("create_tag_group", R"({"name":"g"})"),
              TagRoad::J(R"({"id":1,"name":"g","color":null,"sortOrder":0})"));
    // Several cases carry two faults to show which check comes first: a blank name wins over a bad
    // colour and over an unknown group. "Red" is refused while "red" gets as far as the group
    // check, so colour names depend on case. The refused colour is quoted in the error with its
    // inner quote escaped.
    const struct {
        const char* command;
        const char* args;
        const char* expected;
    } cases[] = {
        {"create_tag_group", R"({"name":"  ","color":"Red"})", "invalid argument: name is empty"},
        {"create_tag_group", R"({"name":"x","color":"Red"})", R"(invalid argument: unknown colour "Red")"},
        {"create_tag_group", R"({"name":"x","color":"#ff0000"})",
         R"(invalid argument: unknown colour "#ff0000")"},
        {"create_tag_group", R"({"name":"x","color":"re\"d"})",
         R"(invalid argument: unknown colour "re\"d")"},
        {"rename_tag_group", R"({"id":9,"name":" "})", "invalid argument: name is empty"},
        {"rename_tag_group", R"({"id":9,"name":"n"})", "not found: tag group 9"},
        // The colour is checked before the group.
        {"set_tag_group_color", R"({"id":9,"color":""})", R"(invalid argument: unknown colour "")"},
        {"set_tag_group_color", R"({"id":9,"color":"red"})", "not found: tag group 9"},
        {"delete_tag_group", R"({"id":9})", "not found: tag group 9"},
        {"add_tags_to_group", R"({"id":9,"names":["new tag"]})", "not found: tag group 9"},
        {"remove_tags_from_group", R"({"id":9,"names":["g"]})", "not found: tag group 9"},
        {"set_tag_starred", R"({"names":["g"],"starred":"yes"})", nullptr},
        {"delete_tag_group", R"({"id":1.5})", nullptr},
        {"add_tags_to_group", R"({"id":1,"names":"g"})", nullptr},
    };
    for (const auto& c : cases) {
        // The reply itself is taken, not the text from answer, so the expected errors here have no
        // "error: " in front.
        Reply r = road.call(c.command, c.args);
        ASSERT_FALSE(r.ok) << c.command << " " << c.args;
        const auto text = error_of(r);
        if (c.expected)
            EXPECT_EQ(text, c.expected) << c.command << " " << c.args;
        else
            EXPECT_NE(text.find(c.command), std::string::npos) << text;
    }
    // The failed add_tags_to_group created no tag.
    EXPECT_EQ(road.count("SELECT count(*) FROM tags"), 0);
    // The one group left is the one made at the start; none of the refused creates added a row.
    EXPECT_EQ(road.count("SELECT count(*) FROM tag_groups"), 1);
    // A lib naming another library does not matter here.
    EXPECT_EQ(road.answer("rename_tag_group", R"({"lib":"0123456789abcdef","id":1,"name":"g"})"), "null");
}

TEST(TagGroupCommands, NamesSharingALowerCaseReachTheOlderTag) {
    TagRoad road;
    ASSERT_EQ(road.answer("create_tag_group", R"({"name":"g"})"),
              TagRoad::J(R"({"id":1,"name":"g","color":null,"sortOrder":0})"));
    // Only ASCII case is unique in the table, so these two can both exist.
    road.library.core_lib.exec("INSERT INTO tags(id, name) VALUES (7, 'ẢNH'), (3, 'ảnh')");
    EXPECT_EQ(road.answer("set_tag_starred", R"({"names":["Ảnh"],"starred":true})"), "null");
    // This spelling equals the name of tag 7 exactly, but the group still gets tag 3. Both names
    // have the same lower case, and the smaller id decides, not the exact spelling or the order of
    // insertion.
    EXPECT_EQ(road.answer("add_tags_to_group", R"({"id":1,"names":["ẢNH"]})"), "null");
    EXPECT_EQ(road.count("SELECT id FROM tags WHERE starred=1"), 3);
    EXPECT_EQ(road.count("SELECT tag_id FROM tag_group_members"), 3);
    // Still two tags, so neither call made a third one for its spelling.
    EXPECT_EQ(road.count("SELECT count(*) FROM tags"), 2);
}

// Library-wide tag edits write no sidecar themselves; their event rows make the library newer
// than the sidecar, so the next folder sync with writing on rewrites it.
TEST(TagCommands, DeletedTagLeavesTheSidecarAtTheNextSync) {
    namespace ct = core::testing;
    TagRoad road;
    const auto id = road.library.add_item(ItemSpec{.name = "a.jpg"});
    // The sidecar has the base name of the item, a.xmp for a.jpg. It starts with the same two
    // keywords that the item is given below.
    const auto sidecar = road.library.source / "1" / "a.xmp";
    ct::write_text(sidecar, ct::xmp_packet("", ct::xmp_bag("dc:subject", {"A", "B"})));
    // The sidecar and the last sync lie long before the edits below.
    ct::set_mtime_ms(sidecar, 1500);
    // The file time 1500 is later than the recorded 1000, so the sidecar also looks changed since
    // the last sync. The edits below are later than both, and so the library's side has to win; if
    // the file were read instead, A would come back.
    road.library.core_lib.exec("UPDATE items SET xmp_mtime_ms=1000 WHERE id=" + std::to_string(id));
    ASSERT_EQ(road.answer("add_tags", R"({"ids":[)" + std::to_string(id) + R"(],"tags":["A","B"]})"), "1");
    road.effects.wait_finished(1);

    EXPECT_EQ(road.answer("delete_tag", R"({"name":"A"})"), "null");
    // The count stays at the one start from add_tags, so the delete itself left the sidecar alone.
    EXPECT_EQ(road.effects.started.size(), 1u);
    EXPECT_EQ(road.sink->events().back().name, "library-changed");

    auto& lib = *road.library.core_lib.lib;
    // Reading and writing are both on, so the sync has to choose a direction by itself.
    ASSERT_TRUE(lib.xmp().set_xmp_settings(core::XmpSettings{.read = true, .write = true}));
    auto report = lib.xmp().sync_xmp_folder(road.library.folder_id);
    ASSERT_TRUE(report) << report.error().text();
    EXPECT_EQ(report->written, 1);
    // The file is read back from disk, since the report gives only the number of sidecars written
    // and not their content.
    std::ifstream in(sidecar);
    const std::string text{std::istreambuf_iterator<char>(in), {}};
    auto fields = core::xmp::parse_fields(text);
    // Both the parse result and the keywords may be absent, so they are checked before the
    // dereference below.
    ASSERT_TRUE(fields && fields->keywords);
    EXPECT_EQ(*fields->keywords, Names{"B"});
}
