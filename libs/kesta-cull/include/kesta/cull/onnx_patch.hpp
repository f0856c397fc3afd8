#pragma once
// A small reader and writer of the Protocol Buffers wire format, working on serialized ONNX models
// directly (no schema library, nothing decoded into objects: fields are byte ranges), and the patch
// that turns signed 8-bit ConvInteger weights into unsigned ones with a zero point of 128, which
// leaves every convolution result unchanged. Every failure is a Runtime MlError
// "onnx patch: <detail>".
#include "kesta/base/result.hpp"
#include "kesta/cull/errors.hpp"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace kesta::cull::ml::onnx_patch {

using Bytes = std::vector<std::uint8_t>;
using View = std::span<const std::uint8_t>;

// One field of a message, as offsets into it. A varint field's payload range is empty and lies at
// the field's end; its value is decoded again from `start`, after the key.
struct Field {
    std::size_t start = 0;
    std::size_t end = 0;
    std::size_t payload_start = 0;
    std::size_t payload_end = 0;
    std::uint64_t number = 0;
    std::uint8_t wire = 0;
    View payload(View message) const { return message.subspan(payload_start, payload_end - payload_start); }
    friend bool operator==(const Field&, const Field&) = default;
};

// The fields of a message in order; an empty message has none.
Result<std::vector<Field>, MlError> fields(View message);

// The payload of the first wire-type-2 field of that number when it is UTF-8; none otherwise (also
// when the message does not split).
std::optional<std::string> string_field(View message, std::uint64_t number);

// A node's inputs: every field 1 of wire type 2, in order ("string field not UTF-8").
Result<std::vector<std::string>, MlError> node_inputs(View node);

// Appends one length-delimited field (numbers below 16 take a one-byte key).
void put_bytes(Bytes& out, std::uint64_t number, View bytes);

// The message with every wire-type-2 field of `number` replaced by the callback's payload (given
// the running index of such fields and the old payload); every other field is copied byte for
// byte. A callback error ends the rewrite and is answered unchanged.
using Replace = std::function<Result<Bytes, MlError>(std::size_t index, View payload)>;
Result<Bytes, MlError> rewrite(View message, std::uint64_t number, const Replace& replace);

// An INT8 tensor as UINT8: data type 2, raw bytes and int32 values shifted by 128.
Result<Bytes, MlError> to_uint8_tensor(View tensor);

// The model with its signed ConvInteger weights made unsigned, or none when nothing needs to change.
Result<std::optional<Bytes>, MlError> conv_integer_u8(View model);

} // namespace kesta::cull::ml::onnx_patch
