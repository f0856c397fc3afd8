#pragma once
// Parallel decoding of JPEGs whose entropy-coded data carries restart markers: the data is cut at
// markers into horizontal strips, each wrapped as a JPEG of its own and decoded on its own thread
// at one common scale, and the results are stacked. Files that do not fit the scheme are decoded
// whole on the calling thread, so callers always get what jpeg::decode_scaled would give.
#include "kesta/base/result.hpp"
#include "kesta/decode/error.hpp"
#include "kesta/decode/image.hpp"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

namespace kesta::decode::strips {

// How one scanning worker ended.
enum class Stop {
    End,    // it reached the end of its range
    Eoi,    // it found FF D9
    Marker, // it found any other marker, or the data ended inside one
};

struct Restart {
    std::size_t ff = 0;    // the marker's FF byte
    std::size_t after = 0; // the first byte after the marker
    friend bool operator==(const Restart&, const Restart&) = default;
};

struct Scan {
    std::vector<Restart> restarts;
    Stop stop = Stop::End;
    std::size_t eoi = 0; // where FF D9 lies, when stop is Eoi
};

// Restart markers whose FF lies in [begin, end) of entropy-coded data. A marker's trailing bytes
// may lie past `end`; a range that starts inside a marker leaves it to the previous range.
Scan restarts(std::span<const std::uint8_t> bytes, std::size_t begin, std::size_t end);

// The picture at the size and scale jpeg::decode_scaled(bytes, max_side, no scale, eighths,
// fast, fast) gives; strips always use fast upsampling. Errors come only from that whole-file
// decode, which is also what every file that does not fit the scheme gets.
Result<RgbaImage, DecodeError> decode_parallel_with(std::span<const std::uint8_t> bytes,
                                                    std::uint32_t max_side, bool fast, bool eighths);

namespace detail {

// The strip decode on `threads` threads (min(processors, 8) in production); nothing when it
// declines.
std::optional<RgbaImage> try_decode_parallel(std::span<const std::uint8_t> bytes, std::uint32_t max_side,
                                             bool fast, bool eighths, unsigned threads);

} // namespace detail
} // namespace kesta::decode::strips
