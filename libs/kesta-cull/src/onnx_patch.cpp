/*
 * Edits ONNX models directly in protobuf wire format, without a schema library. fields splits one
 * message level into byte ranges; rewrite builds on it to replace chosen payloads while the
 * remaining fields are copied byte for byte. conv_integer_u8 uses these helpers to turn the int8
 * weights of ConvInteger nodes into uint8: it collects the weight names from the nodes, checks the
 * matching initializers, then writes a new graph. Field offsets refer to the message they were
 * read from, so the two must be kept together.
 */
#include "kesta/cull/onnx_patch.hpp"

#include "kesta/base/utf8.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <map>
#include <set>
#include <string_view>

namespace kesta::cull::ml::onnx_patch {

namespace {

// ONNX schema field numbers.
constexpr std::uint64_t kModelGraph = 7;
constexpr std::uint64_t kGraphNode = 1;
constexpr std::uint64_t kGraphInitializer = 5;
constexpr std::uint64_t kNodeInput = 1;
constexpr std::uint64_t kNodeOpType = 4;
constexpr std::uint64_t kTensorDataType = 2;
constexpr std::uint64_t kTensorInt32Data = 5;
constexpr std::uint64_t kTensorName = 8;
constexpr std::uint64_t kTensorRawData = 9;
constexpr std::uint64_t kUint8 = 2;
constexpr std::uint64_t kInt8 = 3;

// The node's index is added to this prefix, which keeps the new names distinct from each other.
constexpr std::string_view kZeroPointPrefix = "zelvik_u8_w_zero_point_";

MlError patch_error(std::string_view detail) {
    return MlError::runtime(fmt::format("onnx patch: {}", detail));
}

// Little-endian base 128, at most ten bytes; the tenth adds only bit 63.
Result<std::uint64_t, MlError> read_varint(View data, std::size_t& pos) {
    std::uint64_t value = 0;
    for (int i = 0; i < 10; ++i) {
        // Checked before each byte, so input that ends on a continuation bit is an error rather
        // than a read past the end.
        if (pos >= data.size())
            return fail(patch_error("truncated varint"));
        const std::uint8_t b = data[pos++];
        if (i == 9) {
            if (b & 0x80)
                return fail(patch_error("varint too long"));
            value |= static_cast<std::uint64_t>(b & 1) << 63;
            return value;
        }
        // Each byte adds seven bits, lowest group first. The bytes 0xAC 0x02 give 44 + (2 << 7) =
        // 300.
        value |= static_cast<std::uint64_t>(b & 0x7f) << (7 * i);
        if (!(b & 0x80))
            return value;
    }
    return value; // not reached
}

void put_varint(Bytes& out, std::uint64_t value) {
    while (value >= 0x80) {
        // The cast keeps the low seven bits and the continuation bit. For 300 this writes 0xAC,
        // and the remaining 2 is written after the loop. Zero skips the loop and still takes one
        // byte.
        out.push_back(static_cast<std::uint8_t>(value | 0x80));
        value >>= 7;
    }
    out.push_back(static_cast<std::uint8_t>(value));
}

void append(Bytes& out, View bytes) {
    out.insert(out.end(), bytes.begin(), bytes.end());
}

// The whole field with its key and length, unlike the payload, so it can be copied into another
// message as it is.
View range(View message, const Field& f) {
    return message.subspan(f.start, f.end - f.start);
}

// The value of a varint field, decoded again after its key.
Result<std::uint64_t, MlError> varint_value(View message, const Field& f) {
    std::size_t pos = f.start;
    if (auto key = read_varint(message, pos); !key)
        return fail(std::move(key.error()));
    return read_varint(message, pos);
}

Bytes reserved(View input) {
    Bytes out;
    // The spare 64 bytes avoid a reallocation for small growth; they are no limit.
    out.reserve(input.size() + 64);
    return out;
}

// An int8 value (sent as a signed 64-bit varint) shifted into 0..255.
Result<std::uint64_t, MlError> shifted(std::uint64_t raw) {
    // The cast brings back the sign: -5 arrives as 0xFFFFFFFFFFFFFFFB and becomes 123. The ends of
    // the range, -128 and 127, become 0 and 255.
    const auto v = static_cast<std::int64_t>(raw);
    if (v < -128 || v > 127)
        return fail(patch_error("int8 value out of range"));
    return static_cast<std::uint64_t>(v + 128);
}

std::string_view as_text(View bytes) {
    return {reinterpret_cast<const char*>(bytes.data()), bytes.size()};
}

View as_view(std::string_view text) {
    return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

} // namespace

// Splits one level of a message; nested messages stay opaque payloads until they are passed in
// themselves. An empty message gives an empty list, and a malformed field fails the whole call.
Result<std::vector<Field>, MlError> fields(View message) {
    std::vector<Field> out;
    std::size_t pos = 0;
    while (pos < message.size()) {
        Field f;
        f.start = pos;
        auto key = read_varint(message, pos);
        if (!key)
            return fail(std::move(key.error()));
        f.number = *key >> 3;
        f.wire = static_cast<std::uint8_t>(*key & 7);
        std::uint64_t length = 0;
        switch (f.wire) {
        case 0: {
            auto skipped = read_varint(message, pos);
            if (!skipped)
                return fail(std::move(skipped.error()));
            // A varint field gets an empty payload range. Its value is read again from the start
            // of the field by varint_value.
            f.payload_start = f.payload_end = f.end = pos;
            out.push_back(f);
            continue;
        }
        case 1:
            length = 8;
            break;
        case 2: {
            auto n = read_varint(message, pos);
            if (!n)
                return fail(std::move(n.error()));
            length = *n;
            break;
        }
        case 5:
            length = 4;
            break;
        // The group wire types 3 and 4 end up here along with the undefined 6 and 7. Their length
        // is not known, so the walk could not go on.
        default:
            return fail(patch_error("unsupported wire type"));
        }
        const std::uint64_t end = pos + length;
        // A huge length can wrap around: position 10 plus 2^64 - 1 gives 9. Without this test such
        // a field would pass the size check below.
        if (end < pos)
            return fail(patch_error("length overflow"));
        if (end > message.size())
            return fail(patch_error("truncated field"));
        f.payload_start = pos;
        f.payload_end = f.end = static_cast<std::size_t>(end);
        out.push_back(f);
        pos = f.end;
    }
    return out;
}

// The first field with this number decides. A malformed message, an absent field and text that is
// not UTF-8 all give none, so callers cannot tell these apart.
std::optional<std::string> string_field(View message, std::uint64_t number) {
    auto list = fields(message);
    if (!list)
        return std::nullopt;
    for (const auto& f : *list)
        if (f.number == number && f.wire == 2) {
            const auto text = as_text(f.payload(message));
            if (!utf8::is_valid(text))
                return std::nullopt;
            return std::string(text);
        }
    return std::nullopt;
}

// Empty names are kept, because ONNX gives a node's inputs their meaning by position and marks an
// omitted one with an empty string. Bad text is an error here, not a silent gap.
Result<std::vector<std::string>, MlError> node_inputs(View node) {
    auto list = fields(node);
    if (!list)
        return fail(std::move(list.error()));
    std::vector<std::string> out;
    for (const auto& f : *list)
        if (f.number == kNodeInput && f.wire == 2) {
            const auto text = as_text(f.payload(node));
            if (!utf8::is_valid(text))
                return fail(patch_error("string field not UTF-8"));
            out.emplace_back(text);
        }
    return out;
}

void put_bytes(Bytes& out, std::uint64_t number, View bytes) {
    // The key holds the field number above three bits of wire type, 2 being length-delimited.
    // Field 5 gives 5 << 3 | 2 = 42.
    put_varint(out, number << 3 | 2);
    put_varint(out, bytes.size());
    append(out, bytes);
}

// Replaces the payload of each length-delimited field with this number and writes its length anew.
// The order of fields is kept, and with no match the result equals the input. An error from the
// callback ends the rewrite.
Result<Bytes, MlError> rewrite(View message, std::uint64_t number, const Replace& replace) {
    auto list = fields(message);
    if (!list)
        return fail(std::move(list.error()));
    Bytes out = reserved(message);
    std::size_t index = 0;
    for (const auto& f : *list) {
        if (f.number != number || f.wire != 2) {
            append(out, range(message, f));
            continue;
        }
        // The index counts matching fields alone, so for a shape's dimensions it is the axis
        // number.
        auto payload = replace(index++, f.payload(message));
        if (!payload)
            return fail(std::move(payload.error()));
        put_bytes(out, number, *payload);
    }
    return out;
}

// Adds 128 to each stored value and sets the element type to uint8. It does not check the old
// type: the caller must have made sure the tensor is int8. Values may sit in raw bytes, in single
// int32 fields or in a packed int32 field, and these three forms are handled apart.
Result<Bytes, MlError> to_uint8_tensor(View tensor) {
    auto list = fields(tensor);
    if (!list)
        return fail(std::move(list.error()));
    Bytes out = reserved(tensor);
    bool converted = false;
    for (const auto& f : *list) {
        if (f.number == kTensorDataType && f.wire == 0) {
            // The key of field 2 as a varint: 2 << 3 | 0 = 0x10.
            out.push_back(0x10);
            out.push_back(static_cast<std::uint8_t>(kUint8));
        } else if (f.number == kTensorRawData && f.wire == 2) {
            // Shifted straight into the output: the weights are most of a model's bytes.
            const View raw = f.payload(tensor);
            put_varint(out, kTensorRawData << 3 | 2);
            put_varint(out, raw.size());
            const std::size_t at = out.size();
            out.resize(at + raw.size());
            // Flipping the top bit equals adding 128 modulo 256: -5 is 0xFB and becomes 0x7B,
            // which is 123. The length stays the same, so it can be written ahead of the data.
            for (std::size_t i = 0; i < raw.size(); ++i)
                out[at + i] = raw[i] ^ 0x80;
            converted = true;
        } else if (f.number == kTensorInt32Data && f.wire == 0) {
            auto raw = varint_value(tensor, f);
            if (!raw)
                return fail(std::move(raw.error()));
            auto value = shifted(*raw);
            if (!value)
                return fail(std::move(value.error()));
            // The key of field 5 as a varint: 5 << 3 | 0 = 0x28.
            out.push_back(0x28);
            put_varint(out, *value);
            converted = true;
        } else if (f.number == kTensorInt32Data && f.wire == 2) {
            const View packed = f.payload(tensor);
            // Encoded sizes change with the shift: a negative value shrinks from ten bytes to one,
            // while 127 grows from one byte to two as 255. The length is therefore known only
            // after the values are collected.
            Bytes values;
            values.reserve(packed.size() + 64);
            std::size_t pos = 0;
            while (pos < packed.size()) {
                auto raw = read_varint(packed, pos);
                if (!raw)
                    return fail(std::move(raw.error()));
                auto value = shifted(*raw);
                if (!value)
                    return fail(std::move(value.error()));
                put_varint(values, *value);
            }
            put_bytes(out, kTensorInt32Data, values);
            converted = true;
        } else {
            append(out, range(tensor, f));
        }
    }
    // Without this check the tensor would be labelled uint8 while its values had not been shifted.
    if (!converted)
        return fail(patch_error("int8 weight without data (external data?)"));
    return out;
}

// ConvInteger works with the weight minus its zero point, so adding 128 to both leaves the result
// unchanged: -5 - 0 equals 123 - 128. An empty optional means there is nothing to convert, either
// because no such node exists or because the weights are uint8 already.
Result<std::optional<Bytes>, MlError> conv_integer_u8(View model) {
    auto model_fields = fields(model);
    if (!model_fields)
        return fail(std::move(model_fields.error()));
    const Field* graph_field = nullptr;
    for (const auto& f : *model_fields)
        if (f.number == kModelGraph && f.wire == 2) {
            graph_field = &f;
            break;
        }
    if (!graph_field)
        return fail(patch_error("no graph"));
    const View graph = graph_field->payload(model);
    auto graph_fields = fields(graph);
    if (!graph_fields)
        return fail(std::move(graph_fields.error()));

    // Holds weight names and the names of their zero points, since both must be shifted together.
    std::set<std::string> weights;      // byte order
    std::set<std::string> other_inputs; // of every node that is not a ConvInteger
    // Positions count node fields only, not all graph fields. The writing pass counts in the same
    // way to find these nodes again.
    std::vector<std::size_t> needs_zero_point;
    std::size_t conv_nodes = 0;
    std::size_t node_index = 0;
    for (const auto& f : *graph_fields) {
        if (f.number != kGraphNode || f.wire != 2)
            continue;
        const std::size_t index = node_index++;
        const View node = f.payload(graph);
        auto inputs = node_inputs(node);
        if (!inputs)
            return fail(std::move(inputs.error()));
        if (string_field(node, kNodeOpType) != "ConvInteger") {
            other_inputs.insert(inputs->begin(), inputs->end());
            continue;
        }
        // Input 1 is the weight and input 3 its zero point, by the operator's definition.
        if (inputs->size() < 2 || (*inputs)[1].empty())
            return fail(patch_error("ConvInteger without weight"));
        weights.insert((*inputs)[1]);
        if (inputs->size() > 3 && !(*inputs)[3].empty())
            weights.insert((*inputs)[3]);
        else
            needs_zero_point.push_back(index);
        ++conv_nodes;
    }
    if (conv_nodes == 0)
        return std::optional<Bytes>();
    // A weight that another node reads cannot be shifted in place, because that node would then
    // see values 128 too high.
    for (const auto& w : weights)
        if (other_inputs.contains(w))
            return fail(patch_error(fmt::format("ConvInteger weight {} shared with another node", w)));

    std::size_t matched = 0, signed_count = 0;
    for (const auto& f : *graph_fields) {
        if (f.number != kGraphInitializer || f.wire != 2)
            continue;
        const View tensor = f.payload(graph);
        const auto name = string_field(tensor, kTensorName);
        if (!name || !weights.contains(*name))
            continue;
        auto tensor_fields = fields(tensor);
        if (!tensor_fields)
            return fail(std::move(tensor_fields.error()));
        ++matched;
        const Field* type = nullptr;
        for (const auto& t : *tensor_fields)
            if (t.number == kTensorDataType && t.wire == 0) {
                type = &t;
                break;
            }
        if (!type)
            return fail(patch_error("tensor without data_type"));
        auto value = varint_value(tensor, *type);
        if (!value)
            return fail(std::move(value.error()));
        if (*value == kInt8)
            ++signed_count;
        else if (*value != kUint8)
            return fail(patch_error(fmt::format("ConvInteger input {}: not 8-bit", *name)));
    }
    // A name without an initializer is computed at run time or fed in from outside, so there are
    // no stored bytes to convert.
    if (matched != weights.size())
        return fail(patch_error("ConvInteger weight is not an initializer"));
    if (signed_count == 0)
        return std::optional<Bytes>();
    // The writing pass converts each tensor in the set without looking at its type again. In a
    // mixed set a uint8 value of 200 would turn into 72.
    if (signed_count != matched)
        return fail(patch_error("ConvInteger weights mix int8 and uint8"));

    Bytes new_graph = reserved(graph);
    std::map<std::size_t, std::string> zero_points;
    // Restarted so that the indexes agree with those collected in the first pass.
    node_index = 0;
    for (const auto& f : *graph_fields) {
        if (f.number == kGraphInitializer && f.wire == 2) {
            const View tensor = f.payload(graph);
            if (const auto name = string_field(tensor, kTensorName); name && weights.contains(*name)) {
                auto converted = to_uint8_tensor(tensor);
                if (!converted)
                    return fail(std::move(converted.error()));
                put_bytes(new_graph, kGraphInitializer, *converted);
                continue;
            }
        } else if (f.number == kGraphNode && f.wire == 2) {
            const std::size_t index = node_index++;
            if (std::find(needs_zero_point.begin(), needs_zero_point.end(), index) !=
                needs_zero_point.end()) {
                const View node = f.payload(graph);
                auto inputs = node_inputs(node);
                if (!inputs)
                    return fail(std::move(inputs.error()));
                // Protobuf keeps the order of a repeated field even with other fields in between,
                // so new inputs can follow the end of the node.
                Bytes patched(node.begin(), node.end());
                for (std::size_t n = inputs->size(); n < 3; ++n)
                    put_bytes(patched, kNodeInput, {});
                std::string name = fmt::format("{}{}", kZeroPointPrefix, index);
                put_bytes(patched, kNodeInput, as_view(name));
                put_bytes(new_graph, kGraphNode, patched);
                zero_points.emplace(index, std::move(name));
                continue;
            }
        }
        append(new_graph, range(graph, f));
    }
    for (const auto& [index, name] : zero_points) {
        // A scalar, since no dimensions are written. Its one value, 0x80, is the implied zero
        // point of 0 after the shift by 128.
        Bytes tensor{0x10, static_cast<std::uint8_t>(kUint8)};
        put_bytes(tensor, kTensorName, as_view(name));
        const std::uint8_t zero[] = {0x80};
        put_bytes(tensor, kTensorRawData, zero);
        put_bytes(new_graph, kGraphInitializer, tensor);
    }

    // Fields outside the graph are copied unchanged; the graph gets a new length prefix along with
    // its new content.
    Bytes out = reserved(model);
    for (const auto& f : *model_fields) {
        if (f.number == kModelGraph && f.wire == 2)
            put_bytes(out, kModelGraph, new_graph);
        else
            append(out, range(model, f));
    }
    return std::optional<Bytes>(std::move(out));
}

} // namespace kesta::cull::ml::onnx_patch
