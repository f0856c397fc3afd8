/*
 * Turns an HDR image file into 8-bit RGBA. decode checks the header's size and a memory estimate
 * before it reads any pixels, takes a heavy-decode permit for large jobs, and hands the float
 * samples to tone_map. There a first pass over a sparse set of pixels fixes the exposure and the
 * white point, and a second pass maps all pixels in bands of rows. The bands share read-only
 * inputs and write disjoint rows, so they need no lock.
 */
#include "kesta/decode/hdr.hpp"

#include "kesta/decode/heavy.hpp"
#include "workers.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <optional>
#include <vector>

namespace kesta::decode::hdr {
namespace {

// A target rather than a cap: the step is rounded down, so 524,287 pixels still give step 1 and
// all of them are sampled.
constexpr std::uint64_t kStatSamples = 262'144;
constexpr float kWeightR = 0.2126f;
constexpr float kWeightG = 0.7152f;
constexpr float kWeightB = 0.0722f;
// The literal 4095 in srgb_table and hdr_encode is the last index of this table, so the three must
// change together.
constexpr std::size_t kLevels = 4'096;

// Only positive, finite light counts.
inline float hdr_clean(float v) {
    // NaN already fails the comparison; isfinite is there for +infinity.
    return v > 0.0f && std::isfinite(v) ? v : 0.0f;
}

std::array<std::uint8_t, kLevels> srgb_table() {
    std::array<std::uint8_t, kLevels> table{};
    for (std::size_t i = 0; i < kLevels; ++i) {
        const float v = static_cast<float>(i) / 4095.0f;
        // Index 1 is about 0.000244, on the linear piece: 255 * 0.00316 + 0.5 = 1.3, stored as 1.
        const float s = v <= 0.0031308f ? 12.92f * v : 1.055f * std::pow(v, 0.41666666f) - 0.055f;
        table[i] = static_cast<std::uint8_t>(std::floor(std::min(255.0f, std::max(0.0f, 255.0f * s + 0.5f))));
    }
    return table;
}

inline std::uint8_t hdr_encode(const std::array<std::uint8_t, kLevels>& table, float v) {
    // min before max: a NaN becomes 1 instead of reaching the conversion.
    const float clamped = std::max(0.0f, std::min(1.0f, v));
    // The clamp has to come first, because converting an out-of-range float to an integer is
    // undefined. Adding 0.5 rounds: 0.5 gives 2047.5 + 0.5, index 2048.
    const auto index = static_cast<std::size_t>(clamped * 4095.0f + 0.5f);
    return table[std::min<std::size_t>(kLevels - 1, index)];
}

} // namespace

codec::Limits decoder_limits() {
    codec::Limits l;
    l.max_width = 100'000;
    l.max_height = 100'000;
    l.max_alloc = kMaxNeed;
    return l;
}

std::uint64_t need_estimate(std::uint64_t decoder_bytes, std::uint32_t width, std::uint32_t height) {
    // Two 32-bit sides times 4 can exceed 64 bits, so the sum is made in 128 bits and saturates; a
    // wrapped value could slip under kMaxNeed.
    const unsigned __int128 need = static_cast<unsigned __int128>(decoder_bytes) * 2 +
                                   static_cast<unsigned __int128>(width) * height * 4;
    return need > UINT64_MAX ? UINT64_MAX : static_cast<std::uint64_t>(need);
}

Result<RgbaImage, DecodeError> decode(const std::string& path) {
    auto opened = codec::open(path, decoder_limits());
    if (!opened)
        return fail(std::move(opened).error());
    codec::ImageDecoder& dec = **opened;
    const codec::Header& head = dec.header();
    const std::uint32_t w = head.width;
    const std::uint32_t h = head.height;
    const std::uint64_t pixels = std::uint64_t{w} * h;
    if (pixels == 0 || pixels > kMaxPixels)
        return fail(DecodeError::decode(fmt::format("HDR: bad image size {}x{}", w, h)));
    const std::uint64_t need = need_estimate(head.total_bytes, w, h);
    if (need > kMaxNeed)
        return fail(
            DecodeError::decode(fmt::format("HDR: {}x{} needs ~{} MB to decode", w, h, need / 1'048'576)));
    // Declared at function scope so that the permit also covers tone_map, not just the read.
    std::optional<Permit> permit;
    if (need > kPermitBytes)
        permit.emplace(Permit::acquire());
    // Float formats come with their own 3 or 4 channels; every other format as float RGB.
    auto decoded = dec.read_float();
    if (!decoded)
        return fail(std::move(decoded).error());
    // tone_map indexes the samples by the header's w and h, so other dimensions could send it past
    // the end of the buffer.
    if (decoded->width != w || decoded->height != h)
        return fail(DecodeError::decode("HDR: the size changed while decoding"));
    return tone_map(decoded->samples, decoded->channels, w, h);
}

// Needs at least three channels and width * height * channels samples.
ToneStats tone_stats(std::span<const float> samples, unsigned channels, std::uint32_t width,
                     std::uint32_t height) {
    const std::uint64_t pixels = std::uint64_t{width} * height;
    ToneStats st;
    // For 4000x3000, 12,000,000 / 262,144 gives step 45 and 266,667 samples.
    st.step = std::max<std::uint64_t>(1, pixels / kStatSamples);
    std::vector<float> lum;
    lum.reserve(static_cast<std::size_t>(std::min(pixels, kStatSamples + 1)));
    double log_sum = 0.0;
    for (std::uint64_t i = 0; i < pixels; i += st.step) {
        const float* p = samples.data() + i * channels;
        const float y = kWeightR * hdr_clean(p[0]) + kWeightG * hdr_clean(p[1]) + kWeightB * hdr_clean(p[2]);
        lum.push_back(y);
        // The small offset keeps the logarithm finite for black pixels.
        log_sum += std::log(static_cast<double>(y) + 0.0001);
    }
    const std::size_t n = lum.size();
    st.samples = n;
    const auto avg = static_cast<float>(std::exp(log_sum / static_cast<double>(std::max<std::size_t>(n, 1))));
    // An all-black image averages 0.0001, which would ask for a gain of 1800 and is held at 64.
    st.key = std::clamp(0.18f / std::max(avg, 0.000001f), 0.015625f, 64.0f);
    st.white = 1.0f;
    if (n > 0) {
        // The 99.5th percentile keeps a few extreme highlights from setting the white point: with
        // 1001 samples it is index 995, leaving five above it.
        const auto m =
            std::min(n - 1, static_cast<std::size_t>(std::floor(static_cast<float>(n - 1) * 0.995f)));
        std::nth_element(lum.begin(), lum.begin() + static_cast<std::ptrdiff_t>(m), lum.end());
        st.white = std::max(1.0f, lum[m] * st.key);
    }
    return st;
}

RgbaImage tone_map(std::span<const float> samples, unsigned channels, std::uint32_t width,
                   std::uint32_t height) {
    const ToneStats st = tone_stats(samples, channels, width, height);
    const float k = st.key;
    const float inv = 1.0f / (st.white * st.white);
    const auto table = srgb_table();

    RgbaImage out;
    out.width = width;
    out.height = height;
    out.pixels.resize(std::size_t{width} * height * 4);

    const std::size_t bands = par::worker_count();
    // Rounding up covers the last rows: 10 rows on 4 workers give 3 per band and 4 bands, the last
    // with one row.
    const std::size_t rows_per = std::max<std::size_t>(1, (height + bands - 1) / bands);
    const std::size_t band_count = (height + rows_per - 1) / rows_per;
    auto map_band = [&](std::size_t band) {
        const std::size_t y0 = band * rows_per;
        const std::size_t y1 = std::min<std::size_t>(height, y0 + rows_per);
        for (std::size_t i = y0 * width; i < y1 * width; ++i) {
            const float* p = samples.data() + i * channels;
            float r = k * hdr_clean(p[0]);
            float g = k * hdr_clean(p[1]);
            float b = k * hdr_clean(p[2]);
            const float l = kWeightR * r + kWeightG * g + kWeightB * b;
            // Luminance equal to the white point lands on 1: with white 2, inv is 0.25 and 2 *
            // (1.5 / 3) = 1. One factor for all three channels keeps their ratios.
            const float s = l > 0.0f ? (inv * l + 1.0f) / (l + 1.0f) : 0.0f;
            r *= s;
            g *= s;
            b *= s;
            // Blends over white, since the output is opaque: 0.4 at alpha 0.25 becomes 0.1 + 0.75
            // = 0.85. A NaN alpha counts as opaque.
            if (channels == 4) {
                const float a = std::isnan(p[3]) ? 1.0f : std::clamp(p[3], 0.0f, 1.0f);
                r = r * a + (1.0f - a);
                g = g * a + (1.0f - a);
                b = b * a + (1.0f - a);
            }
            std::uint8_t* o = out.pixels.data() + i * 4;
            o[0] = hdr_encode(table, r);
            o[1] = hdr_encode(table, g);
            o[2] = hdr_encode(table, b);
            o[3] = 255;
        }
    };
    if (band_count <= 1 || !par::run_workers(band_count, map_band)) {
        // No threads to be had: the same bands on this thread (each band's writes are idempotent).
        for (std::size_t band = 0; band < band_count; ++band)
            map_band(band);
    }
    return out;
}

} // namespace kesta::decode::hdr
