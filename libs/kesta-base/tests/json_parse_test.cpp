/*
 * Checks the JSON text parser and writer of kesta::json by feeding them literal texts and
 * comparing exact messages, number classes, decoded strings and rewritten output. Two small
 * helpers turn a parse into one string, whether it succeeds or fails, so a single comparison
 * covers both outcomes. Where KESTA_HAVE_NLOHMANN_JSON is defined, random documents and a list of
 * malformed ones also go through nlohmann::json as a second opinion. Expected texts are compared
 * literally, so a changed wording in the parser shows up here.
 */
#include "kesta/base/json.hpp"
#include "kesta/base/json_number.hpp"

#include <gtest/gtest.h>

#include <cstring>
#include <limits>
#include <random>

#ifdef KESTA_HAVE_NLOHMANN_JSON
#include <nlohmann/json.hpp>
#endif

using kesta::json::Kind;
using kesta::json::parse_value;
using kesta::json::Value;
using kesta::json::write_value;

namespace {

// Keeps the " at line L column C" suffix of the message. Accepted text gives "<ok>", so an
// unexpected success reads plainly in the failed comparison.
std::string error_of(std::string_view text) {
    auto r = parse_value(text);
    return r ? std::string("<ok>") : r.error().message;
}

// The "<error> " prefix cannot be mistaken for written JSON, because no JSON text starts with "<".
std::string roundtrip(std::string_view text) {
    auto r = parse_value(text);
    return r ? write_value(*r) : "<error> " + r.error().message;
}

} // namespace

TEST(ParseJson, SyntaxFailuresNameTheFault) {
    struct Case {
        const char* text;
        const char* message;
    };
    // Text that ends too early and text that holds a wrong byte are separate faults: "nul" runs
    // out inside the literal, while "nulL" meets a byte that does not fit. In the same way "1."
    // lacks its digit at the end of input, but "1.e5" finds an "e" where the digit belongs.
    const Case cases[] = {
        {"", "EOF while parsing a value"},
        {"  \n ", "EOF while parsing a value"},
        {"[1,2", "EOF while parsing a list"},
        {"{\"a\":1", "EOF while parsing an object"},
        {"\"abc", "EOF while parsing a string"},
        {"[1,]", "trailing comma"},
        {"{\"a\":1,}", "trailing comma"},
        {"{1:2}", "key must be a string"},
        {"{\"a\" 1}", "expected `:`"},
        {"[1 2]", "expected `,` or `]`"},
        {"{\"a\":1 \"b\":2}", "expected `,` or `}`"},
        {"1 2", "trailing characters"},
        {"{}\n\nx", "trailing characters"},
        {"nul", "EOF while parsing a value"},
        {"nulL", "expected ident"},
        {"NaN", "expected value"},
        {"+1", "expected value"},
        {"/* c */ 1", "expected value"},
        {"01", "invalid number"},
        {"-", "EOF while parsing a value"},
        {"1.", "EOF while parsing a value"},
        {"1.e5", "invalid number"},
        {"1e", "EOF while parsing a value"},
        {"1e400", "number out of range"},
        {"-1e400", "number out of range"},
        {"\"a\\x\"", "invalid escape"},
        {"\"\\u12G4\"", "invalid escape"},
        {"\"a\tb\"", "control character (\\u0000-\\u001F) found while parsing a string"},
        {"\"\\ud800\"", "lone leading surrogate in hex escape"},
        {"\"\\ud800\\u0041\"", "lone leading surrogate in hex escape"},
        {"\"\\udc00\"", "lone trailing surrogate in hex escape"},
        {"\"\xff\"", "invalid unicode code point"},
        {"\"\xc3\"", "invalid unicode code point"},
        {"\"\xed\xa0\x80\"", "invalid unicode code point"}, // encoded surrogate
        {"\"\xc0\xaf\"", "invalid unicode code point"},     // overlong "/"
        {"[1]\xef\xbb\xbf", "trailing characters"},
    };
    for (const auto& c : cases) {
        std::string e = error_of(c.text);
        // Checked on its own because the next line would not notice a lost position: rfind would
        // return npos and substr would then hand back the whole message.
        EXPECT_NE(e.find(" at line "), std::string::npos) << c.text;
        EXPECT_EQ(e.substr(0, e.rfind(" at line ")), c.message) << c.text;
    }
}

// Lines count from 1; columns count the bytes of the line read up to the fault.
TEST(ParseJson, FailuresNameLineAndByteColumn) {
    EXPECT_EQ(error_of("  \n "), "EOF while parsing a value at line 2 column 1");
    EXPECT_EQ(error_of("{}\n\nx"), "trailing characters at line 3 column 1");
    // The "é" takes two bytes, so "x" is byte 7: bracket, quote, two bytes, quote, space, x.
    // Counting characters would give 6.
    EXPECT_EQ(error_of("[\"\xc3\xa9\" x]"), "expected `,` or `]` at line 1 column 7");
}

TEST(ParseJson, NestingStopsAtTheLimitWithoutDeepRecursion) {
    // The brackets are balanced in both texts, so depth alone decides: 127 levels pass and 128 do
    // not.
    std::string ok = std::string(127, '[') + std::string(127, ']');
    EXPECT_TRUE(parse_value(ok).has_value());
    std::string deep = std::string(128, '[') + std::string(128, ']');
    EXPECT_EQ(error_of(deep), "recursion limit exceeded at line 1 column 128");
    std::string objects;
    // Objects count against the same limit as arrays. The text stays unclosed, so without the
    // limit the failure would be an EOF message instead.
    for (int i = 0; i < 128; ++i)
        objects += "{\"a\":";
    // rfind with start 0 is a "starts with" test; the column is left open here.
    EXPECT_EQ(error_of(objects).rfind("recursion limit exceeded at line 1", 0), 0u);
    // A million open brackets fail at the 128th, long before the stack could suffer.
    EXPECT_EQ(error_of(std::string(1'000'000, '[')), "recursion limit exceeded at line 1 column 128");
}

TEST(ParseJson, NumbersKeepTheirClass) {
    struct Case {
        const char* text;
        const char* written;
        Kind kind;
        // One flag is true in each row. Integers from 0 up are u64, negative ones i64, and
        // anything with a fraction, an exponent or too many digits is f64. "-0" is f64 as well,
        // since an integer would lose the sign.
        bool is_u64, is_i64, is_f64;
    };
    // The long numbers sit on the edges of the integer types: 18446744073709551615 is 2^64-1 and
    // stays exact, one more becomes a rounded double. Underflow is accepted, so "1e-400" reads as
    // 0.0, whereas overflow such as "1e400" is an error.
    const Case cases[] = {
        {"0", "0", Kind::Number, true, false, false},
        {"18446744073709551615", "18446744073709551615", Kind::Number, true, false, false},
        {"18446744073709551616", "1.8446744073709552e19", Kind::Number, false, false, true},
        {"-9223372036854775808", "-9223372036854775808", Kind::Number, false, true, false},
        {"-9223372036854775809", "-9.223372036854776e18", Kind::Number, false, false, true},
        {"-1", "-1", Kind::Number, false, true, false},
        {"-0", "-0.0", Kind::Number, false, false, true},
        {"1.0", "1.0", Kind::Number, false, false, true},
        {"1e3", "1000.0", Kind::Number, false, false, true},
        {"1E+3", "1000.0", Kind::Number, false, false, true},
        {"2.5e-3", "0.0025", Kind::Number, false, false, true},
        {"1e-400", "0.0", Kind::Number, false, false, true},
        {"-1e-400", "-0.0", Kind::Number, false, false, true},
        {"0.1", "0.1", Kind::Number, false, false, true},
    };
    for (const auto& c : cases) {
        auto v = parse_value(c.text);
        // ASSERT stops the test here, because the lines below dereference v.
        ASSERT_TRUE(v) << c.text << ": " << v.error().message;
        EXPECT_EQ(v->kind(), c.kind) << c.text;
        EXPECT_EQ(v->is_u64(), c.is_u64) << c.text;
        EXPECT_EQ(v->is_i64(), c.is_i64) << c.text;
        EXPECT_EQ(v->is_f64(), c.is_f64) << c.text;
        EXPECT_EQ(write_value(*v), c.written) << c.text;
    }
}

// A document of another program is rewritten with its numbers as they were spelled; typed readers
// still see the numbers, and the default parse is unchanged.
TEST(ParseJson, NumbersAsWrittenComeBackByteForByte) {
    // The keys are already in byte order and there is no spare whitespace, so the writer has
    // nothing to rearrange and a byte that differs must come from a number.
    const std::string text =
        R"({"big":12345678901234567890123,"e":1E+2,"n":[7,-3.50],"neg":-0,"ratio":0.10000000000000000555})";
    auto kept = parse_value(text, kesta::json::Numbers::AsWritten);
    ASSERT_TRUE(kept) << kept.error().message;
    EXPECT_EQ(write_value(*kept), text);
    EXPECT_EQ(kesta::json::write_value_pretty(*kept.value().find("n")), "[\n  7,\n  -3.50\n]");
    EXPECT_TRUE(kept->find("big")->is_number());
    EXPECT_EQ(kept->find("e")->kind(), Kind::Number);

    auto seven = kesta::json::from_value<std::int64_t>(kept->find("n")->as_array()->front());
    ASSERT_TRUE(seven) << seven.error().message;
    EXPECT_EQ(*seven, 7);
    auto e = kesta::json::from_value<double>(*kept->find("e"));
    ASSERT_TRUE(e);
    EXPECT_EQ(*e, 100.0);
    // With 23 digits the number fits no 64-bit integer, so an integer reader treats it as floating
    // point and reports a wrong type, not a range failure.
    auto bad = kesta::json::from_value<std::uint8_t>(*kept->find("big"));
    ASSERT_FALSE(bad);
    EXPECT_NE(bad.error().message.find("floating point"), std::string::npos) << bad.error().message;

    // The default mode keeps the value but not the spelling: 1E+2 becomes 100.0, -3.50 becomes
    // -3.5, and the long ratio shrinks to 0.1.
    EXPECT_EQ(roundtrip(text),
              R"({"big":1.2345678901234568e22,"e":100.0,"n":[7,-3.5],"neg":-0.0,"ratio":0.1})");
    // A number the parser refuses is refused in both modes.
    EXPECT_FALSE(parse_value("1e999", kesta::json::Numbers::AsWritten));
}

TEST(ParseJson, StringsDecodeEscapesAndKeepNul) {
    auto v = parse_value(R"("a\"\\\/\b\f\n\r\t\u00e9\ud83d\ude00\u0000z")");
    ASSERT_TRUE(v);
    EXPECT_EQ(*v->as_string(), std::string("a\"\\/\b\f\n\r\t\xc3\xa9\xf0\x9f\x98\x80\0z", 17));
    auto raw = parse_value("\"Ti\xe1\xba\xbfng Vi\xe1\xbb\x87t\"");
    ASSERT_TRUE(raw);
    EXPECT_EQ(*raw->as_string(), "Ti\xe1\xba\xbfng Vi\xe1\xbb\x87t");
}

TEST(ValueJson, ObjectsWriteInByteOrderAndLaterKeyWins) {
    EXPECT_EQ(roundtrip(R"({"b":1,"a":2})"), R"({"a":2,"b":1})");
    // The later "a" replaces the earlier value whole, and the keys of the nested object are sorted
    // too.
    EXPECT_EQ(roundtrip(R"({"a":1,"a":{"y":[],"x":{}}})"), R"({"a":{"x":{},"y":[]}})");
    // Byte order: upper case before lower case, and UTF-8 after ASCII.
    EXPECT_EQ(roundtrip("{\"\xc3\xa9\":0,\"b\":0,\"B\":0,\"\":0}"),
              "{\"\":0,\"B\":0,\"b\":0,\"\xc3\xa9\":0}");
    EXPECT_EQ(roundtrip(" [ true , false , null , \"x\" ] \r\n"), R"([true,false,null,"x"])");
}

TEST(ValueJson, WriterEscapesOnlyWhatItMust) {
    Value v(std::string("q\" b\\ /\x01\x1f\x7f\b\t\n\f\r\xc3\xa9", 17));
    EXPECT_EQ(write_value(v), "\"q\\\" b\\\\ /\\u0001\\u001f\x7f\\b\\t\\n\\f\\r\xc3\xa9\"");
    // Text that is not valid UTF-8 never makes invalid JSON.
    EXPECT_EQ(write_value(Value(std::string("a\xff"))), "\"a\xef\xbf\xbd\"");
}

TEST(ValueJson, NonFiniteFloatsWriteAsNull) {
    // JSON has no spelling for infinity or NaN; null holds their place, so the array keeps its
    // length.
    Value arr(kesta::json::Array{Value(std::numeric_limits<double>::infinity()), Value(std::nan(""))});
    EXPECT_EQ(write_value(arr), "[null,null]");
}

TEST(ValueJson, PrettyForm) {
    auto v = parse_value(R"({"b":[1,{}],"a":{},"c":[]})");
    ASSERT_TRUE(v);
    // Empty containers stay on one line at any depth, and the keys come out sorted although "b"
    // came first in the input.
    EXPECT_EQ(kesta::json::write_value_pretty(*v),
              "{\n  \"a\": {},\n  \"b\": [\n    1,\n    {}\n  ],\n  \"c\": []\n}");
}

TEST(ValueJson, BuildsAndLooksUp) {
    Value v;
    // A default-constructed Value turns into an object when it is indexed with a key.
    v["x"] = Value(-5);
    v["y"] = Value(5);
    EXPECT_TRUE(v.find("x")->is_i64());
    EXPECT_TRUE(v.find("y")->is_u64()); // non-negative integers are u64 however they were built
    EXPECT_EQ(Value(std::int64_t{5}), Value(std::uint64_t{5}));
    // Where std::int64_t is long, long long is a distinct type, so these calls show that it is
    // taken without ambiguity.
    EXPECT_EQ(Value(5LL), Value(5ULL));
    EXPECT_TRUE(Value(-5LL).is_i64());
    // A lookup that misses adds nothing: the text written below still has two keys.
    EXPECT_EQ(v.find("z"), nullptr);
    EXPECT_EQ(write_value(v), R"({"x":-5,"y":5})");
}

#ifdef KESTA_HAVE_NLOHMANN_JSON
namespace {

// A random document over every JSON form, with escapes, UTF-8 and repeated keys.
void random_doc(std::mt19937_64& rng, std::string& out, int depth) {
    // These are JSON tokens with their quotes, not plain strings. The object branch uses the first
    // three as keys.
    static const char* strings[] = {
        "\"\"",       "\"a\"",   "\"\\u00e9\\n\"", "\"\xe1\xba\xbf\"", "\"\\ud83d\\ude00\"",
        "\"k\\\"q\"", "\"/\\/\""};
    static const char* numbers[] = {"0",
                                    "-0",
                                    "1",
                                    "-1",
                                    "18446744073709551615",
                                    "18446744073709551616",
                                    "-9223372036854775808",
                                    "-9223372036854775809",
                                    "1.5",
                                    "-2.25e-3",
                                    "1e300",
                                    "1E2",
                                    "0.1",
                                    "123456789012345678901234567890"};
    // Below depth 4 only the four scalar forms can be picked. Containers open at depths 0 to 4 at
    // most, which bounds the recursion.
    int pick = static_cast<int>(rng() % (depth > 4 ? 4 : 6));
    switch (pick) {
    case 0:
        out += (rng() & 1) ? "true" : "null";
        break;
    case 1:
        out += numbers[rng() % std::size(numbers)];
        break;
    case 2:
        out += strings[rng() % std::size(strings)];
        break;
    case 3: {
        std::uniform_real_distribution<double> d(-1e6, 1e6);
        out += kesta::json::format_f64(d(rng));
        break;
    }
    case 4: {
        out += '[';
        int n = static_cast<int>(rng() % 4);
        for (int i = 0; i < n; ++i) {
            if (i)
                out += " ,\n";
            random_doc(rng, out, depth + 1);
        }
        out += ']';
        break;
    }
    default: {
        out += '{';
        int n = static_cast<int>(rng() % 4);
        for (int i = 0; i < n; ++i) {
            if (i)
                out += ',';
            // Up to three entries draw from three keys, so repeated keys turn up often.
            out += strings[rng() % 3];
            out += " : ";
            random_doc(rng, out, depth + 1);
        }
        out += '}';
    }
    }
}

} // namespace

TEST(OracleJson, ParsesLikeAnIndependentReader) {
    // The fixed seed gives the same engine sequence on each run, so a failing document can be
    // reproduced.
    std::mt19937_64 rng(7);
    for (int i = 0; i < 2000; ++i) {
        std::string doc;
        random_doc(rng, doc, 0);
        auto ours = parse_value(doc);
        ASSERT_TRUE(ours) << doc << ": " << ours.error().message;
        // The oracle keeps the last of repeated keys too; compare through its own dump of our text.
        auto theirs = nlohmann::json::parse(doc);
        // Our output is read again by the oracle, so two values of its own type are compared and
        // differences in spelling or key order do not count.
        auto again = nlohmann::json::parse(write_value(*ours));
        EXPECT_EQ(again, theirs) << doc;
    }
}

TEST(OracleJson, RefusesWhatTheOracleRefuses) {
    const char* bad[] = {"[1,]",       "{\"a\":1,}", "[01]",  "[1.]",      "[.5]", "\"\\x\"",
                         "[\"a\nb\"]", "tru",        "[1] 2", "{\"a\" 1}", "[-]",  "\"\\ud800\"x"};
    for (const char* text : bad) {
        // Checking the oracle first proves that the entry really is malformed before our parser is
        // held to it.
        EXPECT_FALSE(nlohmann::json::accept(text)) << text;
        EXPECT_FALSE(parse_value(text)) << text;
    }
}
#endif
