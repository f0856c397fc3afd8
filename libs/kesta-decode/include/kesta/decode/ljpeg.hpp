#pragma once
// The lossless JPEG process (SOF3) as DNG tiles use it: one frame, one interleaved scan holding all
// components, Huffman-coded differences from predictors 1 to 7, sampling factors taken as 1 x 1.
// Calls share nothing, so any number may run at once.
#include "kesta/base/result.hpp"
#include "kesta/decode/error.hpp"

#include <array>
#include <cstdint>
#include <span>
#include <vector>

namespace kesta::decode::ljpeg {

// One table of difference categories, built canonically from a DHT segment.
struct Huff {
    struct Code {
        std::uint8_t length = 0; // 0: the 9-bit prefix begins no code of 9 bits or fewer
        std::uint8_t symbol = 0;
    };
    std::array<Code, 512> lookup{};          // indexed by the next 9 bits
    std::array<std::uint8_t, 256> huffval{}; // symbols in DHT order
    std::array<std::int32_t, 17> mincode{};  // per length 1..16
    std::array<std::int32_t, 17> valptr{};
    std::array<std::int32_t, 17> maxcode{}; // -1 when the length has no codes
    std::uint32_t count = 0;                // number of symbols
};

// Builds a table from the 16 code counts and their symbols (at most 256 of them).
Result<Huff, DecodeError> build_table(std::span<const std::uint8_t, 16> counts,
                                      std::span<const std::uint8_t> symbols);

struct Frame {
    std::uint16_t width = 0;  // samples per line X
    std::uint16_t height = 0; // lines Y
    std::uint8_t components = 0;
    std::uint8_t precision = 0;
    std::array<std::uint8_t, 4> ids{}; // component identifiers in frame order
};

// X x Y x Nf samples, row-major, the components of one column side by side; `max_samples` bounds
// what the stream may ask for. A scan cut short decodes its missing part from zero bits.
Result<std::vector<std::uint16_t>, DecodeError> decode(std::span<const std::uint8_t> stream,
                                                       std::uint64_t max_samples);

// The entropy-coded data after an SOS: one table per component in frame order, predictor 1..7,
// point transform Al below the precision, rows between restart markers (0: none).
Result<std::vector<std::uint16_t>, DecodeError>
decode_scan(std::span<const std::uint8_t> data, const Frame& frame, std::span<const Huff* const> tables,
            int predictor, int point_transform, std::uint32_t rows_per_interval);

} // namespace kesta::decode::ljpeg
