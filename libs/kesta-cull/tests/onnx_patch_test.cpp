// The wire-level ONNX rewriter and the ConvInteger weight patch, on hand-built protobuf bytes and
// on the tiny quantised image graph.
#include "kesta/cull/onnx_patch.hpp"
#include "kesta/cull/runtime.hpp"
#include "kesta/cull/verify.hpp"
#include "runtime_fixture.hpp"

#include <gtest/gtest.h>

#include <cstring>
#include <initializer_list>

namespace {

namespace fs = std::filesystem;
using namespace kesta::cull;
using namespace kesta::cull::ml::onnx_patch;
using namespace kesta::cull::testing;

// Takes its left side by value, so a chain of pieces grows one copy. Protobuf fields carry their
// own tags, which means that joining whole fields gives a valid message again.
Bytes operator+(Bytes a, const Bytes& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

Bytes text(std::string_view s) {
    return Bytes(s.begin(), s.end());
}

// A length-delimited field.
Bytes ld(std::uint64_t number, const Bytes& payload) {
    Bytes out;
    put_bytes(out, number, payload);
    return out;
}

// Inputs go to field 1 in the order given and the operator to field 4. An empty name still becomes
// a field of length zero, which keeps the positions of the inputs after it.
Bytes node(std::string_view op, std::initializer_list<std::string_view> inputs) {
    Bytes out;
    for (auto in : inputs)
        out = out + ld(1, text(in));
    return out + ld(4, text(op));
}

// A tensor: data_type, name, raw bytes.
Bytes tensor(std::uint8_t type, std::string_view name, const Bytes& raw) {
    // The tag 0x10 is field 2 as a varint. The type is written as one raw byte, so it must stay
    // below 0x80; these tests use 3 for int8 and 2 for uint8.
    return Bytes{0x10, type} + ld(8, text(name)) + ld(9, raw);
}

// Puts the graph (field 7) between two other fields, a varint 8 in field 1 and a small message in
// field 8, so that a test can see whether the patch leaves its surroundings alone.
Bytes model_of(const Bytes& graph) {
    return Bytes{0x08, 0x08} + ld(7, graph) + ld(8, Bytes{0x0a, 0x00});
}

// The graph, nodes and initializers of a patched model.
struct Parts {
    std::vector<std::vector<std::string>> node_inputs;
    std::vector<Bytes> initializers;
};
// Nodes and initializers are collected separately, each in wire order, so how they were
// interleaved is lost. Field offsets count from the start of the message they were parsed from: a
// graph field must be resolved against graph, not against model. The bytes are copied, so the
// result may outlive the model. Results are dereferenced unchecked, which makes a well-formed
// message a precondition.
Parts parts_of(const Bytes& model) {
    Parts p;
    auto mf = *fields(model);
    for (const auto& f : mf) {
        if (f.number != 7)
            continue;
        const View graph = f.payload(model);
        const auto graph_fields = *fields(graph);
        for (const auto& g : graph_fields) {
            if (g.number == 1)
                p.node_inputs.push_back(*node_inputs(g.payload(graph)));
            else if (g.number == 5)
                p.initializers.emplace_back(g.payload(graph).begin(), g.payload(graph).end());
        }
    }
    return p;
}

TEST(OnnxPatch, FieldsSplitEveryWireType) {
    // The tag is number * 8 + wire type: 0x11 is field 2 of type 1, and 0x25 is field 4 of type 5.
    const Bytes msg = Bytes{0x08, 0x96, 0x01} +             // 1: varint 150
                      Bytes{0x11, 1, 2, 3, 4, 5, 6, 7, 8} + // 2: fixed64
                      ld(3, text("abc")) +                  // 3: bytes
                      Bytes{0x25, 9, 9, 9, 9};              // 4: fixed32
    auto list = fields(msg);
    ASSERT_TRUE(list) << list.error().display();
    ASSERT_EQ(list->size(), 4u);
    // The values are start, end, payload start, payload end, number and wire type. A varint has an
    // empty payload at its end, here 3 to 3.
    EXPECT_EQ((*list)[0], (Field{0, 3, 3, 3, 1, 0}));
    EXPECT_EQ((*list)[1], (Field{3, 12, 4, 12, 2, 1}));
    // The tag sits at 12 and the length at 13, so the payload runs from 14 to 17.
    EXPECT_EQ((*list)[2], (Field{12, 17, 14, 17, 3, 2}));
    EXPECT_EQ((*list)[3], (Field{17, 22, 18, 22, 4, 5}));
    EXPECT_TRUE(fields({})->empty());

    // Nine continuation bytes carry 63 bits, and a tenth byte completes a 64-bit varint. Ending in
    // 0x81 asks for an eleventh byte, hence "too long". Ending in 0x01 gives the valid number 2^64
    // - 1, which then overflows when used as a length.
    const Bytes ten_ff = {0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff};
    // The four unsupported tags are field 1 with wire types 3, 4, 6 and 7. The truncated ones
    // announce more than follows: 0x0a 0x05 promises five bytes and has two, 0x09 needs eight and
    // has three.
    const struct {
        Bytes bytes;
        std::string error;
    } bad[] = {
        {{0x08}, "truncated varint"},
        {{0x08, 0x80}, "truncated varint"},
        {Bytes{0x08} + ten_ff + Bytes{0x81}, "varint too long"},
        {{0x0b}, "unsupported wire type"},
        {{0x0c}, "unsupported wire type"},
        {{0x0e}, "unsupported wire type"},
        {{0x0f}, "unsupported wire type"},
        {{0x0a, 0x05, 1, 2}, "truncated field"},
        {{0x09, 1, 2, 3}, "truncated field"},
        {Bytes{0x0a} + ten_ff + Bytes{0x01}, "length overflow"},
    };
    for (const auto& c : bad)
        EXPECT_EQ(error_of(fields(c.bytes)), "onnx runtime error: onnx patch: " + c.error) << c.error;
}

TEST(OnnxPatch, StringsAndNodeInputs) {
    // The first field 1 holds the byte 0xff, which cannot occur in UTF-8; the second one is
    // readable.
    const Bytes msg = ld(1, Bytes{0xff}) + ld(1, text("later")) + ld(4, text("Conv"));
    EXPECT_EQ(string_field(msg, 1), std::nullopt); // the first one decides
    EXPECT_EQ(string_field(msg, 4), "Conv");
    EXPECT_EQ(string_field(msg, 5), std::nullopt);
    // Nine bytes are announced and none follow. string_field answers a broken message with
    // nullopt, the same as for an absent field.
    EXPECT_EQ(string_field(Bytes{0x0a, 0x09}, 1), std::nullopt);
    EXPECT_EQ(*node_inputs(node("Add", {"a", "", "b"})), (std::vector<std::string>{"a", "", "b"}));
    // Unlike string_field, node_inputs reports bad text as an error, since dropping a name would
    // shift the inputs behind it.
    EXPECT_EQ(error_of(node_inputs(msg)), "onnx runtime error: onnx patch: string field not UTF-8");
}

TEST(OnnxPatch, RewriteReplacesOnlyTheChosenFields) {
    auto none =
        rewrite({}, 7, [](std::size_t, View) -> kesta::Result<Bytes, ml::MlError> { return Bytes{}; });
    ASSERT_TRUE(none);
    EXPECT_TRUE(none->empty());
    // Field 2 occurs three times: "x", the varint 5 (tag 0x10) and "yy".
    const Bytes msg = Bytes{0x08, 0x01} + ld(2, text("x")) + Bytes{0x10, 0x05} + ld(2, text("yy"));
    auto same =
        rewrite(msg, 3, [](std::size_t, View) -> kesta::Result<Bytes, ml::MlError> { return Bytes{1}; });
    // Field 3 does not occur, so the callback's byte must not show up and the message comes back
    // byte for byte.
    EXPECT_EQ(*same, msg);
    // Field 2 as a varint is copied; the two length-delimited ones get their index.
    auto changed = rewrite(msg, 2, [](std::size_t i, View p) -> kesta::Result<Bytes, ml::MlError> {
        // The index counts just the fields handed to the callback, so "yy" is 1 although the
        // varint stands before it. Payloads grow from one and two bytes to three, which needs new
        // length prefixes.
        return text(fmt::format("{}:{}", i, p.size()));
    });
    EXPECT_EQ(*changed, (Bytes{0x08, 0x01} + ld(2, text("0:1")) + Bytes{0x10, 0x05} + ld(2, text("1:2"))));
    auto refused = rewrite(msg, 2, [](std::size_t, View) -> kesta::Result<Bytes, ml::MlError> {
        return kesta::fail(ml::MlError::runtime("mine"));
    });
    // The callback's error passes through as it is, without the "onnx patch:" prefix of the
    // parser's own errors.
    EXPECT_EQ(error_of(refused), "onnx runtime error: mine");
}

TEST(OnnxPatch, Int8TensorsBecomeUint8) {
    const Bytes name = ld(8, text("w"));
    // Each raw byte gains 128, which amounts to flipping its top bit: 0x80 (-128) becomes 0 and
    // 0xff (-1) becomes 127. The data_type changes from 3 to 2 along with it.
    auto raw = to_uint8_tensor(Bytes{0x10, 0x03} + name + ld(9, Bytes{0x80, 0xff, 0x00, 0x7f}));
    EXPECT_EQ(*raw, (Bytes{0x10, 0x02} + name + ld(9, Bytes{0x00, 0x7f, 0x80, 0xff})));

    // The same shift for values in field 5. Protobuf extends a negative int32 to 64 bits, so -1
    // takes ten bytes, while its new value 127 fits in one.
    const Bytes minus_one = {0x28, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0x01};
    EXPECT_EQ(*to_uint8_tensor(Bytes{0x10, 0x03} + minus_one), (Bytes{0x10, 0x02, 0x28, 0x7f}));
    // 5 + 128 = 133 no longer fits in seven bits and becomes the two bytes 0x85 0x01.
    EXPECT_EQ(*to_uint8_tensor(Bytes{0x10, 0x03, 0x28, 0x05}), (Bytes{0x10, 0x02, 0x28, 0x85, 0x01}));
    // Packed values: -128, 0, 127.
    const Bytes packed = {0x80, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0x01, 0x00, 0x7f};
    // The results are 0, 128 and 255. The packed field shrinks from twelve bytes to five, so its
    // length must be written anew.
    EXPECT_EQ(*to_uint8_tensor(Bytes{0x10, 0x03} + ld(5, packed)),
              (Bytes{0x10, 0x02} + ld(5, Bytes{0x00, 0x80, 0x01, 0xff, 0x01})));

    // 0xc8 0x01 is 200, which is outside -128 to 127 and would not fit in a byte after the shift.
    EXPECT_EQ(error_of(to_uint8_tensor(Bytes{0x10, 0x03} + ld(5, Bytes{0xc8, 0x01}))),
              "onnx runtime error: onnx patch: int8 value out of range");
    EXPECT_EQ(error_of(to_uint8_tensor(Bytes{0x10, 0x03} + ld(5, Bytes{0x80}))),
              "onnx runtime error: onnx patch: truncated varint");
    // The tensor has neither field 5 nor field 9. Changing just its type would leave the values
    // unshifted, so it is refused.
    EXPECT_EQ(error_of(to_uint8_tensor(Bytes{0x10, 0x03} + name + ld(13, text("external")))),
              "onnx runtime error: onnx patch: int8 weight without data (external data?)");
}

// An int8 tensor used by a plain Conv does not count, nor does a ConvInteger whose weight is
// already uint8. Both give a successful result holding nullopt; a model without field 7 is an
// error instead.
TEST(ConvIntegerU8, NothingToChange) {
    const Bytes plain = ld(1, node("Conv", {"x", "w"})) + ld(5, tensor(3, "w", {1}));
    EXPECT_EQ(*conv_integer_u8(model_of(plain)), std::nullopt);
    const Bytes unsigned_only = ld(1, node("ConvInteger", {"x", "w"})) + ld(5, tensor(2, "w", {1}));
    EXPECT_EQ(*conv_integer_u8(model_of(unsigned_only)), std::nullopt);
    EXPECT_EQ(error_of(conv_integer_u8(Bytes{0x08, 0x01})), "onnx runtime error: onnx patch: no graph");
}

TEST(ConvIntegerU8, ZeroPointsAreAddedAndWeightsShifted) {
    // Non-node fields between the nodes do not count: the ConvIntegers are nodes 1 and 2.
    const Bytes graph = ld(1, node("Relu", {"in"})) + ld(2, text("graph-name")) +
                        ld(1, node("ConvInteger", {"x", "w"})) + ld(5, tensor(3, "w", {0x80, 0x7f})) +
                        ld(1, node("ConvInteger", {"x", "v", "xz"})) + ld(5, tensor(3, "v", {0xff}));
    auto patched = conv_integer_u8(model_of(graph));
    // Two layers are checked: the call succeeded, and it produced a new model rather than nullopt.
    ASSERT_TRUE(patched && *patched) << error_of(patched);
    const auto p = parts_of(**patched);
    ASSERT_EQ(p.node_inputs.size(), 3u);
    EXPECT_EQ(p.node_inputs[0], (std::vector<std::string>{"in"}));
    // The weight zero point is the fourth input of ConvInteger. Node 1 had two inputs, so an empty
    // third one is needed to hold the place of the absent input zero point. The name ends in the
    // node's index, which keeps it unique.
    EXPECT_EQ(p.node_inputs[1], (std::vector<std::string>{"x", "w", "", "zelvik_u8_w_zero_point_1"}));
    EXPECT_EQ(p.node_inputs[2], (std::vector<std::string>{"x", "v", "xz", "zelvik_u8_w_zero_point_2"}));
    // The two weights are converted in place, and the new zero points follow them.
    ASSERT_EQ(p.initializers.size(), 4u);
    EXPECT_EQ(p.initializers[0], tensor(2, "w", {0x00, 0xff}));
    EXPECT_EQ(p.initializers[1], tensor(2, "v", {0x7f}));
    // The zero point is one uint8 byte, 0x80 = 128. It cancels the shift: -128 - 0 equals 0 - 128,
    // so the convolution sees the same differences as before.
    for (int i = 0; i < 2; ++i)
        EXPECT_EQ(p.initializers[2 + i],
                  (Bytes{0x10, 0x02} + ld(8, text(fmt::format("zelvik_u8_w_zero_point_{}", i + 1))) +
                   Bytes{0x4a, 0x01, 0x80}));
    // The model's other fields stay where they were.
    const auto mf = *fields(**patched);
    ASSERT_EQ(mf.size(), 3u);
    EXPECT_EQ(mf[0].number, 1u);
    EXPECT_EQ(mf[2].number, 8u);

    // A given zero point is converted with its weight; two nodes may share one weight.
    const Bytes shared = ld(1, node("ConvInteger", {"x", "w", "xz", "wz"})) +
                         ld(1, node("ConvInteger", {"y", "w", "xz", "wz"})) + ld(5, tensor(3, "w", {0x01})) +
                         ld(5, tensor(3, "wz", {0x00}));
    // The weight 1 becomes 129 and its zero point 0 becomes 128, which leaves the difference at 1.
    // Although two nodes name them, both tensors must be shifted once, not once per node.
    const auto s = parts_of(**conv_integer_u8(model_of(shared)));
    ASSERT_EQ(s.initializers.size(), 2u);
    EXPECT_EQ(s.initializers[0], tensor(2, "w", {0x81}));
    EXPECT_EQ(s.initializers[1], tensor(2, "wz", {0x80}));
    // The nodes had all four inputs already, so nothing is appended.
    EXPECT_EQ(s.node_inputs[0].size(), 4u);
}

TEST(ConvIntegerU8, RefusedGraphs) {
    // Most cases below start from this node and differ in what is added to the graph.
    const Bytes conv = ld(1, node("ConvInteger", {"x", "w"}));
    // An Add or Conv reading the same weight would see values shifted by 128 with no zero point to
    // cancel them, so sharing is refused outside ConvInteger. Weight and zero point must also have
    // the same signedness, or one of them would be shifted without the other.
    const struct {
        Bytes graph;
        std::string error;
    } cases[] = {
        {conv + ld(1, node("Add", {"w", "b"})) + ld(5, tensor(3, "w", {1})),
         "ConvInteger weight w shared with another node"},
        {conv + ld(1, node("Conv", {"y", "w"})) + ld(5, tensor(3, "w", {1})),
         "ConvInteger weight w shared with another node"},
        {conv, "ConvInteger weight is not an initializer"},
        {ld(1, node("ConvInteger", {"x"})), "ConvInteger without weight"},
        {ld(1, node("ConvInteger", {"x", ""})), "ConvInteger without weight"},
        {conv + ld(5, ld(8, text("w"))), "tensor without data_type"},
        {conv + ld(5, tensor(1, "w", {0, 0, 0, 0})), "ConvInteger input w: not 8-bit"},
        {ld(1, node("ConvInteger", {"x", "w", "", "wz"})) + ld(5, tensor(3, "w", {1})) +
             ld(5, tensor(2, "wz", {1})),
         "ConvInteger weights mix int8 and uint8"},
        {conv + ld(5, Bytes{0x10, 0x03} + ld(8, text("w"))), "int8 weight without data (external data?)"},
        {ld(1, Bytes{0x0a, 0x01, 0xff} + ld(4, text("ConvInteger"))), "string field not UTF-8"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(error_of(conv_integer_u8(model_of(c.graph))), "onnx runtime error: onnx patch: " + c.error)
            << c.error;
}

// The image embedding of the tiny CLIP-shaped graph for a fixed picture.
std::vector<float> embed(std::span<const std::uint8_t> model) {
    using namespace ml::runtime;
    SessionSettings settings;
    settings.cpu_fallback = true;
    // The session gets its own copy of the model bytes, held by a shared pointer.
    auto built = build_session("clip-vision",
                               std::make_shared<const std::vector<std::uint8_t>>(model.begin(), model.end()),
                               std::nullopt, settings);
    EXPECT_TRUE(built) << built.error().display();
    // EXPECT_TRUE does not leave the function, so a failed build returns an empty vector here.
    if (!built)
        return {};
    auto memory = cpu_memory_info();
    // Values repeat every 251 pixels and stay between 0 and 1: pixel 7 gives 259 % 251 = 8, so 8 /
    // 250 = 0.032. Both runs thus get the same picture without a file or a random source.
    std::vector<float> pixels(3 * 224 * 224);
    for (std::size_t i = 0; i < pixels.size(); ++i)
        pixels[i] = static_cast<float>((i * 37) % 251) / 250.0f;
    const std::int64_t shape[] = {1, 3, 224, 224};
    std::vector<Value> inputs;
    inputs.push_back(std::move(*tensor_over(*memory, std::span(pixels), shape)));
    const std::string outs[] = {"image_embeds"};
    auto out = run(built->session, *input_names(built->session), inputs, outs);
    EXPECT_TRUE(out) << out.error();
    if (!out)
        return {};
    auto values = *float_data(out->front());
    // Copied into a vector, because out and its tensors end with this function.
    return {values.begin(), values.end()};
}

TEST(ConvIntegerU8, TinyClipGraphGivesTheSameEmbedding) {
    load_test_runtime();
    ml::manifest::CacheSettings::set(std::nullopt, false);
    auto verified = ml::manifest::verify_model(pack_files(), "clip-vision");
    ASSERT_TRUE(verified && *verified);
    // A reference into verified, which therefore has to live until both runs are done.
    const auto& bytes = (*verified)->bytes;
    auto patched = conv_integer_u8(bytes);
    ASSERT_TRUE(patched && *patched) << error_of(patched);
    const auto before = embed(bytes);
    const auto after = embed(**patched);
    ASSERT_EQ(before.size(), 512u);
    // Compared bit for bit, with no tolerance: the shift cancels exactly in integer arithmetic,
    // before any float is computed.
    EXPECT_EQ(std::memcmp(before.data(), after.data(), before.size() * sizeof(float)), 0);
    // The patched weights are unsigned: a second patch finds nothing to do.
    EXPECT_EQ(*conv_integer_u8(**patched), std::nullopt);
}

} // namespace
