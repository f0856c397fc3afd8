// The Painter over FreeType: each operation opens the face at the size it needs and drops it
// before returning, so a canvas holds no FreeType state between calls.
#include "kesta/decode/font.hpp"

namespace kesta::decode::font {
namespace {

// Mixes by coverage: 0 keeps dst and 255 gives src. For dst 0, src 255 and cov 128 the sum is
// 32,767, which divides to 128.
std::uint8_t blend(std::uint8_t dst, std::uint8_t src, unsigned cov) {
    return static_cast<std::uint8_t>((dst * (255u - cov) + src * cov + 127u) / 255u);
}

} // namespace

// Keeps the bare pointer, so the caller's buffer of width * height * 4 bytes must outlive the
// canvas.
Canvas::Canvas(const Descriptor& face, std::uint8_t* rgba, std::uint32_t width, std::uint32_t height,
               Rgba fill)
    : face_(face), rgba_(rgba), width_(width), height_(height), fill_(fill) {}

// Empty text counts as present, and a face that cannot be opened has no text. The size is
// arbitrary, as glyph lookup does not depend on it.
bool Canvas::has(std::string_view text) {
    if (text.empty())
        return true;
    auto f = Face::open(face_, 12);
    return f && glyphs_for(*f, text).all_found;
}

// Draws from pen position x with y as the baseline handed to the renderer. A face that cannot be
// opened draws nothing and still returns success.
Result<void, DecodeError> Canvas::draw(std::string_view text, double size, double x, double y) {
    if (text.empty())
        return {};
    auto f = Face::open(face_, size);
    if (!f)
        return {};
    const auto glyphs = glyphs_for(*f, text);
    // Kept as a double so that fractions of a pixel add up along the line and are not lost at each
    // glyph.
    double pen = x;
    for (const std::uint32_t g : glyphs.glyphs) {
        f->render(g, pen, y, [&](const platform::GlyphCoverage& c) {
            for (std::uint32_t r = 0; r < c.rows; ++r) {
                const long long py = static_cast<long long>(c.top) + r;
                if (py < 0 || py >= height_)
                    continue;
                const std::uint8_t* row = c.buffer + static_cast<std::ptrdiff_t>(r) * c.pitch;
                for (std::uint32_t col = 0; col < c.width; ++col) {
                    const long long px = static_cast<long long>(c.left) + col;
                    const unsigned cov = row[col];
                    // Pixels off the canvas are skipped one by one, so text may start or end
                    // outside it.
                    if (cov == 0 || px < 0 || px >= width_)
                        continue;
                    std::uint8_t* d =
                        rgba_ + (static_cast<std::size_t>(py) * width_ + static_cast<std::size_t>(px)) * 4;
                    d[0] = blend(d[0], fill_.r, cov);
                    d[1] = blend(d[1], fill_.g, cov);
                    d[2] = blend(d[2], fill_.b, cov);
                    // Alpha moves towards the fill's alpha by the same coverage as the colours.
                    d[3] = blend(d[3], fill_.a, cov);
                }
            }
        });
        pen += f->advance(g);
    }
    return {};
}

// Sums the same advances that draw adds to its pen, so text placed by this width lines up with
// what is drawn. It returns 0 when the face cannot be opened.
double Canvas::width(std::string_view text, double size) {
    if (text.empty())
        return 0;
    auto f = Face::open(face_, size);
    if (!f)
        return 0;
    double w = 0;
    for (const std::uint32_t g : glyphs_for(*f, text).glyphs)
        w += f->advance(g);
    return w;
}

// Ascent and descent at this size, or two zeros when the face cannot be opened.
std::pair<double, double> Canvas::metrics(double size) {
    auto f = Face::open(face_, size);
    if (!f)
        return {0, 0};
    return {f->ascent(), f->descent()};
}

} // namespace kesta::decode::font
