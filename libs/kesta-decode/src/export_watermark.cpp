// Watermarks: a text layer in the built-in typeface or a picture layer, placed once or tiled, and
// blended onto the picture. Layers are made completely before the first blend, so an error leaves
// the picture as it was.
#include "kesta/base/utf8.hpp"
#include "kesta/decode/codec.hpp"
#include "kesta/decode/export.hpp"
#include "kesta/decode/resize.hpp"
#include "kesta/platform/fonts.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

namespace kesta::decode {
namespace detail {
extern const std::uint8_t kWatermarkFont[];
extern const std::size_t kWatermarkFont_size;
} // namespace detail

namespace {

// Line breaks count towards this limit too, as does a "\r" that is dropped later.
constexpr std::size_t kMaxChars = 500;
// At this limit the float coverage and the RGBA layer take 4 bytes per pixel each, about 512 MB
// together.
constexpr std::uint64_t kMaxTextPixels = 64'000'000;
// Bounds the sides of the picture read in and also the longer side of the layer scaled from it.
constexpr std::uint32_t kMaxPictureSide = 10'000;
constexpr codec::Limits kPictureLimits{kMaxPictureSide, kMaxPictureSide, 536'870'912};

// The face's bytes for FreeType; they are constant, so nothing is copied or freed.
platform::FontFaceRef builtin_face() {
    static const auto bytes = std::make_shared<const std::vector<std::uint8_t>>(builtin_font().begin(),
                                                                               builtin_font().end());
    return {bytes, 0};
}

// Converting a double outside the target's range is undefined, so the ends are handled first. The
// negated test also sends NaN to 0.
std::uint32_t saturate_u32(double v) {
    if (!(v > 0))
        return 0;
    return v >= 4294967295.0 ? 4294967295u : static_cast<std::uint32_t>(v);
}

// A glyph with its pen position in layer pixels. Positions are collected first because the layer's
// size is known only after the last line is laid out.
struct PlacedGlyph {
    std::uint32_t glyph;
    double x;
    double baseline;
};

} // namespace

std::span<const std::uint8_t> builtin_font() {
    return {detail::kWatermarkFont, detail::kWatermarkFont_size};
}

// Lays the text out to find the layer's size, then renders the glyphs into a coverage map and
// turns that into alpha over one flat colour. Empty text still gives a small transparent layer.
Result<RgbaImage, DecodeError> watermark_text_layer(std::string_view text, float size,
                                                    std::array<std::uint8_t, 3> color) {
    // The first 500 characters after NFC, in lines split at "\n" (a "\r" before it dropped).
    const std::string nfc = utf8::to_nfc(text);
    // Starting with one line keeps lines.back() valid from the first character on.
    std::vector<std::vector<char32_t>> lines(1);
    std::size_t pos = 0, count = 0;
    while (count < kMaxChars) {
        const auto cp = utf8::next(nfc, pos);
        if (!cp)
            break;
        ++count;
        if (*cp == U'\n') {
            if (!lines.back().empty() && lines.back().back() == U'\r')
                lines.back().pop_back();
            lines.emplace_back();
        } else {
            lines.back().push_back(*cp);
        }
    }
    // "a\n" ends as one line, while "a\n\n" loses only the last of its three and keeps an empty
    // second line.
    if (lines.size() > 1 && lines.back().empty())
        lines.pop_back(); // a final line break opens no line

    // The order of the arguments matters for NaN: the comparison in max is then false and 4 is
    // kept.
    const double px = std::min(4000.0, std::max(4.0, static_cast<double>(size)));
    const platform::FontFaceRef ref = builtin_face();
    // Opened only to read the metrics, from which the real opening size follows.
    auto probe = platform::FontFace::open(ref, px);
    if (!probe)
        return fail(DecodeError::decode("font: the built-in typeface cannot be read"));
    const platform::FontDesignMetrics m = probe->design_metrics();
    // Guards the division below.
    if (m.units_per_em <= 0 || m.ascender - m.descender <= 0)
        return fail(DecodeError::decode("font: the built-in typeface has no usable metrics"));
    // The size covers ascender to descender, not the em. With 1000 units per em, ascender 900,
    // descender -300 and px 120, s is 0.1 and the face is opened at 100.
    const double s = px / (m.ascender - m.descender);
    // At this size one font unit is s pixels, so advances and outlines come out scaled by s.
    auto face = platform::FontFace::open(ref, m.units_per_em * s);
    if (!face)
        return fail(DecodeError::decode("font: the built-in typeface cannot be read"));
    const double line_advance = px + m.line_gap * s;
    const double pad = std::ceil(0.1 * px);

    std::vector<PlacedGlyph> glyphs;
    // Starts at the left padding, so a layer without glyphs is still two paddings wide.
    double widest = pad;
    for (std::size_t i = 0; i < lines.size(); ++i) {
        double x = pad;
        // The first baseline lies one ascender below the top padding, and each further line is one
        // line_advance lower.
        const double baseline = pad + m.ascender * s + static_cast<double>(i) * line_advance;
        std::uint32_t previous = 0;
        for (std::size_t k = 0; k < lines[i].size(); ++k) {
            // Kerning is scaled by s here, while the advance below already comes at the opened
            // size.
            const std::uint32_t glyph = face->glyph_index(lines[i][k]);
            if (k > 0)
                x += face->kerning(previous, glyph) * s;
            glyphs.push_back({glyph, x, baseline});
            x += face->advance(glyph);
            previous = glyph;
        }
        widest = std::max(widest, x);
    }
    // widest includes the left padding, so one more pad gives the right one. A side is at least 1.
    const std::uint32_t W = std::max(1u, saturate_u32(std::ceil(pad + widest)));
    const std::uint32_t H = std::max(
        1u, saturate_u32(std::ceil(line_advance * static_cast<double>(std::max<std::size_t>(lines.size(), 1)) + 2 * pad)));
    // The product is taken in 64 bits and checked before any pixel memory is requested.
    if (std::uint64_t{W} * H > kMaxTextPixels)
        return fail(DecodeError::decode("watermark text too large"));

    // Anti-aliased coverage of every glyph, adding up where glyphs overlap.
    std::vector<float> coverage(std::size_t{W} * H, 0.0f);
    for (const PlacedGlyph& g : glyphs) {
        face->render(g.glyph, g.x, g.baseline, [&](const platform::GlyphCoverage& c) {
            for (std::uint32_t r = 0; r < c.rows; ++r) {
                const std::int64_t y = std::int64_t{c.top} + r;
                // Glyph outlines may reach past their advance and the padding, so rows and columns
                // outside the layer are skipped. The signed 64-bit sums keep negative positions
                // comparable.
                if (y < 0 || y >= H)
                    continue;
                const std::uint8_t* row = c.buffer + static_cast<std::ptrdiff_t>(r) * c.pitch;
                for (std::uint32_t col = 0; col < c.width; ++col) {
                    const std::int64_t x = std::int64_t{c.left} + col;
                    if (x < 0 || x >= W || row[col] == 0)
                        continue;
                    float& v = coverage[static_cast<std::size_t>(y) * W + static_cast<std::size_t>(x)];
                    // Capped at full coverage, since overlapping glyphs can add up to more than 1.
                    v = std::min(1.0f, v + row[col] / 255.0f);
                }
            }
        });
    }
    RgbaImage layer{W, H, std::vector<std::uint8_t>(std::size_t{W} * H * 4)};
    // The colour goes into transparent pixels as well and is not multiplied by alpha, as
    // overlay_layer expects. Half coverage gives 127.5 + 0.5, stored as 128.
    for (std::size_t i = 0; i < coverage.size(); ++i) {
        std::uint8_t* p = layer.pixels.data() + i * 4;
        p[0] = color[0];
        p[1] = color[1];
        p[2] = color[2];
        p[3] = static_cast<std::uint8_t>(std::min(255.0f, std::max(0.0f, coverage[i] * 255.0f + 0.5f)));
    }
    return layer;
}

// Scales the picture up or down so that its longer side becomes size, keeping its proportions.
Result<RgbaImage, DecodeError> watermark_picture_layer(const std::string& path, float size) {
    auto read = codec::read_with_alpha(path, kPictureLimits);
    // I/O errors pass through unchanged, so callers can still tell them apart; others become
    // decode errors that name the watermark image.
    if (!read) {
        if (read.error().is_io())
            return fail(read.error());
        return fail(DecodeError::decode("watermark image: " + read.error().detail()));
    }
    RgbaImage& picture = read->picture;
    const std::uint32_t L = std::min(kMaxPictureSide, saturate_u32(std::round(static_cast<double>(size))));
    const double w = picture.width, h = picture.height;
    // Keeps the shorter side of a very thin picture at 1 pixel where rounding would give 0.
    auto side = [](double v) {
        const std::uint32_t r = saturate_u32(std::round(v));
        return r < 2 ? 1u : r;
    };
    // A 400x200 picture with L = 100 becomes 100x50, and a 200x400 one becomes 50x100.
    std::uint32_t tw = L, th = L;
    if (w < h)
        tw = side(L * w / h);
    else
        th = side(L * h / std::max(w, 1.0));
    return jpeg::resize_filtered(picture, {tw, th}, jpeg::Filter::Lanczos3, true);
}

// Blends the part of the layer that overlaps the picture, with its top left corner at x, y. The
// corner may lie outside the picture, and the picture's own alpha is left as it is.
void overlay_layer(RgbaImage& picture, const RgbaImage& layer, std::int64_t x, std::int64_t y, float opacity) {
    // Opacity becomes 0 to 256 rather than 255, so that full opacity keeps a layer alpha of 255:
    // 255 * 256 >> 8 is 255. At 0.5 it becomes 127.
    const auto o = static_cast<std::uint32_t>(std::min(1.0f, std::max(0.0f, opacity)) * 256.0f);
    const std::int64_t W = layer.width, H = layer.height;
    // The overlap as half-open ranges in picture coordinates; an empty range returns before any
    // pointer is formed.
    const std::int64_t r0 = std::max<std::int64_t>(y, 0), r1 = std::min<std::int64_t>(y + H, picture.height);
    const std::int64_t c0 = std::max<std::int64_t>(x, 0), c1 = std::min<std::int64_t>(x + W, picture.width);
    if (r0 >= r1 || c0 >= c1 || o == 0 || !picture.holds_pixels() || !layer.holds_pixels())
        return;
    for (std::int64_t r = r0; r < r1; ++r) {
        std::uint8_t* p = picture.pixels.data() + (static_cast<std::size_t>(r) * picture.width + c0) * 4;
        // With x = -10 the first visible column is c0 = 0, which is column 10 of the layer.
        const std::uint8_t* l = layer.pixels.data() + (static_cast<std::size_t>(r - y) * layer.width + (c0 - x)) * 4;
        for (std::int64_t c = c0; c < c1; ++c, p += 4, l += 4) {
            const std::uint32_t A = (l[3] * o) >> 8;
            if (A == 0)
                continue;
            // Adding 127 before the division rounds to nearest, and the two weights sum to 255, so
            // the result fits a byte.
            for (int k = 0; k < 3; ++k)
                p[k] = static_cast<std::uint8_t>((p[k] * (255 - A) + l[k] * A + 127) / 255);
        }
    }
}

// Nothing to draw counts as success. A picture takes precedence over text when both are set.
Result<void, DecodeError> apply_watermark(RgbaImage& picture, const Watermark& watermark) {
    const std::string_view text = watermark.text ? utf8::trim(*watermark.text) : std::string_view{};
    if (!watermark.image && text.empty())
        return {};
    // Layer size and margin follow the shorter side, so a mark looks alike in portrait and
    // landscape. With S = 1000 and scale 0.05 the size is 50.
    const float S = static_cast<float>(std::min(picture.width, picture.height));
    // The clamps alone would not give a sensible value for NaN or infinity, so those get a default
    // here and in the two settings below.
    const float k = std::isfinite(watermark.scale) ? std::min(2.0f, std::max(0.001f, watermark.scale)) : 0.05f;
    const float size = std::max(S * k, 4.0f);
    const float margin = std::isfinite(watermark.margin) ? std::min(0.5f, std::max(0.0f, watermark.margin)) : 0.03f;
    const std::int64_t margin_px = std::llround(margin * S);
    const float opacity = std::isfinite(watermark.opacity) ? watermark.opacity : 0.5f;

    auto layer = watermark.image ? watermark_picture_layer(*watermark.image, size)
                                 : watermark_text_layer(text, size, watermark.color);
    if (!layer)
        return fail(layer.error());
    const std::int64_t W = layer->width, H = layer->height;
    const std::int64_t width = picture.width, height = picture.height;

    if (watermark.pos == WatermarkPos::Tile) {
        // At least 4% of the shorter side, 40 pixels for S = 1000; a larger margin widens the gap.
        const std::int64_t gap = std::max(static_cast<std::int64_t>(S * 0.04f), margin_px);
        const std::int64_t step_x = W + gap, step_y = H + gap;
        std::int64_t row = 0;
        // The first row starts half a layer above the top edge, and odd rows are shifted left by
        // half a step. With W = 100 and gap = 40 the step is 140 and odd rows start at -70.
        for (std::int64_t y = -(H / 2); y < height; y += step_y, ++row)
            for (std::int64_t x = row % 2 ? -(step_x / 2) : 0; x < width; x += step_x)
                overlay_layer(picture, *layer, x, y, opacity);
        return {};
    }
    const auto column = static_cast<int>(watermark.pos) % 3, line = static_cast<int>(watermark.pos) / 3;
    // A layer larger than the picture can make x or y negative; overlay_layer then clips it.
    const std::int64_t x = column == 0 ? margin_px : column == 1 ? (width - W) / 2 : width - W - margin_px;
    const std::int64_t y = line == 0 ? margin_px : line == 1 ? (height - H) / 2 : height - H - margin_px;
    overlay_layer(picture, *layer, x, y, opacity);
    return {};
}

} // namespace kesta::decode
