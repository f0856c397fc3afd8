#include "kesta/decode/lanczos.hpp"

#include <algorithm>
#include <cmath>
#include <numbers>
#include <vector>

namespace kesta::decode {
namespace {

constexpr double kLobes = 3.0;

double sinc(double x) {
    if (x == 0.0)
        return 1.0;
    x *= std::numbers::pi;
    return std::sin(x) / x;
}

double kernel(double x) {
    x = std::abs(x);
    return x < kLobes ? sinc(x) * sinc(x / kLobes) : 0.0;
}

// The input positions and normalised weights of every output position along one axis.
struct Taps {
    std::vector<std::uint32_t> first;
    std::vector<std::uint32_t> count;
    std::vector<float> weights; // `stride` per output, the first `count` used
    std::size_t stride = 0;
};

Taps make_taps(std::uint32_t in, std::uint32_t out) {
    const double scale = static_cast<double>(in) / out;
    // Shrinking widens the kernel so every input pixel is heard; enlarging keeps it at 3 lobes.
    const double stretch = std::max(scale, 1.0);
    const double support = kLobes * stretch;
    Taps t;
    t.stride = static_cast<std::size_t>(std::ceil(2 * support)) + 2;
    t.first.resize(out);
    t.count.resize(out);
    t.weights.assign(t.stride * out, 0.0f);
    std::vector<double> w(t.stride);
    for (std::uint32_t i = 0; i < out; ++i) {
        const double center = (i + 0.5) * scale;
        const auto lo = static_cast<std::int64_t>(std::max(0.0, std::floor(center - support)));
        const auto hi = static_cast<std::int64_t>(std::min<double>(in, std::ceil(center + support)));
        double sum = 0;
        std::size_t n = 0;
        for (std::int64_t j = lo; j < hi && n < t.stride; ++j, ++n) {
            w[n] = kernel((static_cast<double>(j) + 0.5 - center) / stretch);
            sum += w[n];
        }
        t.first[i] = static_cast<std::uint32_t>(lo);
        t.count[i] = static_cast<std::uint32_t>(n);
        for (std::size_t k = 0; k < n; ++k)
            t.weights[i * t.stride + k] = static_cast<float>(sum != 0 ? w[k] / sum : 0);
    }
    return t;
}

std::uint8_t to_byte(float v) {
    return static_cast<std::uint8_t>(std::clamp(std::lround(v), 0L, 255L));
}

} // namespace

Result<RgbaImage, DecodeError> lanczos3(const RgbaImage& image, PixelRect area, std::uint32_t width,
                                        std::uint32_t height) {
    if (width == 0 || height == 0 || area.width == 0 || area.height == 0)
        return fail(DecodeError::decode("lanczos: empty size"));
    if (!image.holds_pixels())
        return fail(DecodeError::decode("lanczos: pixel buffer too short"));
    if (std::uint64_t{area.left} + area.width > image.width ||
        std::uint64_t{area.top} + area.height > image.height)
        return fail(DecodeError::decode("lanczos: area outside the image"));

    const Taps vt = make_taps(area.height, height);
    const Taps ht = make_taps(area.width, width);
    const std::size_t aw = area.width;

    // Vertical pass into alpha-weighted floats, area.width wide and `height` rows tall.
    std::vector<float> mid(aw * 4 * height, 0.0f);
    for (std::uint32_t y = 0; y < height; ++y) {
        float* dst = mid.data() + std::size_t{y} * aw * 4;
        for (std::uint32_t k = 0; k < vt.count[y]; ++k) {
            const float w = vt.weights[y * vt.stride + k];
            const std::uint8_t* src = image.pixels.data() +
                                      (std::size_t{area.top} + vt.first[y] + k) * image.row_bytes() +
                                      area.left * 4;
            for (std::size_t x = 0; x < aw; ++x) {
                const float a = src[x * 4 + 3];
                const float wa = w * a / 255.0f;
                dst[x * 4 + 0] += wa * src[x * 4 + 0];
                dst[x * 4 + 1] += wa * src[x * 4 + 1];
                dst[x * 4 + 2] += wa * src[x * 4 + 2];
                dst[x * 4 + 3] += w * a;
            }
        }
    }

    // Horizontal pass, then the weighting by alpha undone.
    RgbaImage out;
    out.width = width;
    out.height = height;
    out.pixels.resize(std::size_t{width} * height * 4);
    for (std::uint32_t y = 0; y < height; ++y) {
        const float* row = mid.data() + std::size_t{y} * aw * 4;
        std::uint8_t* dst = out.pixels.data() + std::size_t{y} * width * 4;
        for (std::uint32_t x = 0; x < width; ++x) {
            float acc[4] = {0, 0, 0, 0};
            for (std::uint32_t k = 0; k < ht.count[x]; ++k) {
                const float w = ht.weights[x * ht.stride + k];
                const float* p = row + std::size_t{ht.first[x] + k} * 4;
                for (int c = 0; c < 4; ++c)
                    acc[c] += w * p[c];
            }
            const float a = std::clamp(acc[3], 0.0f, 255.0f);
            if (a < 0.5f) {
                std::fill_n(dst + x * 4, 4, std::uint8_t{0});
                continue;
            }
            for (int c = 0; c < 3; ++c)
                dst[x * 4 + c] = to_byte(acc[c] * 255.0f / a);
            dst[x * 4 + 3] = to_byte(a);
        }
    }
    return out;
}

} // namespace kesta::decode
