#pragma once
// Two 64-bit fingerprints of a picture, for similar shots and exact copies: a perceptual hash from
// the low frequencies of a cosine transform of a 32 x 32 thumbnail, and a difference hash from the
// brightness steps of a 9 x 8 one. Bit 63 is the first bit produced.
#include "kesta/cull/luma.hpp"

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

namespace kesta::cull::analysis {

// Entry (k, n) = cos(pi * (2n + 1) * k / 64). Built on first use, once however many threads ask,
// then shared read-only and never freed.
using DctBasis = std::array<std::array<float, 32>, 9>;
const DctBasis& dct_basis();

// How often the basis has been built in this process (1 once it exists).
std::uint32_t dct_basis_builds();

// 0 for a flat picture (every low-frequency coefficient under 0.05) or an empty one.
std::uint64_t phash(const LumaImage& image);

// 0 for an empty image.
std::uint64_t dhash(const LumaImage& image);

struct CopyCandidate {
    std::optional<std::int64_t> captured_at_ms;
    std::optional<std::uint64_t> file_size;
    std::uint64_t phash = 0;
    std::uint64_t dhash = 0;
    float score = 0;      // sharpness score
    float brightness = 0; // mean luma, 0..1
};

// Sets of at least two candidate indices (ascending) that are exact copies of each other: equal
// hashes (never both 0), near-equal score and brightness, capture times within 99 ms and equal
// file sizes where both are known.
std::vector<std::vector<std::size_t>> exact_copy_sets(std::span<const CopyCandidate> candidates);

} // namespace kesta::cull::analysis
