/*
 * Decodes pictures through the codec layer into upright RGBA laid over white, either whole or
 * reduced towards a wanted side. Both entry points open the file within limits and judge the cost
 * from its header before any pixels are read. Expensive decodes wait for a permit, which limits
 * how many run together. A result carries the colour profile and the full upright size, even when
 * its pixels are a reduced version.
 */
#include "kesta/decode/generic.hpp"

#include "kesta/decode/codec.hpp"
#include "kesta/decode/heavy.hpp"
#include "kesta/decode/orient.hpp"
#include "kesta/decode/rows.hpp"

#include <fmt/core.h>

#include <algorithm>

namespace kesta::decode {
namespace {

// Stops at the largest value, so an overflowing estimate stays too large and cannot wrap round to
// a small one that passes the limits.
std::uint64_t sat_add(std::uint64_t a, std::uint64_t b) {
    return a > UINT64_MAX - b ? UINT64_MAX : a + b;
}

// Decodes above this estimate count as heavy: a handful of them at once is gigabytes.
constexpr std::uint64_t kHeavyEstimate = 16 * 1024 * 1024;

} // namespace

// A rotation needs a second buffer beside the decoded one, so the codec's bytes count twice. For
// 4000x3000 with 36 million codec bytes, rotated, this is 72 + 48 = 120 million.
std::uint64_t generic_estimate(std::uint64_t codec_bytes, bool rotated, std::uint32_t width,
                               std::uint32_t height) {
    std::uint64_t est = rotated ? sat_add(codec_bytes, codec_bytes) : codec_bytes;
    return sat_add(est, std::uint64_t{width} * height * 4);
}

// For colours not yet multiplied by alpha: 100 at alpha 128 becomes 177. The alpha byte itself is
// left as it was.
void composite_over_white(RgbaImage& image) {
    std::uint8_t* p = image.pixels.data();
    const std::size_t n = std::size_t{image.width} * image.height;
    for (std::size_t i = 0; i < n; ++i, p += 4) {
        const unsigned a = p[3];
        if (a == 255)
            continue;
        for (int c = 0; c < 3; ++c)
            p[c] = static_cast<std::uint8_t>((p[c] * a + 255u * (255u - a) + 127u) / 255u);
    }
}

// The colours already carry their alpha, so only white's share is added: 50 at alpha 128 gives 50
// + 127 = 177. The cap covers colours larger than their alpha.
void composite_premultiplied_over_white(RgbaImage& image) {
    std::uint8_t* p = image.pixels.data();
    const std::size_t n = std::size_t{image.width} * image.height;
    for (std::size_t i = 0; i < n; ++i, p += 4) {
        const int back = 255 - p[3];
        for (int c = 0; c < 3; ++c)
            p[c] = static_cast<std::uint8_t>(std::min(255, p[c] + back));
    }
}

namespace {

// Refuses by estimate first, so a picture that is too large neither waits for a permit nor
// allocates pixels.
Result<GenericImage, DecodeError> whole(codec::ImageDecoder& dec, const DecodeBounds& bounds) {
    const codec::Header& h = dec.header();

    const bool rotated = h.orientation != 1;
    const std::uint64_t estimate = generic_estimate(h.total_bytes, rotated, h.width, h.height);
    if (estimate > bounds.max_estimate)
        return fail(DecodeError::decode(
            fmt::format("image: {}x{} needs ~{} MB to decode", h.width, h.height, estimate / 1048576)));

    std::optional<Permit> permit;
    // A thread that already holds a permit takes no second one, since it could wait for a slot
    // while keeping its own. The permit lasts until the function returns, covering the rotation
    // too.
    if (estimate > kHeavyEstimate && Permit::held_by_this_thread() == 0)
        permit.emplace(Permit::acquire());
    auto image = dec.read_rgba();
    if (!image)
        return fail(image.error());
    GenericImage out;
    out.icc = h.icc;
    if (h.has_alpha) {
        if (h.premultiplied)
            composite_premultiplied_over_white(*image);
        else
            composite_over_white(*image);
    }
    out.image = rotated ? jpeg::apply_orientation(std::move(*image), h.orientation) : std::move(*image);
    // Read after the rotation, so these are the upright sides.
    out.full_width = out.image.width;
    out.full_height = out.image.height;
    return out;
}

// Prefers a codec that can scale while decoding and otherwise reads bands of rows into a reducer,
// so the full picture need not be held here.
Result<GenericImage, DecodeError> reduced(codec::ImageDecoder& dec, std::uint32_t max_side) {
    const codec::Header& h = dec.header();
    std::optional<Permit> permit;
    if (Permit::held_by_this_thread() == 0)
        permit.emplace(Permit::acquire());
    rows::Reducer reducer(h.width, h.height, max_side);
    const std::uint32_t k = reducer.factor();
    RgbaImage small;
    // The sides are rounded up: 4001 with k = 4 gives 1001. An empty result means the codec cannot
    // scale and leads to the row path, while an error inside it ends the decode.
    if (auto scaled = dec.read_scaled((h.width + k - 1) / k, (h.height + k - 1) / k)) {
        if (!*scaled)
            return fail(scaled->error());
        small = std::move(**scaled);
        if (h.has_alpha)
            rows::over_white({0, small.height, small.pixels.data(), small.row_bytes()}, small.width,
                             h.premultiplied);
    } else {
        // Each band is laid over white before it is reduced, so that the hidden colours of
        // transparent pixels do not bleed into their neighbours.
        auto read = dec.read_rows([&](const rows::Band& band) {
            if (h.has_alpha)
                rows::over_white(band, h.width, h.premultiplied);
            return reducer.add(band);
        });
        if (!read)
            return fail(read.error());
        small = reducer.take();
    }
    GenericImage out;
    out.icc = h.icc;
    out.image = jpeg::apply_orientation(std::move(small), h.orientation);
    // Orientations 5 to 8 swap the sides: a 6000x4000 header with orientation 6 reports 4000x6000.
    // The sizes come from the header because the image here is already small.
    const bool turned = h.orientation >= 5 && h.orientation <= 8;
    out.full_width = turned ? h.height : h.width;
    out.full_height = turned ? h.width : h.height;
    return out;
}

// Applies the allocation limit while opening and the pixel limit from the header, with the product
// in 64 bits so that it cannot wrap.
Result<std::unique_ptr<codec::ImageDecoder>, DecodeError> open_within(const std::string& path,
                                                                      const DecodeBounds& bounds) {
    codec::Limits limits;
    limits.max_alloc = bounds.max_alloc;
    auto opened = codec::open(path, limits);
    if (!opened)
        return fail(opened.error());
    const codec::Header& h = (*opened)->header();
    if (std::uint64_t{h.width} * h.height > kGenericMaxPixels)
        return fail(DecodeError::decode(
            fmt::format("image: {}x{} is larger than {} pixels", h.width, h.height, kGenericMaxPixels)));
    return opened;
}

} // namespace

Result<GenericImage, DecodeError> decode_generic(const std::string& path, const DecodeBounds& bounds) {
    auto dec = open_within(path, bounds);
    if (!dec)
        return fail(dec.error());
    return whole(**dec, bounds);
}

// Reduces only when a whole decode is costly and reduction helps; otherwise the result keeps its
// full size, which may exceed max_side.
Result<GenericImage, DecodeError> decode_generic_for(const std::string& path, std::uint32_t max_side,
                                                     const DecodeBounds& bounds) {
    auto dec = open_within(path, bounds);
    if (!dec)
        return fail(dec.error());
    codec::ImageDecoder& d = **dec;
    const codec::Header& h = d.header();
    const std::uint64_t estimate = generic_estimate(h.total_bytes, h.orientation != 1, h.width, h.height);
    // Also true for pictures that whole would refuse or whose RGBA alone exceeds the allocation
    // limit, so these get a chance to be read reduced.
    const bool heavy = estimate > kHeavyEstimate || estimate > bounds.max_estimate ||
                       std::uint64_t{h.width} * h.height * 4 > bounds.max_alloc;
    // A factor of 1 would save nothing. Reading by rows must also need less memory than the whole
    // decode, a condition waived for WebP.
    const bool shrinks = rows::reduction_factor(h.width, h.height, max_side) >= 2 &&
                         (d.rows_bytes() < estimate || h.format == codec::Format::Webp);
    if (heavy && shrinks)
        return reduced(d, max_side);
    // Pictures over max_estimate that cannot be reduced come here as well and get their error from
    // whole.
    return whole(d, bounds);
}

} // namespace kesta::decode
