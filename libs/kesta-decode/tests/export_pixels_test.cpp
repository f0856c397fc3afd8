// Crop, the Lanczos3 resize of exports and the resizer's Lanczos3 filter.
#include "pillow_support.hpp"

#include "../src/resize_internal.hpp"
#include "kesta/decode/export.hpp"
#include "kesta/decode/heavy.hpp"
#include "kesta/decode/resize.hpp"

#include <gtest/gtest.h>
#include <hwy/targets.h>

#include <cmath>
#include <limits>

namespace kesta::decode {
namespace {

using testing::Bytes;

RgbaImage opaque(RgbaImage img) {
    for (std::size_t i = 3; i < img.pixels.size(); i += 4)
        img.pixels[i] = 255;
    return img;
}

// Pillow's LANCZOS resize of opaque RGB pictures is the reference, shrinking and enlarging.
TEST(ResizePicture, MatchesPillowLanczosWithinTwo) {
    kesta::TempDir dir("kesta-lanczos");
    const RgbaImage src = opaque(testing::test_image(320, 240, 7, 60));
    const jpeg::Size targets[] = {{100, 75}, {97, 41}, {320, 60}, {33, 240}, {1, 1}, {700, 500}, {321, 239}};
    for (const jpeg::Size t : targets) {
        const Bytes want = testing::pillow_resize(dir.path(), src, t.width, t.height, "LANCZOS");
        auto got = resize_picture(src, t.width, t.height);
        ASSERT_TRUE(got) << got.error().text();
        ASSERT_EQ(got->pixels.size(), want.size());
        int worst = 0;
        for (std::size_t i = 0; i < want.size(); ++i)
            if (i % 4 != 3)
                worst = std::max(worst, std::abs(int{got->pixels[i]} - int{want[i]}));
        EXPECT_LE(worst, 2) << t.width << "x" << t.height;
    }
}

TEST(ResizePicture, LanczosKernelsAgreeOnEveryInstructionSet) {
    const RgbaImage src = testing::test_image(333, 217, 11, 90);
    const jpeg::Size targets[] = {{100, 70}, {333, 50}, {17, 217}, {500, 400}};
    for (const std::int64_t target : hwy::SupportedAndGeneratedTargets()) {
        hwy::SetSupportedTargetsForTest(target);
        for (const jpeg::Size t : targets) {
            RgbaImage a{t.width, t.height, Bytes(std::size_t{t.width} * t.height * 4)};
            RgbaImage b = a;
            jpeg::detail::Resizer(false).resize_rows(src, t, 0, t.height, a.pixels.data(), jpeg::Filter::Lanczos3);
            jpeg::detail::Resizer(true).resize_rows(src, t, 0, t.height, b.pixels.data(), jpeg::Filter::Lanczos3);
            EXPECT_TRUE(a == b) << hwy::TargetName(target) << " " << t.width << "x" << t.height;
        }
    }
    hwy::SetSupportedTargetsForTest(0);
}

TEST(ResizePicture, ColourIsNotWeightedByAlpha) {
    // Transparent red beside opaque blue: without premultiplication the red bleeds into the blend.
    RgbaImage img{8, 1, {}};
    for (int x = 0; x < 8; ++x)
        img.pixels.insert(img.pixels.end(), x < 4 ? std::initializer_list<std::uint8_t>{255, 0, 0, 0}
                                                  : std::initializer_list<std::uint8_t>{0, 0, 255, 255});
    auto plain = resize_picture(img, 2, 1);
    auto weighted = jpeg::resize_filtered(img, {2, 1}, jpeg::Filter::Lanczos3, true);
    ASSERT_TRUE(plain && weighted);
    EXPECT_GT(plain->pixels[0], 200);    // the left output keeps the transparent red
    EXPECT_EQ(weighted->pixels[0], 0);   // premultiplied: nothing there to show
    EXPECT_EQ(weighted->pixels[4 + 2], 255);
}

TEST(ResizePicture, SameSizeShortBufferAndPermit) {
    RgbaImage img = testing::test_image(40, 30);
    const std::uint8_t* data = img.pixels.data();
    auto same = resize_picture(std::move(img), 40, 30);
    ASSERT_TRUE(same);
    EXPECT_EQ(same->pixels.data(), data);

    RgbaImage shortened = testing::test_image(40, 30);
    shortened.pixels.pop_back();
    auto bad = resize_picture(shortened, 20, 15);
    ASSERT_FALSE(bad);
    EXPECT_EQ(bad.error().kind(), DecodeErrorKind::Decode);
    EXPECT_TRUE(bad.error().detail().starts_with("resize: ")) << bad.error().text();

    // Enlarging past 16 MiB of output takes a heavy-decode permit; the same bytes shrinking do not.
    const auto before = Permit::acquisitions();
    ASSERT_TRUE(resize_picture(testing::test_image(64, 64), 2049, 2048));
    EXPECT_EQ(Permit::acquisitions(), before + 1);
    ASSERT_TRUE(resize_picture(testing::test_image(2100, 2100, 1, 0), 2049, 2048));
    ASSERT_TRUE(resize_picture(testing::test_image(64, 64), 2048, 2048)); // exactly 16 MiB
    EXPECT_EQ(Permit::acquisitions(), before + 1);
}

TEST(ResizePicture, ToRuleUsesTheTargetSize) {
    auto out = resize_to_rule(testing::test_image(600, 400), 300, SizeMode::MaxLongEdge);
    ASSERT_TRUE(out);
    EXPECT_EQ(out->width, 300u);
    EXPECT_EQ(out->height, 200u);
    out = resize_to_rule(testing::test_image(600, 400), 0, std::nullopt);
    ASSERT_TRUE(out);
    EXPECT_EQ(out->width, 600u);
}

TEST(CropPicture, Rectangles) {
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float inf = std::numeric_limits<float>::infinity();
    struct Case {
        std::uint32_t w, h;
        std::array<float, 4> rect;
        std::uint32_t x0, y0, cw, ch; // cw 0: "export: bad crop rectangle"
    };
    const Case cases[] = {
        {101, 101, {0, 0, 1, 1}, 0, 0, 101, 101},
        {101, 101, {0.5f, 0.5f, 0.5f, 0.5f}, 51, 51, 50, 50}, // 50.5 rounds away from zero
        {100, 50, {-0.2f, 0, 0.5f, 1}, 0, 0, 30, 50},          // clamped to the picture
        {100, 50, {0.9f, 0.9f, 0.5f, 0.5f}, 90, 45, 10, 5},
        {100, 50, {1.5f, 2, 0.5f, 0.5f}, 99, 49, 1, 1},        // beyond the edge: the last pixel
        {100, 50, {0, 0, 0.001f, 0.001f}, 0, 0, 1, 1},         // at least one pixel
        {100, 50, {0, 0, 0, 1}, 0, 0, 0, 0},
        {100, 50, {0, 0, -0.5f, 1}, 0, 0, 0, 0},
        {100, 50, {0, 0, 1, 0}, 0, 0, 0, 0},
        {100, 50, {nan, 0, 1, 1}, 0, 0, 0, 0},
        {100, 50, {0, nan, 1, 1}, 0, 0, 0, 0},
        {100, 50, {0, 0, 1, nan}, 0, 0, 0, 0},
        {100, 50, {0, 0, inf, 1}, 0, 0, 0, 0},
    };
    for (const auto& c : cases) {
        const RgbaImage src = testing::test_image(c.w, c.h, 3, 0);
        auto got = crop_picture(src, c.rect);
        const std::string what = fmt::format("{} {} {} {}", c.rect[0], c.rect[1], c.rect[2], c.rect[3]);
        if (c.cw == 0) {
            ASSERT_FALSE(got) << what;
            EXPECT_EQ(got.error(), DecodeError::unsupported("export: bad crop rectangle"));
            continue;
        }
        ASSERT_TRUE(got) << what;
        ASSERT_EQ(got->width, c.cw) << what;
        ASSERT_EQ(got->height, c.ch) << what;
        for (std::uint32_t y : {0u, c.ch - 1})
            for (std::uint32_t x : {0u, c.cw - 1})
                EXPECT_TRUE(std::equal(got->pixels.begin() + (std::size_t{y} * c.cw + x) * 4,
                                       got->pixels.begin() + (std::size_t{y} * c.cw + x) * 4 + 4,
                                       src.pixels.begin() + ((std::size_t{y} + c.y0) * c.w + x + c.x0) * 4))
                    << what << " at " << x << "," << y;
    }
}

TEST(CropPicture, WholePictureIsTheSameBuffer) {
    RgbaImage img = testing::test_image(64, 48);
    const std::uint8_t* data = img.pixels.data();
    auto out = crop_picture(std::move(img), {0, 0, 1, 1});
    ASSERT_TRUE(out);
    EXPECT_EQ(out->pixels.data(), data);
}

} // namespace
} // namespace kesta::decode
