// A measured photo on its way from the culling helper to the library: the embedding's byte form,
// the wire record's text and what its reader accepts and refuses, and that a non-finite embedding
// value cannot make the helper's answer unreadable.
#include "kesta/cull/measure.hpp"

#include "measure_fixture.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

using namespace kesta;
using namespace kesta::cull::measure;
using kesta::cull::testing::typical_measures;

namespace {

// 512 values of unit length's order of magnitude, none of them short in decimal.
std::vector<float> clip_embedding() {
    // The values follow from the index alone, with no random source, because tests call this more
    // than once and compare the results exactly. 22.6 is about the square root of 512, so the
    // vector's length comes to roughly 16 / 22.6, or 0.7.
    std::vector<float> e(512);
    for (std::size_t i = 0; i < e.size(); ++i)
        e[i] = std::sin(static_cast<float>(i) * 0.7f + 0.3f) / 22.6f;
    return e;
}

// The ending that WrittenAndReadBack expects repeats this models string literally, so change both
// together.
WireMeasured typical_wire() {
    return WireMeasured{typical_measures(), clip_embedding(), "scrfd+arcface+clip+nima"};
}

// Reduces a read to one string, so a table row can state either a success or the exact error text.
std::string wire_answer(std::string_view text) {
    auto r = from_wire_json(text);
    if (!r)
        return r.error().message;
    // Tests whether an embedding is present, not whether it has values: an empty array goes on to
    // the line below and answers "ok, 0 values".
    if (!r->embedding)
        return "ok, no embedding";
    return fmt::format("ok, {} values", r->embedding->size());
}

} // namespace

// 1.0f has the bits 0x3F800000 and -2.5f has 0xC0200000, so each value's lowest byte comes first.
// Fixed bytes are compared because a round trip alone would also pass if both directions used the
// wrong order.
TEST(EmbeddingBytes, LittleEndianInOrder) {
    const std::vector<float> two{1.0f, -2.5f};
    EXPECT_EQ(embedding_to_bytes(two),
              (std::vector<std::uint8_t>{0x00, 0x00, 0x80, 0x3F, 0x00, 0x00, 0x20, 0xC0}));

    const auto values = clip_embedding();
    const auto bytes = embedding_to_bytes(values);
    EXPECT_EQ(bytes.size(), 2048u);
    EXPECT_EQ(embedding_from_bytes(bytes), values);

    EXPECT_TRUE(embedding_to_bytes({}).empty());
}

// A length that is not a multiple of 4 is refused, not cut down: 5 bytes give nothing rather than
// 1 value. Zero bytes are refused too, so an empty embedding, which encodes to no bytes, does not
// come back through this reader.
TEST(EmbeddingBytes, OnlyWholeValuesReadBack) {
    const auto bytes = embedding_to_bytes(clip_embedding());
    struct Case {
        std::size_t length;
        std::optional<std::size_t> values;
    } cases[] = {
        {0, std::nullopt},    {1, std::nullopt}, {3, std::nullopt}, {4, 1}, {5, std::nullopt}, {8, 2},
        {2047, std::nullopt}, {2048, 512}};
    for (const auto& c : cases) {
        // The span's first() requires a length within the span, so no case may exceed the 2048
        // bytes made above.
        auto e = embedding_from_bytes(std::span(bytes).first(c.length));
        // Stops the test on a mismatch, so that the expected count below is dereferenced only when
        // there is one.
        ASSERT_EQ(e.has_value(), c.values.has_value()) << c.length;
        if (e) {
            EXPECT_EQ(e->size(), *c.values) << c.length;
        }
    }
}

// What a row keeps: no bytes without an embedding, a zero-length string for an empty one.
TEST(EmbeddingBytes, RowBytes) {
    EXPECT_EQ(embedding_row_bytes(std::nullopt), std::nullopt);
    EXPECT_EQ(embedding_row_bytes(std::vector<float>{}), std::vector<std::uint8_t>{});
    EXPECT_EQ(embedding_row_bytes(clip_embedding()), embedding_to_bytes(clip_embedding()));
    // A single infinity drops the whole embedding; the finite 1 before it is not kept.
    EXPECT_EQ(embedding_row_bytes(std::vector<float>{1, std::numeric_limits<float>::infinity()}),
              std::nullopt);

    auto empty = from_wire_json(R"({"measures":{},"embedding":[],"models":"none"})");
    ASSERT_TRUE(empty);
    auto stored = embedding_row_bytes(empty->embedding);
    // Two separate facts: the row has a byte string at all, and that string has length zero.
    ASSERT_TRUE(stored);
    EXPECT_TRUE(stored->empty());
}

TEST(WireMeasured, WrittenAndReadBack) {
    const WireMeasured w = typical_wire();
    const std::string text = to_wire_json(w);
    const std::string head = R"({"measures":)" + to_facts_json(w.measures) + R"(,"embedding":[)";
    EXPECT_EQ(text.substr(0, head.size()), head);
    EXPECT_TRUE(text.ends_with(R"(],"models":"scrfd+arcface+clip+nima"})")) << text.substr(text.size() - 64);
    // Each value in the shortest digits of its float.
    EXPECT_NE(text.find(fmt::format("[{},", w.embedding->at(0))), std::string::npos) << text.substr(0, 64);

    auto back = from_wire_json(text);
    ASSERT_TRUE(back) << back.error().message;
    // Exact equality holds for the floats because the shortest digits that identify a float parse
    // back to that same float.
    EXPECT_EQ(*back, w);

    // A missing embedding is written as an explicit null, although the reader also accepts a
    // record without the field.
    const WireMeasured bare{PhotoMeasures{}, std::nullopt, "none"};
    EXPECT_EQ(to_wire_json(bare),
              R"({"measures":)" + to_facts_json(PhotoMeasures{}) + R"(,"embedding":null,"models":"none"})");
    // The text before the facts, {"measures":, is 12 characters and the comma after them is one
    // more, hence 13.
    EXPECT_EQ(
        to_wire_json(WireMeasured{PhotoMeasures{}, std::vector<float>{}, "x"}).find(R"("embedding":[],)"),
        to_facts_json(PhotoMeasures{}).size() + 13);
}

TEST(WireMeasured, ReadingAnswers) {
    // The expected columns count from this text, so changing its length moves them. It is 24
    // characters, 25 with the opening brace. In the [0.5,null] case the embedding key and its
    // colon end at column 38, the bracket is 39, 0.5 ends at 42, the comma is 43 and null ends at
    // 47, the column reported.
    const std::string m = R"("measures":{"edge":1440})";
    // A wrong scalar is reported at its last character, a wrong array or object one column before
    // its opening bracket, and a repeated key at the colon after it. Repeats are refused even when
    // both values are null. Unknown fields are skipped, including an "embedding" nested inside
    // one. 1e39 is beyond the largest float, about 3.4e38, and is refused instead of becoming
    // infinity.
    struct Case {
        std::string text;
        std::string answer;
    } cases[] = {
        {"{" + m + R"(,"models":"none"})", "ok, no embedding"},
        {"{" + m + R"(,"embedding":null,"models":"none"})", "ok, no embedding"},
        {"{" + m + R"(,"embedding":[],"models":"none"})", "ok, 0 values"},
        {"{" + m + R"(,"embedding":[1,-2,0.5,1e-3],"models":"none"})", "ok, 4 values"},
        {R"({"models":"a+b","embedding":[0.1],)" + m + "}", "ok, 1 values"},
        {"{" + m + R"(,"models":"none","took":12,"extra":{"embedding":null}})", "ok, no embedding"},
        {"{" + m + R"(,"embedding":[0.5,null],"models":"none"})",
         "invalid type: null, expected f32 at line 1 column 47"},
        {"{" + m + R"(,"embedding":["0.5"],"models":"none"})",
         "invalid type: string \"0.5\", expected f32 at line 1 column 44"},
        {"{" + m + R"(,"embedding":[[0.5]],"models":"none"})",
         "invalid type: sequence, expected f32 at line 1 column 39"},
        {"{" + m + R"(,"embedding":{},"models":"none"})",
         "invalid type: map, expected a sequence at line 1 column 38"},
        {"{" + m + R"(,"embedding":[1e39],"models":"none"})",
         "invalid value: floating point `1000000000000000000000000000000000000000.0`, expected f32 at line 1 "
         "column 43"},
        {"{" + m + R"(,"embedding":0.5,"models":"none"})",
         "invalid type: floating point `0.5`, expected a sequence at line 1 column 41"},
        {"{" + m + "}", "missing field `models` at line 1 column 26"},
        {R"({"models":"none"})", "missing field `measures` at line 1 column 17"},
        {"{}", "missing field `measures` at line 1 column 2"},
        {"{" + m + R"(,"models":"none","models":"none"})", "duplicate field `models` at line 1 column 51"},
        {"{" + m + "," + m + R"(,"models":"none"})", "duplicate field `measures` at line 1 column 37"},
        {"{" + m + R"(,"embedding":null,"embedding":null,"models":"none"})",
         "duplicate field `embedding` at line 1 column 55"},
        {"{" + m + R"(,"models":null})", "invalid type: null, expected a string at line 1 column 39"},
        {R"({"measures":{"edge":1,"edge":1},"models":"none"})", "duplicate field `edge` at line 1 column 29"},
        {R"({"measures":{"faces":[{}]},"models":"none"})", "missing field `bbox` at line 1 column 24"},
        {R"({"measures":[],"models":"none"})",
         "invalid type: sequence, expected struct PhotoMeasures at line 1 column 12"},
        {R"([{},null,"none"])", "invalid type: sequence, expected struct WireMeasured at line 1 column 0"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(wire_answer(c.text), c.answer) << c.text;

    // "ok": null in the helper's result line is no measured photo, not a failure.
    auto none = json::from_json<std::optional<WireMeasured>>("null");
    // The outer result says the text parsed; the optional inside it, checked next, says there was
    // no photo.
    ASSERT_TRUE(none);
    EXPECT_EQ(*none, std::nullopt);
}

// One non-finite value must not make the whole answer unreadable: the embedding is dropped and
// the record's own values replaced, so the line reads back.
TEST(WireMeasured, NonFiniteEmbeddingLeftOut) {
    for (float bad : {std::numeric_limits<float>::quiet_NaN(), std::numeric_limits<float>::infinity(),
                      -std::numeric_limits<float>::infinity()}) {
        // A fresh record for each bad value, since make_finite below changes it in place.
        WireMeasured w = typical_wire();
        w.embedding->at(100) = bad;
        w.measures.aesthetic = bad;
        const std::string text = to_wire_json(w);
        // The writer drops the embedding by itself: make_finite has not been called yet, and one
        // bad value at index 100 costs all 512.
        EXPECT_NE(text.find(R"(,"embedding":null,"models":)"), std::string::npos);
        auto back = from_wire_json(text);
        ASSERT_TRUE(back) << back.error().message;
        EXPECT_EQ(back->embedding, std::nullopt);
        EXPECT_EQ(back->measures.aesthetic, std::nullopt);
        EXPECT_EQ(back->models, w.models);

        // Applies the same rule to the record in memory, for use without going through text.
        make_finite(w);
        EXPECT_EQ(w.embedding, std::nullopt);
        EXPECT_EQ(embedding_row_bytes(typical_wire().embedding), embedding_to_bytes(clip_embedding()));
    }
}
