// ThumbHash: a tiny DCT summary of a picture that a browser turns into a blurred placeholder.
#include "kesta/base/base64.hpp"
#include "kesta/decode/resize.hpp"
#include "kesta/decode/web.hpp"
#include "web_internal.hpp"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace kesta::decode::web {

namespace {

// Every value rounded here is non-negative; the published algorithm rounds halves upwards.
int round_up_half(double v) {
    return static_cast<int>(std::floor(v + 0.5));
}

struct Channel {
    double dc = 0;
    std::vector<double> ac;
    double scale = 0;
};

// Projects the samples onto products of cosines and divides each sum by w * h, so neither side may
// be zero. The (0, 0) term is the mean and becomes dc; the rest go to ac row by row, the order in
// which thumbhash packs them.
Channel encode_channel(const std::vector<double>& values, std::uint32_t w, std::uint32_t h, int nx, int ny) {
    Channel out;
    std::vector<double> fx(w);
    for (int cy = 0; cy < ny; ++cy) {
        // Keeps a triangle of low frequencies: with nx = ny = 3 the rows hold 3, 2 and 1 terms,
        // which makes one dc and five ac values.
        for (int cx = 0; cx * ny < nx * (ny - cy); ++cx) {
            for (std::uint32_t x = 0; x < w; ++x)
                fx[x] = std::cos(std::numbers::pi / w * cx * (x + 0.5));
            double f = 0;
            for (std::uint32_t y = 0; y < h; ++y) {
                const double fy = std::cos(std::numbers::pi / h * cy * (y + 0.5));
                for (std::uint32_t x = 0; x < w; ++x)
                    f += values[x + y * w] * fx[x] * fy;
            }
            f /= double(w) * h;
            if (cx || cy) {
                out.ac.push_back(f);
                out.scale = std::max(out.scale, std::abs(f));
            } else {
                out.dc = f;
            }
        }
    }
    // Maps -scale..scale to 0..1 with zero at 0.5, ready for four-bit packing. A scale of 0 would
    // divide by zero; the ac values are then all 0 and stay so.
    if (out.scale != 0)
        for (double& a : out.ac)
            a = 0.5 + 0.5 / out.scale * a;
    return out;
}

} // namespace

// Needs a non-empty picture with four bytes a pixel. An opaque square yields 27 + 5 + 5 ac values,
// so 19 bytes follow the five header bytes.
std::vector<std::uint8_t> thumbhash(const RgbaImage& picture) {
    const std::uint32_t w = picture.width, h = picture.height;
    const std::size_t n = std::size_t{w} * h;
    const std::uint8_t* rgba = picture.pixels.data();
    double avg_r = 0, avg_g = 0, avg_b = 0, avg_a = 0;
    for (std::size_t i = 0, j = 0; i < n; ++i, j += 4) {
        const double alpha = rgba[j + 3] / 255.0;
        avg_r += alpha / 255 * rgba[j];
        avg_g += alpha / 255 * rgba[j + 1];
        avg_b += alpha / 255 * rgba[j + 2];
        avg_a += alpha;
    }
    // The colour mean is weighted by alpha; a fully transparent picture has no weight and keeps a
    // mean of 0.
    if (avg_a != 0) {
        avg_r /= avg_a;
        avg_g /= avg_a;
        avg_b /= avg_a;
    }
    const bool has_alpha = avg_a < double(n);
    const int l_limit = has_alpha ? 5 : 7; // fewer luminance terms leave room for alpha
    const double longer = std::max(w, h);
    // An opaque 100 x 50 picture gets lx = 7 and ly = 4, from 7 * 50 / 100 = 3.5 rounded up.
    const int lx = std::max(1, round_up_half(l_limit * w / longer));
    const int ly = std::max(1, round_up_half(l_limit * h / longer));
    std::vector<double> l(n), p(n), q(n), a(n);
    for (std::size_t i = 0, j = 0; i < n; ++i, j += 4) {
        const double alpha = rgba[j + 3] / 255.0;
        // Lays the pixel over the average colour, so the colour stored under transparent areas
        // adds no edges.
        const double r = avg_r * (1 - alpha) + alpha / 255 * rgba[j];
        const double g = avg_g * (1 - alpha) + alpha / 255 * rgba[j + 1];
        const double b = avg_b * (1 - alpha) + alpha / 255 * rgba[j + 2];
        l[i] = (r + g + b) / 3;
        p[i] = (r + g) / 2 - b;
        q[i] = r - g;
        a[i] = alpha;
    }
    // At least 3 terms a side are encoded, but the header stores the count before this minimum, so
    // a reader has to apply it too.
    const Channel lc = encode_channel(l, w, h, std::max(3, lx), std::max(3, ly));
    const Channel pc = encode_channel(p, w, h, 3, 3);
    const Channel qc = encode_channel(q, w, h, 3, 3);
    const Channel ac = has_alpha ? encode_channel(a, w, h, 5, 5) : Channel{};

    const bool landscape = w > h;
    // From the low bit: 6 bits of l, p and q dc, 5 bits of l scale, 1 alpha flag. p and q span
    // -1..1, hence the shift to 0..63.
    const std::uint32_t header24 = round_up_half(63 * lc.dc) | round_up_half(31.5 + 31.5 * pc.dc) << 6 |
                                   round_up_half(31.5 + 31.5 * qc.dc) << 12 | round_up_half(31 * lc.scale) << 18 |
                                   std::uint32_t{has_alpha} << 23;
    // Only the shorter side's term count is stored, in 3 bits; the longer side's is 5 or 7, known
    // from the alpha flag.
    const std::uint32_t header16 = (landscape ? ly : lx) | round_up_half(63 * pc.scale) << 3 |
                                   round_up_half(63 * qc.scale) << 9 | std::uint32_t{landscape} << 15;
    std::vector<std::uint8_t> hash{std::uint8_t(header24 & 255), std::uint8_t(header24 >> 8 & 255),
                                   std::uint8_t(header24 >> 16), std::uint8_t(header16 & 255),
                                   std::uint8_t(header16 >> 8)};
    if (has_alpha)
        hash.push_back(std::uint8_t(round_up_half(15 * ac.dc) | round_up_half(15 * ac.scale) << 4));
    const std::size_t ac_start = hash.size();
    std::size_t index = 0;
    auto put = [&](const Channel& c) {
        for (double f : c.ac) {
            const std::size_t at = ac_start + (index >> 1);
            if (hash.size() <= at)
                hash.resize(at + 1, 0);
            // Two values share a byte, low half first: index 3 lands in the upper half of the
            // second byte.
            hash[at] |= std::uint8_t(round_up_half(15 * f) << ((index & 1) << 2));
            ++index;
        }
    };
    put(lc);
    put(pc);
    put(qc);
    if (has_alpha)
        put(ac);
    return hash;
}

namespace detail {

// Works on its own copy and makes it opaque, so the hash has no alpha byte and the colour under
// transparent pixels counts in full.
std::optional<std::string> thumbhash_text(RgbaImage picture) {
    for (std::size_t i = 3; i < picture.pixels.size(); i += 4)
        picture.pixels[i] = 255;
    return base64_encode(thumbhash(picture), false);
}

} // namespace detail

std::optional<std::string> thumbhash_base64(const RgbaImage& picture) {
    if (!picture.holds_pixels() || picture.width == 0 || picture.height == 0)
        return std::nullopt;
    const std::uint32_t longer = std::max(picture.width, picture.height);
    if (longer <= 100)
        return detail::thumbhash_text(picture);
    const double f = 100.0 / longer;
    const auto side = [f](std::uint32_t s) {
        // The lower bound keeps a thin side alive: 3000 x 10 scales to 100 x 0.33, which rounds to
        // 0 and is raised to 1.
        return static_cast<std::uint32_t>(std::clamp(std::round(s * f), 1.0, 100.0));
    };
    auto small = jpeg::resize_filtered(picture, {side(picture.width), side(picture.height)}, jpeg::Filter::Box, false);
    if (!small)
        return std::nullopt;
    return detail::thumbhash_text(std::move(*small));
}

} // namespace kesta::decode::web
