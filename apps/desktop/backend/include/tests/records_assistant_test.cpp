/*
 * Pins down three contracts of the assistant link: how rights are read from JSON, how a client's
 * configuration text becomes a link state, and how the status record is written. Cases sit in
 * tables whose rows are fed through the public functions, and a failing row prints its input or
 * its label. Nothing is read from disk; configuration texts are literals passed to config_of_text,
 * whose result goes on to link_state.
 */
#include "kesta/app/ai_assistant.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace {

namespace json = kesta::json;
namespace ai = kesta::app::ai_assistant;
using ai::ConfigRead;
using ai::Link;
using ai::LinkState;
using ai::Rights;
using ::testing::HasSubstr;

// The reader takes an object or a positional array, edits first and clientComments second. A
// missing value means false, but an explicit null is refused, so a damaged request is not taken
// for one that asks for nothing. Null under an unknown key is ignored.
TEST(RecordsAssistant, RightsDefaultToFalseAndRefuseNull) {
    struct Good {
        const char* text;
        Rights want;
    } good[] = {
        {"{}", {false, false}},
        {R"({"edits":true})", {true, false}},
        {R"({"clientComments":true})", {false, true}},
        {R"({"edits":false,"clientComments":true,"other":null})", {false, true}},
        {"[true,false]", {true, false}},
        {"[false,true]", {false, true}},
        {"[true]", {true, false}},
        {"[]", {false, false}},
    };
    // The row's text is spliced in as the command's argument: "[true]" becomes {"rights":[true]},
    // which reads as edits true with the absent second element false.
    for (const auto& c : good) {
        auto args = json::parse_value(std::string(R"({"rights":)") + c.text + "}").value();
        auto r = json::Args("rights_reader", args).get<Rights>("rights");
        // ASSERT rather than EXPECT, because the next line dereferences the result and must not
        // run on an error.
        ASSERT_TRUE(r) << c.text << ": " << r.error().message;
        EXPECT_EQ(*r, c.want) << c.text;
    }
    // The wanted error is matched as a substring. The first row also spells out the prefix naming
    // the argument and the command; the others check only the part that tells the cause.
    struct Bad {
        const char* text;
        const char* error;
    } bad[] = {
        {R"({"edits":null})", "invalid args `rights` for command `rights_reader`: invalid type: null, "
                              "expected a boolean"},
        {R"({"clientComments":null})", "invalid type: null, expected a boolean"},
        {R"({"edits":"true"})", "invalid type: string \"true\", expected a boolean"},
        {R"({"edits":1})", "invalid type: integer `1`, expected a boolean"},
        {"null", "expected struct Rights"},
        {"[true,false,true]", "fewer elements in array"},
        {"[1]", "expected a boolean"},
    };
    for (const auto& c : bad) {
        auto args = json::parse_value(std::string(R"({"rights":)") + c.text + "}").value();
        auto r = json::Args("rights_reader", args).get<Rights>("rights");
        ASSERT_FALSE(r) << c.text;
        EXPECT_THAT(r.error().message, HasSubstr(c.error)) << c.text;
    }
    // A repeated key is an error instead of the last value winning. This goes through from_json
    // directly, without the argument wrapper.
    auto twice = json::from_json<Rights>(R"({"edits":true,"edits":false})");
    ASSERT_FALSE(twice);
    EXPECT_THAT(twice.error().message, HasSubstr("duplicate field `edits`"));
    // Writing is stricter than reading: a false right is still written, although a reader may
    // leave it out.
    EXPECT_EQ(json::to_json(Rights{true, false}).value(), R"({"edits":true,"clientComments":false})");
}

// The order of the rules shows in the rows. A broken configuration wins even when no client is
// present; an entry of ours gives Connected or Moved whether or not a client is present; only
// without such an entry does presence choose between Disconnected and NoClaude.
TEST(RecordsAssistant, LinkFollowsTheClientsConfiguration) {
    const std::string server = "/opt/zelvik-kesta/bin/zelvik-kesta-mcp";
    auto read = [](std::string text) { return ai::config_of_text(text); };
    // Places the body as raw JSON beside another server's entry, so a row can also pass something
    // that is not an object, such as a plain string.
    auto entry = [](std::string_view body) {
        return std::string(R"({"mcpServers":{"other":{"command":"x"},"zelvik-kesta":)") + std::string(body) +
               "}}";
    };
    // A default ConfigRead stands for a missing file, and blank text must lead to the same states.
    // Connected needs the command to equal the server path exactly, so one trailing space already
    // gives Moved. Rights come from whole argument strings: "--allow-edits=1" grants nothing, and
    // they are still read when the command differs or is not text.
    struct Case {
        const char* what;
        ConfigRead config;
        bool present;
        LinkState want;
    } cases[] = {
        {"no file, no client", {}, false, {Link::NoClaude, {}}},
        {"no file, client present", {}, true, {Link::Disconnected, {}}},
        {"unreadable file", {ConfigRead::Outcome::Broken, {}}, true, {Link::BrokenConfig, {}}},
        {"unreadable file, no client", {ConfigRead::Outcome::Broken, {}}, false, {Link::BrokenConfig, {}}},
        {"not JSON", read("{\"mcpServers\":"), true, {Link::BrokenConfig, {}}},
        {"trailing text", read("{} {}"), true, {Link::BrokenConfig, {}}},
        {"empty file", read(""), true, {Link::Disconnected, {}}},
        {"blank file", read(" \r\n\t"), false, {Link::NoClaude, {}}},
        {"servers null", read(R"({"mcpServers":null})"), true, {Link::BrokenConfig, {}}},
        {"servers empty", read(R"({"mcpServers":{}})"), true, {Link::Disconnected, {}}},
        {"no servers", read("{}"), true, {Link::Disconnected, {}}},
        {"no servers, no client", read("{}"), false, {Link::NoClaude, {}}},
        {"other servers only",
         read(R"({"mcpServers":{"other":{"command":"x"}}})"),
         true,
         {Link::Disconnected, {}}},
        {"servers not an object", read(R"({"mcpServers":["zelvik-kesta"]})"), true, {Link::BrokenConfig, {}}},
        {"not an object at all", read("[]"), false, {Link::BrokenConfig, {}}},
        {"ours, no rights", read(entry(R"({"command":")" + server + R"("})")), true, {Link::Connected, {}}},
        {"ours, edits",
         read(entry(R"({"command":")" + server + R"(","args":["--stdio","--allow-edits"]})")),
         false,
         {Link::Connected, {true, false}}},
        {"an older copy keeps its rights",
         read(entry(
             R"({"command":"/old/zelvik-kesta-mcp","args":["--allow-client-comments","--allow-edits"]})")),
         true,
         {Link::Moved, {true, true}}},
        {"a path that only starts like ours",
         read(entry(R"({"command":")" + server + R"( "})")),
         true,
         {Link::Moved, {}}},
        {"flags compared whole",
         read(entry(R"({"command":"/x","args":["--allow-edits=1",7,null]})")),
         true,
         {Link::Moved, {}}},
        {"command not a text",
         read(entry(R"({"command":["/x"],"args":["--allow-edits"]})")),
         true,
         {Link::Moved, {true, false}}},
        {"entry not an object", read(entry(R"("zelvik-kesta-mcp")")), true, {Link::Moved, {}}},
    };
    // The comparison covers the rights as well as the link, and EXPECT lets the remaining rows run
    // after a mismatch.
    for (const auto& c : cases)
        EXPECT_EQ(ai::link_state(c.config, server, c.present), c.want) << c.what;
}

TEST(RecordsAssistant, StatusWritesItsFiveKeysInOrder) {
    // The two trailing booleans differ on purpose here: with equal values, swapped serverReady and
    // temporary keys would go unnoticed.
    ai::Status s{
        Link::Moved, {true, false}, "/home/u/.config/Claude/claude_desktop_config.json", true, false};
    EXPECT_EQ(json::to_json(s).value(),
              R"({"link":"moved","rights":{"edits":true,"clientComments":false},)"
              R"("configPath":"/home/u/.config/Claude/claude_desktop_config.json","serverReady":true,)"
              R"("temporary":false})");
    // Written names are spelled out by hand, so renaming one in the serializer fails here. A new
    // Link value needs its own row to be covered.
    const std::pair<Link, const char*> names[] = {{Link::NoClaude, "noClaude"},
                                                  {Link::Disconnected, "disconnected"},
                                                  {Link::Connected, "connected"},
                                                  {Link::Moved, "moved"},
                                                  {Link::BrokenConfig, "brokenConfig"}};
    for (auto [link, name] : names)
        EXPECT_EQ(json::to_json(link).value(), std::string("\"") + name + "\"");
}

} // namespace
