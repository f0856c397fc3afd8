/*
 * Exercises the JSON layer under the Dorsk client with three small records of its own, so that its
 * rules can be tested apart from the service's types. Each record is a plain struct plus a Record
 * specialization that lists its keys and says which are required, defaulted or optional. Text is
 * read with read_reply, whose errors carry a line and column; an already parsed value is read with
 * read_value, whose errors don't. The writing tests go the other way through write_body and
 * compare exact text.
 */
#include "kesta/cloud/dorsk_wire.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <map>
#include <string>
#include <vector>

namespace {

// A nested record with one required field, used to show how errors inside a member are reported.
struct Inner {
    std::string id;
    friend bool operator==(const Inner&, const Inner&) = default;
};

// One field of every kind a Dorsk record uses.
struct Kinds {
    std::string text;
    std::int64_t i = 0;
    std::uint64_t u = 0;
    // A type of its own and not a plain integer, so that errors can say "expected usize" where a
    // 64-bit field says u64.
    kesta::cloud::Usize count;
    double f = 0;
    bool b = false;
    std::vector<std::string> list;
    std::map<std::string, std::string> map;
    Inner inner;
    kesta::json::Value free;
    std::optional<std::string> note;
    // Two defaults apply to this member: a Kinds built in code starts at 0, but one read from text
    // without the key gets 3 from its Record entry.
    std::int64_t level = 0;
};

// Declared out of key order, as a body's record may be.
struct Delivery {
    std::string url;
    std::string scope;
    std::int64_t files = 0;
    std::uint64_t bytes = 0;
};

} // namespace

// The unnamed namespace is closed first because a specialization has to be declared in a namespace
// that encloses the template. These also have to come before the first read or write that uses
// them.
template <>
struct kesta::json::Record<Inner> {
    static constexpr std::string_view name = "Inner";
    static constexpr auto fields = StaticList{req("id", &Inner::id)};
};

// Each key here may be absent, so {} reads even though Inner requires an id. The difference shows
// on null: an opt field takes it as "none", while a dflt field such as level refuses it.
template <>
struct kesta::json::Record<Kinds> {
    static constexpr std::string_view name = "Kinds";
    static constexpr auto fields = StaticList{
        dflt("text", &Kinds::text),   dflt("i", &Kinds::i),      dflt("u", &Kinds::u),
        dflt("count", &Kinds::count), dflt("f", &Kinds::f),      dflt("b", &Kinds::b),
        dflt("list", &Kinds::list),   dflt("map", &Kinds::map),  dflt("inner", &Kinds::inner),
        dflt("free", &Kinds::free),   opt("note", &Kinds::note), dflt("level", &Kinds::level, 3),
    };
};

// All four are required, and this order decides which missing one is named first.
template <>
struct kesta::json::Record<Delivery> {
    static constexpr std::string_view name = "Delivery";
    static constexpr auto fields = StaticList{req("url", &Delivery::url), req("scope", &Delivery::scope),
                                              req("files", &Delivery::files), req("bytes", &Delivery::bytes)};
};

namespace {

using kesta::cloud::read_reply;
using kesta::cloud::read_value;
using kesta::cloud::write_body;

// Tests whether the write call would compile, turning a missing writer into false and not a build
// error. That makes the absence of a writer something a test can assert.
template <class T>
concept Writable = requires(kesta::json::Sink& sink, const T& v) { kesta::json::Codec<T>::write(sink, v); };

// Gives the whole message with its position, or "read" on success, so the framing table can
// compare complete strings.
template <class T>
std::string failure(std::string_view text) {
    auto r = read_reply<T>(text);
    return r ? std::string("read") : r.error().message;
}

TEST(DorskWire, ReplyFramingAndPositions) {
    struct Case {
        std::string text;
        std::string expected;
    };
    const Case cases[] = {
        {"", "EOF while parsing a value at line 1 column 0"},
        {"null", "invalid type: null, expected struct Delivery at line 1 column 4"},
        {"{\"url\":\"u\"", "EOF while parsing an object at line 1 column 10"},
        {" \t\r\n{\"url\":\"u\",\"scope\":\"s\",\"files\":1,\"bytes\":2} \n\t\r", "read"},
        {"{\"url\":\"u\",\"scope\":\"s\",\"files\":1,\"bytes\":2} x",
         "trailing characters at line 1 column 45"},
        {"{\"url\":\"u\",\n\"scope\":\"s\",\n\"files\":\"1\",\"bytes\":2}",
         "invalid type: string \"1\", expected i64 at line 3 column 11"},
        {"{\"url\":\"a\tb\"}",
         "control character (\\u0000-\\u001F) found while parsing a string at line 1 column 10"},
        {R"({"url":"a\qb"})", "invalid escape at line 1 column 11"},
        // Required fields are checked at the closing brace, the first in declaration order.
        {"{\"bytes\":2,\"files\":1}", "missing field `url` at line 1 column 21"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(failure<Delivery>(c.text), c.expected) << c.text;
}

TEST(DorskWire, FieldKindsNameWhatTheyFoundAndExpected) {
    struct Case {
        std::string body; // members of a Kinds object
        std::string expected;
    };
    // 9223372036854775808 is one past the i64 maximum but still fits a u64, so it is an integer
    // with an invalid value. -9223372036854775809 fits neither type and is parsed as a double, so
    // the error is about its type and shows rounded digits.
    const Case cases[] = {
        {R"("i":5.0)", "invalid type: floating point `5.0`, expected i64"},
        {R"("i":5e0)", "invalid type: floating point `5.0`, expected i64"},
        {R"("i":"5")", "invalid type: string \"5\", expected i64"},
        {R"("i":9223372036854775808)", "invalid value: integer `9223372036854775808`, expected i64"},
        {R"("i":-9223372036854775809)",
         "invalid type: floating point `-9223372036854776000.0`, expected i64"},
        {R"("u":-1)", "invalid value: integer `-1`, expected u64"},
        {R"("u":1.5)", "invalid type: floating point `1.5`, expected u64"},
        {R"("count":-1)", "invalid value: integer `-1`, expected usize"},
        {R"("count":1.5)", "invalid type: floating point `1.5`, expected usize"},
        {R"("count":true)", "invalid type: boolean `true`, expected usize"},
        {R"("text":7)", "invalid type: integer `7`, expected a string"},
        {R"("f":"x")", "invalid type: string \"x\", expected f64"},
        {R"("b":null)", "invalid type: null, expected a boolean"},
        {R"("b":false,"b":false)", "duplicate field `b`"},
        {R"("list":{})", "invalid type: map, expected a sequence"},
        {R"("list":[1])", "invalid type: integer `1`, expected a string"},
        {R"("map":[])", "invalid type: sequence, expected a map"},
        {R"("map":{"a":null})", "invalid type: null, expected a string"},
        {R"("inner":false)", "invalid type: boolean `false`, expected struct Inner"},
        {R"("inner":{})", "missing field `id`"},
        // Null is "none" only for an optional field; a defaulted one refuses it.
        {R"("level":null)", "invalid type: null, expected i64"},
    };
    for (const auto& c : cases) {
        const std::string text = "{" + c.body + "}";
        auto from_text = read_reply<Kinds>(text);
        ASSERT_FALSE(from_text) << text;
        EXPECT_EQ(from_text.error().message.substr(0, c.expected.size()), c.expected) << text;
        EXPECT_NE(from_text.error().message.find(" at line 1 column "), std::string::npos) << text;
        // A parsed value gives the same message without a position (duplicates are gone by then).
        if (c.body.find("\"b\":false,") != std::string::npos)
            continue;
        // Reads the same text by the second path, so the two readers can't drift apart in their
        // wording.
        auto value = kesta::json::parse_value(text);
        ASSERT_TRUE(value) << text;
        auto from_value = read_value<Kinds>(*value);
        ASSERT_FALSE(from_value) << text;
        EXPECT_EQ(from_value.error().message, c.expected) << text;
    }
}

TEST(DorskWire, AbsenceUnknownKeysAndValues) {
    // The unknown key zz appears twice without an error, so the duplicate check applies to known
    // fields. The count is the largest 64-bit value, which a double could not hold exactly.
    auto r =
        read_reply<Kinds>(R"({"f":3,"count":18446744073709551615,"Level":"x","zz":[{"a":[1,{}]}],"zz":null,
        "free":{"b":1,"a":{"y":2,"x":1},"b":2},"note":null})");
    ASSERT_TRUE(r) << r.error().message;
    // An integer is accepted for a double field, although the reverse is refused.
    EXPECT_EQ(r->f, 3.0);
    EXPECT_EQ(r->count.value, std::numeric_limits<std::uint64_t>::max());
    EXPECT_EQ(r->level, 3); // "Level" differs in case: unknown, so absent
    EXPECT_FALSE(r->note);
    // The free value keeps the last of a repeated key and sorts its members.
    EXPECT_EQ(kesta::json::write_value(r->free), R"({"a":{"x":1,"y":2},"b":2})");

    auto bare = read_reply<Kinds>("{}");
    ASSERT_TRUE(bare);
    EXPECT_EQ(bare->level, 3);
    EXPECT_TRUE(bare->free.is_null());
}

TEST(DorskWire, NestingBeyondTheLimitFails) {
    // Depth includes the outer object, so one bracket fewer is written: nested(3) gives
    // {"skip":[[]]}.
    auto nested = [](int depth) {
        return "{\"skip\":" + std::string(static_cast<std::size_t>(depth - 1), '[') +
               std::string(static_cast<std::size_t>(depth - 1), ']') + "}";
    };
    // The object and 126 arrays are accepted, and one level more fails. The key is unknown to
    // Kinds, so the limit also covers content that is skipped.
    EXPECT_TRUE(read_reply<Kinds>(nested(127)));
    const std::string deep = failure<Kinds>(nested(128));
    EXPECT_EQ(deep.substr(0, 24), "recursion limit exceeded") << deep;
}

TEST(DorskWire, BodiesGoOutSortedAndCompact) {
    // The members are declared as url, scope, files, bytes but written in alphabetical order.
    EXPECT_EQ(write_body(Delivery{"https://x/d", "all", 12, 4096}),
              R"({"bytes":4096,"files":12,"scope":"all","url":"https://x/d"})");

    Kinds k;
    k.text = "q\"\\\x01\n/é";
    k.i = -5;
    k.f = 0.1;
    k.count = kesta::cloud::Usize{7};
    k.map = {{"b", "2"}, {"a", "1"}};
    k.inner.id = "x";
    k.free = kesta::json::Object{{"z", 1}, {"m", kesta::json::Array{1.5, "t"}}};
    // Nothing is left out when writing: the unset note becomes null, the empty list becomes [],
    // and level goes out as its member value 0, not the reading default of 3. Keys inside map and
    // free are sorted too.
    EXPECT_EQ(write_body(k), R"({"b":false,"count":7,"f":0.1,"free":{"m":[1.5,"t"],"z":1},"i":-5,)"
                             R"("inner":{"id":"x"},"level":0,"list":[],"map":{"a":"1","b":"2"},"note":null,)"
                             R"("text":"q\"\\\u0001\n/é","u":0})");

    // JSON has no infinity, so the writer puts null in its place. That text would not read back,
    // since f is a defaulted field and refuses null.
    k.f = std::numeric_limits<double>::infinity();
    EXPECT_NE(write_body(k).find(R"("f":null)"), std::string::npos);
    // A large double is written in exponent form, without a plus sign or a trailing ".0".
    k.f = 1e16;
    EXPECT_NE(write_body(k).find(R"("f":1e16)"), std::string::npos);
}

TEST(DorskWire, SecretsAreReadButNeverWritten) {
    kesta::SecretString s;
    // The quotes are part of the input, because the source has to hold a JSON string and not bare
    // text.
    kesta::json::TextSource src(R"("tok_abc")");
    kesta::json::read(src, s);
    EXPECT_EQ(s.view(), "tok_abc");
    // No Codec<SecretString>::write: a record holding one has no writer.
    static_assert(!Writable<kesta::SecretString>);
    // Shows that the concept can be true, so the assertion above doesn't pass merely because
    // Writable is false for each type.
    static_assert(Writable<kesta::cloud::Usize>);
}

} // namespace
