// The ONNX wire layer on arbitrary bytes: splitting, rewriting every length-delimited field of a
// number chosen by the first byte, the int8 tensor conversion, the ConvInteger weight patch and the
// face detector's dimension rewrite. Every offset is checked against the data, so nothing may read
// out of bounds whatever the bytes.
#include "kesta/cull/model_set.hpp"
#include "kesta/cull/onnx_patch.hpp"

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace kesta::cull::ml;
    if (size < 1)
        return 0;
    const std::uint64_t number = data[0] % 16;
    const onnx_patch::View bytes(data + 1, size - 1);
    (void)onnx_patch::fields(bytes);
    (void)onnx_patch::string_field(bytes, number);
    (void)onnx_patch::node_inputs(bytes);
    (void)onnx_patch::rewrite(
        bytes, number, [](std::size_t i, onnx_patch::View p) -> kesta::Result<onnx_patch::Bytes, MlError> {
            onnx_patch::Bytes out(p.begin(), p.end());
            if (i % 2)
                out.push_back(static_cast<std::uint8_t>(i));
            return out;
        });
    (void)onnx_patch::to_uint8_tensor(bytes);
    (void)onnx_patch::conv_integer_u8(bytes);
    (void)symbolic_detector_dims(bytes);
    return 0;
}
