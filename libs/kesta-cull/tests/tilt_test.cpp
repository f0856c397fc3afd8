// Horizon tilt on generated line drawings, and the robust fit on hand-made lines where the
// slopes and weights can be read off.
#include "kesta/cull/tilt.hpp"

#include "edge_fixture.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>

using namespace kesta::cull::analysis;

namespace {

struct Line {
    double x0, y0, x1, y1;
};

// Dark lines (40) `half_width` px either side of their axis on a light ground (200), edges
// anti-aliased over a pixel.
LumaImage drawing(std::uint32_t w, std::uint32_t h, const std::vector<Line>& lines, double half_width = 1.5) {
    LumaImage img = edge_fixture::flat(w, h, 200);
    for (std::uint32_t y = 0; y < h; ++y)
        for (std::uint32_t x = 0; x < w; ++x) {
            double ink = 0;
            for (const Line& l : lines) {
                const double dx = l.x1 - l.x0, dy = l.y1 - l.y0, len2 = dx * dx + dy * dy;
                const double t = std::clamp(((x - l.x0) * dx + (y - l.y0) * dy) / len2, 0.0, 1.0);
                const double d = std::hypot(x - (l.x0 + t * dx), y - (l.y0 + t * dy));
                ink = std::max(ink, std::clamp(half_width + 0.5 - d, 0.0, 1.0));
            }
            img.samples[std::size_t{y} * w + x] = static_cast<float>(200 - 160 * ink);
        }
    return img;
}

// Rotated by `deg` about the centre of a w x h picture, positive towards +y.
Line rotated(Line l, double deg, double w, double h) {
    const double r = deg * M_PI / 180, c = std::cos(r), s = std::sin(r), cx = w / 2, cy = h / 2;
    const auto turn = [&](double& x, double& y) {
        const double dx = x - cx, dy = y - cy;
        x = cx + dx * c - dy * s;
        y = cy + dx * s + dy * c;
    };
    turn(l.x0, l.y0);
    turn(l.x1, l.y1);
    return l;
}

std::vector<Line> rotated(std::vector<Line> lines, double deg, double w, double h) {
    for (Line& l : lines)
        l = rotated(l, deg, w, h);
    return lines;
}

// Dark (40) below the boundary y = f(x), light (200) above: one edge between two flat areas.
LumaImage two_areas(std::uint32_t w, std::uint32_t h, const std::function<double(double)>& boundary) {
    LumaImage img{w, h, std::vector<float>(std::size_t{w} * h)};
    for (std::uint32_t y = 0; y < h; ++y)
        for (std::uint32_t x = 0; x < w; ++x) {
            const double dark = std::clamp(y - boundary(x) + 0.5, 0.0, 1.0);
            img.samples[std::size_t{y} * w + x] = static_cast<float>(200 - 160 * dark);
        }
    return img;
}

// Floors and columns of a facade seen from below: the columns lean towards the centre at the top.
std::vector<Line> facade(double w, double h, bool floors, bool columns, double lean) {
    std::vector<Line> out;
    if (floors)
        for (double y = 0.2 * h; y <= 0.81 * h; y += 0.15 * h)
            out.push_back({0.15 * w, y, 0.85 * w, y});
    if (columns)
        for (double x = 0.15 * w; x <= 0.86 * w; x += 0.175 * w)
            out.push_back({w / 2 + (x - w / 2) * (1 - lean), 0.1 * h, x, 0.9 * h});
    return out;
}

// Two dark disks with anti-aliased rims: strong edges, none of them straight.
LumaImage disks(std::uint32_t w, std::uint32_t h) {
    LumaImage img = edge_fixture::flat(w, h, 200);
    for (std::uint32_t y = 0; y < h; ++y)
        for (std::uint32_t x = 0; x < w; ++x) {
            const double a = std::clamp(70.5 - std::hypot(x - 120.0, y - 150.0), 0.0, 1.0);
            const double b = std::clamp(60.5 - std::hypot(x - 290.0, y - 140.0), 0.0, 1.0);
            img.samples[std::size_t{y} * w + x] = static_cast<float>(200 - 160 * std::max(a, b));
        }
    return img;
}

} // namespace

TEST(Tilt, PicturesWithAndWithoutAnEstimate) {
    const std::vector<Line> three = {{40, 80, 360, 80}, {40, 150, 360, 150}, {40, 220, 360, 220}};
    struct Case {
        const char* name;
        LumaImage image;
        std::optional<double> degrees; // absent: no tilt
    };
    std::vector<Case> cases;
    cases.push_back({"flat", edge_fixture::flat(400, 300, 128), {}});
    cases.push_back({"round disks", disks(400, 300), {}});
    cases.push_back({"lines rotated 3 degrees", drawing(400, 300, rotated(three, 3, 400, 300)), 3.0});
    cases.push_back({"lines rotated -2 degrees", drawing(400, 300, rotated(three, -2, 400, 300)), -2.0});
    cases.push_back(
        {"one edge between flat areas", two_areas(400, 300, [](double x) { return 150 + 0.05 * x; }), {}});
    cases.push_back({"thin dark line", drawing(400, 300, rotated({{40, 150, 360, 150}}, 3, 400, 300)), 3.0});
    cases.push_back(
        {"45 degree lines",
         drawing(400, 300,
                 rotated({{100, 20, 300, 20}, {100, 80, 300, 80}, {100, 140, 300, 140}}, 45, 400, 300)),
         {}});
    cases.push_back({"15 x 1000", drawing(15, 1000, {{7, 10, 7, 990}}), {}});
    for (const Case& c : cases) {
        const auto tilt = estimate_tilt(c.image);
        ASSERT_EQ(tilt.has_value(), c.degrees.has_value()) << c.name;
        if (!tilt)
            continue;
        EXPECT_NEAR(tilt->degrees, *c.degrees, 0.1) << c.name;
        EXPECT_FLOAT_EQ(tilt->share, 1.0f) << c.name;
        EXPECT_GT(tilt->support, 0.0f) << c.name;
        EXPECT_GE(tilt->uncertainty, 0.0f) << c.name;
        EXPECT_LT(tilt->uncertainty, 1.0f) << c.name;
    }
}

TEST(Tilt, SegmentsMustBeStraight) {
    // A straight edge is one segment; the same edge bowed so its halves differ by 4 degrees is none.
    const auto straight = find_segments(two_areas(400, 300, [](double x) { return 150 + 0.05 * x; }));
    ASSERT_EQ(straight.size(), 1u);
    EXPECT_NEAR(straight[0].angle, std::atan(0.05) * 180 / M_PI, 0.2);
    EXPECT_GT(straight[0].length, 300.0f);
    const double slope = std::tan(2 * M_PI / 180);
    const auto bowed =
        find_segments(two_areas(400, 300, [&](double x) { return 150 - slope * std::fabs(x - 200); }));
    EXPECT_TRUE(bowed.empty());
    // 45-degree lines are segments; the fit drops them.
    const auto diagonal = find_segments(drawing(400, 300, rotated({{100, 150, 300, 150}}, 45, 400, 300)));
    ASSERT_FALSE(diagonal.empty());
    EXPECT_NEAR(std::fabs(diagonal[0].angle), 45.0f, 0.5f);
    EXPECT_TRUE(fit_lines(diagonal, 400, 300).empty());
}

TEST(Tilt, BuildingAgreesAcrossItsVerticalsAndHorizontals) {
    const double w = 480, h = 360;
    const auto measure = [&](bool floors, bool columns, double lean) {
        return estimate_tilt(drawing(480, 360, rotated(facade(w, h, floors, columns, lean), 2, w, h)));
    };
    const auto floors = measure(true, false, 0.1);
    const auto columns = measure(false, true, 0.1);
    const auto both = measure(true, true, 0.1);
    ASSERT_TRUE(floors && columns && both);
    EXPECT_NEAR(floors->degrees, 2.0f, 0.15f);
    EXPECT_NEAR(columns->degrees, 2.0f, 0.15f);
    EXPECT_NEAR(both->degrees, 2.0f, 0.15f);
    EXPECT_FLOAT_EQ(both->share, 1.0f);

    // One more line 20 degrees off the floors (the building at -8, the line at 12, still a
    // horizontal): it loses its weight and leaves the support.
    std::vector<Line> lines = facade(w, h, true, true, 0.1);
    lines.push_back(rotated(Line{0.35 * w, 0.5 * h, 0.65 * w, 0.5 * h}, 20, w, h));
    const auto outlier = estimate_tilt(drawing(480, 360, rotated(lines, -8, w, h)));
    ASSERT_TRUE(outlier);
    EXPECT_NEAR(outlier->degrees, -8.0f, 0.15f);
    EXPECT_LT(outlier->share, 1.0f);
    EXPECT_LT(outlier->support, both->support + 0.01f);
}

TEST(Tilt, TheImageIsBroughtToAtMost512) {
    const LumaImage small = tilt_image(edge_fixture::flat(1024, 683, 10));
    EXPECT_EQ(small.width, 512u);
    EXPECT_EQ(small.height, 342u); // 341.5 rounds away from zero
    const LumaImage thin = tilt_image(edge_fixture::flat(4000, 3, 10));
    EXPECT_EQ(thin.width, 512u);
    EXPECT_EQ(thin.height, 1u); // clamped up from 0.38
    EXPECT_EQ(tilt_image(edge_fixture::flat(512, 100, 10)).width, 512u);
}

namespace {

FitLine line(double angle, double u, double v, bool vertical, double share = 0.5) {
    return {angle, u, v, share, vertical};
}

} // namespace

TEST(Tilt, RobustFitOnLines) {
    // Converging verticals: the deviation grows with u; the slope b takes it and a stays put.
    std::vector<FitLine> lines;
    for (double u : {-0.8, -0.4, 0.0, 0.4, 0.8})
        lines.push_back(line(1.5 + 2.0 * u, u, 0, true));
    for (double v : {-0.5, 0.0, 0.5})
        lines.push_back(line(1.5, 0, v, false));
    auto fit = fit_tilt(lines);
    ASSERT_TRUE(fit);
    EXPECT_NEAR(fit->a, 1.5, 0.05);
    EXPECT_GT(fit->b, 1.0); // held back somewhat by the ridge
    EXPECT_NEAR(fit->c, 0.0, 0.05);

    // An outlier 20 degrees off ends with zero weight and outside the support.
    std::vector<FitLine> with_outlier = {line(3, 0, -0.5, false), line(3.1, 0, 0, false),
                                         line(2.9, 0, 0.5, false), line(23, 0, 0.2, false, 0.3)};
    fit = fit_tilt(with_outlier);
    ASSERT_TRUE(fit);
    EXPECT_NEAR(fit->a, 3.0, 0.1);
    EXPECT_EQ(fit->weights.back(), 0.0);
    EXPECT_GT(fit->weights.front(), 0.0);

    EXPECT_FALSE(fit_tilt(std::vector<FitLine>{line(3, 0, 0, false)}));
    // No share at all: the weights vanish.
    EXPECT_FALSE(fit_tilt(std::vector<FitLine>{line(3, 0, 0, false, 0), line(4, 0, 0, false, 0)}));
}

TEST(Tilt, SolveMedianAndScale) {
    EXPECT_FALSE(solve3({{{1, 2, 3}, {2, 4, 6}, {1, 0, 1}}}, {1, 2, 3}));
    EXPECT_FALSE(solve3({{{1e-13, 0, 0}, {0, 1, 0}, {0, 0, 1}}}, {1, 1, 1}));
    const auto x = solve3({{{0, 2, 1}, {1, 1, 1}, {2, 1, 0}}}, {5, 4, 4});
    ASSERT_TRUE(x);
    EXPECT_NEAR((*x)[0], 1, 1e-12);
    EXPECT_NEAR((*x)[1], 2, 1e-12);
    EXPECT_NEAR((*x)[2], 1, 1e-12);

    // The first value whose running weight reaches half.
    EXPECT_EQ(weighted_median(std::vector<double>{3, 1, 2}, std::vector<double>{1, 1, 1}), 2.0);
    EXPECT_EQ(weighted_median(std::vector<double>{3, 1, 2}, std::vector<double>{1, 1, 2}), 2.0);
    EXPECT_EQ(weighted_median(std::vector<double>{3, 1, 2}, std::vector<double>{5, 1, 1}), 3.0);
    EXPECT_FALSE(weighted_median(std::vector<double>{}, std::vector<double>{}));

    EXPECT_DOUBLE_EQ(robust_scale(std::vector<double>{0, 0, 0}, std::vector<double>{1, 1, 1}), 0.7);
    EXPECT_DOUBLE_EQ(robust_scale(std::vector<double>{-2, 1, 0}, std::vector<double>{1, 1, 1}), 1.4826);
    // Zero weights still count a little; the residual list is cut to the weights'.
    EXPECT_DOUBLE_EQ(robust_scale(std::vector<double>{4, -3, 100}, std::vector<double>{0, 0}), 1.4826 * 3);
    EXPECT_DOUBLE_EQ(robust_scale(std::vector<double>{}, std::vector<double>{}), 0.7);
}
