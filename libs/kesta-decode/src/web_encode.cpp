// The two encoders of the web variants: progressive JPEG and 4:4:4 AVIF.
#include "kesta/decode/jpeg.hpp"
#include "kesta/decode/web.hpp"
#include "web_internal.hpp"

#include <avif/avif.h>
#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <memory>

namespace kesta::decode::web {

namespace {

// Rounded half away from zero and clamped to a byte, as std::round would round it but without a
// library call per sample: truncation is exact at these magnitudes, and so is the remainder.
inline std::uint8_t sample(double v) {
    const double whole = static_cast<double>(static_cast<std::int32_t>(v));
    const double rest = v - whole;
    const double rounded = whole + (rest >= 0.5 ? 1.0 : 0.0) - (rest <= -0.5 ? 1.0 : 0.0);
    return static_cast<std::uint8_t>(rounded < 0.0 ? 0.0 : rounded > 255.0 ? 255.0 : rounded);
}

struct ImageFree {
    void operator()(avifImage* image) const { avifImageDestroy(image); }
};
struct EncoderFree {
    void operator()(avifEncoder* encoder) const { avifEncoderDestroy(encoder); }
};

DecodeError avif_error(avifResult result) {
    return DecodeError::decode(fmt::format("avif: {}", avifResultToString(result)));
}

} // namespace

namespace {

// The planes of one pixel in doubles, as the conversion is defined.
void yuv_plain(const std::uint8_t* px, std::uint8_t& y, std::uint8_t& u, std::uint8_t& v) {
    const double r = px[0], g = px[1], b = px[2];
    const double luma = 0.2126 * r + 0.7152 * g + 0.0722 * b;
    y = sample(luma);
    u = sample((b - luma) / 1.8556 + 128.0);
    v = sample((r - luma) / 1.5748 + 128.0);
}

} // namespace

// The same planes in integers. Multiplied out, Y = (2126 R + 7152 G + 722 B) / 10000,
// Cb = (1187584 + 4639 B - 1063 R - 3576 G) / 9278 and Cr = (1007872 + 3937 R - 3576 G - 361 B) / 7874,
// all of them at least 0: rounded half up they are the doubles' results wherever the exact value
// is not a half, since the doubles' error is far below a step of these fractions. On an exact half
// the doubles may fall either way, so those pixels are done again the plain way.
void detail::yuv444_row(const std::uint8_t* __restrict rgba, std::uint32_t width, std::uint8_t* __restrict y,
                        std::uint8_t* __restrict u, std::uint8_t* __restrict v) {
    std::uint32_t halves = 0;
    // A size_t index: with a 32-bit one, whose x * 4 may wrap, g++ does not vectorise the loop.
    for (std::size_t x = 0; x < width; ++x) {
        const std::uint32_t r = rgba[x * 4], g = rgba[x * 4 + 1], b = rgba[x * 4 + 2];
        const std::uint32_t ny = 2126 * r + 7152 * g + 722 * b + 5000;
        const std::uint32_t nu = 1187584 + 4639 + 4639 * b - 1063 * r - 3576 * g;
        const std::uint32_t nv = 1007872 + 3937 + 3937 * r - 3576 * g - 361 * b;
        const std::uint32_t qy = ny / 10000, qu = nu / 9278, qv = nv / 7874;
        halves |= static_cast<std::uint32_t>(qy * 10000 == ny) | static_cast<std::uint32_t>(qu * 9278 == nu) |
                  static_cast<std::uint32_t>(qv * 7874 == nv);
        y[x] = static_cast<std::uint8_t>(qy);
        u[x] = static_cast<std::uint8_t>(qu < 255 ? qu : 255);
        v[x] = static_cast<std::uint8_t>(qv < 255 ? qv : 255);
    }
    if (halves == 0)
        return;
    for (std::size_t x = 0; x < width; ++x) {
        const std::uint32_t r = rgba[x * 4], g = rgba[x * 4 + 1], b = rgba[x * 4 + 2];
        const bool half = (2126 * r + 7152 * g + 722 * b + 5000) % 10000 == 0 ||
                          (1187584 + 4639 + 4639 * b - 1063 * r - 3576 * g) % 9278 == 0 ||
                          (1007872 + 3937 + 3937 * r - 3576 * g - 361 * b) % 7874 == 0;
        if (half)
            yuv_plain(rgba + x * 4, y[x], u[x], v[x]);
    }
}

Result<std::vector<std::uint8_t>, DecodeError> encode_jpeg(const RgbaImage& picture, std::uint8_t quality) {
    // A fresh compressor per attempt keeps no state between the tries of a budget search.
    auto compressor = jpeg::Compressor::make();
    if (!compressor)
        return fail(DecodeError::decode("jpeg: encoder unavailable"));
    compressor->set_quality(std::clamp<int>(quality, 1, 100));
    compressor->set_progressive(true);
    auto bytes = jpeg::compress_rgbx(*compressor, picture.pixels, picture.width, picture.height);
    if (!bytes)
        return fail(DecodeError::decode("jpeg: encode failed"));
    return std::move(*bytes);
}

Result<std::vector<std::uint8_t>, DecodeError> encode_avif(const RgbaImage& picture, std::uint8_t quality,
                                                           std::uint8_t speed) {
    if (!picture.holds_pixels())
        return fail(DecodeError::decode("avif: short buffer"));
    std::unique_ptr<avifImage, ImageFree> image(
        avifImageCreate(picture.width, picture.height, 8, AVIF_PIXEL_FORMAT_YUV444));
    if (!image)
        return fail(avif_error(AVIF_RESULT_OUT_OF_MEMORY));
    image->yuvRange = AVIF_RANGE_FULL;
    image->colorPrimaries = AVIF_COLOR_PRIMARIES_BT709;
    image->transferCharacteristics = AVIF_TRANSFER_CHARACTERISTICS_SRGB;
    image->matrixCoefficients = AVIF_MATRIX_COEFFICIENTS_BT709;
    if (const avifResult r = avifImageAllocatePlanes(image.get(), AVIF_PLANES_YUV); r != AVIF_RESULT_OK)
        return fail(avif_error(r));
    for (std::uint32_t y = 0; y < picture.height; ++y)
        detail::yuv444_row(picture.pixels.data() + std::size_t{y} * picture.row_bytes(), picture.width,
                           image->yuvPlanes[AVIF_CHAN_Y] + std::size_t{y} * image->yuvRowBytes[AVIF_CHAN_Y],
                           image->yuvPlanes[AVIF_CHAN_U] + std::size_t{y} * image->yuvRowBytes[AVIF_CHAN_U],
                           image->yuvPlanes[AVIF_CHAN_V] + std::size_t{y} * image->yuvRowBytes[AVIF_CHAN_V]);
    std::unique_ptr<avifEncoder, EncoderFree> encoder(avifEncoderCreate());
    if (!encoder)
        return fail(avif_error(AVIF_RESULT_OUT_OF_MEMORY));
    // This libavif has no quality setting: the quantizer later versions derive from it.
    const int q = std::clamp<int>(quality, 1, 100);
    encoder->minQuantizer = encoder->maxQuantizer = ((100 - q) * 63 + 50) / 100;
    encoder->speed = speed;
    avifRWData output = AVIF_DATA_EMPTY;
    const avifResult r = avifEncoderWrite(encoder.get(), image.get(), &output);
    if (r != AVIF_RESULT_OK) {
        avifRWDataFree(&output);
        return fail(avif_error(r));
    }
    std::vector<std::uint8_t> bytes(output.data, output.data + output.size);
    avifRWDataFree(&output);
    return bytes;
}

} // namespace kesta::decode::web
