// Horizon tilt. The segment order is a 1,024-bin counting pass, not a sort; shape moments and the
// fit run in doubles, results are floats.
#include "kesta/cull/tilt.hpp"

#include "kesta/cull/edges.hpp"

#include <algorithm>
#include <cmath>
#include <compare>
#include <numbers>
#include <numeric>

namespace kesta::cull::analysis {

namespace {

// Longer side of the image after tilt_image shrinks it. Smaller images keep their size, so this is
// a ceiling and not a fixed working size.
constexpr std::uint32_t kMaxTiltSide = 512;
constexpr std::uint32_t kMinTiltSide = 16;
// Serves twice: tilt_gradients leaves weaker pixels at zero, and estimate_tilt gives up when no
// pixel reaches it.
constexpr float kMinMagnitude = 4;
constexpr std::size_t kBins = 1024;
constexpr float kAngleTolerance = 0.39269909f; // pi / 8
constexpr int kIterations = 30;

// Maps one side so that the longer one becomes kMaxTiltSide. For 3000 by 2000 the sides become 512
// and 341 (341.33 rounded). The lower clamp keeps a very thin image at least one pixel wide: 4000
// by 3 gives 0.384, which rounds to 0 and is raised to 1.
std::uint32_t scaled_side(std::uint32_t side, std::uint32_t longer) {
    const double s = std::round(static_cast<double>(side) * kMaxTiltSide / static_cast<double>(longer));
    return static_cast<std::uint32_t>(std::clamp(s, 1.0, static_cast<double>(kMaxTiltSide)));
}

// [1 2 1]/4 both ways; the first and last row and column are copied, not filtered.
std::vector<float> blur_keeping_borders(const LumaImage& img) {
    const std::size_t w = img.width, h = img.height;
    std::vector<float> across = img.samples;
    // Each pass skips only the ends of its own direction: row 0 is still smoothed along x here,
    // and column 0 along y below. Writing x + 1 < w instead of x < w - 1 avoids unsigned
    // wrap-around when the width is 0.
    for (std::size_t y = 0; y < h; ++y)
        for (std::size_t x = 1; x + 1 < w; ++x) {
            const std::size_t i = y * w + x;
            across[i] = (2 * img.samples[i] + img.samples[i - 1] + img.samples[i + 1]) / 4;
        }
    // A second buffer is needed because the vertical pass reads the row above, which would already
    // be filtered if it wrote in place.
    std::vector<float> out = across;
    for (std::size_t y = 1; y + 1 < h; ++y)
        for (std::size_t x = 0; x < w; ++x) {
            const std::size_t i = y * w + x;
            out[i] = (2 * across[i] + across[i - w] + across[i + w]) / 4;
        }
    return out;
}

// Smallest distance between two directions, both expected within -pi to pi as atan2 returns them.
// For 3.0 and -3.0 the raw difference is 6.0, which wraps to about 0.283, so neighbours on either
// side of the seam still count as close.
double angle_gap(float a, double theta) {
    double d = std::fabs(static_cast<double>(a) - theta);
    if (d > std::numbers::pi)
        d = 2 * std::numbers::pi - d;
    return d;
}

// Centroid and extents are in pixels, theta is in radians. The length spans the outermost pixels
// along the axis, while the thickness is a weighted standard deviation across it, so it is smaller
// than the full width of the region.
struct Shape {
    double cx = 0, cy = 0, theta = 0, length = 0, thickness = 0;
    std::vector<double> t;
};

// Fits an axis to a pixel region from its magnitude-weighted second moments. Both spans must run
// in parallel, since mags is indexed by pixel. Gives nothing when the weights do not add up to a
// positive number.
std::optional<Shape> shape_of(std::span<const PixelXY> pixels, std::span<const float> mags) {
    double sw = 0, sx = 0, sy = 0;
    for (std::size_t i = 0; i < pixels.size(); ++i) {
        const double w = mags[i];
        sw += w;
        sx += w * pixels[i].x;
        sy += w * pixels[i].y;
    }
    if (!(sw > 0))
        return std::nullopt;
    Shape s;
    s.cx = sx / sw;
    s.cy = sy / sw;
    double sxx = 0, syy = 0, sxy = 0;
    for (std::size_t i = 0; i < pixels.size(); ++i) {
        const double w = mags[i], dx = pixels[i].x - s.cx, dy = pixels[i].y - s.cy;
        sxx += w * dx * dx;
        syy += w * dy * dy;
        sxy += w * dx * dy;
    }
    sxx /= sw;
    syy /= sw;
    sxy /= sw;
    const double mean = (sxx + syy) / 2;
    // Smaller eigenvalue of the 2 by 2 covariance, the variance across the axis. With sxx 9, syy 1
    // and sxy 0 the mean is 5, the root is 4 and lambda is 1. Rounding can push either value
    // slightly below zero for a perfectly straight line, hence the two clamps before the square
    // roots.
    const double lambda = mean - std::sqrt(std::max(mean * mean + sxy * sxy - sxx * syy, 0.0));
    s.thickness = std::sqrt(std::max(lambda, 0.0));
    // Direction of the larger spread. The half angle lies within -pi/2 to pi/2, as an axis has no
    // front or back end.
    s.theta = 0.5 * std::atan2(2 * sxy, sxx - syy);
    const double ct = std::cos(s.theta), st = std::sin(s.theta);
    s.t.resize(pixels.size());
    double lo = 0, hi = 0;
    for (std::size_t i = 0; i < pixels.size(); ++i) {
        // Signed position along the axis, measured from the centroid; the spread of these values
        // gives the length.
        s.t[i] = (pixels[i].x - s.cx) * ct + (pixels[i].y - s.cy) * st;
        lo = i == 0 ? s.t[i] : std::min(lo, s.t[i]);
        hi = i == 0 ? s.t[i] : std::max(hi, s.t[i]);
    }
    s.length = hi - lo;
    return s;
}

// Total order over doubles, NaN included. A plain less-than would break the ordering
// std::stable_sort requires as soon as one value is NaN.
bool value_before(double a, double b) {
    return std::strong_order(a, b) < 0;
}

} // namespace

TiltGradients tilt_gradients(const LumaImage& img) {
    TiltGradients g;
    g.width = img.width;
    g.height = img.height;
    const std::size_t w = img.width, h = img.height;
    if (img.empty() || img.samples.size() != w * h)
        return g;
    g.magnitude.assign(w * h, 0.0f);
    g.angle.assign(w * h, 0.0f);
    // The loops below leave a margin of three pixels, so 7 is the smallest side with an inner
    // pixel (index 3 only). Without this check h - 4 would wrap around for tiny images.
    if (w < 7 || h < 7)
        return g;
    const std::vector<float> blurred = blur_keeping_borders(img);
    for (std::size_t y = 3; y <= h - 4; ++y)
        for (std::size_t x = 3; x <= w - 4; ++x) {
            const std::size_t i = y * w + x;
            const Gradient d = sobel_at(blurred, w, i);
            const float m = std::sqrt(d.gx * d.gx + d.gy * d.gy);
            // Skipped pixels keep magnitude 0, which find_segments reads as "no edge here". The
            // negated comparison drops NaN as well.
            if (!(m >= kMinMagnitude))
                continue;
            g.magnitude[i] = m;
            g.angle[i] = std::atan2(d.gy, d.gx);
            g.largest = std::max(g.largest, m);
        }
    return g;
}

// Axis angle of only the pixels on one side of the line through (cx, cy) perpendicular to
// direction; side is +1 or -1. Pixels exactly on that line belong to neither half. The moments are
// taken around the half's own centroid, so the result is independent of the other half.
std::optional<double> half_axis_angle(std::span<const PixelXY> pixels, std::span<const float> magnitudes,
                                      double cx, double cy, double direction, int side) {
    const double ct = std::cos(direction), st = std::sin(direction);
    double sw = 0, sx = 0, sy = 0;
    const auto on_side = [&](std::size_t i) {
        return ((pixels[i].y - cy) * st + (pixels[i].x - cx) * ct) * side > 0;
    };
    for (std::size_t i = 0; i < pixels.size(); ++i)
        if (on_side(i)) {
            const double w = magnitudes[i];
            sw += w;
            sx += w * pixels[i].x;
            sy += w * pixels[i].y;
        }
    if (!(sw > 0))
        return std::nullopt;
    const double mx = sx / sw, my = sy / sw;
    double sxx = 0, syy = 0, sxy = 0;
    for (std::size_t i = 0; i < pixels.size(); ++i)
        if (on_side(i)) {
            const double w = magnitudes[i], dx = pixels[i].x - mx, dy = pixels[i].y - my;
            sxx += w * dx * dx;
            syy += w * dy * dy;
            sxy += w * dx * dy;
        }
    sxx /= sw;
    syy /= sw;
    sxy /= sw;
    return 0.5 * std::atan2(2 * sxy, sxx - syy);
}

// Grows regions of similar gradient direction from the strongest pixels down, then keeps those
// that are long, thin and straight. Returned angles are in degrees, above -90 and up to 90, and
// positive when y grows with x.
std::vector<Segment> find_segments(const TiltGradients& g) {
    std::vector<Segment> out;
    const std::size_t w = g.width, h = g.height;
    if (w == 0 || h == 0 || g.magnitude.size() != w * h || !(g.largest > 0))
        return out;
    const double big = std::max(w, h);

    // Counting pass: bin sizes, then starts from the highest bin down, row-major within a bin.
    std::vector<std::uint32_t> bin_of(w * h, 0);
    std::array<std::size_t, kBins> count{};
    std::size_t active = 0;
    for (std::size_t i = 0; i < w * h; ++i)
        if (g.magnitude[i] > 0) {
            // The strongest pixel lands in the top bin; with a largest value of 400, a magnitude
            // of 4 gives 10.23 and goes to bin 10. The min below keeps the index inside the
            // arrays.
            const auto b = static_cast<std::size_t>(
                std::floor(static_cast<double>(g.magnitude[i]) * 1023.0 / static_cast<double>(g.largest)));
            bin_of[i] = static_cast<std::uint32_t>(std::min(b, kBins - 1));
            ++count[bin_of[i]];
            ++active;
        }
    std::array<std::size_t, kBins> start{};
    std::size_t next = 0;
    // Turns counts into offsets. With 2 pixels in bin 1023 and 3 in bin 1022, the starts are 0 and
    // 2, and the next bin begins at 5.
    for (std::size_t b = kBins; b-- > 0;) {
        start[b] = next;
        next += count[b];
    }
    std::vector<std::uint32_t> order(active);
    for (std::size_t i = 0; i < w * h; ++i)
        if (g.magnitude[i] > 0)
            order[start[bin_of[i]]++] = static_cast<std::uint32_t>(i);

    std::vector<std::uint8_t> used(w * h, 0);
    std::vector<PixelXY> pixels;
    std::vector<float> mags;
    for (const std::uint32_t seed : order) {
        if (used[seed])
            continue;
        // Marks are never cleared, even if the region is rejected later, so a pixel is in at most
        // one region and the seed order affects the result.
        used[seed] = 1;
        pixels.assign(1, PixelXY{static_cast<std::uint32_t>(seed % w), static_cast<std::uint32_t>(seed / w)});
        mags.assign(1, g.magnitude[seed]);
        double s = std::sin(static_cast<double>(g.angle[seed])),
               c = std::cos(static_cast<double>(g.angle[seed]));
        double theta = g.angle[seed];
        // The pixel list doubles as the work queue: neighbours appended below are visited by this
        // same loop until none are left.
        for (std::size_t k = 0; k < pixels.size(); ++k) {
            // Copied by value, because push_back may reallocate the vector and leave a reference
            // dangling.
            const PixelXY p = pixels[k];
            for (int dy = -1; dy <= 1; ++dy)
                for (int dx = -1; dx <= 1; ++dx) {
                    if (dx == 0 && dy == 0)
                        continue;
                    const std::int64_t nx = std::int64_t{p.x} + dx, ny = std::int64_t{p.y} + dy;
                    if (nx < 0 || ny < 0 || nx >= static_cast<std::int64_t>(w) ||
                        ny >= static_cast<std::int64_t>(h))
                        continue;
                    const std::size_t n = static_cast<std::size_t>(ny) * w + static_cast<std::size_t>(nx);
                    // Compared with the region's running direction, not with the neighbouring
                    // pixel. Gradients pointing opposite ways differ by about pi, so the two edges
                    // of a thin stripe stay separate regions.
                    if (used[n] || !(g.magnitude[n] > 0) || angle_gap(g.angle[n], theta) > kAngleTolerance)
                        continue;
                    used[n] = 1;
                    pixels.push_back({static_cast<std::uint32_t>(nx), static_cast<std::uint32_t>(ny)});
                    mags.push_back(g.magnitude[n]);
                    s += std::sin(static_cast<double>(g.angle[n]));
                    c += std::cos(static_cast<double>(g.angle[n]));
                    // Mean direction by summed sines and cosines, which has no trouble at the
                    // -pi/pi seam where averaging raw angles would. Each pixel counts equally,
                    // whatever its magnitude.
                    theta = std::atan2(s, c);
                }
        }
        // At a longer side of 512 the limit is 12.8, so a region needs at least 13 pixels.
        if (static_cast<double>(pixels.size()) < 0.025 * big)
            continue;
        const auto shape = shape_of(pixels, mags);
        // At 512 the length must reach 25.6 pixels. The allowed thickness grows with length: 3.5
        // for a segment 100 long.
        if (!shape || !(shape->length >= 0.05 * big) || !(shape->thickness <= 0.015 * shape->length + 2))
            continue;
        // Straightness test: each half gets its own axis, and a curve shows up as two halves that
        // disagree.
        const auto plus = half_axis_angle(pixels, mags, shape->cx, shape->cy, shape->theta, +1);
        const auto minus = half_axis_angle(pixels, mags, shape->cx, shape->cy, shape->theta, -1);
        if (!plus || !minus)
            continue;
        double d = std::fabs(*plus - *minus) * 57.29578;
        // Axes repeat every 180 degrees, so 89.5 and -89.5 are 179 apart as numbers but only 1
        // degree apart as lines.
        if (d > 90)
            d = 180 - d;
        if (!(d <= 2))
            continue;
        double deg = shape->theta * 180.0 / std::numbers::pi;
        if (deg <= -90)
            deg += 180;
        else if (deg > 90)
            deg -= 180;
        out.push_back({static_cast<float>(shape->cx), static_cast<float>(shape->cy), static_cast<float>(deg),
                       static_cast<float>(shape->length)});
    }
    return out;
}

std::vector<Segment> find_segments(const LumaImage& tilt_image) {
    return find_segments(tilt_gradients(tilt_image));
}

// Lower weighted median: the first value in sorted order at which the running weight reaches half
// the total, with no averaging. Values 1, 2, 10 with weights 1, 1, 3 have a half of 2.5 and give
// 10. Extra entries in the longer span are ignored.
std::optional<double> weighted_median(std::span<const double> values, std::span<const double> weights) {
    const std::size_t n = std::min(values.size(), weights.size());
    if (n == 0)
        return std::nullopt;
    std::vector<std::size_t> idx(n);
    std::iota(idx.begin(), idx.end(), std::size_t{0});
    std::stable_sort(idx.begin(), idx.end(),
                     [&](std::size_t a, std::size_t b) { return value_before(values[a], values[b]); });
    double total = 0;
    for (std::size_t i = 0; i < n; ++i)
        total += weights[i];
    const double half = total / 2;
    double running = 0;
    for (const std::size_t i : idx) {
        running += weights[i];
        if (running >= half)
            return values[i];
    }
    // Reached when the comparison never holds, as with a NaN weight.
    return values[idx.back()];
}

// Spread of the residuals as a weighted median of their absolute values, scaled by 1.4826 to match
// a standard deviation for normal data. The floor of 0.7 keeps it positive, so fit_tilt can divide
// by it even when the lines agree perfectly.
double robust_scale(std::span<const double> residuals, std::span<const double> weights) {
    const std::size_t n = std::min(residuals.size(), weights.size());
    std::vector<double> r(n), w(n);
    for (std::size_t i = 0; i < n; ++i) {
        r[i] = std::fabs(residuals[i]);
        // With all weights zero the median would simply return the smallest residual; the tiny
        // addition makes it an ordinary median in that case.
        w[i] = weights[i] + 1e-12;
    }
    const auto median = weighted_median(r, w);
    return std::max(1.4826 * median.value_or(0.0), 0.7);
}

// Gaussian elimination with row pivoting on copies, then back substitution. A pivot under 1e-12,
// or NaN, counts as singular and gives nothing.
std::optional<Vector3> solve3(const Matrix3& m, const Vector3& rhs) {
    Matrix3 a = m;
    Vector3 b = rhs;
    for (std::size_t col = 0; col < 3; ++col) {
        std::size_t pivot = col;
        for (std::size_t r = col + 1; r < 3; ++r)
            if (std::fabs(a[r][col]) >= std::fabs(a[pivot][col]))
                pivot = r;
        if (!(std::fabs(a[pivot][col]) >= 1e-12))
            return std::nullopt;
        std::swap(a[col], a[pivot]);
        std::swap(b[col], b[pivot]);
        for (std::size_t r = col + 1; r < 3; ++r) {
            const double f = a[r][col] / a[col][col];
            for (std::size_t k = col; k < 3; ++k)
                a[r][k] -= f * a[col][k];
            b[r] -= f * b[col];
        }
    }
    Vector3 x{};
    for (std::size_t i = 3; i-- > 0;) {
        double sum = b[i];
        for (std::size_t k = i + 1; k < 3; ++k)
            sum -= a[i][k] * x[k];
        x[i] = sum / a[i][i];
    }
    return x;
}

// Robust fit of angle = a + b*u for vertical lines and a + c*v for the others, so a is the tilt at
// the image centre. It reweights and solves again a fixed number of times. Needs at least two
// lines; the weights it returns follow the order of the input.
std::optional<TiltFit> fit_tilt(std::span<const FitLine> lines) {
    const std::size_t n = lines.size();
    if (n < 2)
        return std::nullopt;
    std::vector<double> angles(n), prior(n), r(n), omega(n, 0.0);
    for (std::size_t i = 0; i < n; ++i) {
        angles[i] = lines[i].angle;
        prior[i] = lines[i].share / 0.1;
    }
    TiltFit fit;
    // Starting from a median instead of a mean keeps a few stray lines from pulling the first
    // weights towards themselves.
    fit.a = weighted_median(angles, prior).value_or(0.0);
    for (std::size_t i = 0; i < n; ++i)
        r[i] = angles[i] - fit.a;
    double sigma = robust_scale(r, prior);
    Matrix3 normal{};
    for (int iter = 0; iter < kIterations; ++iter) {
        double total = 0;
        for (std::size_t i = 0; i < n; ++i) {
            const double t = r[i] / (2.5 * sigma);
            // Weight falls smoothly to zero at 2.5 sigma. With sigma 1, a residual of 1.25 gives t
            // = 0.5 and 0.5625 of the prior; 2.5 or more gives none. A line dropped in one round
            // can return later, because r is recomputed for every line.
            omega[i] = std::fabs(t) < 1 ? prior[i] * (1 - t * t) * (1 - t * t) : 0.0;
            total += omega[i];
        }
        if (!(total > 1e-9))
            return std::nullopt;
        normal = Matrix3{};
        Vector3 rhs{};
        for (std::size_t i = 0; i < n; ++i) {
            const Vector3 x{1.0, lines[i].vertical ? lines[i].u : 0.0, lines[i].vertical ? 0.0 : lines[i].v};
            for (std::size_t j = 0; j < 3; ++j) {
                for (std::size_t k = 0; k < 3; ++k)
                    normal[j][k] += omega[i] * x[j] * x[k];
                rhs[j] += omega[i] * x[j] * angles[i];
            }
        }
        // Pulls b and c towards zero and keeps the system solvable. When no vertical line has
        // weight, row and column 1 are otherwise all zero; the ridge then gives b = 0 instead of a
        // failed solve. The constant a is not held back.
        const double ridge = sigma * sigma / 36;
        normal[1][1] += ridge;
        normal[2][2] += ridge;
        const auto solved = solve3(normal, rhs);
        if (!solved)
            return std::nullopt;
        fit.a = (*solved)[0];
        fit.b = (*solved)[1];
        fit.c = (*solved)[2];
        for (std::size_t i = 0; i < n; ++i)
            r[i] = angles[i] - (fit.a + (lines[i].vertical ? fit.b * lines[i].u : fit.c * lines[i].v));
        sigma = robust_scale(r, omega);
    }
    // Solving against the first unit vector yields the first column of the inverse of the last
    // normal matrix. Its top entry, times sigma squared, is the variance of a.
    const auto unit = solve3(normal, {1.0, 0.0, 0.0});
    if (!unit)
        return std::nullopt;
    fit.sigma = sigma;
    fit.variance = (*unit)[0];
    fit.weights = std::move(omega);
    return fit;
}

// Keeps segments within 15 degrees of horizontal or vertical and expresses both as a deviation
// from their axis: 80 becomes -10 and -85 becomes 5. Width and height must be those of the image
// the segments were found in.
std::vector<FitLine> fit_lines(std::span<const Segment> segments, std::uint32_t width, std::uint32_t height) {
    std::vector<FitLine> lines;
    const double big = std::max(width, height), half = big / 2;
    for (const Segment& s : segments) {
        FitLine l;
        const double angle = s.angle;
        if (std::fabs(angle) <= 15) {
            l.angle = angle;
        } else if (90 - std::fabs(angle) <= 15) {
            l.angle = angle > 0 ? angle - 90 : angle + 90;
            l.vertical = true;
        } else {
            continue;
        }
        // Offsets from the centre in units of half the longer side. For 512 by 341 the right edge
        // has u = 1 and the bottom edge v of about 0.67.
        l.u = (s.cx - static_cast<double>(width) / 2) / half;
        l.v = (s.cy - static_cast<double>(height) / 2) / half;
        l.share = s.length / big;
        lines.push_back(l);
    }
    return lines;
}

LumaImage tilt_image(const LumaImage& analysis) {
    const std::uint32_t longer = std::max(analysis.width, analysis.height);
    if (longer <= kMaxTiltSide || analysis.empty())
        return analysis;
    return resize_area(analysis, scaled_side(analysis.width, longer), scaled_side(analysis.height, longer));
}

// Chains shrinking, gradients, segments and the fit. Gives nothing for images with a side under
// 16, without clear edges, or where the fit fails.
std::optional<measure::TiltMetrics> estimate_tilt(const LumaImage& analysis) {
    const LumaImage img = tilt_image(analysis);
    if (img.width < kMinTiltSide || img.height < kMinTiltSide ||
        img.samples.size() != std::size_t{img.width} * img.height)
        return std::nullopt;
    const TiltGradients g = tilt_gradients(img);
    if (!(g.largest >= kMinMagnitude))
        return std::nullopt;
    const std::vector<Segment> segments = find_segments(g);
    const std::vector<FitLine> lines = fit_lines(segments, img.width, img.height);
    const auto fit = fit_tilt(lines);
    if (!fit)
        return std::nullopt;
    // Sums the lengths of lines whose final weight is not zero. Each share is relative to the
    // longer side, so support can exceed 1, while the share reported below is a fraction of all
    // the line length.
    double support = 0, all = 0;
    for (std::size_t i = 0; i < lines.size(); ++i) {
        all += lines[i].share;
        if (fit->weights[i] > 0)
            support += lines[i].share;
    }
    measure::TiltMetrics m;
    m.degrees = static_cast<float>(fit->a);
    // Standard error of the centre tilt, in degrees like the angle itself.
    m.uncertainty = static_cast<float>(std::sqrt(std::max(fit->sigma * fit->sigma * fit->variance, 0.0)));
    m.support = static_cast<float>(support);
    m.share = static_cast<float>(support / std::max(all, 1e-12));
    return m;
}

} // namespace kesta::cull::analysis
