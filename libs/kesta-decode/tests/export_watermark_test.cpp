// Watermarks: what is drawn, the derived sizes, the text layer in the built-in face, the picture
// layer, placement, tiling and the blend.
#include "imageio_support.hpp"

#include "kesta/base/temp_dir.hpp"
#include "kesta/decode/export.hpp"
#include "kesta/platform/fonts.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace kesta::decode {
namespace {

using namespace testing;
using testing::Bytes;
namespace fs = std::filesystem;

RgbaImage solid(std::uint32_t w, std::uint32_t h, std::array<std::uint8_t, 4> c) {
    RgbaImage img{w, h, {}};
    for (std::size_t i = 0; i < std::size_t{w} * h; ++i)
        img.pixels.insert(img.pixels.end(), c.begin(), c.end());
    return img;
}

Watermark text_mark(std::string text, float scale = 0.1f) {
    return Watermark{std::move(text), std::nullopt, WatermarkPos::Center, 1.0f, scale, 0.03f, {0, 0, 0}};
}

RgbaImage marked(RgbaImage img, const Watermark& w) {
    auto r = apply_watermark(img, w);
    EXPECT_TRUE(r) << r.error().text();
    return img;
}

// What the face declares, read from the embedded bytes.
platform::FontDesignMetrics face_metrics() {
    auto data = std::make_shared<const std::vector<std::uint8_t>>(builtin_font().begin(), builtin_font().end());
    auto face = platform::FontFace::open({data, 0}, 100);
    EXPECT_TRUE(face);
    return face ? face->design_metrics() : platform::FontDesignMetrics{};
}

TEST(Watermark, WhatIsDrawn) {
    kesta::TempDir dir("kesta-wm");
    const RgbaImage base = smooth_image(300, 200);
    write_png(dir / "mark.png", solid(40, 20, {255, 0, 0, 255}));

    // Only white space, or nothing at all: unchanged, and a success.
    EXPECT_EQ(marked(base, text_mark(" \n\t \r\n ")), base);
    Watermark none = text_mark("");
    none.text.reset();
    EXPECT_EQ(marked(base, none), base);

    // Text and image together draw only the picture.
    Watermark both = text_mark("Zelvik");
    both.image = (dir / "mark.png").string();
    Watermark image_only = both;
    image_only.text.reset();
    const RgbaImage with_image = marked(base, image_only);
    EXPECT_NE(with_image, base);
    EXPECT_EQ(marked(base, both), with_image);
    EXPECT_NE(marked(base, text_mark("Zelvik")), base);
}

TEST(Watermark, ScaleAndOpacityLimits) {
    const RgbaImage base = smooth_image(400, 300);
    auto with = [&](float scale, float opacity) {
        Watermark w = text_mark("Ag", scale);
        w.opacity = opacity;
        return marked(base, w);
    };
    // k = 0.001 for 0 and below; never under 4 pixels (300 x 0.001 = 0.3), as with 0.01 (3 pixels).
    EXPECT_EQ(with(0, 1), with(-3, 1));
    EXPECT_EQ(with(0, 1), with(0.01f, 1));
    EXPECT_EQ(with(5, 1), with(2, 1));
    EXPECT_EQ(with(std::numeric_limits<float>::quiet_NaN(), 1), with(0.05f, 1));
    EXPECT_EQ(with(0.2f, 0), base);
    EXPECT_EQ(with(0.2f, 1.5f), with(0.2f, 1));
    EXPECT_EQ(with(0.2f, std::numeric_limits<float>::infinity()), with(0.2f, 0.5f));
}

TEST(OverlayLayer, BlendClipsAndKeepsAlpha) {
    RgbaImage pic = solid(10, 10, {100, 100, 100, 77});
    RgbaImage layer = solid(20, 4, {10, 200, 30, 255});
    layer.pixels[3] = 128; // the first layer pixel half covered
    overlay_layer(pic, layer, -5, 3, 1.0f);
    for (std::uint32_t y = 0; y < 10; ++y)
        for (std::uint32_t x = 0; x < 10; ++x) {
            const std::uint8_t* p = px(pic, x, y);
            EXPECT_EQ(p[3], 77);
            if (y >= 3 && y < 7)
                EXPECT_EQ(Bytes(p, p + 3), (Bytes{10, 200, 30})) << x << "," << y; // replaced exactly
            else
                EXPECT_EQ(Bytes(p, p + 3), (Bytes{100, 100, 100})) << x << "," << y;
        }
    // A = (alpha x o) >> 8; colour = (p (255 - A) + l A + 127) / 255.
    RgbaImage one = solid(1, 1, {100, 0, 255, 255});
    overlay_layer(one, solid(1, 1, {200, 255, 0, 128}), 0, 0, 0.5f); // o 128, A 64
    EXPECT_EQ(Bytes(one.pixels.begin(), one.pixels.begin() + 3),
              (Bytes{static_cast<std::uint8_t>((100 * 191 + 200 * 64 + 127) / 255),
                     static_cast<std::uint8_t>((255 * 64 + 127) / 255),
                     static_cast<std::uint8_t>((255 * 191 + 127) / 255)}));
    // Entirely outside, or opacity 0: nothing.
    RgbaImage same = solid(4, 4, {1, 2, 3, 4});
    overlay_layer(same, layer, 4, 0, 1.0f);
    overlay_layer(same, layer, -20, 0, 1.0f);
    overlay_layer(same, layer, 0, 0, 0.0f);
    EXPECT_EQ(same, solid(4, 4, {1, 2, 3, 4}));
}

TEST(Watermark, TextLayerLines) {
    const auto m = face_metrics();
    ASSERT_GT(m.units_per_em, 0);
    const float size = 40;
    const double s = size / static_cast<double>(m.ascender - m.descender);
    const double advance = size + m.line_gap * s;
    const double pad = std::ceil(0.1 * size);
    auto height = [&](int lines) { return static_cast<std::uint32_t>(std::ceil(advance * lines + 2 * pad)); };
    struct Case {
        std::string text;
        int lines;
    };
    const Case cases[] = {{"ab", 1}, {"a\r\nb", 2}, {"a\n\nb", 3}, {"a\nb\n", 2}, {"a\rb", 1}};
    for (const auto& c : cases) {
        auto layer = watermark_text_layer(c.text, size, {9, 8, 7});
        ASSERT_TRUE(layer) << c.text;
        EXPECT_EQ(layer->height, height(c.lines)) << c.text;
        EXPECT_EQ(Bytes(layer->pixels.begin(), layer->pixels.begin() + 3), (Bytes{9, 8, 7}));
    }
    // "\r\n" is one break: the same picture as "\n".
    EXPECT_EQ(*watermark_text_layer("a\r\nb", size, {0, 0, 0}), *watermark_text_layer("a\nb", size, {0, 0, 0}));
    // The size is clamped to 4 ... 4000 pixels.
    EXPECT_EQ(*watermark_text_layer("x", 1, {0, 0, 0}), *watermark_text_layer("x", 4, {0, 0, 0}));
}

TEST(Watermark, TextLayerCountsCharactersAfterNfc) {
    std::string decomposed, composed;
    for (int i = 0; i < 600; ++i)
        decomposed += "e\xCC\x81"; // e + combining acute: one character once composed
    for (int i = 0; i < 500; ++i)
        composed += "\xC3\xA9";
    auto a = watermark_text_layer(decomposed, 8, {0, 0, 0});
    auto b = watermark_text_layer(composed, 8, {0, 0, 0});
    ASSERT_TRUE(a && b);
    EXPECT_EQ(*a, *b);
    EXPECT_NE(*b, *watermark_text_layer(composed.substr(2), 8, {0, 0, 0}));
}

TEST(Watermark, MissingCharacterDrawsGlyphZero) {
    auto data = std::make_shared<const std::vector<std::uint8_t>>(builtin_font().begin(), builtin_font().end());
    auto face = platform::FontFace::open({data, 0}, 20);
    ASSERT_TRUE(face);
    ASSERT_EQ(face->glyph_index(U'\u4E00'), 0u);
    ASSERT_EQ(face->glyph_index(U'\u4E01'), 0u);
    ASSERT_NE(face->glyph_index(U'A'), 0u);
    auto a = watermark_text_layer("\xE4\xB8\x80", 30, {0, 0, 0}); // U+4E00
    auto b = watermark_text_layer("\xE4\xB8\x81", 30, {0, 0, 0}); // U+4E01
    ASSERT_TRUE(a && b);
    EXPECT_EQ(*a, *b);
    bool inked = false;
    for (std::size_t i = 3; i < a->pixels.size(); i += 4)
        inked = inked || a->pixels[i] > 0;
    EXPECT_TRUE(inked);
}

TEST(Watermark, TextTooLarge) {
    // 500 characters at the largest size: far above 64 million pixels.
    RgbaImage pic = solid(2000, 2000, {1, 1, 1, 255});
    Watermark w = text_mark(std::string(500, 'W'), 2);
    auto r = apply_watermark(pic, w);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), DecodeError::decode("watermark text too large"));
}

// A solid 100 x 50 red picture placed on a grey 1000 x 1000 picture at scale 0.1 (longer side 100).
struct Placed {
    std::int64_t x0 = -1, y0 = -1, x1 = -1, y1 = -1; // red bounding box, inclusive
};

Placed red_box(const RgbaImage& img) {
    Placed b;
    for (std::uint32_t y = 0; y < img.height; ++y)
        for (std::uint32_t x = 0; x < img.width; ++x)
            if (px(img, x, y)[0] == 255 && px(img, x, y)[1] == 0) {
                if (b.x0 < 0 || x < b.x0)
                    b.x0 = x;
                if (b.y0 < 0)
                    b.y0 = y;
                b.x1 = std::max<std::int64_t>(b.x1, x);
                b.y1 = y;
            }
    return b;
}

TEST(Watermark, PlacementTable) {
    kesta::TempDir dir("kesta-wm");
    write_png(dir / "red.png", solid(200, 100, {255, 0, 0, 255}));
    const RgbaImage grey = solid(1000, 800, {90, 90, 90, 255});
    struct Case {
        WatermarkPos pos;
        std::int64_t x, y;
    };
    // S = 800, size 80: a layer of 80 x 40; margin 0.03 gives 24.
    const Case cases[] = {
        {WatermarkPos::TopLeft, 24, 24},       {WatermarkPos::Top, 460, 24},     {WatermarkPos::TopRight, 896, 24},
        {WatermarkPos::Left, 24, 380},         {WatermarkPos::Center, 460, 380}, {WatermarkPos::Right, 896, 380},
        {WatermarkPos::BottomLeft, 24, 736},   {WatermarkPos::Bottom, 460, 736}, {WatermarkPos::BottomRight, 896, 736},
    };
    for (const auto& c : cases) {
        Watermark w{std::nullopt, (dir / "red.png").string(), c.pos, 1.0f, 0.1f, 0.03f, {0, 0, 0}};
        const Placed b = red_box(marked(grey, w));
        EXPECT_EQ(b.x0, c.x) << static_cast<int>(c.pos);
        EXPECT_EQ(b.y0, c.y) << static_cast<int>(c.pos);
        EXPECT_EQ(b.x1, c.x + 79) << static_cast<int>(c.pos);
        EXPECT_EQ(b.y1, c.y + 39) << static_cast<int>(c.pos);
    }

    // A layer wider than the picture, centred: clipped on both sides.
    Watermark wide{std::nullopt, (dir / "red.png").string(), WatermarkPos::Center, 1.0f, 2.0f, 0.0f, {0, 0, 0}};
    const Placed b = red_box(marked(solid(60, 1000, {90, 90, 90, 255}), wide)); // layer 120 x 60
    EXPECT_EQ(b.x0, 0);
    EXPECT_EQ(b.x1, 59);
    EXPECT_EQ(b.y0, 470);
    EXPECT_EQ(b.y1, 529);
}

TEST(Watermark, TileBricks) {
    kesta::TempDir dir("kesta-wm");
    write_png(dir / "red.png", solid(200, 100, {255, 0, 0, 255}));
    Watermark w{std::nullopt, (dir / "red.png").string(), WatermarkPos::Tile, 1.0f, 0.1f, 0.03f, {0, 0, 0}};
    // S 1000: layer 100 x 50, margin_px 30, gap max(40, 30) = 40, steps 140 and 90.
    const RgbaImage out = marked(solid(1000, 1000, {90, 90, 90, 255}), w);
    auto red = [&](std::uint32_t x, std::uint32_t y) { return px(out, x, y)[0] == 255; };
    EXPECT_TRUE(red(0, 0));     // row 0 from y = -25, x = 0
    EXPECT_TRUE(red(99, 24));
    EXPECT_FALSE(red(100, 10)); // the gap
    EXPECT_FALSE(red(139, 10));
    EXPECT_TRUE(red(140, 10));
    EXPECT_FALSE(red(0, 25));
    EXPECT_TRUE(red(0, 65));    // row 1 from y = 65, x = -70: half a step to the left
    EXPECT_TRUE(red(29, 114));
    EXPECT_FALSE(red(30, 70));
    EXPECT_TRUE(red(70, 70));
    EXPECT_TRUE(red(0, 155));   // row 2 starts at x = 0 again
    EXPECT_FALSE(red(100, 160));
}

TEST(Watermark, PictureLayerFromFiles) {
    kesta::TempDir dir("kesta-wm");
    // RGBA with a transparent border around opaque blue.
    RgbaImage bordered = solid(100, 100, {255, 255, 255, 0});
    for (std::uint32_t y = 20; y < 80; ++y)
        for (std::uint32_t x = 20; x < 80; ++x)
            std::copy_n(std::array<std::uint8_t, 4>{0, 0, 255, 255}.begin(), 4,
                        bordered.pixels.begin() + (std::size_t{y} * 100 + x) * 4);
    write_png(dir / "border.png", bordered);
    auto layer = watermark_picture_layer((dir / "border.png").string(), 50);
    ASSERT_TRUE(layer) << layer.error().text();
    ASSERT_EQ(std::pair(layer->width, layer->height), std::pair(50u, 50u));
    EXPECT_EQ(px(*layer, 0, 0)[3], 0);
    EXPECT_EQ(Bytes(px(*layer, 25, 25), px(*layer, 25, 25) + 4), (Bytes{0, 0, 255, 255}));
    // Premultiplied filtering: the edge is blue wherever it shows, never whitened.
    for (std::uint32_t x = 0; x < 50; ++x) {
        if (px(*layer, x, 25)[3] > 8) {
            EXPECT_LT(px(*layer, x, 25)[0], 8) << x;
        }
    }

    // Grey without alpha: spread to three channels, opaque; the proportional rule for tall pictures.
    PngSpec grey;
    grey.width = 30;
    grey.height = 90;
    grey.color = 0;
    grey.rows.assign(30 * 90, 77);
    write_bytes(dir / "grey.png", make_png(grey));
    layer = watermark_picture_layer((dir / "grey.png").string(), 45.4f);
    ASSERT_TRUE(layer) << layer.error().text();
    EXPECT_EQ(std::pair(layer->width, layer->height), std::pair(15u, 45u));
    EXPECT_EQ(Bytes(px(*layer, 7, 20), px(*layer, 7, 20) + 4), (Bytes{77, 77, 77, 255}));

    // A JPEG logo of an everyday size, opaque through the JPEG reader of the front end.
    auto logo = jpeg::encode(solid(300, 200, {200, 40, 40, 255}), 95);
    ASSERT_TRUE(logo);
    write_bytes(dir / "logo.jpg", *logo);
    layer = watermark_picture_layer((dir / "logo.jpg").string(), 60);
    ASSERT_TRUE(layer) << layer.error().text();
    EXPECT_EQ(std::pair(layer->width, layer->height), std::pair(60u, 40u));
    EXPECT_NEAR(px(*layer, 30, 20)[0], 200, 8);
    EXPECT_EQ(px(*layer, 30, 20)[3], 255);

    // Failures.
    auto missing = watermark_picture_layer((dir / "none.png").string(), 50);
    ASSERT_FALSE(missing);
    EXPECT_TRUE(missing.error().is_io());
    write_bytes(dir / "notes.txt", Bytes{'h', 'e', 'l', 'l', 'o', '\n'});
    auto text = watermark_picture_layer((dir / "notes.txt").string(), 50);
    ASSERT_FALSE(text);
    EXPECT_EQ(text.error().kind(), DecodeErrorKind::Decode);
    EXPECT_TRUE(text.error().detail().starts_with("watermark image: ")) << text.error().text();
    PngSpec wide;
    wide.width = 20'000;
    wide.height = 100;
    wide.header_only = true;
    write_bytes(dir / "wide.png", make_png(wide));
    auto too_wide = watermark_picture_layer((dir / "wide.png").string(), 50);
    ASSERT_FALSE(too_wide);
    EXPECT_TRUE(too_wide.error().detail().starts_with("watermark image: ")) << too_wide.error().text();

    // An error leaves the picture as it was.
    RgbaImage pic = solid(50, 50, {5, 5, 5, 255});
    Watermark w{std::nullopt, (dir / "wide.png").string(), WatermarkPos::Tile, 1.0f, 0.5f, 0.0f, {0, 0, 0}};
    EXPECT_FALSE(apply_watermark(pic, w));
    EXPECT_EQ(pic, solid(50, 50, {5, 5, 5, 255}));
}

} // namespace
} // namespace kesta::decode
