/*
 * Checks the JSON form of smart rules, apart from any database: what the reader accepts, the
 * wording of its errors, and the fixed text the writer produces. Small helpers turn a parse into a
 * comparable string, so most tests are tables of input and expected output run by one loop. The
 * shape and colour readers work on a JSON value that is already parsed, so their messages carry no
 * position. The final tests cover the search for rules that name an album, which looks at plain
 * JSON and does not need a well-formed rule tree.
 */
#include "kesta/core/smart_rules.hpp"

#include <gtest/gtest.h>

#include <limits>
#include <string>
#include <vector>

namespace kc = kesta::core;
namespace json = kesta::json;

namespace {

// The reader's message without " at line L column C", or "<ok>".
std::string read_message(std::string_view text) {
    auto r = kc::parse_smart_rules(text);
    if (r)
        return "<ok>";
    std::string m = r.error().message;
    // Searches from the end, because the message can quote text from the document, and that text
    // could contain the same words. The position is the last part of the message.
    auto at = m.rfind(" at line ");
    // A message without a position is a failure in itself. It is then returned uncut, so the
    // comparison in the caller still shows it.
    EXPECT_NE(at, std::string::npos) << "no position in: " << m;
    if (at != std::string::npos)
        m.resize(at);
    return m;
}

// Reads a document and writes it back. The "<error> " prefix cannot begin a written document, so a
// refused input does not pass for a result.
std::string rewrite(std::string_view text) {
    auto r = kc::parse_smart_rules(text);
    return r ? kc::write_smart_rules(*r) : "<error> " + r.error().message;
}

// Parses plain JSON for the readers that take a value. After a failure it returns a null value, so
// the test goes on to report the case instead of reading an empty result.
json::Value value_of(std::string_view text) {
    auto v = json::parse_value(text);
    EXPECT_TRUE(v) << text;
    return v ? *v : json::Value();
}

// Builds a rule in memory without the reader. Leaving out the value gives JSON null, the same as a
// document that has no value key.
kc::SmartRule doc_rule(std::string field, std::string op, json::Value value = {}) {
    return kc::SmartRule{std::move(field), std::move(op), std::move(value)};
}

} // namespace

TEST(SmartRulesDoc, ReaderAcceptsAndRefusesTheDocumentForms) {
    struct Case {
        const char* text;
        const char* message;
    };
    // The reader judges form alone: "a" and "b", or even empty strings, pass as field and
    // operator. Variants can also be given as integers, 0 for a group and 1 for a rule, but just
    // inside children; at the top the same 0 is refused. In the array form the members follow the
    // kind in order, as mode, children, negate or field, op, value, and the last one may be left
    // out. The two length errors count differently: ["rule","a"] reports 1, without the kind,
    // while five elements report 5.
    const Case cases[] = {
        // kind anywhere, unknown keys dropped at every level
        {R"({"children":[],"mode":"any","kind":"group"})", "<ok>"},
        {R"({"kind":"rule","field":"name","op":"contains","extra":[1,{"x":null}]})", "<ok>"},
        {R"({"kind":"group","mode":"all","children":[{"kind":"rule","field":"","op":"","zz":true}]})",
         "<ok>"},
        // names are exact
        {R"({"kind":"Group","mode":"any","children":[]})",
         "unknown variant `Group`, expected `group` or `rule`"},
        {R"({"kind":5,"mode":"any","children":[]})",
         "invalid type: integer `5`, expected variant identifier"},
        {R"({"kind":null,"field":"a","op":"b"})", "invalid type: null, expected variant identifier"},
        // mode: a name or a single-key map with null
        {R"({"kind":"group","mode":{"any":null},"children":[]})", "<ok>"},
        {R"({"kind":"group","mode":"ALL","children":[]})", "unknown variant `ALL`, expected `all` or `any`"},
        {R"({"kind":"group","mode":{},"children":[]})", "invalid value: map, expected map with a single key"},
        {R"({"kind":"group","mode":{"all":null,"any":null},"children":[]})",
         "invalid value: map, expected map with a single key"},
        {R"({"kind":"group","mode":1,"children":[]})", "invalid type: integer `1`, expected string or map"},
        {R"({"kind":"group","mode":null,"children":[]})", "invalid type: null, expected string or map"},
        {R"({"kind":"group","mode":["all"],"children":[]})",
         "invalid type: sequence, expected string or map"},
        // required keys, types of members
        {R"({"mode":"all","children":[]})", "missing field `kind`"},
        {R"({"kind":"group","children":[]})", "missing field `mode`"},
        {R"({"kind":"group","mode":"all"})", "missing field `children`"},
        {R"({"kind":"rule","op":"is"})", "missing field `field`"},
        {R"({"kind":"rule","field":"x"})", "missing field `op`"},
        {R"({"kind":"group","mode":"all","children":[],"negate":0})",
         "invalid type: integer `0`, expected a boolean"},
        {R"({"kind":"group","mode":"all","children":{}})", "invalid type: map, expected a sequence"},
        {R"({"kind":"rule","field":1,"op":"x"})", "invalid type: integer `1`, expected a string"},
        // a key twice, for each key
        {R"({"kind":"group","kind":"group","mode":"all","children":[]})", "duplicate field `kind`"},
        {R"({"kind":"group","mode":"all","mode":"any","children":[]})", "duplicate field `mode`"},
        {R"({"kind":"group","mode":"all","children":[],"children":[]})", "duplicate field `children`"},
        {R"({"kind":"group","mode":"all","children":[],"negate":true,"negate":true})",
         "duplicate field `negate`"},
        {R"({"kind":"rule","field":"a","field":"a","op":"b"})", "duplicate field `field`"},
        {R"({"kind":"rule","field":"a","op":"b","op":"b"})", "duplicate field `op`"},
        {R"({"kind":"rule","field":"a","op":"b","value":1,"value":2})", "duplicate field `value`"},
        // integer kinds inside children only
        {R"({"kind":0,"mode":"all","children":[]})",
         "invalid type: integer `0`, expected variant identifier"},
        {R"({"kind":"group","mode":"all","children":[{"kind":0,"mode":"any","children":[{"kind":1,"field":"f","op":"o"}]}]})",
         "<ok>"},
        {R"({"kind":"group","mode":"all","children":[{"kind":2}]})",
         "invalid value: integer `2`, expected variant index 0 <= i < 2"},
        {R"({"kind":"group","mode":"all","children":[{"kind":-1}]})",
         "invalid type: integer `-1`, expected variant identifier"},
        // array forms
        {R"(["rule","name","contains","x"])", "<ok>"},
        {R"(["rule","name","contains"])", "<ok>"},
        {R"(["group","all",[],true])", "<ok>"},
        {R"(["group","all",[["rule","a","b"]]])", "<ok>"},
        {R"([])", "missing field `kind`"},
        {R"(["group","all"])", "invalid length 1, expected struct variant SmartNode::Group with 3 elements"},
        {R"(["rule","a"])", "invalid length 1, expected struct variant SmartNode::Rule with 3 elements"},
        {R"(["rule","a","b",null,5])", "invalid length 5, expected fewer elements in array"},
        {R"(["group","all",[],false,1])", "invalid length 5, expected fewer elements in array"},
        // the document as a whole
        {"{\"kind\":\"rule\",\"field\":\"a\",\"op\":\"b\"} \n\t\r", "<ok>"},
        {R"({"kind":"rule","field":"a","op":"b"}{"kind":"rule","field":"a","op":"b"})",
         "trailing characters"},
        {R"(null)", "invalid type: null, expected internally tagged enum SmartNode"},
        {R"("group")", "invalid type: string \"group\", expected internally tagged enum SmartNode"},
        {R"(7)", "invalid type: integer `7`, expected internally tagged enum SmartNode"},
        {"", "EOF while parsing a value"},
    };
    // The input is added to the output of a failed comparison, since the table entries have no
    // names.
    for (const auto& c : cases)
        EXPECT_EQ(read_message(c.text), c.message) << c.text;
}

TEST(SmartRulesDoc, WriterGivesFixedKeyOrders) {
    struct Case {
        const char* text;
        const char* written;
    };
    // Keys come out in one order whatever the input order, and negate and value are written even
    // when the document left them out. Objects inside a value have their keys sorted, and of a
    // repeated key there the last one wins, although a repeated key of the rule itself is an
    // error. 18446744073709551615 stays an integer; one more no longer fits 64 bits and becomes
    // the real 1.8446744073709552e19. A real 1.0 keeps its decimal point.
    const Case cases[] = {
        {R"({"children":[],"mode":"any","kind":"group"})",
         R"({"kind":"group","mode":"any","children":[],"negate":false})"},
        {R"({"op":"contains","kind":"rule","field":"name"})",
         R"({"kind":"rule","field":"name","op":"contains","value":null})"},
        {R"({"kind":"rule","field":"f","op":"o","junk":{"deep":[1,2]},"value":"v"})",
         R"({"kind":"rule","field":"f","op":"o","value":"v"})"},
        {R"({"kind":"rule","field":"f","op":"o","value":{"b":1,"a":[{"d":0,"c":0}]}})",
         R"({"kind":"rule","field":"f","op":"o","value":{"a":[{"c":0,"d":0}],"b":1}})"},
        {R"({"kind":"rule","field":"f","op":"o","value":{"k":1,"k":2}})",
         R"({"kind":"rule","field":"f","op":"o","value":{"k":2}})"},
        {R"({"kind":"group","mode":{"all":null},"negate":true,"children":[{"kind":1,"field":"a\u0001\"/é","op":"is","value":18446744073709551615},["rule","b","gt",1.0]]})",
         R"({"kind":"group","mode":"all","children":[{"kind":"rule","field":"a\u0001\"/é","op":"is","value":18446744073709551615},{"kind":"rule","field":"b","op":"gt","value":1.0}],"negate":true})"},
        {R"({"kind":"rule","field":"f","op":"o","value":[-9223372036854775808,18446744073709551616,1e16]})",
         R"({"kind":"rule","field":"f","op":"o","value":[-9223372036854775808,1.8446744073709552e19,1e16]})"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(rewrite(c.text), c.written) << c.text;
}

TEST(SmartRulesDoc, BuiltTreeReadsBackEqual) {
    // The inner group differs from the outer one in both mode and negation, so a writer or reader
    // that lost either would break the equality below.
    kc::SmartGroup inner{
        kc::GroupMode::Any,
        {doc_rule("shape", "is", "portrait"), doc_rule("color", "is", value_of(R"({"rgb":[1,2,3]})"))},
        true};
    // Mixes plain rules with a nested group, and includes a rule without a value, which has to
    // come back equal after it was written as null.
    kc::SmartNode tree =
        kc::SmartGroup{kc::GroupMode::All,
                       {doc_rule("rating", "gte", 4), kc::SmartNode(inner), doc_rule("note", "empty")},
                       false};
    std::string text = kc::write_smart_rules(tree);
    auto back = kc::parse_smart_rules(text);
    ASSERT_TRUE(back) << back.error().message;
    // Compares the trees first and then the texts. The second comparison shows that writing is
    // stable: a document that was read and saved without a change keeps the same bytes.
    EXPECT_EQ(*back, tree);
    EXPECT_EQ(kc::write_smart_rules(*back), text);

    // A rule without value reads as null and is written with it.
    auto bare = kc::parse_smart_rules(R"({"kind":"rule","field":"f","op":"o"})");
    // Stops the test here on a refusal, because the next line dereferences the result.
    ASSERT_TRUE(bare);
    EXPECT_TRUE(std::get<kc::SmartRule>(*bare).value.is_null());
}

TEST(SmartRulesDoc, ShapeReader) {
    struct Case {
        const char* value;
        const char* message;
    };
    // A shape is a name, or an object with that name as its single key and null as its value.
    // Names are matched exactly, so "Square" is refused and the error lists the five valid ones.
    const Case cases[] = {
        {R"("square")", "<ok>"},
        {R"("panoramaV")", "<ok>"},
        {R"({"landscape":null})", "<ok>"},
        {R"("Square")", "unknown variant `Square`, expected one of `square`, `portrait`, `landscape`, "
                        "`panoramaH`, `panoramaV`"},
        {R"({"landscape":null,"portrait":null})", "invalid value: map, expected map with a single key"},
        {R"({})", "invalid value: map, expected map with a single key"},
        {R"(3)", "invalid type: integer `3`, expected string or map"},
        {R"(null)", "invalid type: null, expected string or map"},
    };
    for (const auto& c : cases) {
        auto r = kc::parse_shape(value_of(c.value));
        EXPECT_EQ(r ? std::string("<ok>") : r.error().message, c.message) << c.value;
    }
    // The table shows just whether a value is accepted. These two checks confirm that the name
    // leads to the right enumerator, once for each of the two forms.
    EXPECT_EQ(*kc::parse_shape(value_of(R"("panoramaH")")), kc::Shape::PanoramaH);
    EXPECT_EQ(*kc::parse_shape(value_of(R"({"landscape":null})")), kc::Shape::Landscape);
}

TEST(SmartRulesDoc, ColorCondReader) {
    struct Case {
        const char* value;
        const char* message;
        // Compared only when the value is read; entries that expect an error leave it at its
        // default.
        kc::ColorCond expected;
    };
    // Just rgb is required: tolerance falls back to 20 and minRatio to 0. In the array form the
    // members stand in the order rgb, tolerance, minRatio, and the later ones may be missing, so
    // [[1,2,3],5,1] gives tolerance 5 and ratio 1. Leaving out a key and setting it to null are
    // different things: a null tolerance is an error. The ratio 0.25 has an exact binary form, so
    // comparing it as a float is reliable.
    const Case cases[] = {
        {R"({"rgb":[10,20,30]})", "<ok>", {{10, 20, 30}, 20, 0.0f}},
        {R"({"minRatio":0.25,"tolerance":0,"rgb":[255,0,7],"x":"y"})", "<ok>", {{255, 0, 7}, 0, 0.25f}},
        {R"([[1,2,3]])", "<ok>", {{1, 2, 3}, 20, 0.0f}},
        {R"([[1,2,3],5,1])", "<ok>", {{1, 2, 3}, 5, 1.0f}},
        {R"({"rgb":[1,2,256]})", "invalid value: integer `256`, expected u8", {}},
        {R"({"rgb":[1,2]})", "invalid length 2, expected an array of length 3", {}},
        {R"({"rgb":[1,2,3,4]})", "invalid length 4, expected fewer elements in array", {}},
        {R"({"tolerance":5})", "missing field `rgb`", {}},
        {R"({"rgb":[1,2,3],"tolerance":-1})", "invalid value: integer `-1`, expected u8", {}},
        {R"({"rgb":[1,2,3],"tolerance":2.5})", "invalid type: floating point `2.5`, expected u8", {}},
        {R"({"rgb":[1,2,3],"minRatio":"0.1"})", "invalid type: string \"0.1\", expected f32", {}},
        {R"({"rgb":[1,2,3],"tolerance":null})", "invalid type: null, expected u8", {}},
        {R"([])", "invalid length 0, expected struct ColorCond with 3 elements", {}},
        {R"("red")", "invalid type: string \"red\", expected struct ColorCond", {}},
        {R"(null)", "invalid type: null, expected struct ColorCond", {}},
    };
    for (const auto& c : cases) {
        auto r = kc::parse_color_cond(value_of(c.value));
        EXPECT_EQ(r ? std::string("<ok>") : r.error().message, c.message) << c.value;
        // A refused value has no result to compare, so the dereference is limited to the
        // successful cases.
        if (r) {
            EXPECT_EQ(*r, c.expected) << c.value;
        }
    }
    // Read from a text, a repeated key is refused.
    auto dup = json::from_json<kc::ColorCond>(R"({"rgb":[1,2,3],"rgb":[1,2,3]})");
    ASSERT_FALSE(dup);
    // Searching backwards from position 0 tests whether the message starts with the phrase; what
    // follows it, such as the position, is left open.
    EXPECT_EQ(dup.error().message.rfind("duplicate field `rgb`", 0), 0u) << dup.error().message;
}

TEST(SmartRulesDoc, InvalidOperatorText) {
    // The function puts the words together without looking them up. The text adds the prefix for
    // the error kind, which the compile tests strip off by reading the message member.
    kc::CoreError e = kc::invalid_operator("rating", "contains");
    EXPECT_EQ(e.kind(), kc::CoreError::Kind::InvalidArgument);
    EXPECT_EQ(e.text(), "invalid argument: operator contains is not valid for field rating");
}

TEST(SmartRulesDoc, RulesMentionAlbum) {
    struct Case {
        const char* doc;
        std::int64_t album;
        bool mentions;
    };
    // The search walks through arrays and objects of any layout, so neither kind nor a surrounding
    // group is needed. A match takes the exact field name, the operator "is" and an integer equal
    // to the album id; 7.0 and "7" do not count. 18446744073709551615 must not match -1, which it
    // would become if its bits were read as a signed number. A missing value does not match id 0
    // either.
    const Case cases[] = {
        {R"({"kind":"rule","field":"dorskAlbum","op":"is","value":7})", 7, true},
        {R"({"kind":"rule","field":"dorskAlbum","op":"is","value":7})", 8, false},
        {R"({"kind":"group","mode":"all","children":[{"kind":"rule","field":"rating","op":"gte","value":7},
            {"kind":"group","mode":"any","children":[{"op":"is","value":7,"field":"dorskAlbum"}]}]})",
         7, true},
        {R"([[{"field":"dorskAlbum","op":"is","value":-3}]])", -3, true},
        {R"({"field":"dorskAlbum","op":"isNot","value":7})", 7, false},
        {R"({"field":"DorskAlbum","op":"is","value":7})", 7, false},
        {R"({"field":"dorskAlbum","op":"is","value":7.0})", 7, false},
        {R"({"field":"dorskAlbum","op":"is","value":"7"})", 7, false},
        {R"({"field":"dorskAlbum","op":"is"})", 0, false},
        {R"({"field":"dorskAlbum","op":"is","value":18446744073709551615})", -1, false},
        {R"({"field":"dorskAlbum","op":"is","value":9223372036854775807})",
         std::numeric_limits<std::int64_t>::max(), true},
        // a non-matching rule is still searched through its members
        {R"({"field":"dorskAlbum","op":"is","value":{"field":"dorskAlbum","op":"is","value":4}})", 4, true},
        {R"("dorskAlbum")", 0, false},
        {R"(null)", 0, false},
    };
    // The album id is printed next to the document, because the first two cases share the same
    // text and differ just in the id.
    for (const auto& c : cases)
        EXPECT_EQ(kc::rules_mention_album(value_of(c.doc), c.album), c.mentions) << c.doc << " / " << c.album;
}

TEST(SmartRulesDoc, RulesAllMatch) {
    const std::string five = R"({"kind":"rule","field":"dorskAlbum","op":"is","value":5})";
    const std::string other = R"({"kind":"rule","field":"dorskAlbum","op":"is","value":6})";
    // With no documents there is none that fails, so the answer is true. A caller that needs at
    // least one rule has to check for that separately.
    EXPECT_TRUE(kc::rules_all_match({}, 5));
    EXPECT_TRUE(kc::rules_all_match(std::vector<std::string>{five, five}, 5));
    // One document that names another album is enough to make the result false, even when an
    // earlier one matches.
    EXPECT_FALSE(kc::rules_all_match(std::vector<std::string>{five, other}, 5));
    // A text that cannot be parsed counts as not matching, and the function reports false and no
    // error. The same holds in the next check, where a valid rule is followed by a stray
    // character: the complete text has to be one JSON document.
    EXPECT_FALSE(kc::rules_all_match(std::vector<std::string>{"not json"}, 5));
    EXPECT_FALSE(kc::rules_all_match(std::vector<std::string>{five, five + "x"}, 5));
}
