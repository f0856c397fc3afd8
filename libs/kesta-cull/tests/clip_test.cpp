// The image embedding stage and the linear aesthetic head (with the tests' own head table).
#include "kesta/cull/clip.hpp"

#include "faces_fixture.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace clip_test {

using namespace kesta::cull::ml;
using namespace kesta::cull::ml::clip;
using namespace kesta::cull::testing;

// The head table's last entry, added after the weighted sum, so an all-zero embedding scores
// exactly this.
constexpr float kBias = 3.4214709f;

TEST(ClipStage, LetterboxFitsAndNormalises) {
    struct Case {
        std::uint32_t w, h;
        Fit want;
    };
    // Each Fit is width, height, left and top. For 1280 x 960 the scale is 224 / 1280 = 0.175, so
    // the height is 168 and (224 - 168) / 2 = 28 rows lie above. A 1 x 1000 strip would shrink to
    // 0.224 columns but keeps one, and its odd margin of 223 halves down to 111.
    const Case cases[] = {{1280, 960, {224, 168, 0, 28}},
                          {960, 1280, {168, 224, 28, 0}},
                          {1, 1000, {1, 224, 111, 0}},
                          {100, 100, {224, 224, 0, 0}},
                          {225, 3, {224, 3, 0, 110}}};
    for (const auto& c : cases)
        EXPECT_EQ(fit(c.w, c.h), c.want) << c.w << "x" << c.h;

    // The three channels differ, so swapped planes would fail the checks below.
    const FacePicture p(1280, 960, 255, 0, 128);
    auto in = model_input(p.view());
    ASSERT_TRUE(in) << in.error().display();
    ASSERT_EQ(in->size(), 3u * 224 * 224);
    // Values are planar: a whole 224 x 224 plane per channel, row by row.
    auto at = [&](int c, int y, int x) { return (*in)[(c * 224 + y) * 224 + x]; };
    for (int c = 0; c < 3; ++c) {
        // Padding is zero after normalisation, not normalised black, which in channel 1 would be
        // about -1.75. The picture fills rows 28 to 195, so rows 27 and 196 are the nearest
        // padding.
        EXPECT_EQ(at(c, 0, 100), 0.0f);
        EXPECT_EQ(at(c, 27, 0), 0.0f);
        EXPECT_EQ(at(c, 196, 223), 0.0f);
        EXPECT_EQ(at(c, 223, 5), 0.0f);
    }
    EXPECT_FLOAT_EQ(at(0, 28, 0), (1.0f - 0.48145467f) / 0.2686295f);
    EXPECT_FLOAT_EQ(at(1, 100, 100), (0.0f - 0.4578275f) / 0.2613026f);
    EXPECT_FLOAT_EQ(at(2, 195, 223), (128 / 255.0f - 0.40821072f) / 0.2757771f);
}

TEST(ClipStage, UnitEmbeddingAndRuns) {
    const std::vector<float> unit = {0.6f, 0.8f, 0.0f};
    auto same = unit_embedding(unit);
    ASSERT_TRUE(same);
    EXPECT_NEAR((*same)[0], 0.6f, 1e-7);
    EXPECT_NEAR((*same)[1], 0.8f, 1e-7);
    auto scaled = unit_embedding(std::vector<float>{3, 4});
    ASSERT_TRUE(scaled);
    EXPECT_FLOAT_EQ((*scaled)[0], 0.6f);
    const float nan = std::numeric_limits<float>::quiet_NaN();
    // The 1e-8 vector is finite and not zero, yet too short to be scaled to length 1.
    for (const auto& bad :
         {std::vector<float>(512, 0.0f), std::vector<float>{1e-8f}, std::vector<float>{nan, 1}})
        EXPECT_EQ(error_of(unit_embedding(bad)), "onnx runtime error: clip vision: degenerate embedding");

    load_test_runtime();
    const FacePicture work(1280, 960, 90, 120, 150);
    auto zero = model_pool(tiny_model("clip_zero.onnx"), "clip-vision");
    EXPECT_EQ(error_of(embed(*zero, 512, work.view())),
              "onnx runtime error: clip vision: degenerate embedding");
    // A failed run must still hand its session back to the pool.
    EXPECT_EQ(zero->idle(), zero->created());

    auto five_hundred = model_pool(tiny_model("clip_500.onnx"), "clip-vision");
    auto short_one = embed(*five_hundred, 500, work.view());
    ASSERT_TRUE(short_one) << short_one.error().display();
    EXPECT_EQ(short_one->values.size(), 500u);
    EXPECT_NEAR(short_one->values[7], 1 / std::sqrt(500.0f), 1e-6);
    // The head takes only 512 values, so a 500-value embedding is valid but has no score.
    EXPECT_FALSE(short_one->score);
    EXPECT_EQ(error_of(embed(*five_hundred, 512, work.view())),
              "onnx runtime error: model output image_embeds: 500 values, expected 512");

    auto unit_model = model_pool(tiny_model("clip_unit.onnx"), "clip-vision");
    auto full = embed(*unit_model, 512, work.view());
    ASSERT_TRUE(full) << full.error().display();
    float norm = 0;
    for (float v : full->values)
        norm += v * v;
    EXPECT_NEAR(norm, 1, 1e-5);
    EXPECT_EQ(full->score, aesthetic_head(full->values));
    // Two empty optionals would also compare equal above, so a score must be present.
    ASSERT_TRUE(full->score);
}

TEST(AestheticHead, TestTableScores) {
    const auto table = head_table();
    ASSERT_EQ(table.size(), 513u);
    EXPECT_EQ(table[0], 1.2080796f);
    EXPECT_EQ(table[511], 2.474078f);
    EXPECT_EQ(table[512], kBias);

    EXPECT_EQ(aesthetic_head(std::vector<float>(512, 0.0f)), kBias);
    EXPECT_EQ(aesthetic_head(std::vector<float>(511, 0.0f)), std::nullopt);
    EXPECT_EQ(aesthetic_head(std::vector<float>(513, 0.0f)), std::nullopt);
    std::vector<float> first(512, 0.0f);
    first[0] = 1;
    EXPECT_EQ(aesthetic_head(first), kBias + 1.2080796f);
    first[511] = 1;
    // Float addition depends on order and this comparison is exact: the products are summed first,
    // the bias goes in last.
    EXPECT_EQ(aesthetic_head(first), (-0.0f + 1.2080796f + 2.474078f) + kBias);
    // Infinity times any weight is infinite or NaN, so no finite score can result.
    first[3] = std::numeric_limits<float>::infinity();
    EXPECT_EQ(aesthetic_head(first), std::nullopt);
    // A build without a table scores nothing.
    EXPECT_EQ(aesthetic_head(std::vector<float>(512, 0.0f), {}), std::nullopt);
}

} // namespace clip_test
