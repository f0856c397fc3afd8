// The edit tools against a stand-in for the running application's bridge.
#include "../../kesta-ai/tests/bridge_fixture.hpp"
#include "state_support.hpp"

#include "kesta/base/json.hpp"
#include "kesta/mcp/tools.hpp"

using namespace kesta::mcp;
using namespace kesta::mcp::testing;

// Named, not anonymous: the tests of this folder are compiled as one unit.
namespace edit_tools_test {

namespace ai = kesta::ai;
using bridge_test::FakeBridge;
using bridge_test::kToken;

// Written out again because the constants in the sources are local to their files; a change to the
// wording the assistant sees therefore fails here until both are edited.
const std::string kLocked =
    "Zelvik Ateln has an app password, so the assistant cannot read the library. The user can turn it off in "
    "Zelvik Ateln (Preferences > Password) to use the assistant.";
const std::string kNotOpen = "Zelvik is not open. Ask the user to open the app, then try again.";
// The prefix is added by Kesta::edit, the rest is the bridge's own message.
const std::string kNoAnswer =
    "cannot talk to Zelvik: no answer from the app (restart Zelvik if this repeats)";
// The count comes from this canned reply, not from the number of ids in the request.
const std::string kDone2 = "{\"status\":\"done\",\"changed\":2}\n";

// Defaults to edits on and no library name, so each test states only what differs from the
// ordinary case.
Kesta editing(const DataDir& d, bool allow_edits = true, std::optional<std::string> library = std::nullopt) {
    return Kesta(
        KestaOptions{.data_dir = d.path(), .library = std::move(library), .allow_edits = allow_edits});
}

// One request serves the tests whose subject is the gates or the replies, where its content does
// not matter.
const ai::EditRequest kRating = set_rating_request({.ids = {12, 40}, .rating = 4});

// The outcome as one line: the value's JSON, or the error's kind and message.
std::string describe(const kesta::Result<kesta::json::Value, ToolError>& r) {
    if (r)
        return kesta::json::write_value(*r);
    // Indexed by the numeric kind, so the order must follow ToolError's enumerators, and a new
    // kind needs a name here too.
    constexpr const char* kinds[] = {"invalid", "refused", "not found", "failed"};
    return std::string(kinds[r.error().kind()]) + ": " + r.error().message();
}

// Fixes the order of the checks as well as their texts: with edits off and a password set, the
// expected answer is the one about edits.
TEST(McpEditTools, GatesComeBeforeTheBridge) {
    const struct {
        const char* name;
        bool allow_edits;
        std::optional<std::string> lock; // app-lock.json
        std::optional<std::string> library;
        std::string want;
    } cases[] = {
        {"edits off", false, std::nullopt, std::nullopt,
         "refused: editing is off in the Zelvik Ateln connector settings"},
        {"edits off, app password set", false, R"({"hash":"$argon2id$x"})", std::nullopt,
         "refused: editing is off in the Zelvik Ateln connector settings"},
        {"app password set", true, R"({"hash":"$argon2id$x"})", std::nullopt, "refused: " + kLocked},
        {"unknown library", true, std::nullopt, "Elsewhere",
         "not found: no library named \"Elsewhere\" in Zelvik Ateln"},
    };
    // Each case gets its own data folder and bridge, so a lock file written for one cannot affect
    // the next.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        DataDir d;
        d.make_library("library.sqlite");
        // The bridge is there and reachable, so a request that slipped past a gate would show up
        // as a waiting connection.
        FakeBridge fake(d.path());
        if (c.lock)
            d.write("app-lock.json", *c.lock);
        EXPECT_EQ(describe(editing(d, c.allow_edits, c.library).edit(kRating)), c.want);
        // The error text alone would not prove that nothing was sent.
        EXPECT_FALSE(fake.connection_waiting());
    }
    // Edits off answers before the data folder is looked at.
    DataDir d;
    // No library is made in this folder, so resolving one before testing the switch would give an
    // error about the library instead.
    EXPECT_EQ(describe(editing(d, false).edit(kRating)),
              "refused: editing is off in the Zelvik Ateln connector settings");
}

// The application can be absent in two ways, with no bridge file at all or with one whose listener
// is gone; both must give the advice to open it and not the general bridge error.
TEST(McpEditTools, NoBridgeMeansTheAppIsNotOpen) {
    DataDir d;
    d.make_library("library.sqlite");
    EXPECT_EQ(describe(editing(d).edit(kRating)), "failed: " + kNotOpen) << "no ai-bridge.json";
    FakeBridge fake(d.path());
    // Drops the listener but keeps the fake, so the second attempt fails at a different point from
    // the first.
    fake.listener.reset();
    EXPECT_EQ(describe(editing(d).edit(kRating)), "failed: " + kNotOpen) << "nothing listening";
}

// Covers the done, declined and error replies, then answers that cannot be understood, which must
// end as "failed" and never as a success.
TEST(McpEditTools, RepliesMapToValuesAndErrors) {
    // The text holds quotation marks, so its case builds the reply with to_json to have them
    // escaped, and expects the message back unescaped.
    const std::string library_error =
        R"(the library open in Zelvik Ateln is "A", not "Zelvik". Ask the user to switch library.)";
    const struct {
        const char* name;
        std::string bytes;
        std::string want; // ending in ": " when only the start is fixed
    } cases[] = {
        {"done", kDone2, R"({"approvedByUser":true,"changed":2,"library":"Zelvik"})"},
        {"done with crlf", "{\"status\":\"done\",\"changed\":2}\r\n",
         R"({"approvedByUser":true,"changed":2,"library":"Zelvik"})"},
        {"changed before status", "{\"changed\":0,\"status\":\"done\"}\n",
         R"({"approvedByUser":true,"changed":0,"library":"Zelvik"})"},
        {"declined", "{\"status\":\"declined\",\"reason\":\"the user pressed Decline\"}\n",
         "refused: the user did not allow this change (the user pressed Decline). Do not retry unless "
         "asked."},
        {"the desktop's error",
         kesta::json::to_json(ai::bridge::Reply{ai::bridge::Reply::Error{library_error}}).value() + "\n",
         "invalid: " + library_error},
        {"close without reply", "", "failed: " + kNoAnswer},
        {"empty line", "\n", "failed: cannot talk to Zelvik: bad reply: "},
        {"status ok", "{\"status\":\"ok\"}\n", "failed: cannot talk to Zelvik: bad reply: "},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        DataDir d;
        d.make_library("library.sqlite");
        FakeBridge fake(d.path());
        // Arranged before the edit starts, because the edit waits for its reply.
        fake.answer(c.bytes);
        auto got = describe(editing(d).edit(kRating));
        fake.join();
        // For a prefix the size is compared as well: "bad reply: " with nothing after it would
        // fail, so some reason has to follow.
        if (c.want.ends_with(": "))
            EXPECT_TRUE(got.starts_with(c.want) && got.size() > c.want.size()) << got;
        else
            EXPECT_EQ(got, c.want);
        // A second connection would mean the edit was sent again, and the application might apply
        // the change twice.
        EXPECT_FALSE(fake.connection_waiting()) << "one connection, no retry";
    }
}

// Shows that nothing is checked or tidied on this side: a rating of 9, repeated ids, an absent
// label and long lists must all reach the bridge as given.
TEST(McpEditTools, RequestsGoOutUnchangedForTheChosenLibrary) {
    // The ids 1 to 501 in order, so a cut or reordered list would differ from the expected line.
    std::vector<std::int64_t> many(501);
    for (std::size_t i = 0; i < many.size(); ++i)
        many[i] = static_cast<std::int64_t>(i) + 1;
    // Identical tags with blanks around them, so trimming, removing duplicates or capping the list
    // would each be noticed.
    std::vector<std::string> tags(101, " x ");
    const struct {
        const char* name;
        ai::EditRequest request;
        // Short requests are spelled out, which fixes member names and order; the two long ones
        // are serialized with to_json, so they check the content and not the format.
        std::string want; // the request member of the line
    } cases[] = {
        {"set_rating", kRating, R"({"op":"setRating","ids":[12,40],"rating":4})"},
        {"rating 9, no ids", set_rating_request({.ids = {}, .rating = 9}),
         R"({"op":"setRating","ids":[],"rating":9})"},
        {"label missing", set_color_label_request({.ids = {1}, .label = {}}),
         R"({"op":"setColorLabel","ids":[1],"label":null})"},
        {"label grey", set_color_label_request({.ids = {1, 1}, .label = " Grey "}),
         R"({"op":"setColorLabel","ids":[1,1],"label":" Grey "})"},
        {"add_to_folder", add_to_folder_request({.folder_id = 7, .ids = {3}}),
         R"({"op":"addToFolder","folderId":7,"ids":[3]})"},
        {"remove_from_folder", remove_from_folder_request({.folder_id = 7, .ids = {3}}),
         R"({"op":"removeFromFolder","folderId":7,"ids":[3]})"},
        {"add_tags, 101 tags", add_tags_request({.ids = {2}, .tags = tags}),
         kesta::json::to_json(ai::EditRequest(ai::edit_op::AddTags{{2}, tags})).value()},
        {"remove_tags, 501 ids", remove_tags_request({.ids = many, .tags = {"a"}}),
         kesta::json::to_json(ai::EditRequest(ai::edit_op::RemoveTags{many, {"a"}})).value()},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        DataDir d;
        d.make_library("library.sqlite");
        FakeBridge fake(d.path());
        fake.answer(kDone2);
        ASSERT_TRUE(editing(d).edit(c.request).has_value());
        fake.join();
        // Compares the whole line, including version, token, library name and the closing newline,
        // so an added or reordered member fails too.
        EXPECT_EQ(fake.captured,
                  R"({"v":1,"token":")" + kToken + R"(","library":"Zelvik","request":)" + c.want + "}\n");
    }

    // The registry's name of the library picked by a differently written --library.
    DataDir d;
    // Two database files exist but only the second is registered below, under a name that differs
    // from its file name.
    d.make_library("library.sqlite");
    d.make_library("libraries/a.sqlite");
    d.write("libraries.json",
            R"({"libraries":[{"name":"Wedding","path":")" + d.path().native() + R"(/libraries/a.sqlite"}]})");
    FakeBridge fake(d.path());
    fake.answer(kDone2);
    // Asked for as "wedding", yet the answer must carry the registry's spelling.
    EXPECT_EQ(describe(editing(d, true, "wedding").edit(kRating)),
              R"({"approvedByUser":true,"changed":2,"library":"Wedding"})");
    fake.join();
    // The line sent needs the same spelling, since pick_library returns the registry entry and not
    // the text it was asked for.
    EXPECT_NE(fake.captured.find(R"("library":"Wedding")"), std::string::npos) << fake.captured;
}

// Goes through the ToolBodies object instead of calling Kesta::edit directly, so it fails if the
// adapter is not connected to the bridge path.
TEST(McpEditTools, TheBuiltBodiesEditThroughTheBridge) {
    DataDir d;
    d.make_library("library.sqlite");
    FakeBridge fake(d.path());
    fake.answer(kDone2);
    auto got = built_tool_bodies()->edit(editing(d), kRating);
    fake.join();
    EXPECT_EQ(describe(got), R"({"approvedByUser":true,"changed":2,"library":"Zelvik"})");
}

} // namespace edit_tools_test
