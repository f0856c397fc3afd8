// The two samplers of the models' pictures: rectangles through the convolution resizer and
// rotated squares into planar floats.
#include "kesta/cull/imgproc.hpp"

#include "faces_fixture.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

namespace imgproc_test {

using namespace kesta::cull::ml;
using namespace kesta::cull::ml::imgproc;
using kesta::cull::testing::FacePicture;

// Every pixel different: red by column, green by row, blue by both.
FacePicture labelled(std::uint32_t w, std::uint32_t h) {
    // The casts wrap at 256, so in wide pictures the red values repeat: column 300 holds 44.
    // Expected values have to be cast the same way.
    FacePicture p(w, h);
    for (std::uint32_t y = 0; y < h; ++y)
        for (std::uint32_t x = 0; x < w; ++x)
            p.set(x, y, static_cast<std::uint8_t>(x), static_cast<std::uint8_t>(y),
                  static_cast<std::uint8_t>(x * 7 + y * 3));
    return p;
}

// Gives "ok" for success, so a case that should be refused but is accepted shows up as a text
// mismatch.
std::string error_text(const auto& r) {
    return r ? std::string("ok") : r.error().display();
}

TEST(CropResize, CopiesWholePixelRectanglesAndRaisesThinOnes) {
    const FacePicture src = labelled(40, 30);
    auto same = crop_resize(src.view(), {0, 0, 40, 30}, 40, 30, Filter::Box);
    ASSERT_TRUE(same) << error_text(same);
    EXPECT_EQ(same->pixels, src.pixels);

    // 0.4 wide counts as 1: one pixel copied as it is.
    auto thin = crop_resize(src.view(), {7, 5, 0.4, 1}, 1, 1, Filter::Bilinear);
    ASSERT_TRUE(thin) << error_text(thin);
    // Pixel (7, 5) has red 7, green 5 and blue 49 + 15 = 64.
    EXPECT_EQ(thin->pixels, (std::vector<std::uint8_t>{7, 5, 7 * 7 + 5 * 3}));
}

TEST(CropResize, ResizesOnlyTheRectangle) {
    // Each 4 x 4 block of the area one colour: the box filter gives the block's colour back.
    FacePicture src(48, 32, 9, 9, 9);
    // The integer division comes first, so columns 8 to 11 all get 2 * 20 = 40 and columns 12 to
    // 15 get 60. The picture around the area is 9 in every channel, so a filter reaching outside
    // the rectangle would change the results.
    for (std::uint32_t y = 4; y < 12; ++y)
        for (std::uint32_t x = 8; x < 24; ++x)
            src.set(x, y, static_cast<std::uint8_t>(x / 4 * 20), static_cast<std::uint8_t>(y / 4 * 40), 1);
    auto out = crop_resize(src.view(), {8, 4, 16, 8}, 4, 2, Filter::Box);
    ASSERT_TRUE(out) << error_text(out);
    for (std::uint32_t y = 0; y < 2; ++y)
        for (std::uint32_t x = 0; x < 4; ++x) {
            const std::uint8_t* p = &out->pixels[(y * 4 + x) * 3];
            // The rectangle starts at column 8 and row 4, which is block column 2 and block row 1,
            // hence the offsets. Output column 0 must read 2 * 20 = 40.
            EXPECT_EQ(p[0], (x + 2) * 20) << x << "," << y;
            EXPECT_EQ(p[1], (y + 1) * 40) << x << "," << y;
            EXPECT_EQ(p[2], 1);
        }
}

TEST(CropResize, RefusesWhatLiesOutside) {
    const FacePicture src = labelled(40, 30);
    FacePicture short_buffer = src;
    // One byte less than 40 * 30 * 3 = 3600, while the stated width and height stay as they were.
    short_buffer.pixels.pop_back();
    struct Case {
        kesta::cull::analysis::RgbView view;
        CropRect rect;
        std::uint32_t w, h;
        const char* want;
    };
    // A start equal to the width or height is already outside, since the last pixel is one less.
    // The far edge is checked with fractions kept: 36 + 5 = 41 passes 40, and 29.5 + 1 = 30.5
    // passes 30.
    const Case cases[] = {
        {src.view(),
         {40, 0, 5, 5},
         5,
         5,
         "onnx runtime error: resize: rectangle at (40, 0) starts outside the 40x30 picture"},
        {src.view(),
         {0, 30, 5, 5},
         5,
         5,
         "onnx runtime error: resize: rectangle at (0, 30) starts outside the 40x30 picture"},
        {src.view(),
         {-1, 0, 5, 5},
         5,
         5,
         "onnx runtime error: resize: rectangle at (-1, 0) starts outside the 40x30 picture"},
        {src.view(),
         {36, 0, 5, 5},
         5,
         5,
         "onnx runtime error: resize: rectangle of 5x5 at (36, 0) reaches past the edge of the 40x30 "
         "picture"},
        {src.view(),
         {0, 29.5, 5, 1},
         5,
         5,
         "onnx runtime error: resize: rectangle of 5x1 at (0, 29.5) reaches past the edge of the 40x30 "
         "picture"},
        {short_buffer.view(),
         {0, 0, 5, 5},
         5,
         5,
         "onnx runtime error: resize: buffer of 3599 bytes is shorter than 40x30 pixels need (3600 bytes)"},
        {src.view(), {0, 0, 5, 5}, 0, 5, "onnx runtime error: resize: empty target"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(error_text(crop_resize(c.view, c.rect, c.w, c.h, Filter::Bilinear)), c.want);
}

// The planes lie one after another, each stored row by row: i is the output row and j the output
// column.
float plane_at(const std::vector<float>& out, int plane, std::uint32_t i, std::uint32_t j) {
    return out[plane * kCropPlane + i * kCropSide + j];
}

TEST(RotatedSquare, OneSampleAtSide256ReadsThePixels) {
    const FacePicture src = labelled(400, 300);
    // Samples lie between 0 and 1, so a value left at -1 shows a place that was not written.
    std::vector<float> out(kCropValues, -1.0f);
    const auto [s, c] = sample_rotated_square(src.view(), out, 200, 150, 256, 0);
    EXPECT_EQ(s, 0.0f);
    EXPECT_EQ(c, 1.0f);
    for (std::uint32_t i = 0; i < 256; i += 17)
        for (std::uint32_t j = 0; j < 256; j += 13) {
            // The square reaches 128 pixels to each side of its centre, so output (0, 0) reads
            // pixel (72, 22). At one source pixel per output pixel the samples fall on pixel
            // centres and nothing is blended.
            const std::uint32_t x = 200 - 128 + j, y = 150 - 128 + i;
            EXPECT_FLOAT_EQ(plane_at(out, 0, i, j), static_cast<std::uint8_t>(x) / 255.0f) << i << "," << j;
            EXPECT_FLOAT_EQ(plane_at(out, 1, i, j), static_cast<std::uint8_t>(y) / 255.0f) << i << "," << j;
            EXPECT_FLOAT_EQ(plane_at(out, 2, i, j), static_cast<std::uint8_t>(x * 7 + y * 3) / 255.0f);
        }
    // A quarter turn: output columns run down the picture.
    const auto [s90, c90] = sample_rotated_square(src.view(), out, 200, 150, 256, std::acos(-1.0f) / 2);
    EXPECT_FLOAT_EQ(s90, 1.0f);
    // Column 200 lies 72.5 to the right of the output's centre, which the turn makes 72.5
    // downwards: 150 + 72.5 - 0.5 = 222. The tolerance is there because the cosine of a float
    // quarter turn is not exactly 0.
    EXPECT_NEAR(plane_at(out, 1, 128, 200), (150 - 128 + 200) / 255.0f, 1e-3f);
    // Row 128 lies half a pixel below the centre, which the turn makes half a pixel to the left:
    // 200 - 0.5 - 0.5 = 199.
    EXPECT_NEAR(plane_at(out, 0, 128, 200), 199 / 255.0f, 1e-3f);
}

TEST(RotatedSquare, LargeSidesAverageTwoByTwoSamples) {
    // A one-pixel checkerboard: one sample per pixel reads 0 or 1, four average to one half.
    FacePicture board(1200, 1200);
    for (std::uint32_t y = 0; y < 1200; ++y)
        for (std::uint32_t x = 0; x < 1200; ++x)
            if ((x + y) % 2)
                board.set(x, y, 255, 255, 255);
    std::vector<float> out(kCropValues);
    sample_rotated_square(board.view(), out, 600, 600, 256, 0);
    // Output row 3, column 4 reads pixel (476, 475), whose odd sum makes it white. The next column
    // has an even sum and is black.
    EXPECT_EQ(plane_at(out, 0, 3, 4), 1.0f);
    EXPECT_EQ(plane_at(out, 0, 3, 5), 0.0f);
    // Each output pixel now covers 2 x 2 source pixels and its four samples fall on their centres,
    // two white and two black.
    sample_rotated_square(board.view(), out, 600, 600, 512, 0);
    for (std::uint32_t i = 0; i < 256; i += 31)
        for (std::uint32_t j = 0; j < 256; j += 29)
            EXPECT_FLOAT_EQ(plane_at(out, 0, i, j), 0.5f) << i << "," << j;

    // Side 1000 still takes 2 x 2 samples: on a ramp across a column pair they average the two
    // sample positions, never four.
    FacePicture ramp(1200, 1200);
    for (std::uint32_t y = 0; y < 1200; ++y)
        for (std::uint32_t x = 0; x < 1200; ++x)
            ramp.set(x, y, static_cast<std::uint8_t>(x % 2 ? 255 : 0), 0, 0);
    sample_rotated_square(ramp.view(), out, 600, 600, 1000, 0);
    const float step = 1000.0f / 256;
    // Works out one blended red value by hand. u is the distance from the square's centre, and the
    // 0.5 is taken off because pixel centres lie at half positions. Neighbouring columns alternate
    // between 0 and 255, so the second is 255 minus the first.
    auto sample = [&](float u) {
        const float x = u + 600 - 0.5f;
        const float x0 = std::floor(x), fx = x - x0;
        const float p0 = static_cast<int>(x0) % 2 ? 255.0f : 0.0f, p1 = 255.0f - p0;
        return p0 + (p1 - p0) * fx;
    };
    for (std::uint32_t j : {0u, 77u, 200u}) {
        // The samples lie at a quarter and three quarters of the step. For j = 0 they fall at x =
        // 100.477 and 102.430, which blend to about 0.477 and 0.430 of full red, and the mean is
        // about 0.453. The row does not matter, as the ramp changes by column only.
        const float want = (sample((0.25f + j) * step - 500) + sample((0.75f + j) * step - 500)) / 2 / 255;
        EXPECT_NEAR(plane_at(out, 0, 9, j), want, 1e-4f) << j;
    }
}

TEST(RotatedSquare, BorderRepeatsAndShortBuffersReadZero) {
    const FacePicture src = labelled(300, 300);
    std::vector<float> out(kCropValues);
    // With the centre at the picture's corner, output column j reads x = j - 128 and row i reads y
    // = i - 128. Row 140, column 130 is therefore pixel (2, 12), and anything below 128 is held at
    // 0.
    sample_rotated_square(src.view(), out, 0, 0, 256, 0);
    // Everything left of and above the picture takes pixel (0, 0); the lower right quarter reads
    // the picture from its corner.
    for (std::uint32_t i : {0u, 60u, 127u})
        for (std::uint32_t j : {0u, 90u, 127u})
            EXPECT_FLOAT_EQ(plane_at(out, 2, i, j), 0.0f) << i << "," << j;
    EXPECT_FLOAT_EQ(plane_at(out, 0, 140, 130), 2 / 255.0f);
    EXPECT_FLOAT_EQ(plane_at(out, 1, 140, 130), 12 / 255.0f);
    EXPECT_FLOAT_EQ(plane_at(out, 0, 10, 200), 72 / 255.0f); // the top row repeated upwards
    EXPECT_FLOAT_EQ(plane_at(out, 1, 10, 200), 0.0f);

    // A buffer holding only the first row: bytes of the missing rows read as 0.
    FacePicture cut(300, 300, 50, 60, 70);
    // The view still states 300 x 300. Where crop_resize refuses a short buffer, this sampler goes
    // on and has to check each byte it reads against the real length.
    cut.pixels.resize(300 * 3);
    sample_rotated_square(cut.view(), out, 150, 150, 256, 0);
    // Output (0, 0) reads pixel (22, 22), which lies beyond the one row that is held.
    EXPECT_EQ(plane_at(out, 0, 0, 0), 0.0f);
    // Centred on the top edge, rows 0 to 127 are held at picture row 0, which the buffer does
    // have.
    sample_rotated_square(cut.view(), out, 150, 0, 256, 0);
    EXPECT_FLOAT_EQ(plane_at(out, 0, 0, 0), 50 / 255.0f);
    EXPECT_FLOAT_EQ(plane_at(out, 2, 127, 0), 70 / 255.0f);
}

} // namespace imgproc_test
