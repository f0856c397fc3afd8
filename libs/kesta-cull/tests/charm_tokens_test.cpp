// The aesthetic model's tokens, its run and the plane operations it is built from.
#include "kesta/cull/charm.hpp"

#include "faces_fixture.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <numbers>
#include <random>

namespace charm_tokens_test {

using namespace kesta::cull::ml;
using namespace kesta::cull::ml::charm;
using namespace kesta::cull::testing;

const PosTable& table() {
    static const PosTable t = [] {
        const std::string raw = read_bytes(tiny_model("charm_dinov2_small_pos.npy"));
        auto loaded = load_pos_table(std::vector<std::uint8_t>(raw.begin(), raw.end()));
        EXPECT_TRUE(loaded) << loaded.error().display();
        return std::move(*loaded);
    }();
    return t;
}

PlanarImage planes(std::size_t rows, std::size_t cols, float value = 0.5f) {
    return {std::vector<float>(3 * rows * cols, value), rows, cols};
}

TEST(PadPlanes, PadsCropsAndCutsPatches) {
    PlanarImage p = planes(2, 3);
    for (std::size_t i = 0; i < p.data.size(); ++i)
        p.data[i] = static_cast<float>(i + 1);
    const PlanarImage big = pad_planes(p, 3, 4);
    ASSERT_EQ(big.data.size(), 36u);
    // Plane 1 of the larger picture: rows 1 2 3 0 / 4 5 6 0 / 0 0 0 0 (offset by plane 1's 6).
    const std::vector<float> plane1(big.data.begin() + 12, big.data.begin() + 24);
    EXPECT_EQ(plane1, (std::vector<float>{7, 8, 9, 0, 10, 11, 12, 0, 0, 0, 0, 0}));
    const PlanarImage small = pad_planes(p, 1, 2);
    EXPECT_EQ(small.data, (std::vector<float>{1, 2, 7, 8, 13, 14}));

    PlanarImage grid = planes(4, 4);
    for (std::size_t i = 0; i < grid.data.size(); ++i)
        grid.data[i] = static_cast<float>(i);
    // Patch (1, 0) of size 2: rows 2 and 3, columns 0 and 1 of each plane.
    EXPECT_EQ(patch(grid, 1, 0, 2), (std::vector<float>{8, 9, 12, 13, 24, 25, 28, 29, 40, 41, 44, 45}));
}

TEST(CharmTokens, PathsAndCounts) {
    struct Case {
        std::uint32_t w, h;
        std::int64_t tokens;
        std::size_t fine;
    };
    const Case cases[] = {
        {448, 448, 1025, 0},                    // 32 x 32 grid: small path
        {462, 448, 465, 256},                   // 33 x 32: rounded up to 476 x 448, 17 x 16 regions
        {20, 1000, 145, 0},                     // 2 x 72 grid
        {4000, 3000, 1 + 1036 - 64 + 256, 256}, // 1024 x 768, rounded up to 1036 x 784: 37 x 28
    };
    for (const auto& c : cases) {
        FacePicture p(c.w, c.h, 100, 150, 200);
        auto picture = model_picture(p.view());
        ASSERT_TRUE(picture) << picture.error().display();
        if (c.w == 4000) {
            EXPECT_EQ(picture->cols, 1024u);
            EXPECT_EQ(picture->rows, 768u);
        }
        auto in = tokenize(*picture, table());
        ASSERT_TRUE(in) << c.w << ": " << in.error().display();
        EXPECT_EQ(in->tokens, c.tokens) << c.w;
        EXPECT_EQ(in->patches.size(), static_cast<std::size_t>(c.tokens) * kPatchValues) << c.w;
        EXPECT_EQ(in->pos.size(), static_cast<std::size_t>(c.tokens) * table().dim()) << c.w;
        ASSERT_EQ(in->scale_ids.size(), static_cast<std::size_t>(c.tokens)) << c.w;
        EXPECT_EQ(static_cast<std::size_t>(std::count(in->scale_ids.begin(), in->scale_ids.end(), 1)), c.fine)
            << c.w;
        // The class token: zeros and the table's first row.
        EXPECT_TRUE(std::all_of(in->patches.begin(), in->patches.begin() + kPatchValues,
                                [](float v) { return v == 0; }));
        EXPECT_TRUE(std::equal(table().class_row().begin(), table().class_row().end(), in->pos.begin()));
    }

    // The small path's positions are the grid table whole; its patches the padded picture's.
    FacePicture odd(30, 20, 255, 0, 51);
    auto in = tokenize(*model_picture(odd.view()), table());
    ASSERT_TRUE(in);
    const auto grid = table().grid(2, 3);
    EXPECT_TRUE(
        std::equal(grid->begin(), grid->end(), in->pos.begin() + static_cast<std::ptrdiff_t>(table().dim())));
    // Patch 3 (row 0, column 2) holds columns 28 and 29 and then the zero padding.
    const float* red = in->patches.data() + 3 * kPatchValues;
    EXPECT_EQ(red[0], 1.0f);
    EXPECT_EQ(red[1], 1.0f);
    EXPECT_EQ(red[2], 0.0f);
    EXPECT_FLOAT_EQ(red[2 * 196], 0.2f);

    // Region path (2 x 515 cells) on a strip whose 15 rows are cut away: no region left.
    EXPECT_EQ(error_of(tokenize(planes(15, 28 * 257 + 1), table())),
              "onnx runtime error: charm: 0 regions, fewer than 64");
    EXPECT_EQ(error_of(model_picture(FacePicture(0, 5).view())), "onnx runtime error: charm: empty image");
}

TEST(CharmTokens, SharpestRegionsAreFine) {
    // 476 x 448 (17 x 16 regions), flat but for noise in 70 regions: the 64 sharpest of those are
    // the fine ones, and each fine patch is a full-resolution quarter of its region.
    PlanarImage p = planes(448, 476, 0.5f);
    std::mt19937 rng(5);
    std::uniform_real_distribution<float> noise(0, 1);
    std::vector<std::size_t> textured;
    for (std::size_t i = 0; i < 272; i += 4)
        textured.push_back(i);
    textured.push_back(271);
    textured.push_back(270);
    for (const std::size_t i : textured)
        for (std::size_t c = 0; c < 3; ++c)
            for (std::size_t y = 0; y < 28; ++y)
                for (std::size_t x = 0; x < 28; ++x)
                    p.data[(c * 448 + (i / 17) * 28 + y) * 476 + (i % 17) * 28 + x] = noise(rng);
    ASSERT_EQ(textured.size(), 70u);
    auto in = tokenize(p, table());
    ASSERT_TRUE(in);
    EXPECT_EQ(in->tokens, 465);
    // Coarse tokens follow the class token; every coarse patch is flat or one of the 6 textured ones left.
    std::size_t textured_coarse = 0;
    for (std::size_t t = 1; t < 1 + 272 - 64; ++t) {
        const float* v = in->patches.data() + t * kPatchValues;
        textured_coarse +=
            std::any_of(v, v + kPatchValues, [](float x) { return std::fabs(x - 0.5f) > 1e-4f; });
    }
    EXPECT_EQ(textured_coarse, 6u);
    const std::size_t first_fine = 1 + 272 - 64;
    for (std::size_t t = first_fine; t < 465; ++t) {
        const float* v = in->patches.data() + t * kPatchValues;
        EXPECT_TRUE(std::any_of(v, v + kPatchValues, [](float x) { return x != 0.5f; })) << t;
        EXPECT_EQ(in->scale_ids[t], 1);
    }
}

TEST(CharmTokens, RegionSharpnessIsTheMeanLogMagnitude) {
    std::vector<float> region(3 * 784);
    std::mt19937 rng(9);
    std::uniform_real_distribution<float> noise(0, 1);
    for (float& v : region)
        v = noise(rng);
    // A plain two-dimensional DFT as the reference.
    double want = 0;
    for (std::size_t p = 0; p < 3; ++p)
        for (std::size_t u = 0; u < 28; ++u)
            for (std::size_t v = 0; v < 28; ++v) {
                std::complex<double> x = 0;
                for (std::size_t y = 0; y < 28; ++y)
                    for (std::size_t c = 0; c < 28; ++c)
                        x += static_cast<double>(region[p * 784 + y * 28 + c]) *
                             std::polar(1.0, -2 * std::numbers::pi * static_cast<double>(u * y + v * c) / 28);
                want += 20 * std::log10(std::abs(x));
            }
    RegionSharpness sharpness;
    EXPECT_NEAR(sharpness(region), want / 2352, 1e-9);
    EXPECT_EQ(sharpness(std::vector<float>(3 * 784, 0.25f)), -std::numeric_limits<double>::infinity());
}

TEST(CharmRun, InputsScoresAndFailures) {
    load_test_runtime();
    FacePicture p(448, 448, 60, 120, 180);
    auto in = tokenize(*model_picture(p.view()), table());
    ASSERT_TRUE(in);
    auto three = model_pool(tiny_model("charm_3.onnx"), "charm-para");
    auto score = three->with([&](runtime::Session& s) { return run(*in, table().dim(), s); });
    ASSERT_TRUE(score) << score.error().display();
    EXPECT_EQ(*score, 3.0f);
    auto mapped = aesthetic(*three, table(), p.view());
    ASSERT_TRUE(mapped) << mapped.error().display();
    EXPECT_FLOAT_EQ(*mapped, 5.5f);

    auto nan = model_pool(tiny_model("charm_nan.onnx"), "charm-para");
    EXPECT_EQ(error_of(aesthetic(*nan, table(), p.view())), "onnx runtime error: charm: score is not finite");
    EXPECT_EQ(nan->idle(), nan->created());

    CharmInput short_scales = *in;
    short_scales.scale_ids.pop_back();
    const auto r = three->with([&](runtime::Session& s) { return run(short_scales, table().dim(), s); });
    ASSERT_FALSE(r);
    EXPECT_TRUE(r.error().display().starts_with("onnx runtime error: charm: scale: ")) << r.error().display();
    CharmInput short_patches = *in;
    short_patches.patches.resize(short_patches.patches.size() - 1);
    const auto rp = three->with([&](runtime::Session& s) { return run(short_patches, table().dim(), s); });
    ASSERT_FALSE(rp);
    EXPECT_TRUE(rp.error().display().starts_with("onnx runtime error: charm: patches: "))
        << rp.error().display();
}

} // namespace charm_tokens_test
