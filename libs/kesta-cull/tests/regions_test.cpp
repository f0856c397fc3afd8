// Region measures on drawn faces: a bright ellipse with two dark disks for eyes on a textured
// ground, and small hand-filled pictures where the sample counts and levels are known.
#include "kesta/cull/regions.hpp"

#include "kesta/cull/hashes.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

using namespace kesta::cull;
using namespace kesta::cull::analysis;

namespace {

struct GreyPicture {
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    std::vector<std::uint8_t> rgb;
    RgbView view() const { return {rgb, width, height}; }
    void set(std::uint32_t x, std::uint32_t y, double level) {
        const auto v = static_cast<std::uint8_t>(std::clamp(std::round(level), 0.0, 255.0));
        std::uint8_t* p = &rgb[(std::size_t{y} * width + x) * 3];
        p[0] = p[1] = p[2] = v;
    }
};

template <typename F>
GreyPicture grey(std::uint32_t w, std::uint32_t h, F level) {
    GreyPicture p{w, h, std::vector<std::uint8_t>(std::size_t{w} * h * 3)};
    for (std::uint32_t y = 0; y < h; ++y)
        for (std::uint32_t x = 0; x < w; ++x)
            p.set(x, y, level(x, y));
    return p;
}

// A face centred at (fx, fy) px with eyes `eyes` px apart, on a ground of 16 px stripes.
struct DrawnFace {
    GreyPicture picture;
    measure::FaceObservation face;
};

DrawnFace drawn_face(std::uint32_t w, std::uint32_t h, double fx, double fy, double eyes) {
    const double rx = std::max(eyes * 1.1, 6.0), ry = rx * 1.3, er = std::max(eyes * 0.15, 1.5);
    const double ex0 = fx - eyes / 2, ex1 = fx + eyes / 2, ey = fy - ry * 0.2;
    DrawnFace d{grey(w, h,
                     [&](double x, double y) {
                         const double e0 = std::hypot(x - ex0, y - ey), e1 = std::hypot(x - ex1, y - ey);
                         if (std::min(e0, e1) < er)
                             return 30.0;
                         const double q = (x - fx) * (x - fx) / (rx * rx) + (y - fy) * (y - fy) / (ry * ry);
                         if (q < 1)
                             return 210.0;
                         return (static_cast<int>(x / 16) + static_cast<int>(y / 16)) % 2 ? 90.0 : 60.0;
                     }),
                {}};
    measure::FaceObservation& f = d.face;
    f.bbox = {static_cast<float>((fx - rx) / w), static_cast<float>((fy - ry) / h),
              static_cast<float>(2 * rx / w), static_cast<float>(2 * ry / h)};
    f.landmarks[0] = {static_cast<float>(ex0 / w), static_cast<float>(ey / h)};
    f.landmarks[1] = {static_cast<float>(ex1 / w), static_cast<float>(ey / h)};
    return d;
}

measure::FaceObservation face_box(measure::NormRect box) {
    measure::FaceObservation f;
    f.bbox = box;
    return f;
}

constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();

} // namespace

TEST(RegionMeasures, EyeSharpness) {
    struct Case {
        const char* name;
        DrawnFace d;
        bool rated;
    };
    const Case cases[] = {
        {"eyes 7 px apart", drawn_face(400, 300, 200, 150, 7), false},
        {"eyes 40 px apart", drawn_face(400, 300, 200, 150, 40), true},
        {"eyes 200 px apart, shrunk to 64", drawn_face(1200, 900, 600, 450, 200), true},
        {"face at the left border", drawn_face(400, 300, 20, 150, 40), true},
    };
    for (const Case& c : cases) {
        const auto s = eye_sharpness(c.d.picture.view(), c.d.face);
        ASSERT_EQ(s.has_value(), c.rated) << c.name;
        if (s) {
            EXPECT_GE(*s, 0.0f) << c.name;
            EXPECT_LE(*s, 1.0f) << c.name;
        }
    }
    DrawnFace d = drawn_face(400, 300, 200, 150, 40);
    d.face.landmarks[1].x = kNaN;
    EXPECT_FALSE(eye_sharpness(d.picture.view(), d.face));
    // A flat picture has nothing to rate.
    const GreyPicture flat = grey(400, 300, [](auto, auto) { return 128.0; });
    EXPECT_FALSE(eye_sharpness(flat.view(), drawn_face(400, 300, 200, 150, 40).face));
}

TEST(RegionMeasures, RegionSharpness) {
    const DrawnFace d = drawn_face(400, 300, 200, 150, 40);
    const RgbView p = d.picture.view();
    // The stripes give a rating.
    const float sharp = region_sharpness(p, {0.1f, 0.1f, 0.8f, 0.8f});
    EXPECT_NE(sharp, 0.6f);
    EXPECT_EQ(region_sharpness(p, {0.6f, 0.2f, -0.4f, 0.5f}), region_sharpness(p, {0.2f, 0.2f, 0.4f, 0.5f}));
    EXPECT_EQ(region_sharpness(p, {1.0f, 0.2f, 0.4f, 0.5f}), 0.6f); // centre at x = 1.2
    EXPECT_EQ(region_sharpness(p, {kNaN, 0.2f, 0.4f, 0.5f}), 0.6f);
    EXPECT_EQ(region_sharpness(p, {0.2f, 0.2f, std::numeric_limits<float>::infinity(), 0.5f}), 0.6f);
    EXPECT_EQ(region_sharpness(RgbView{}, {0.2f, 0.2f, 0.4f, 0.5f}), 0.6f);

    // 10 px of a 20 px wide picture are widened to all 20: the edges on the right then count.
    const GreyPicture narrow =
        grey(20, 40, [](auto x, auto y) { return x >= 12 && (y / 5) % 2 ? 220.0 : 40.0; });
    const float whole = region_sharpness(narrow.view(), {0.0f, 0.0f, 1.0f, 1.0f});
    EXPECT_NE(whole, 0.6f);
    EXPECT_EQ(region_sharpness(narrow.view(), {0.0f, 0.0f, 0.5f, 1.0f}), whole);
    // Small and weak regions are rated with the noise of a larger context; flat ones stay at 0.6.
    const GreyPicture flat = grey(300, 300, [](auto, auto) { return 100.0; });
    EXPECT_EQ(region_sharpness(flat.view(), {0.45f, 0.45f, 0.1f, 0.1f}), 0.6f);
}

TEST(RegionMeasures, SkinExposure) {
    // A face box larger than the picture clamps the skin box to the whole picture.
    const measure::FaceObservation cover = face_box({-1, -1, 3, 3});
    const GreyPicture fifteen = grey(5, 3, [](auto, auto) { return 120.0; });
    EXPECT_FALSE(skin_exposure(fifteen.view(), cover));

    // 16 samples sorted: index round(15 * 0.65) = 10 is the 65th percentile.
    const auto levels = [](int dark) {
        return grey(4, 4,
                    [dark](auto x, auto y) { return static_cast<int>(y * 4 + x) < dark ? 80.0 : 255.0; });
    };
    auto s = skin_exposure(levels(6).view(), cover);
    ASSERT_TRUE(s);
    EXPECT_EQ(s->luma, 1.0f);
    EXPECT_EQ(s->clipped, 10.0f / 16);
    s = skin_exposure(levels(11).view(), cover);
    ASSERT_TRUE(s);
    EXPECT_NEAR(s->luma, 80.0f / 255, 1e-6);
    EXPECT_EQ(s->clipped, 5.0f / 16);

    EXPECT_FALSE(skin_exposure(levels(0).view(), face_box({0.2f, 0.2f, -0.1f, 0.3f})));
    EXPECT_FALSE(skin_exposure(levels(0).view(), face_box({kNaN, 0.2f, 0.1f, 0.3f})));
}

TEST(RegionMeasures, SubjectMeasures) {
    // Left half burnt out, right half mid-grey; the mask covers the left half.
    const GreyPicture p = grey(300, 200, [](auto x, auto) { return x < 150 ? 255.0 : 110.0; });
    measure::SubjectObservation subject;
    subject.bbox = {0.1f, 0.1f, 0.3f, 0.8f}; // flat inside: the region rates 0.6
    subject.mask = measure::SubjectMask{2, 1, {1, 0}};
    const SubjectMeasures m = subject_measures(p.view(), subject);
    EXPECT_FALSE(m.sharpness);
    ASSERT_TRUE(m.ev_over);
    EXPECT_GT(*m.ev_over, 0.0f);

    subject.mask = measure::SubjectMask{2, 1, {0, 1}};
    const SubjectMeasures grey_half = subject_measures(p.view(), subject);
    ASSERT_TRUE(grey_half.ev_over);
    EXPECT_LT(*grey_half.ev_over, *m.ev_over);

    // A mask cell too small for 64 samples of the 256 px picture, and no mask at all.
    subject.mask = measure::SubjectMask{64, 64, std::vector<std::uint8_t>(64 * 64, 0)};
    subject.mask->cells[0] = 1;
    EXPECT_FALSE(subject_measures(p.view(), subject).ev_over);
    subject.mask.reset();
    EXPECT_FALSE(subject_measures(p.view(), subject).ev_over);

    // A region with edges to rate gives a sharpness.
    const DrawnFace d = drawn_face(400, 300, 200, 150, 40);
    subject.bbox = {0.1f, 0.1f, 0.8f, 0.8f};
    EXPECT_TRUE(subject_measures(d.picture.view(), subject).sharpness);
}

TEST(RegionMeasures, BodyHash) {
    const DrawnFace centre = drawn_face(400, 600, 200, 120, 30);
    const auto canvas = body_canvas(centre.picture.view(), centre.face);
    ASSERT_TRUE(canvas);
    EXPECT_EQ(canvas->width, 27u);
    EXPECT_EQ(canvas->height, 36u);
    EXPECT_EQ(body_hash(centre.picture.view(), centre.face), dhash(*canvas));

    // At the left border the box leaves the picture: those cells hold the crop's mean.
    const DrawnFace left = drawn_face(400, 600, 20, 120, 30);
    const auto clamped = body_canvas(left.picture.view(), left.face);
    ASSERT_TRUE(clamped);
    const float mean = clamped->at(0, 20);
    EXPECT_EQ(clamped->at(0, 0), mean);
    EXPECT_EQ(clamped->at(5, 35), mean);
    bool varied = false;
    for (std::uint32_t y = 0; y < 36; ++y)
        varied = varied || clamped->at(26, y) != mean;
    EXPECT_TRUE(varied);

    EXPECT_FALSE(body_hash(centre.picture.view(), face_box({0.5f, 0.1f, 3.0f / 400, 0.1f}))); // 3 px wide
    EXPECT_FALSE(body_hash(centre.picture.view(), face_box({kNaN, 0.1f, 0.1f, 0.1f})));
    EXPECT_FALSE(body_hash(centre.picture.view(), face_box({5.0f, 0.1f, 0.1f, 0.1f}))); // off the picture
}
