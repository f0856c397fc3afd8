// The virtual-folder commands through the command road: the tree (replies as JSON, counts, moves,
// sorts, copies, deletes and properties, with their locks and errors) and the membership of
// items (the `lib` check, locked items, auto tags, event rows, the windows' events and that no
// sidecar is written).
#include "commands/vfolders.hpp"
#include "web-host/families.hpp"

#include "families_support.hpp"
#include "family_context.hpp"
#include "library_commands_support.hpp"

#include "kesta/wire/command_records.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

using namespace kesta;
using namespace kesta::app;
using core::testing::ItemSpec;
using kesta::app::testing::expect_family_registered;
using kesta::app::testing::kSwitched;
using kesta::app::testing::Road;

namespace {

using Names = std::vector<std::string>;
using Ids = std::vector<std::int64_t>;

// Puts only the virtual-folder commands on the road, with helpers that work at two levels.
// `create` and `counts` go through the commands, so they run the same checks as a page's call.
// `lock` and `put` write rows straight into the tables and `count`, `texts` and `children` read
// them back, so a test can set up a state without sending events and compare a command's answer
// with what was stored.
struct VfolderRoad : Road {
    VfolderRoad() {
        // An ASSERT macro returns from its function and so can't stand in a constructor. A failed
        // registration is recorded here and the test body still runs.
        EXPECT_TRUE(register_vfolder_commands(router, kesta::app::testing::family_context(*this)));
    }

    // A new folder through the command; its id.
    std::int64_t create(std::string_view name, std::optional<std::int64_t> parent = std::nullopt) {
        // Doubled braces are fmt's escape for one brace: parent 1 and name `a` give
        // {"parentId":1,"name":"a"}. The name is pasted in without JSON escaping, so pass none
        // with a quote or a backslash.
        auto r = call("create_vfolder", fmt::format(R"({{"parentId":{},"name":"{}"}})",
                                                    parent ? std::to_string(*parent) : "null", name));
        EXPECT_TRUE(r.ok) << name;
        auto id = r.body.find("id");
        // -1 when the reply has no `id` or it isn't an unsigned number. The test then goes on with
        // an id no folder has, after the failure recorded above.
        return id && id->as_u64() ? static_cast<std::int64_t>(*id->as_u64()) : -1;
    }
    // `unlocked` 0 is a closed lock, 1 an opened one. Locking the same folder again replaces its
    // row, which is how a test opens a lock it closed earlier. No password is checked here, so the
    // hash can be any text.
    void lock(std::int64_t folder, int unlocked = 0) {
        library.core_lib.exec(fmt::format(
            "INSERT OR REPLACE INTO vfolder_locks(vfolder_id, hash, unlocked) VALUES({}, 'h', {})", folder,
            unlocked));
    }
    // Skips the command on purpose: no auto tags, no event row and no window event, so a test that
    // counts those sees just what its own calls caused.
    void put(std::int64_t folder, std::int64_t item) {
        library.core_lib.exec(
            fmt::format("INSERT INTO vfolder_items(vfolder_id, item_id) VALUES({}, {})", folder, item));
    }
    // Runs any query that yields one integer.
    std::int64_t count(const std::string& sql) { return library.core_lib.query_int(sql); }
    // Joins the first column with commas in the order the query gives, and returns an empty string
    // when there are no rows. Callers compare the whole string, so where several rows can come
    // back the query should fix their order.
    std::string texts(const std::string& sql) {
        std::string out;
        for (const auto& t : library.core_lib.query_texts(sql))
            out += (out.empty() ? "" : ",") + t;
        return out;
    }
    // Children of a parent as "name" in sort order.
    std::string children(std::optional<std::int64_t> parent) {
        // `IS` instead of `=`, because in SQL `parent_id = NULL` matches no row, while SQLite's
        // `IS` works for NULL and for a number alike. The id settles equal sort orders.
        return texts(fmt::format("SELECT name FROM vfolders WHERE parent_id IS {} ORDER BY sort_order, id",
                                 parent ? std::to_string(*parent) : "NULL"));
    }
    // "id:itemCount" of every listed folder, in listing order.
    std::string counts() {
        auto r = call("list_vfolders", "{}");
        std::string out;
        // The dereferences are unchecked: the reply must be a list whose records hold unsigned
        // `id` and `itemCount`. Two folders with 2 and 0 items give "1:2,2:0".
        for (const auto& f : *r.body.as_array())
            out += fmt::format("{}{}:{}", out.empty() ? "" : ",", *f.find("id")->as_u64(),
                               *f.find("itemCount")->as_u64());
        return out;
    }
};

} // namespace

TEST(VFolderCommands, BothFamiliesRegisterUnderTheirOwners) {
    // A plain Road, since the constructor of VfolderRoad has already registered the virtual-folder
    // commands.
    Road road;
    expect_family_registered(road, {"list_vfolders", "create_vfolder", "rename_vfolder", "move_vfolder",
                                    "sort_vfolders", "duplicate_vfolder", "delete_vfolder",
                                    "set_vfolder_props", "add_to_vfolder", "remove_from_vfolder",
                                    "list_quick_access", "set_quick_access", "reorder_quick_access"});
}

// The ids 1 to 4 are written out in the expected answers, so the library must start without
// folders and the creates must stay in this order.
TEST(VFolderCommands, CreateListAndRenameAnswerRecordsAndSendNothing) {
    VfolderRoad road;
    EXPECT_EQ(road.answer("list_vfolders", "{}"), "[]");
    EXPECT_EQ(road.answer("create_vfolder", R"({"name":"  Cưới Lan \u00a0"})"),
              Road::J(R"({"id":1,"parentId":null,"name":"Cưới Lan","sortOrder":0,"itemCount":0,"color":null,)"
                      R"("icon":null,"description":"","quickAccess":false,"autoTags":[],)"
                      R"("showSubfolderContent":true})"));
    // `lib` is ignored by the tree commands, whatever it names.
    EXPECT_EQ(road.answer("create_vfolder", R"({"lib":"0123456789abcdef","parentId":1,"name":"a"})"),
              Road::J(R"({"id":2,"parentId":1,"name":"a","sortOrder":0,"itemCount":0,"color":null,)"
                      R"("icon":null,"description":"","quickAccess":false,"autoTags":[],)"
                      R"("showSubfolderContent":true})"));
    // Second child of folder 1, so it sorts after `a`; it is the folder the rename cases below
    // work on.
    EXPECT_EQ(road.create("b", 1), 3);
    EXPECT_EQ(road.create("Top 2"), 4);

    // The cases run in order on one library. Refused creates must leave no row behind, which the
    // list of exactly four folders further down confirms, and the accepted rename is trimmed from
    // "  b2 " to "b2".
    struct Case {
        const char* command;
        const char* args;
        std::string answer;
    } cases[] = {
        {"create_vfolder", R"({"name":" \t "})", "error: invalid argument: name is empty"},
        {"create_vfolder", R"({"parentId":99,"name":"x"})", "error: not found: vfolder 99"},
        {"create_vfolder", R"({"parentId":"1","name":"x"})",
         "error: invalid args `parentId` for command `create_vfolder`: invalid type: string \"1\", expected "
         "i64"},
        {"create_vfolder", R"({})",
         "error: invalid args `name` for command `create_vfolder`: command create_vfolder missing required "
         "key name"},
        {"rename_vfolder", R"({"id":3,"name":"  b2 "})", "null"},
        {"rename_vfolder", R"({"id":3,"name":""})", "error: invalid argument: name is empty"},
        {"rename_vfolder", R"({"id":42,"name":"x"})", "error: not found: vfolder 42"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(road.answer(c.command, c.args), c.answer) << c.command << " " << c.args;

    // The top level first, then by parent id; within a parent by sort order.
    auto list = road.call("list_vfolders", "{}");
    // By id alone the order would be Cưới Lan (1), a (2), b2 (3), Top 2 (4). "Top 2" coming second
    // shows that the level counts before the id.
    std::string order;
    for (const auto& f : *list.body.as_array())
        order += *f.find("name")->as_string() + ";";
    EXPECT_EQ(order, "Cưới Lan;Top 2;a;b2;");
    // Two separate records: the sink holds what the windows were sent, `count_events` the event
    // rows stored in the library. Tree commands add to neither here.
    EXPECT_TRUE(road.sink->events().empty());
    EXPECT_EQ(road.library.count_events(), 0);
}

TEST(VFolderCommands, CountsFollowTheSubfolderFlagChainAndLiveItems) {
    VfolderRoad road;
    const auto a = road.create("A");
    const auto b = road.create("B", a);
    const auto c = road.create("C", b);
    // B stops showing what lies below it. That also cuts C off from A, whose own flag is still on,
    // because an item of C reaches A only through B.
    ASSERT_EQ(road.answer("set_vfolder_props",
                          fmt::format(R"({{"id":{},"props":{{"showSubfolderContent":false}}}})", b)),
              "null");
    const auto only_c = road.library.add_item();
    const auto only_b = road.library.add_item();
    const auto a_and_b = road.library.add_item();
    road.put(c, only_c);
    road.put(b, only_b);
    // One item in two folders of the same chain. A must count it once: {only_b, a_and_b} is 2,
    // while adding up memberships would give 3.
    road.put(a, a_and_b);
    road.put(b, a_and_b);
    // Trashed, missing and companion items count nowhere.
    road.put(c, road.library.add_item(ItemSpec{.trashed_at_ms = 1}));
    // With the trashed item before and the companion after it, C has four member rows but must
    // still report 1.
    road.put(c, road.library.add_item(ItemSpec{.missing = true}));
    road.put(c, road.library.add_item(ItemSpec{.companion_of = only_c}));
    // C alone for the item of C; B and A for the item of B; once for A for the item in both.
    EXPECT_EQ(road.counts(), fmt::format("{}:2,{}:2,{}:1", a, b, c));

    // A locked folder is listed, so that the sidebar can offer to unlock it, but shows no size.
    road.lock(c);
    // Only C's own number changes: its item was not part of B's or A's count, since B doesn't show
    // subfolders.
    EXPECT_EQ(road.counts(), fmt::format("{}:2,{}:2,{}:0", a, b, c));
    // Its items count nowhere else either: the item of A and B leaves A's count with B's lock.
    road.lock(b);
    // `only_b` and `a_and_b` are both members of B, so B's lock hides both and A drops from 2 to
    // 0, although A has no lock and holds `a_and_b` itself.
    EXPECT_EQ(road.counts(), fmt::format("{}:0,{}:0,{}:0", a, b, c));
}

// The cases share one tree and each starts from what the one before left, so their order matters.
// The children of `top` are read after refused moves too, to show that a refusal changes no order.
TEST(VFolderCommands, MoveClampsRenumbersAndRefuses) {
    VfolderRoad road;
    const auto top = road.create("top");
    const auto x = road.create("x", top);
    const auto y = road.create("y", top);
    const auto z = road.create("z", top);
    const auto grandchild = road.create("g", x);
    const auto other = road.create("other");
    const auto locked_parent = road.create("locked");
    // Has no lock row of its own; it is closed because its parent is.
    const auto inside = road.create("inside", locked_parent);
    road.lock(locked_parent);
    // A damaged chain: p and q are each other's parent.
    const auto p = road.create("p");
    const auto q = road.create("q", p);
    // Written straight to the table, since the move command refuses to put a folder below its own
    // descendant. It also takes p out of the top level, so neither p nor q appears in the
    // top-level list checked at the end.
    road.library.core_lib.exec(fmt::format("UPDATE vfolders SET parent_id={} WHERE id={}", q, p));

    // The index counts places in the list without the moved folder. Moving x to 1 in x,y,z leaves
    // y,z and inserts between them: y,x,z. Below zero becomes 0 and past the end becomes the end,
    // so -5 gives z,x,y and 1000 gives x,y,z.
    struct Case {
        std::string args;
        std::string answer;
        std::string children_of_top; // after the call
    } cases[] = {
        {fmt::format(R"({{"id":{},"parentId":{},"index":-5}})", z, top), "null", "z,x,y"},
        {fmt::format(R"({{"id":{},"parentId":{},"index":1000}})", z, top), "null", "x,y,z"},
        {fmt::format(R"({{"id":{},"parentId":{},"index":1}})", x, top), "null", "y,x,z"},
        {fmt::format(R"({{"id":{},"parentId":{},"index":0}})", top, top),
         "error: invalid argument: cannot move a folder into itself or its descendant", "y,x,z"},
        {fmt::format(R"({{"id":{},"parentId":{},"index":0}})", top, grandchild),
         "error: invalid argument: cannot move a folder into itself or its descendant", "y,x,z"},
        {fmt::format(R"({{"id":{},"parentId":999,"index":0}})", y), "error: not found: vfolder 999", "y,x,z"},
        {R"({"id":999,"index":0})", "error: not found: vfolder 999", "y,x,z"},
        {fmt::format(R"({{"id":{},"parentId":{},"index":0}})", y, p),
         "error: invalid argument: virtual folder tree is corrupt (cycle)", "y,x,z"},
        // Out of a locked parent: refused; a locked folder itself may move.
        {fmt::format(R"({{"id":{},"index":0}})", inside), "error: invalid argument: folderLocked", "y,x,z"},
        {fmt::format(R"({{"id":{},"parentId":{},"index":0}})", locked_parent, other), "null", "y,x,z"},
        // Into the top level: no chain walk.
        {fmt::format(R"({{"id":{},"parentId":null,"index":0}})", y), "null", "x,z"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(road.answer("move_vfolder", c.args), c.answer) << c.args;
        EXPECT_EQ(road.children(top), c.children_of_top) << c.args;
    }
    // The new list is renumbered 0, 1, 2; the old siblings keep their gap.
    EXPECT_EQ(
        road.texts("SELECT name || sort_order FROM vfolders WHERE parent_id IS NULL ORDER BY sort_order, id"),
        "y0,top1,other2");
    // The third move had numbered them y0, x1, z2. When y left, place 0 stayed empty: only the
    // list a folder enters is renumbered.
    EXPECT_EQ(road.texts(fmt::format(
                  "SELECT name || sort_order FROM vfolders WHERE parent_id={} ORDER BY sort_order", top)),
              "x1,z2");
    EXPECT_TRUE(road.sink->events().empty());
}

// The sort key ignores case and accents and compares digits as numbers. "Ảnh 10" therefore comes
// after "anh 2", where a plain text comparison would put 10 before 2.
TEST(VFolderCommands, SortIsNaturalOnFoldedNamesAndRecursiveWhenAsked) {
    VfolderRoad road;
    const auto parent = road.create("parent");
    // Created in descending order, so the ascending sort has to move folders to pass.
    for (auto name : {"Ảnh 10", "anh 2", "Anh 1"})
        road.create(name, parent);
    // "a01" and "a1" have equal keys, which leaves their order to the tie rule alone.
    const auto zeros = road.create("zeros");
    for (auto name : {"a01", "a1"})
        road.create(name, zeros);

    struct Case {
        std::string args;
        std::int64_t parent;
        std::string children;
    } cases[] = {
        {fmt::format(R"({{"parentId":{},"recursive":false,"asc":true}})", parent), parent,
         "Anh 1,anh 2,Ảnh 10"},
        {fmt::format(R"({{"parentId":{},"recursive":false,"asc":false}})", parent), parent,
         "Ảnh 10,anh 2,Anh 1"},
        // Equal keys keep their order ascending and come out reversed descending.
        {fmt::format(R"({{"parentId":{},"recursive":false,"asc":true}})", zeros), zeros, "a01,a1"},
        {fmt::format(R"({{"parentId":{},"recursive":false,"asc":false}})", zeros), zeros, "a1,a01"},
        {fmt::format(R"({{"parentId":{},"recursive":false,"asc":true}})", zeros), zeros, "a1,a01"},
    };
    // The order left by one case is the input of the next. The last ascending sort of `zeros`
    // gives a1,a01, not the a01,a1 of the first, because the descending sort between them had
    // swapped the pair and equal keys keep the order they are found in.
    for (const auto& c : cases) {
        EXPECT_EQ(road.answer("sort_vfolders", c.args), "null") << c.args;
        EXPECT_EQ(road.children(c.parent), c.children) << c.args;
    }
    EXPECT_EQ(road.answer("sort_vfolders", R"({"parentId":77,"recursive":true,"asc":true})"),
              "error: not found: vfolder 77");
    // `asc` has no default: leaving it out is an argument error, not an ascending sort.
    EXPECT_EQ(road.answer("sort_vfolders", R"({"recursive":true})"),
              "error: invalid args `asc` for command `sort_vfolders`: command sort_vfolders missing required "
              "key asc");

    // From the top, recursively: every level renumbered 0, 1, 2 in order.
    road.library.core_lib.exec("UPDATE vfolders SET sort_order = 100 - id");
    // With 100 - id each level now stands in reverse order of creation. `zeros` (95) is ahead of
    // `parent` (99) and must move back, while a1 (93) is ahead of a01 (94) and must stay there,
    // since their keys are equal.
    EXPECT_EQ(road.answer("sort_vfolders", R"({"parentId":null,"recursive":true,"asc":true})"), "null");
    EXPECT_EQ(road.children(std::nullopt), "parent,zeros");
    EXPECT_EQ(road.children(parent), "Anh 1,anh 2,Ảnh 10");
    EXPECT_EQ(road.children(zeros), "a1,a01"); // equal keys: their order before the sort
    // No level has more than three folders, and before the sort the values were all above 90, so a
    // level the recursion skipped would show up here.
    EXPECT_EQ(road.count("SELECT count(*) FROM vfolders WHERE sort_order > 2"), 0);
    EXPECT_TRUE(road.sink->events().empty());
}

// The copy takes the name, colour, icon, auto tags and subfolders. It does not take the items or
// the Quick Access place, which is why the source is given both first.
TEST(VFolderCommands, DuplicateCopiesTheTreeWithoutItemsRightAfterTheSource) {
    VfolderRoad road;
    const auto first = road.create("first");
    const auto source = road.create("source");
    const auto after = road.create("after");
    const auto child = road.create("child", source);
    road.create("leaf", child);
    ASSERT_EQ(
        road.answer("set_vfolder_props",
                    fmt::format(R"({{"id":{},"props":{{"color":"aqua","icon":"Heart","autoTags":["Cưới"],)"
                                R"("quickAccess":true}}}})",
                                source)),
        "null");
    road.put(source, road.library.add_item());
    road.put(child, road.library.add_item());

    // Five folders were created before, so the copy gets id 6 and the copies of its subfolders get
    // higher ids. The membership check below relies on that when it looks at `vfolder_id>=6`.
    const std::int64_t copy = 6;
    EXPECT_EQ(road.answer("duplicate_vfolder", fmt::format(R"({{"id":{}}})", source)),
              Road::J(fmt::format(R"({{"id":{},"parentId":null,"name":"source","sortOrder":2,"itemCount":0,)"
                                  R"("color":"aqua","icon":"Heart","description":"","quickAccess":false,)"
                                  R"("autoTags":["Cưới"],"showSubfolderContent":true}})",
                                  copy)));
    // Both folders are called "source", so the ids tell them apart. The copy takes sort order 2,
    // right after the source at 1, and "after" moves behind it.
    EXPECT_EQ(
        road.texts("SELECT name || ':' || id FROM vfolders WHERE parent_id IS NULL ORDER BY sort_order, id"),
        fmt::format("first:{},source:{},source:{},after:{}", first, source, copy, after));
    // Collects the children of the copy and their children, two levels in one list. In id order
    // the parent comes first, as it has to exist before its own child can point to it.
    EXPECT_EQ(road.texts(fmt::format("SELECT name FROM vfolders WHERE parent_id IN (SELECT id FROM vfolders "
                                     "WHERE parent_id={0}) OR parent_id={0} ORDER BY id",
                                     copy)),
              "child,leaf");
    EXPECT_EQ(road.count(fmt::format("SELECT count(*) FROM vfolder_items WHERE vfolder_id>={}", copy)), 0);
    // The one row is the source's own, from the properties set above.
    EXPECT_EQ(road.count("SELECT count(*) FROM quick_access"), 1);
    EXPECT_EQ(road.answer("duplicate_vfolder", R"({"id":404})"), "error: not found: vfolder 404");
    EXPECT_TRUE(road.sink->events().empty());
}

// The lock sits two levels below the folder being deleted, so the whole subtree has to be checked
// before anything is removed.
TEST(VFolderCommands, DeleteIsBlockedByAClosedLockBelowAndTellsTheWindowsOnce) {
    VfolderRoad road;
    const auto top = road.create("top");
    const auto child = road.create("child", top);
    const auto grandchild = road.create("grandchild", child);
    const auto item = road.library.add_item();
    road.put(grandchild, item);
    road.lock(grandchild);
    const std::string args = fmt::format(R"({{"id":{}}})", top);

    EXPECT_EQ(road.answer("delete_vfolder", args), "error: invalid argument: folderLocked");
    EXPECT_EQ(road.answer("delete_vfolder", R"({"id":404})"), "error: not found: vfolder 404");
    EXPECT_TRUE(road.sink->events().empty());
    // The refusal left the two unlocked folders in place as well; nothing was half deleted.
    EXPECT_EQ(road.count("SELECT count(*) FROM vfolders"), 3);

    // The lock row stays, now marked as opened: only a closed lock blocks the delete.
    road.lock(grandchild, 1); // opened
    EXPECT_EQ(road.answer("delete_vfolder", args), "null");
    // One event for the whole call, though three folders went.
    EXPECT_EQ(road.event_names(), Names{"library-changed"});
    EXPECT_TRUE(road.sink->events()[0].payload.is_null());
    // None of the counts can be negative, so a sum of 0 means that folders, memberships and lock
    // rows are each gone.
    EXPECT_EQ(road.count("SELECT count(*) FROM vfolders") + road.count("SELECT count(*) FROM vfolder_items") +
                  road.count("SELECT count(*) FROM vfolder_locks"),
              0);
    // Deleting a folder drops the membership only; the item itself stays in the library.
    EXPECT_EQ(road.count("SELECT count(*) FROM items"), 1);
}

// Values are checked before the folder is looked up, so folder 404 with the colour "Red" answers
// with the colour error. They are also checked before anything is written: a valid "red" next to a
// bad icon leaves the colour unset.
TEST(VFolderCommands, SetPropsChecksValuesBeforeTheFolder) {
    VfolderRoad road;
    const auto f = road.create("f");
    // Made of allowed letters only, so it is refused for its length.
    const std::string icon65(65, 'a');
    // After each call: color|icon|description|auto_tags|show_subfolder_content and the Quick Access rows.
    const auto state = [&] {
        return road.texts(fmt::format("SELECT coalesce(color,'-') || '|' || coalesce(icon,'-') || '|' || "
                                      "description || '|' || auto_tags || '|' || show_subfolder_content FROM "
                                      "vfolders WHERE id={}",
                                      f)) +
               " qa:" + road.texts("SELECT kind || target_id || '@' || sort_order FROM quick_access");
    };
    const std::string bad = "error: invalid args `props` for command `set_vfolder_props`: ";
    road.library.core_lib.exec("INSERT INTO vfolders(id, name, created_ms) VALUES(99, 'other', 0)");
    // Place 4 in a list of one row: the new entry must go to 5, after the highest place in use.
    // Taking the number of rows as the next place would give 1.
    road.library.core_lib.exec(
        "INSERT INTO quick_access(kind, target_id, sort_order) VALUES('vfolder', 99, 4)");
    // Each case starts from the state the one before left. In the auto tags, names are trimmed,
    // empty ones dropped and repeats that differ only in case reduced to the first: " Wedding ",
    // "WEDDING", "", "Cưới" become ["Wedding","Cưới"]. The description keeps its spaces.
    struct Case {
        std::int64_t id;
        std::string props;
        std::string answer;
        std::string after;
    } cases[] = {
        {f, R"({})", "null", "-|-||[]|1 qa:vfolder99@4"},
        {404, R"({})", "error: not found: vfolder 404", "-|-||[]|1 qa:vfolder99@4"},
        {404, R"({"color":"Red"})", R"(error: invalid argument: unknown colour "Red")",
         "-|-||[]|1 qa:vfolder99@4"},
        {f, R"({"color":"red","icon":"bad icon"})", R"(error: invalid argument: bad icon name "bad icon")",
         "-|-||[]|1 qa:vfolder99@4"},
        {f, R"({"icon":""})", R"(error: invalid argument: bad icon name "")", "-|-||[]|1 qa:vfolder99@4"},
        {f, R"({"icon":")" + icon65 + R"("})",
         R"(error: invalid argument: bad icon name ")" + icon65 + R"(")", "-|-||[]|1 qa:vfolder99@4"},
        {f, R"({"icon":"Cà"})", R"(error: invalid argument: bad icon name "Cà")", "-|-||[]|1 qa:vfolder99@4"},
        {f, R"({"color":5})", bad + "invalid type: integer `5`, expected a string",
         "-|-||[]|1 qa:vfolder99@4"},
        {f, R"({"autoTags":"Wedding"})", bad + "invalid type: string \"Wedding\", expected a sequence",
         "-|-||[]|1 qa:vfolder99@4"},
        {f,
         R"({"color":"pink","icon":"Party_Popper-2","description":" Lễ  ","showSubfolderContent":false,)"
         R"("autoTags":[" Wedding ","WEDDING","","Cưới"],"quickAccess":true})",
         "null", R"(pink|Party_Popper-2| Lễ  |["Wedding","Cưới"]|0 qa:vfolder99@4,vfolder1@5)"},
        // Null removes colour and icon, changes nothing else; a second quickAccess keeps the place.
        {f, R"({"color":null,"icon":null,"description":null,"autoTags":null,"quickAccess":true})", "null",
         R"(-|-| Lễ  |["Wedding","Cưới"]|0 qa:vfolder99@4,vfolder1@5)"},
        {f, R"({"description":"","quickAccess":false,"ignored":1})", "null",
         R"(-|-||["Wedding","Cưới"]|0 qa:vfolder99@4)"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(road.answer("set_vfolder_props", fmt::format(R"({{"id":{},"props":{}}})", c.id, c.props)),
                  c.answer)
            << c.props;
        // Reads folder `f` even when the call named folder 404, and after refused calls too, so a
        // write to the wrong folder or a partial one is caught.
        EXPECT_EQ(state(), c.after) << c.props;
    }
    EXPECT_TRUE(road.sink->events().empty());
}

// Ids mean something only within one library. A page still showing another one must be refused, or
// its ids would hit unrelated items here.
TEST(VFolderMembership, AnotherLibraryChangesNothing) {
    VfolderRoad road;
    const auto f = road.create("f");
    const auto item = road.library.add_item();
    for (auto name : {"add_to_vfolder", "remove_from_vfolder"})
        EXPECT_EQ(
            road.answer(name, fmt::format(R"({{"lib":"0123456789abcdef","id":{},"ids":[{}]}})", f, item)),
            "error: " + kSwitched)
            << name;
    EXPECT_EQ(road.count("SELECT count(*) FROM vfolder_items"), 0);
    EXPECT_TRUE(road.sink->events().empty());

    // `lib` is read first: a bad one fails before `id` is looked at.
    EXPECT_EQ(road.answer("add_to_vfolder", R"({"lib":7})"),
              "error: invalid args `lib` for command `add_to_vfolder`: invalid type: integer `7`, expected a "
              "string");
    // Null or absent works on the current library.
    EXPECT_EQ(road.answer("add_to_vfolder", fmt::format(R"({{"lib":null,"id":{},"ids":[{}]}})", f, item)),
              "1");
    // The answer 1 also shows that the add with a null `lib` really stored the member.
    EXPECT_EQ(road.answer("remove_from_vfolder", fmt::format(R"({{"id":{},"ids":[{}]}})", f, item)), "1");
}

// Of the six ids given, three join: the first item once, the trashed one and the second item. Id
// 999, the repeat and the locked item add nothing to the count.
TEST(VFolderMembership, AddCountsNewMembersSkipsLockedAndTellsEveryIdGiven) {
    VfolderRoad road;
    const auto f = road.create("Album");
    const auto ids = road.library.add_items(3);
    const auto trashed = road.library.add_item(ItemSpec{.trashed_at_ms = 5});
    const auto hidden = road.library.add_item();
    road.library.lock_in_vfolder({hidden});
    const auto given = fmt::format("[{0},999,{0},{1},{2},{3}]", ids[0], hidden, trashed, ids[1]);

    // Unknown, repeated and locked ids are skipped; a trashed item joins and counts.
    EXPECT_EQ(road.answer("add_to_vfolder", road.with_lib(fmt::format(R"("id":{},"ids":{})", f, given))),
              "3");
    // Joining '' turns the integer id into text. Sorted by id the trashed item comes last, as it
    // was added to the library after the first three.
    EXPECT_EQ(road.texts(fmt::format(
                  "SELECT item_id || '' FROM vfolder_items WHERE vfolder_id={} ORDER BY item_id", f)),
              fmt::format("{},{},{}", ids[0], ids[1], trashed));
    // The event rows follow the order of the request, not of the ids: the trashed item's row comes
    // before that of ids[1].
    EXPECT_EQ(road.library.core_lib.events(),
              (Names{fmt::format(R"({}|vfolder_added|{{"name":"Album","vfolderId":{}}}|local)", ids[0], f),
                     fmt::format(R"({}|vfolder_added|{{"name":"Album","vfolderId":{}}}|local)", trashed, f),
                     fmt::format(R"({}|vfolder_added|{{"name":"Album","vfolderId":{}}}|local)", ids[1], f)}));
    // ASSERT, because the next line reads the first event and there must be one.
    ASSERT_EQ(road.event_names(), Names{"detail-changed"});
    // The windows get the list exactly as it was sent, with the unknown, repeated and locked ids
    // still in it.
    EXPECT_EQ(json::to_json(road.sink->events()[0].payload).value(), R"({"ids":)" + given + "}");

    // Members already: 0, no event row, and the windows still hear of the ids.
    EXPECT_EQ(road.answer("add_to_vfolder", road.with_lib(fmt::format(R"("id":{},"ids":[{}])", f, ids[0]))),
              "0");
    EXPECT_EQ(road.answer("add_to_vfolder", road.with_lib(fmt::format(R"("id":{},"ids":[])", f))), "0");
    // The three rows come from the first add; the two calls that added nobody wrote none.
    EXPECT_EQ(road.library.count_events(), 3);
    EXPECT_EQ(road.event_names(), (Names{"detail-changed", "detail-changed", "detail-changed"}));
    EXPECT_EQ(json::to_json(road.sink->events().back().payload).value(), R"({"ids":[]})");

    // A missing folder fails and sends nothing.
    EXPECT_EQ(road.answer("add_to_vfolder", road.with_lib(R"("id":404,"ids":[1])")),
              "error: not found: vfolder 404");
    EXPECT_EQ(road.sink->events().size(), 3u);
    EXPECT_TRUE(road.effects.started.empty());
}

TEST(VFolderMembership, AutoTagsOfTheChainAreAddedLocallyWithoutSidecars) {
    VfolderRoad road;
    // Sidecar writing is switched on both here and in the library's settings. Otherwise the empty
    // lists at the end would prove nothing.
    road.effects.xmp_write = true;
    ASSERT_TRUE(
        road.library.core_lib->xmp().set_xmp_settings(core::XmpSettings{.read = false, .write = true}));
    const auto parent = road.create("Weddings");
    // Has no auto tags of its own, so what its items get must come from the parent.
    const auto plain = road.create("2024", parent);
    const auto own = road.create("Lan", parent);
    ASSERT_EQ(road.answer("set_vfolder_props",
                          fmt::format(R"({{"id":{},"props":{{"autoTags":["Wedding","Client"]}}}})", parent)),
              "null");
    ASSERT_EQ(road.answer("set_vfolder_props",
                          fmt::format(R"({{"id":{},"props":{{"autoTags":["wedding"]}}}})", own)),
              "null");
    const auto n = road.library.add_item();
    const auto m = road.library.add_item();

    EXPECT_EQ(road.answer("add_to_vfolder", road.with_lib(fmt::format(R"("id":{},"ids":[{}])", plain, n))),
              "1");
    const auto tags_of = [&](std::int64_t item) {
        return road.texts(fmt::format("SELECT t.name FROM item_tags it JOIN tags t ON t.id=it.tag_id WHERE "
                                      "it.item_id={} ORDER BY t.name",
                                      item));
    };
    EXPECT_EQ(tags_of(n), "Client,Wedding");
    // Exactly one "local" means one event row for both tags; a row per tag would read
    // "local,local".
    EXPECT_EQ(road.texts(fmt::format("SELECT actor FROM events WHERE item_id={} AND kind='tags_added'", n)),
              "local");

    // The folder's own spelling wins over its parent's, matched to the existing tag by lower case.
    EXPECT_EQ(road.answer("add_to_vfolder", road.with_lib(fmt::format(R"("id":{},"ids":[{}])", own, m))),
              "1");
    // The folder says "wedding" and its parent "Wedding". They count as one tag, and the tag
    // already stored keeps its spelling, so the library still has two tags and not three.
    EXPECT_EQ(tags_of(m), "Client,Wedding");
    EXPECT_EQ(road.count("SELECT count(*) FROM tags"), 2);

    // Removing leaves the tags; sidecars are never written, by either command.
    EXPECT_EQ(road.answer("remove_from_vfolder", road.with_lib(fmt::format(R"("id":{},"ids":[{}])", own, m))),
              "1");
    EXPECT_EQ(tags_of(m), "Client,Wedding");
    EXPECT_TRUE(road.effects.started.empty());
    EXPECT_TRUE(road.effects.xmp_batches.empty());
    // Each add sends one event, and the removal sends two.
    EXPECT_EQ(road.event_names(),
              (Names{"detail-changed", "detail-changed", "detail-changed", "library-changed"}));
}

TEST(VFolderMembership, RemoveTellsDetailsThenLibraryAndHonoursLocks) {
    VfolderRoad road;
    const auto top = road.create("top");
    const auto child = road.create("child", top);
    const auto sub = road.create("sub", child);
    const auto a = road.library.add_item();
    const auto b = road.library.add_item();
    road.put(child, a);
    road.put(top, b);
    // Closes `child` and `sub` too, as they lie below it.
    road.lock(top);
    // `ids` is the JSON text of the list, so a call can pass an empty or a repeating one.
    const auto remove = [&](std::int64_t folder, std::string ids) {
        return road.answer("remove_from_vfolder",
                           road.with_lib(fmt::format(R"("id":{},"ids":{})", folder, ids)));
    };

    // Under a closed lock nothing is removed and nothing is sent.
    EXPECT_EQ(remove(child, fmt::format("[{}]", a)), "error: invalid argument: folderLocked");
    EXPECT_EQ(remove(top, fmt::format("[{}]", b)), "error: invalid argument: folderLocked");
    EXPECT_TRUE(road.sink->events().empty());
    // Adding consults no lock: the new member is hidden with the folder's others.
    const auto d = road.library.add_item();
    EXPECT_EQ(road.answer("add_to_vfolder", road.with_lib(fmt::format(R"("id":{},"ids":[{}])", child, d))),
              "1");
    // 0 not because `top` refuses members, but because `d` became a locked item when it joined
    // `child` above, and locked items are skipped.
    EXPECT_EQ(road.answer("add_to_vfolder", road.with_lib(fmt::format(R"("id":{},"ids":[{}])", top, d))),
              "0");
    // Locks below do not matter for adding to a parent of a locked folder.
    road.library.core_lib.exec(fmt::format("DELETE FROM vfolder_locks WHERE vfolder_id={}", top));
    road.lock(sub);
    const auto c = road.library.add_item();
    EXPECT_EQ(road.answer("add_to_vfolder", road.with_lib(fmt::format(R"("id":{},"ids":[{}])", child, c))),
              "1");

    // Not a member: 0 and no event row; an empty list: 0; both still send both events.
    const auto rows = road.library.count_events();
    // `b` is a member of `top`, not of `child`: membership in a parent doesn't count.
    EXPECT_EQ(remove(child, fmt::format("[{}]", b)), "0");
    EXPECT_EQ(remove(child, "[]"), "0");
    EXPECT_EQ(road.library.count_events(), rows);
    // The repeated `a` is removed once, so three ids give 2.
    EXPECT_EQ(remove(child, fmt::format("[{0},{0},{1}]", a, c)), "2");
    EXPECT_EQ(road.library.core_lib.events().back(),
              fmt::format(R"({}|vfolder_removed|{{"name":"child","vfolderId":{}}}|local)", c, child));
    // Three adds send one event each and three accepted removals two each, nine in all. The two
    // refused removals sent none.
    EXPECT_EQ(road.event_names(), (Names{"detail-changed", "detail-changed", "detail-changed",
                                         "detail-changed", "library-changed", "detail-changed",
                                         "library-changed", "detail-changed", "library-changed"}));
    // Events 0 to 2 belong to the adds, and the removals follow in pairs at 3, 5 and 7. Number 7
    // is thus the detail event of the last removal, and it keeps the repeated id.
    EXPECT_EQ(json::to_json(road.sink->events()[7].payload).value(),
              fmt::format(R"({{"ids":[{0},{0},{1}]}})", a, c));
}
