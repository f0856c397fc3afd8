/*
 * Reads parts of a picture in upright coordinates, whatever way its pixels are stored. open picks
 * a reader by the file's first bytes; Picture::read then maps a rectangle to stored coordinates,
 * has read_stored fetch it and turns the result. reduced uses the same read to shrink a whole
 * picture, holding one band of full-size pixels at a time.
 */
#include "kesta/decode/region.hpp"

#include "kesta/base/handles.hpp"
#include "kesta/decode/orient.hpp"
#include "kesta/decode/rows.hpp"
#include "region_internal.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>

namespace kesta::decode::region {
namespace {

bool turns_sides(int orientation) {
    return orientation >= 5 && orientation <= 8;
}

// The stored pixel shown at upright (x, y).
std::pair<std::uint32_t, std::uint32_t> stored_point(std::uint32_t x, std::uint32_t y, std::uint32_t w,
                                                     std::uint32_t h, int orientation) {
    // w and h are the stored sizes. With orientation 6 and 4x3 stored pixels, upright (0, 0) is
    // stored (0, 2) and upright (2, 0) is stored (0, 0).
    switch (orientation) {
    case 2:
        return {w - 1 - x, y};
    case 3:
        return {w - 1 - x, h - 1 - y};
    case 4:
        return {x, h - 1 - y};
    case 5:
        return {y, x};
    case 6:
        return {y, h - 1 - x};
    case 7:
        return {w - 1 - y, h - 1 - x};
    case 8:
        return {w - 1 - y, x};
    default:
        return {x, y};
    }
}

} // namespace

Rect stored_rect(const Rect& r, std::uint32_t stored_width, std::uint32_t stored_height, int orientation) {
    // An empty rectangle has no last pixel, and width - 1 would wrap.
    if (r.width == 0 || r.height == 0)
        return {0, 0, 0, 0};
    const auto [ax, ay] = stored_point(r.x, r.y, stored_width, stored_height, orientation);
    const auto [bx, by] =
        stored_point(r.x + r.width - 1, r.y + r.height - 1, stored_width, stored_height, orientation);
    // Turns and mirrors keep rectangles whole, so two opposite corners are enough, but they may
    // swap order. In the 4x3 case with orientation 6, {0, 0, 2, 1} has corners (0, 2) and (0, 1),
    // giving {0, 1, 1, 2}.
    const std::uint32_t x0 = std::min(ax, bx), y0 = std::min(ay, by);
    return {x0, y0, std::max(ax, bx) - x0 + 1, std::max(ay, by) - y0 + 1};
}

Picture::Picture(std::uint32_t stored_width, std::uint32_t stored_height, int orientation)
    : stored_width_(stored_width), stored_height_(stored_height),
      width_(turns_sides(orientation) ? stored_height : stored_width),
      height_(turns_sides(orientation) ? stored_width : stored_height),
      orientation_(orientation >= 1 && orientation <= 8 ? orientation : 1) {}

Result<RgbaImage, DecodeError> Picture::read(const Rect& r) const {
    // x and y are tested first, so the subtractions cannot wrap, as r.x + r.width could.
    if (r.width == 0 || r.height == 0 || r.x >= width_ || r.y >= height_ || r.width > width_ - r.x ||
        r.height > height_ - r.y)
        return fail(DecodeError::decode("region: outside the picture"));
    auto part = read_stored(stored_rect(r, stored_width_, stored_height_, orientation_));
    if (!part)
        return part;
    return jpeg::apply_orientation(std::move(*part), orientation_);
}

Result<std::shared_ptr<const Picture>, DecodeError> open(const std::string& path) {
    UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    if (!fd)
        return fail(DecodeError::io(last_os_error()));
    std::uint8_t head[4] = {};
    ssize_t got;
    do
        got = ::pread(fd.get(), head, sizeof head, 0);
    while (got < 0 && errno == EINTR);
    if (got < 0)
        return fail(DecodeError::io(last_os_error()));
    if (got >= 3 && head[0] == 0xFF && head[1] == 0xD8 && head[2] == 0xFF)
        return detail::open_jpeg(std::move(fd), path);
    // Little- and big-endian marks of TIFF (*) and BigTIFF (+). They contain a zero byte, hence
    // memcmp with a length.
    if (got == 4 && ((std::memcmp(head, "II*\0", 4) == 0) || std::memcmp(head, "MM\0*", 4) == 0 ||
                     std::memcmp(head, "II+\0", 4) == 0 || std::memcmp(head, "MM\0+", 4) == 0)) {
        // A null picture means the file is not a DNG. fd is moved from only when a DNG picture is
        // made, so it is still open for open_tiff.
        auto dng = detail::open_dng(fd);
        if (!dng || *dng)
            return dng;
        return detail::open_tiff(std::move(fd), path);
    }
    return fail(DecodeError::unsupported("region: not a JPEG or TIFF"));
}

Result<RgbaImage, DecodeError> reduced(const Picture& picture, std::uint32_t min_side) {
    const std::uint32_t w = picture.width(), h = picture.height();
    rows::Reducer reducer(w, h, min_side);
    // Bands are multiples of k so that no output row is split between two. For w = 6000 and k = 4,
    // 4194304 / 96000 gives 43 output rows, or 172 stored ones.
    const std::uint32_t k = reducer.factor();
    // Bands of about 4 MiB of full-size pixels, in whole output rows.
    const std::uint64_t band_rows = std::max<std::uint64_t>(1, (4u << 20) / (std::uint64_t{w} * 4 * k)) * k;
    for (std::uint32_t y0 = 0; y0 < h; y0 += static_cast<std::uint32_t>(band_rows)) {
        const auto n = static_cast<std::uint32_t>(std::min<std::uint64_t>(band_rows, h - y0));
        auto band = picture.read({0, y0, w, n});
        if (!band)
            return fail(band.error());
        if (auto added = reducer.add({y0, n, band->pixels.data(), band->row_bytes()}); !added)
            return fail(added.error());
    }
    return reducer.take();
}

} // namespace kesta::decode::region
