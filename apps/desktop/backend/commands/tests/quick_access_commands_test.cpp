// The Quick Access commands through the command road: the listing's records, adding and removing
// all or nothing, reordering with partial and stale lists, the kind checks, and "library-changed"
// after every successful change and after no failed one.
#include "commands/quick_access.hpp"
#include "commands/vfolders.hpp"

#include "family_context.hpp"
#include "library_commands_support.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

using namespace kesta;
using namespace kesta::app;
using kesta::app::testing::Road;

namespace {

using Names = std::vector<std::string>;

// Every test builds its own QuickRoad, so rows and events never carry over between tests. Both
// command families share one router and one library, which lets a test delete a folder by command
// and see the effect on the list.
struct QuickRoad : Road {
    QuickRoad() {
        // EXPECT rather than ASSERT, because a fatal GoogleTest assertion returns from the
        // function, which a constructor does not allow.
        EXPECT_TRUE(register_quick_access_commands(router, kesta::app::testing::family_context(*this)));
        EXPECT_TRUE(register_vfolder_commands(router, kesta::app::testing::family_context(*this)));
        // Virtual folders 1 to 6; folder 2 with an icon and a colour; smart folder 1.
        for (int i = 1; i <= 6; ++i)
            library.core_lib.exec(
                fmt::format("INSERT INTO vfolders(id, name, created_ms) VALUES({0}, 'v{0}', 0)", i));
        library.core_lib.exec("UPDATE vfolders SET icon='Heart', color='pink' WHERE id=2");
        // Smart folder 1 shares its id with virtual folder 1, so an entry is identified only by
        // kind and id together.
        library.core_lib.exec(
            "INSERT INTO smart_folders(id, name, is_group, created_ms) VALUES(1, 'Best', 0, 0)");
    }
    // The stored list as "kind id" in its order.
    std::string listed() {
        // Reads the list through the command itself, so it needs a successful answer: an array
        // whose entries each hold a text "kind" and an unsigned "id". An empty array gives an
        // empty string.
        auto r = call("list_quick_access", "{}");
        std::string out;
        for (const auto& e : *r.body.as_array())
            out += fmt::format("{}{} {}", out.empty() ? "" : ",", *e.find("kind")->as_string(),
                               *e.find("id")->as_u64());
        return out;
    }
    // Counts "library-changed" among the recorded events. Callers subtract an earlier count, which
    // keeps events from the setup out of the result.
    std::size_t changes() {
        std::size_t n = 0;
        for (const auto& name : event_names())
            n += name == "library-changed";
        return n;
    }
};

} // namespace

TEST(QuickAccessCommands, ListAnswersEntriesInStoredOrder) {
    QuickRoad road;
    EXPECT_EQ(road.answer("list_quick_access", "{}"), "[]");
    ASSERT_EQ(road.answer("set_quick_access", R"({"kind":"smart","ids":[1],"on":true})"), "null");
    // The ids go in as 2, 1 and must come back that way, so the order of the request counts, not
    // the order of ids.
    ASSERT_EQ(road.answer("set_quick_access",
                          R"({"lib":"0123456789abcdef","kind":"vfolder","ids":[2,1],"on":true})"),
              "null");
    EXPECT_EQ(road.answer("list_quick_access", "{}"),
              Road::J(R"([{"kind":"smart","id":1,"name":"Best","icon":null,"color":null},)"
                      R"({"kind":"vfolder","id":2,"name":"v2","icon":"Heart","color":"pink"},)"
                      R"({"kind":"vfolder","id":1,"name":"v1","icon":null,"color":null}])"));

    // Deleting a folder takes its entry along.
    ASSERT_EQ(road.answer("delete_vfolder", R"({"id":2})"), "null");
    EXPECT_EQ(road.listed(), "smart 1,vfolder 1");
}

TEST(QuickAccessCommands, SetAddsAllOrNothingAndRemovesQuietly) {
    QuickRoad road;
    ASSERT_EQ(road.answer("set_quick_access", R"({"kind":"vfolder","ids":[1,2],"on":true})"), "null");
    // The rows run in sequence on one list, so each expectation builds on the rows before it.
    // Adding 5 and 3 to 1, 2 gives 1, 2, 5, 3; later, removing 2 and the unlisted 42 gives 1, 5,
    // 3. With [4,99] the missing 99 keeps 4 out as well. An unknown kind fails even with no ids.
    struct Case {
        const char* args;
        std::string answer;
        std::string listed;
    } cases[] = {
        {R"({"kind":"vfolder","ids":[5,3],"on":true})", "null", "vfolder 1,vfolder 2,vfolder 5,vfolder 3"},
        {R"({"kind":"vfolder","ids":[5],"on":true})", "null", "vfolder 1,vfolder 2,vfolder 5,vfolder 3"},
        {R"({"kind":"vfolder","ids":[4,99],"on":true})", "error: not found: vfolder 99",
         "vfolder 1,vfolder 2,vfolder 5,vfolder 3"},
        {R"({"kind":"smart","ids":[7],"on":true})", "error: not found: smart folder 7",
         "vfolder 1,vfolder 2,vfolder 5,vfolder 3"},
        {R"({"kind":"folder","ids":[1],"on":true})",
         R"(error: invalid argument: unknown Quick Access kind "folder")",
         "vfolder 1,vfolder 2,vfolder 5,vfolder 3"},
        {R"({"kind":"folder","ids":[],"on":false})",
         R"(error: invalid argument: unknown Quick Access kind "folder")",
         "vfolder 1,vfolder 2,vfolder 5,vfolder 3"},
        {R"({"kind":"vfolder","ids":[2,42],"on":false})", "null", "vfolder 1,vfolder 5,vfolder 3"},
        {R"({"kind":"smart","ids":[1],"on":false})", "null", "vfolder 1,vfolder 5,vfolder 3"},
        {R"({"kind":"vfolder","ids":[],"on":true})", "null", "vfolder 1,vfolder 5,vfolder 3"},
        {R"({"kind":"vfolder","ids":[1]})",
         "error: invalid args `on` for command `set_quick_access`: command set_quick_access missing required "
         "key on",
         "vfolder 1,vfolder 5,vfolder 3"},
    };
    for (const auto& c : cases) {
        // The listing below runs between the two counts, so this also proves that listing sends no
        // "library-changed".
        const auto before = road.changes();
        EXPECT_EQ(road.answer("set_quick_access", c.args), c.answer) << c.args;
        EXPECT_EQ(road.listed(), c.listed) << c.args;
        // Every success tells the windows, no-ops included; no failure does.
        EXPECT_EQ(road.changes() - before, c.answer == "null" ? 1u : 0u) << c.args;
    }
    // Appended entries take the next positions.
    EXPECT_EQ(road.library.core_lib.query_int("SELECT sort_order FROM quick_access WHERE target_id=3"), 3);
}

TEST(QuickAccessCommands, ReorderPutsTheGivenListedKeysFirst) {
    QuickRoad road;
    const auto fill = [&] {
        // Clears the table directly, because setting keys that are already listed leaves them in
        // place and the order from the previous row would survive. An ASSERT in this lambda ends
        // only the lambda, not the test.
        road.library.core_lib.exec("DELETE FROM quick_access");
        ASSERT_EQ(road.answer("set_quick_access", R"({"kind":"vfolder","ids":[1,2,3],"on":true})"), "null");
        ASSERT_EQ(road.answer("set_quick_access", R"({"kind":"smart","ids":[1],"on":true})"), "null");
    };
    const std::string bad = "error: invalid args `entries` for command `reorder_quick_access`: ";
    // A key may be an object or a [kind, id] pair. Given 3, 3, 1, the repeated 3 counts once, and
    // the unnamed 2 and smart 1 follow in their old order. Folder 99 does not exist and 6 is not
    // listed, so both are skipped. One unknown kind leaves the whole order as it was, even for the
    // valid key before it.
    struct Case {
        const char* entries;
        std::string answer;
        std::string listed;
    } cases[] = {
        {R"([{"kind":"smart","id":1}])", "null", "smart 1,vfolder 1,vfolder 2,vfolder 3"},
        {R"([["vfolder",3],{"kind":"vfolder","id":3},["vfolder",1]])", "null",
         "vfolder 3,vfolder 1,vfolder 2,smart 1"},
        {R"([{"kind":"vfolder","id":99},{"kind":"smart","id":1},{"kind":"vfolder","id":6}])", "null",
         "smart 1,vfolder 1,vfolder 2,vfolder 3"},
        {R"([])", "null", "vfolder 1,vfolder 2,vfolder 3,smart 1"},
        {R"([{"kind":"vfolder","id":2},{"kind":"folder","id":1}])",
         R"(error: invalid argument: unknown Quick Access kind "folder")",
         "vfolder 1,vfolder 2,vfolder 3,smart 1"},
        {R"([{"kind":"vfolder"}])", bad + "missing field `id`", "vfolder 1,vfolder 2,vfolder 3,smart 1"},
        {R"([["vfolder"]])", bad + "invalid length 1, expected struct QuickAccessKey with 2 elements",
         "vfolder 1,vfolder 2,vfolder 3,smart 1"},
    };
    for (const auto& c : cases) {
        fill();
        // Taken after fill(), whose two successful calls each send an event of their own.
        const auto before = road.changes();
        EXPECT_EQ(road.answer("reorder_quick_access", std::string(R"({"entries":)") + c.entries + "}"),
                  c.answer)
            << c.entries;
        EXPECT_EQ(road.listed(), c.listed) << c.entries;
        EXPECT_EQ(road.changes() - before, c.answer == "null" ? 1u : 0u) << c.entries;
    }
    // Positions are rewritten 0, 1, 2 ...
    ASSERT_EQ(road.answer("reorder_quick_access", R"({"entries":[["smart",1]]})"), "null");
    // The last row failed, so the order before this call was vfolder 1, 2, 3, smart 1. Moving
    // smart 1 to position 0 shifts the three folders to 1, 2 and 3.
    EXPECT_EQ(road.library.core_lib.query_texts(
                  "SELECT kind || target_id || '@' || sort_order FROM quick_access ORDER BY sort_order"),
              (Names{"smart1@0", "vfolder1@1", "vfolder2@2", "vfolder3@3"}));
}
