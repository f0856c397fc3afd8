#pragma once
// How far a picture is rotated from level: straight segments found by region growing on the
// gradient angle, those within 15 degrees of horizontal or vertical, and one rotation fitted to
// them by reweighted least squares that lets verticals converge and horizontals fan out.
// Pixels: x to the right, y down; angles from +x towards +y, so a positive tilt means horizontal
// lines fall towards the right.
#include "kesta/cull/luma.hpp"
#include "kesta/cull/measure.hpp"

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

namespace kesta::cull::analysis {

struct Segment {
    float cx = 0; // magnitude-weighted centroid, px
    float cy = 0;
    float angle = 0; // degrees, in (-90, 90]
    float length = 0;
    friend bool operator==(const Segment&, const Segment&) = default;
};

struct FitLine {
    double angle = 0; // degrees; a vertical line's deviation from vertical
    double u = 0;     // centre relative to the picture's centre over half the longer side
    double v = 0;
    double share = 0; // length over the longer side
    bool vertical = false;
};

// The light-blurred tilt image's gradients: magnitude 0 (and angle 0) except at pixels of rows
// and columns 3..n-4 whose magnitude reaches 4.
struct TiltGradients {
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    std::vector<float> magnitude;
    std::vector<float> angle; // radians, atan2(gy, gx)
    float largest = 0;
};

TiltGradients tilt_gradients(const LumaImage& tilt_image);

// In the order found.
std::vector<Segment> find_segments(const TiltGradients& gradients);
std::vector<Segment> find_segments(const LumaImage& tilt_image);

struct PixelXY {
    std::uint32_t x = 0;
    std::uint32_t y = 0;
};

// The principal-axis angle (radians) of the magnitude-weighted pixels on one side (+1 or -1) of
// the centre along `direction`; absent when they weigh nothing.
std::optional<double> half_axis_angle(std::span<const PixelXY> pixels, std::span<const float> magnitudes,
                                      double cx, double cy, double direction, int side);

// The first value at which the running weight reaches half the total, sorted by value; the last
// one when float error leaves it short. Absent for no values.
std::optional<double> weighted_median(std::span<const double> values, std::span<const double> weights);

// max(1.4826 * the weighted median of |r|, 0.7), over the first min(|r|, |w|) entries.
double robust_scale(std::span<const double> residuals, std::span<const double> weights);

using Matrix3 = std::array<std::array<double, 3>, 3>;
using Vector3 = std::array<double, 3>;

// Gaussian elimination with partial pivoting; absent when a pivot is under 1e-12.
std::optional<Vector3> solve3(const Matrix3& m, const Vector3& rhs);

// The fitted model angle = a + b*u (vertical) or a + c*v (horizontal), with the last scale and
// weights; `variance` is the variance factor of a.
struct TiltFit {
    double a = 0;
    double b = 0;
    double c = 0;
    double sigma = 0;
    double variance = 0;
    std::vector<double> weights;
};

// Absent for fewer than two lines, vanishing weights or a singular system.
std::optional<TiltFit> fit_tilt(std::span<const FitLine> lines);

// The lines the segments give on a `width` x `height` tilt image; 45-degree ones are dropped.
std::vector<FitLine> fit_lines(std::span<const Segment> segments, std::uint32_t width, std::uint32_t height);

// The analysis image at most 512 px on its longer side.
LumaImage tilt_image(const LumaImage& analysis);

// Absent when no estimate can be made: a side under 16 px, no gradient of 4, fewer than two usable
// lines, or a failed fit.
std::optional<measure::TiltMetrics> estimate_tilt(const LumaImage& analysis);

} // namespace kesta::cull::analysis
