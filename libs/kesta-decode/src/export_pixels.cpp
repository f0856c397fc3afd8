// The pixel steps of an export: crop, then the resize to the size rule.
#include "kesta/decode/export.hpp"
#include "kesta/decode/heavy.hpp"
#include "kesta/decode/resize.hpp"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace kesta::decode {
namespace {

// A clamped fraction of `side`, in single precision, rounded half away from zero.
std::uint32_t scaled(float fraction, std::uint32_t side) {
    const float v = std::round(std::clamp(fraction, 0.0f, 1.0f) * static_cast<float>(side));
    return v <= 0.0f ? 0u : static_cast<std::uint32_t>(v);
}

} // namespace

// The rectangle is x, y, width and height as fractions of the picture. Both edges are rounded and
// then subtracted, rather than rounding the width: at 1000 pixels wide, x 0.25 and width 0.5 give
// columns 250 to 750.
Result<RgbaImage, DecodeError> crop_picture(RgbaImage picture, const std::array<float, 4>& rect) {
    const auto [x, y, w, h] = rect;
    if (!std::isfinite(x) || !std::isfinite(y) || !std::isfinite(w) || !(w > 0.0f) || !std::isfinite(h) ||
        !(h > 0.0f))
        return fail(DecodeError::unsupported("export: bad crop rectangle"));
    const std::uint32_t W = picture.width, H = picture.height;
    std::uint32_t x0 = scaled(x, W), y0 = scaled(y, H);
    const std::uint32_t x1 = scaled(x + w, W), y1 = scaled(y + h, H);
    // A start at the far edge moves back to the last column or row, and the sizes below are at
    // least 1, so a very thin rectangle still yields a pixel.
    x0 = std::min(x0, std::max(W, 1u) - 1);
    y0 = std::min(y0, std::max(H, 1u) - 1);
    const std::uint32_t cw = std::max(x1 > x0 ? x1 - x0 : 0u, 1u);
    const std::uint32_t ch = std::max(y1 > y0 ? y1 - y0 : 0u, 1u);
    if (x0 == 0 && y0 == 0 && cw == W && ch == H)
        return picture;
    // Past the edge of a degenerate (empty) picture nothing can be copied.
    if (std::uint64_t{x0} + cw > W || std::uint64_t{y0} + ch > H || !picture.holds_pixels())
        return fail(DecodeError::unsupported("export: bad crop rectangle"));
    RgbaImage out{cw, ch, {}};
    out.pixels.resize(out.byte_size());
    for (std::uint32_t r = 0; r < ch; ++r)
        std::memcpy(out.pixels.data() + std::size_t{r} * out.row_bytes(),
                    picture.pixels.data() + (std::size_t{y0} + r) * picture.row_bytes() + std::size_t{x0} * 4,
                    out.row_bytes());
    return out;
}

Result<RgbaImage, DecodeError> resize_picture(RgbaImage picture, std::uint32_t tw, std::uint32_t th) {
    if (tw == picture.width && th == picture.height)
        return picture;
    const std::uint64_t target = std::uint64_t{tw} * th;
    std::optional<Permit> permit;
    // Only an enlargement whose output passes 16,777,216 bytes at four bytes per pixel takes a
    // permit; 2048x2048 is exactly that and goes without. The permit is held until the resize
    // returns.
    if (std::uint64_t{picture.width} * picture.height < target && target * 4 > 16'777'216)
        permit.emplace(Permit::acquire());
    return jpeg::resize_filtered(picture, {tw, th}, jpeg::Filter::Lanczos3, false);
}

Result<RgbaImage, DecodeError> resize_to_rule(RgbaImage picture, std::uint32_t px, std::optional<SizeMode> mode) {
    // The target is worked out before the picture is moved away.
    const auto [tw, th] = target_size(picture.width, picture.height, px, mode);
    return resize_picture(std::move(picture), tw, th);
}

} // namespace kesta::decode
