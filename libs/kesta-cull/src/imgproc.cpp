/*
 * Cuts regions out of interleaved 8-bit RGB pictures in two ways. crop_resize takes an upright
 * rectangle, checks it against the picture and the buffer, then either copies rows or hands the
 * work to the JPEG module's area resizer; what it refuses comes back as an MlError.
 * sample_rotated_square takes a turned square and writes a fixed-size crop as three float planes.
 * It reports no errors: points beyond the picture repeat the edge, and unusable input leaves the
 * output zeroed.
 */
#include "kesta/cull/imgproc.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>

namespace kesta::cull::ml::imgproc {

namespace {

MlError resize_error(std::string text) {
    return MlError::runtime("resize: " + std::move(text));
}

// Within [0, max]; a NaN goes to 0 rather than out of range.
inline float border(float v, float max) {
    v = v > 0.0f ? v : 0.0f;
    return v < max ? v : max;
}

bool whole(double v) {
    return v == std::floor(v);
}

} // namespace

Result<RgbImage, MlError> crop_resize(RgbView picture, CropRect rect, std::uint32_t out_width,
                                      std::uint32_t out_height, Filter filter) {
    // Widened before multiplying: 40000 x 40000 x 3 is 4.8 billion, more than 32 bits hold.
    const std::uint64_t need = std::uint64_t{picture.width} * picture.height * 3;
    if (picture.pixels.size() < need)
        return fail(
            resize_error(fmt::format("buffer of {} bytes is shorter than {}x{} pixels need ({} bytes)",
                                     picture.pixels.size(), picture.width, picture.height, need)));
    if (picture.width == 0 || picture.height == 0)
        return fail(resize_error(fmt::format("empty source picture ({}x{})", picture.width, picture.height)));
    if (out_width == 0 || out_height == 0)
        return fail(resize_error("empty target"));

    RgbImage out;
    out.width = out_width;
    out.height = out_height;
    out.pixels.assign(std::size_t{out_width} * out_height * 3, 0);

    // fmax also turns a NaN size into 1. This comes before the edge check, so a width of 0.2 at x
    // = 99.5 in a picture 100 wide becomes 1 and is refused.
    rect.w = std::fmax(rect.w, 1.0);
    rect.h = std::fmax(rect.h, 1.0);
    const double width = picture.width, height = picture.height;
    // Both checks are negated comparisons, so a NaN coordinate fails them instead of slipping
    // through to the casts below.
    if (!(rect.x >= 0 && rect.x < width && rect.y >= 0 && rect.y < height))
        return fail(resize_error(fmt::format("rectangle at ({}, {}) starts outside the {}x{} picture", rect.x,
                                             rect.y, picture.width, picture.height)));
    if (!(rect.x + rect.w <= width && rect.y + rect.h <= height))
        return fail(resize_error(
            fmt::format("rectangle of {}x{} at ({}, {}) reaches past the edge of the {}x{} picture", rect.w,
                        rect.h, rect.x, rect.y, picture.width, picture.height)));

    // A rectangle on whole pixels at its target size needs no resampling: its rows are copied byte
    // for byte and the filter plays no part.
    if (whole(rect.x) && whole(rect.y) && rect.w == out_width && rect.h == out_height) {
        const std::size_t row = std::size_t{out_width} * 3;
        const auto x = static_cast<std::size_t>(rect.x), y = static_cast<std::size_t>(rect.y);
        for (std::size_t r = 0; r < out_height; ++r)
            std::memcpy(out.pixels.data() + r * row,
                        picture.pixels.data() + ((y + r) * picture.width + x) * 3, row);
        return out;
    }
    // The buffer may be longer than the picture; only the bytes its dimensions call for are passed
    // on.
    const decode::jpeg::PixelView source{picture.pixels.first(need), picture.width, picture.height, 3};
    auto done = decode::jpeg::resize_area(source, {rect.x, rect.y, rect.w, rect.h}, {out_width, out_height},
                                          filter, out.pixels);
    if (!done) {
        // The resizer's texts already begin "resize: ".
        return fail(MlError::runtime(done.error().detail()));
    }
    return out;
}

// Walks the output pixels and maps each back into the picture, so no output pixel is left
// unfilled. The square is centred on (cx, cy), and the crop's rightward direction becomes (cos,
// sin) of the angle in the picture. Returns that sine and cosine, even when nothing was sampled.
std::pair<float, float> sample_rotated_square(RgbView picture, std::span<float> out, float cx, float cy,
                                              float side, float angle) {
    const float s = std::sin(angle), c = std::cos(angle);
    std::fill(out.begin(), out.end(), 0.0f);
    if (picture.width == 0 || picture.height == 0 || out.size() < kCropValues)
        return {s, c};
    const float step = side / static_cast<float>(kCropSide);
    const float up = std::ceil(step);
    // step is the number of picture pixels per output pixel. Up to 1, a single sample serves;
    // above that, four samples on a 2 x 2 grid are averaged to soften aliasing. A step of 1.5
    // rounds up to 2 and so takes four.
    const int k = up >= 2.0f ? 2 : 1; // 0, NaN and below count as one sample
    // Averages the k * k samples and brings bytes from 0..255 to 0..1 in one multiplication.
    const float scale = 1.0f / static_cast<float>(k * k) / 255.0f;
    const float half = side / 2.0f;
    const float max_x = static_cast<float>(picture.width - 1), max_y = static_cast<float>(picture.height - 1);
    const std::uint32_t last_x = picture.width - 1, last_y = picture.height - 1;
    const std::span<const std::uint8_t> px = picture.pixels;
    // With the whole picture in the buffer no read needs its own check.
    const bool held = px.size() >= std::size_t{picture.width} * picture.height * 3;
    const std::size_t row = std::size_t{picture.width} * 3;
    // Used when the buffer is shorter than the picture: bytes past its end read as 0.
    auto at = [&](std::size_t i) -> float { return i < px.size() ? static_cast<float>(px[i]) : 0.0f; };
    float* red = out.data();
    float* green = red + kCropPlane;
    float* blue = green + kCropPlane;
    for (std::uint32_t i = 0; i < kCropSide; ++i) {
        for (std::uint32_t j = 0; j < kCropSide; ++j) {
            float sum[3] = {0, 0, 0};
            for (int a = 0; a < k; ++a) {
                // Samples sit at the centres of equal parts of the output pixel. With k = 2, step
                // = 2 and i = 0 they fall at 0.5 and 1.5, before half moves the origin to the
                // centre of the square.
                const float v =
                    ((static_cast<float>(a) + 0.5f) / static_cast<float>(k) + static_cast<float>(i)) * step -
                    half;
                for (int b = 0; b < k; ++b) {
                    const float u =
                        ((static_cast<float>(b) + 0.5f) / static_cast<float>(k) + static_cast<float>(j)) *
                            step -
                        half;
                    // Rotates the offset and adds the centre. The 0.5 converts to pixel indices,
                    // where the middle of the first pixel, at 0.5, is index 0.
                    const float x = border(c * u - s * v + cx - 0.5f, max_x);
                    const float y = border(s * u + c * v + cy - 0.5f, max_y);
                    const auto x0 = static_cast<std::uint32_t>(x), y0 = static_cast<std::uint32_t>(y);
                    // On the last column or row the neighbour would lie outside, so the pixel is
                    // paired with itself.
                    const std::uint32_t x1 = std::min(x0 + 1, last_x), y1 = std::min(y0 + 1, last_y);
                    const float fx = x - static_cast<float>(x0), fy = y - static_cast<float>(y0);
                    const std::size_t i00 = y0 * row + std::size_t{x0} * 3,
                                      i10 = y0 * row + std::size_t{x1} * 3;
                    const std::size_t i01 = y1 * row + std::size_t{x0} * 3,
                                      i11 = y1 * row + std::size_t{x1} * 3;
                    for (std::size_t ch = 0; ch < 3; ++ch) {
                        float p00, p10, p01, p11;
                        if (held) {
                            p00 = px[i00 + ch];
                            p10 = px[i10 + ch];
                            p01 = px[i01 + ch];
                            p11 = px[i11 + ch];
                        } else {
                            p00 = at(i00 + ch);
                            p10 = at(i10 + ch);
                            p01 = at(i01 + ch);
                            p11 = at(i11 + ch);
                        }
                        // Bilinear blend, across and then down: 10 and 20 with fx = 0.25 give
                        // 12.5.
                        const float top = p00 + (p10 - p00) * fx;
                        const float bottom = p01 + (p11 - p01) * fx;
                        sum[ch] += top + (bottom - top) * fy;
                    }
                }
            }
            // Each colour fills its own plane, row by row, unlike the interleaved source.
            const std::size_t o = std::size_t{i} * kCropSide + j;
            red[o] = sum[0] * scale;
            green[o] = sum[1] * scale;
            blue[o] = sum[2] * scale;
        }
    }
    return {s, c};
}

} // namespace kesta::cull::ml::imgproc
