#pragma once
// The colours that dominate a picture and the share of it each covers: a median cut over a small
// sample of pixels, four rounds of k-means, and near-identical colours merged.
#include "kesta/base/result.hpp"
#include "kesta/decode/error.hpp"

#include <array>
#include <cstdint>
#include <span>
#include <vector>

namespace kesta::decode::palette {

inline constexpr unsigned kMaxColours = 64;

using Rgb = std::array<std::uint8_t, 3>;

struct PaletteEntry {
    Rgb rgb{};
    float ratio = 0; // share of the samples, 0 to 1
    friend bool operator==(const PaletteEntry&, const PaletteEntry&) = default;
};

// At most min(k, 64) entries by decreasing share; k = 0 gives none without decoding.
Result<std::vector<PaletteEntry>, DecodeError> palette(std::span<const std::uint8_t> jpeg, unsigned k);

// Everything after the sampling.
std::vector<PaletteEntry> from_pixels(std::span<const Rgb> samples, unsigned k);

// Splits the samples into at most k buckets, always the widest channel of the widest bucket.
std::vector<std::vector<Rgb>> median_cut(std::span<const Rgb> samples, unsigned k);

} // namespace kesta::decode::palette
