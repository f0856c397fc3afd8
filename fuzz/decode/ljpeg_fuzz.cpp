// The lossless JPEG decoder on arbitrary bytes: the marker loop, table building, the bit reader,
// restarts and prediction must stay inside the stream and the output whatever it holds. The
// sample bound keeps each run small, as the DNG path bounds it by the tile size.
#include "kesta/decode/ljpeg.hpp"

#include <cstddef>
#include <cstdint>
#include <span>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    (void)kesta::decode::ljpeg::decode(std::span<const std::uint8_t>(data, size), 1u << 20);
    return 0;
}
