// Region measures. Boxes cover floor(centre - size/2) to ceil(centre + size/2), clamped to the
// picture, and count from 2 px on both sides; bounds are clamped as doubles before they become
// pixel indices, so huge or negative normalised values cannot wrap.
#include "kesta/cull/regions.hpp"

#include "kesta/cull/edges.hpp"
#include "kesta/cull/exposure.hpp"
#include "kesta/cull/focus.hpp"
#include "kesta/cull/hashes.hpp"

#include <algorithm>
#include <cmath>
#include <compare>

namespace kesta::cull::analysis {

namespace {

// The neutral score region_sharpness returns when it cannot rate a region. subject_measures
// compares against this very value, so both must use the same constant.
constexpr float kUndecided = 0.6f;
constexpr int kBodyColumns = 27;
constexpr int kBodyRows = 36;

// A pixel rectangle whose x1 and y1 lie just outside it. The sides are unsigned, so an end before
// its start would wrap to a huge width; whoever builds a box must keep the order.
struct PixelBox {
    std::uint32_t x0 = 0, y0 = 0, x1 = 0, y1 = 0;
    std::uint32_t width() const { return x1 - x0; }
    std::uint32_t height() const { return y1 - y0; }
    std::uint32_t longer() const { return std::max(width(), height()); }
    bool usable() const { return width() >= 2 && height() >= 2; }
};

// The value must not be NaN, since std::clamp would pass it through to the integer conversion;
// callers test for that first.
std::uint32_t clamp_to(double v, std::uint32_t side) {
    return static_cast<std::uint32_t>(std::clamp(v, 0.0, static_cast<double>(side)));
}

// Absent when a bound is not finite.
std::optional<PixelBox> centred_box(const RgbView& p, double cx, double cy, double sx, double sy) {
    const double x0 = std::floor(cx - sx / 2), x1 = std::ceil(cx + sx / 2);
    const double y0 = std::floor(cy - sy / 2), y1 = std::ceil(cy + sy / 2);
    if (!std::isfinite(x0) || !std::isfinite(x1) || !std::isfinite(y0) || !std::isfinite(y1))
        return std::nullopt;
    return PixelBox{clamp_to(x0, p.width), clamp_to(y0, p.height), clamp_to(x1, p.width),
                    clamp_to(y1, p.height)};
}

LumaImage crop(const RgbView& p, const PixelBox& b, std::uint32_t max_side) {
    return luma_region(p, b.x0, b.y0, b.x1, b.y1, std::max<std::uint32_t>(max_side, 1));
}

// Longest side of a crop after scaling by k, but at least 8 pixels, so that a small region keeps
// something to measure.
std::uint32_t scaled_limit(double k, std::uint32_t side) {
    return static_cast<std::uint32_t>(std::max(std::round(k * side), 8.0));
}

// The analysis is run here for its noise levels alone; they are absent if it gives no result.
std::optional<NoiseLevels> noise_of(const LumaImage& img) {
    if (const auto a = edge_analysis(img, 1, 1, std::nullopt, true))
        return a->noise;
    return std::nullopt;
}

// [start, end) along one side: the given span, or one `m` wide around `centre` and inside.
std::pair<std::uint32_t, std::uint32_t> widened(std::uint32_t start, std::uint32_t end, std::uint32_t side,
                                                std::uint32_t m, double centre) {
    // Needs start <= end and m <= side, or the unsigned subtractions wrap. A span that is too
    // short is replaced, not extended: with side 1000, m 32 and centre 990 the start would be 974,
    // is held at 968, and the result is [968, 1000).
    if (end - start >= m)
        return {start, end};
    const double s = std::min<double>(side - m, std::max(0.0, std::round(centre - m / 2.0)));
    const auto first = static_cast<std::uint32_t>(s);
    return {first, first + m};
}

} // namespace

// Rates sharpness around the first two landmarks, whose distance d sets every size. Noise is taken
// from a wide band and used for both crops; the tight crop decides if it has enough edges,
// otherwise the band does. There is no result when d is below 8 pixels or the band shows no edges.
std::optional<float> eye_sharpness(const RgbView& picture, const measure::FaceObservation& face) {
    const double W = picture.width, H = picture.height;
    const double x0 = face.landmarks[0].x * W, y0 = face.landmarks[0].y * H;
    const double x1 = face.landmarks[1].x * W, y1 = face.landmarks[1].y * H;
    const double dx = x1 - x0, dy = y1 - y0, d = std::sqrt(dx * dx + dy * dy);
    if (!std::isfinite(d) || d < 8)
        return std::nullopt;
    const double cx = (x0 + x1) / 2, cy = (y0 + y1) / 2;
    const auto band = centred_box(picture, cx, cy, 2.4 * d, 1.6 * d);
    if (!band || !band->usable())
        return std::nullopt;
    // Brings the landmark distance down to about 64 pixels and never enlarges. For d = 128, k is
    // 0.5, so a band 308 pixels wide is limited to 154. Both crops use the same k, so the band's
    // noise levels fit the tight crop too.
    const double k = std::min(64 / d, 1.0);
    const LumaImage band_crop = crop(picture, *band, scaled_limit(k, band->longer()));

    std::optional<LumaImage> eye_crop;
    // Grows with the tilt of the line between the landmarks. For d = 100 on a level line the box
    // is 200 by 55 pixels, inside a band of 240 by 160.
    const double ex = d + std::fabs(dx), ey = 0.55 * d + std::fabs(dy);
    if (std::isfinite(ex) && std::isfinite(ey) && ey > 0)
        if (const auto box = centred_box(picture, cx, cy, ex, ey); box && box->usable())
            eye_crop = crop(picture, *box, scaled_limit(k, box->longer()));

    const std::optional<NoiseLevels> noise = noise_of(band_crop);
    if (eye_crop) {
        const PatchFocus f = patch_focus(*eye_crop, noise);
        // With 11 edges or fewer the tight crop says too little, and the wider band is rated
        // instead.
        if (f.edges > 11)
            return f.score;
    }
    const PatchFocus f = patch_focus(band_crop, noise);
    if (f.edges > 0)
        return f.score;
    return std::nullopt;
}

// Rates a region by its own pixels if they are enough, and otherwise once more with noise levels
// measured in a larger window around it. Input that cannot be rated gives the neutral value: an
// empty picture, numbers that are not finite, or a centre outside the picture.
float region_sharpness(const RgbView& picture, const measure::NormRect& r) {
    const std::uint32_t W = picture.width, H = picture.height;
    if (W == 0 || H == 0 || !std::isfinite(r.x) || !std::isfinite(r.y) || !std::isfinite(r.w) ||
        !std::isfinite(r.h))
        return kUndecided;
    // Allows for negative sizes: x = 0.5 with w = -0.2 covers 0.3 to 0.5. The sums are made in
    // double, so large float values do not overflow.
    const double xlo = std::min<double>(r.x, double{r.x} + r.w),
                 xhi = std::max<double>(r.x, double{r.x} + r.w);
    const double ylo = std::min<double>(r.y, double{r.y} + r.h),
                 yhi = std::max<double>(r.y, double{r.y} + r.h);
    const double cx = (xlo + xhi) / 2, cy = (ylo + yhi) / 2;
    if (!(cx >= 0 && cx <= 1 && cy >= 0 && cy <= 1))
        return kUndecided;
    const auto span = [](double lo, double hi, double c, std::uint32_t side) {
        const std::uint32_t start = clamp_to(std::floor(lo * side), side),
                            end = clamp_to(std::ceil(hi * side), side);
        // Small regions grow to 32 pixels a side, or to the whole side if the picture is smaller;
        // this also keeps m <= side, as widened() requires.
        const std::uint32_t m = std::min<std::uint32_t>(side, 32);
        return widened(start, end, side, m, std::clamp(c * side, 0.0, static_cast<double>(side)));
    };
    const auto [sx0, sx1] = span(xlo, xhi, cx, W);
    const auto [sy0, sy1] = span(ylo, yhi, cy, H);
    const PixelBox box{sx0, sy0, sx1, sy1};
    const LumaImage region = crop(picture, box, 640);
    const PatchFocus f = patch_focus(region, std::nullopt);
    // Many edges or a long side give a reliable enough score without outside help. From here on
    // the region is shorter than 128 pixels on both sides.
    if (f.edges > 24 || box.longer() >= 128)
        return f.score;

    // Three times the longer side, but at least 128: a region 40 pixels long gets a window of 128,
    // one of 60 gets 180.
    const std::uint32_t s = std::max<std::uint32_t>(3 * box.longer(), 128);
    const auto window = [s](std::uint32_t start, std::uint32_t end, std::uint32_t side) {
        const double centre = (static_cast<double>(start) + end) / 2;
        const double first = std::round(centre - s / 2.0);
        const std::uint32_t a = clamp_to(first, side), b = clamp_to(first + s, side);
        // Near the border clamping shortens the window, and widened() shifts it inward to restore
        // the length: for centre 16 and s 128, [0, 80) becomes [0, 128).
        return widened(a, b, side, std::min(side, s), centre);
    };
    const auto [wx0, wx1] = window(sx0, sx1, W);
    const auto [wy0, wy1] = window(sy0, sy1, H);
    // Cut without a side limit, and the region is below its own limit of 640, so noise and region
    // are measured at the same scale.
    const LumaImage context = luma_region(picture, wx0, wy0, wx1, wy1, kNoSideLimit);
    if (const auto noise = noise_of(context))
        return patch_focus(region, noise).score;
    return f.score;
}

// Measures brightness in the middle 60 percent of the face box, centred slightly below its middle
// at 55 percent of the height. A face box of 100 by 100 pixels at the origin gives x from 20 to 80
// and y from 25 to 85. Without a usable box or at least 16 samples there is no result.
std::optional<SkinExposure> skin_exposure(const RgbView& picture, const measure::FaceObservation& face) {
    const double W = picture.width, H = picture.height;
    const measure::NormRect& b = face.bbox;
    const double cx = (b.x + 0.5 * b.w) * W, cy = (b.y + 0.55 * b.h) * H;
    const double sx = 0.6 * b.w * W, sy = 0.6 * b.h * H;
    if (!std::isfinite(cx) || !std::isfinite(cy) || !std::isfinite(sx) || !std::isfinite(sy) || !(sx > 0) ||
        !(sy > 0))
        return std::nullopt;
    const auto box = centred_box(picture, cx, cy, sx, sy);
    if (!box || !box->usable())
        return std::nullopt;
    LumaImage skin = crop(picture, *box, 96);
    const std::size_t n = skin.samples.size();
    if (n < 16)
        return std::nullopt;
    std::vector<float>& v = skin.samples;
    // strong_order ranks all float values, NaN included, so the sort has a valid order whatever
    // the samples hold.
    std::sort(v.begin(), v.end(), [](float a, float c) { return std::strong_order(a, c) < 0; });
    // The sample 65 percent of the way up the sorted list: for 100 samples, 99 * 0.65 rounds to
    // index 64.
    const auto at = static_cast<std::size_t>(std::round(static_cast<double>(n - 1) * 0.65));
    const auto clipped =
        static_cast<std::size_t>(std::count_if(v.begin(), v.end(), [](float s) { return s >= 250; }));
    return SkinExposure{std::clamp(v[at] / 255.0f, 0.0f, 1.0f),
                        static_cast<float>(clipped) / static_cast<float>(n)};
}

// Sharpness comes from the bounding box and overexposure from the mask, independently, so either
// may be absent. A missing mask, or one whose cell count does not fit its size, leaves just the
// sharpness.
SubjectMeasures subject_measures(const RgbView& picture, const measure::SubjectObservation& subject) {
    SubjectMeasures out;
    // The neutral value means the region could not be rated, so it is no measurement.
    if (const float s = region_sharpness(picture, subject.bbox); s != kUndecided)
        out.sharpness = s;
    if (!subject.mask || subject.mask->width == 0 || subject.mask->height == 0 ||
        subject.mask->cells.size() != std::size_t{subject.mask->width} * subject.mask->height)
        return out;
    const measure::SubjectMask& mask = *subject.mask;
    const LumaImage whole = luma_region(picture, 0, 0, picture.width, picture.height, 256);
    if (whole.empty())
        return out;
    LumaImage inside;
    for (std::uint32_t y = 0; y < whole.height; ++y) {
        // Maps the pixel's centre to a mask cell. In a picture reduced to 256 rows with a mask of
        // 64, row 100 gives 100.5 / 256 * 64 = 25.125, so cell row 25. The upper bound guards
        // against rounding past the last cell.
        const auto row = std::min<std::uint64_t>(
            static_cast<std::uint64_t>((y + 0.5) / whole.height * mask.height), mask.height - 1);
        for (std::uint32_t x = 0; x < whole.width; ++x) {
            const auto col = std::min<std::uint64_t>(
                static_cast<std::uint64_t>((x + 0.5) / whole.width * mask.width), mask.width - 1);
            if (mask.cells[row * mask.width + col] != 0)
                inside.samples.push_back(whole.at(x, y));
        }
    }
    if (inside.samples.size() < 64)
        return out;
    // The kept pixels are laid out as a single row to form an image for exposure_stats. Their
    // positions are lost, so only the overexposed share is used.
    inside.width = static_cast<std::uint32_t>(inside.samples.size());
    inside.height = 1;
    out.ev_over = exposure_stats(inside).over;
    return out;
}

// Draws the area around a person's body on a fixed canvas of 27 by 36 cells. The area is four face
// widths wide, and runs from 0.4 face heights above the face to 3.5 below it. Parts outside the
// picture are filled with the mean brightness, so a body cut off by the border keeps its place on
// the canvas.
std::optional<LumaImage> body_canvas(const RgbView& picture, const measure::FaceObservation& face) {
    const double W = picture.width, H = picture.height;
    const measure::NormRect& f = face.bbox;
    const double fw = f.w * W, fh = f.h * H;
    if (!std::isfinite(fw) || !std::isfinite(fh) || fw < 4 || fh < 4)
        return std::nullopt;
    const double mid = (f.x + f.w / 2.0) * W;
    const double bx0 = mid - 2 * fw, bx1 = mid + 2 * fw;
    const double by0 = f.y * H - 0.4 * fh, by1 = (double{f.y} + f.h) * H + 3.5 * fh;
    if (!std::isfinite(bx0) || !std::isfinite(bx1) || !std::isfinite(by0) || !std::isfinite(by1))
        return std::nullopt;
    const PixelBox visible{clamp_to(std::floor(std::max(bx0, 0.0)), picture.width),
                           clamp_to(std::floor(std::max(by0, 0.0)), picture.height),
                           clamp_to(std::ceil(std::min(bx1, W)), picture.width),
                           clamp_to(std::ceil(std::min(by1, H)), picture.height)};
    // The order is tested before usable(), because the unsigned sides would wrap if an end came
    // before its start.
    if (visible.x1 < visible.x0 || visible.y1 < visible.y0 || !visible.usable())
        return std::nullopt;
    const double gx = kBodyColumns / (bx1 - bx0), gy = kBodyRows / (by1 - by0);
    const auto cells = [](double v, int most) {
        // At least one cell, and no more than the canvas holds, or the unsigned subtractions that
        // place the body below would wrap.
        return static_cast<std::uint32_t>(std::clamp(std::round(v), 1.0, double(most)));
    };
    const std::uint32_t u = cells(visible.width() * gx, kBodyColumns),
                        v = cells(visible.height() * gy, kBodyRows);
    // The first crop keeps up to four pixels per cell on the longer side, and the area resize then
    // averages them down to the exact cell count.
    const LumaImage body = resize_area(crop(picture, visible, 4 * std::max(u, v)), u, v);
    if (body.empty() || body.samples.size() != std::size_t{u} * v)
        return std::nullopt;
    double sum = 0;
    for (float s : body.samples)
        sum += s;
    const auto mean = static_cast<float>(sum / static_cast<double>(body.samples.size()));
    LumaImage canvas{kBodyColumns, kBodyRows, std::vector<float>(kBodyColumns * kBodyRows, mean)};
    // For a face 100 pixels wide centred at x = 100, the area runs from -100 to 300. The visible
    // 300 pixels make 20 columns and the offset rounds to 7, so columns 0 to 6 keep the mean and
    // the picture fills 7 to 26.
    const auto col = std::min<double>(std::round((visible.x0 - bx0) * gx), kBodyColumns - u);
    const auto row = std::min<double>(std::round((visible.y0 - by0) * gy), kBodyRows - v);
    const auto c0 = static_cast<std::uint32_t>(std::max(col, 0.0)),
               r0 = static_cast<std::uint32_t>(std::max(row, 0.0));
    for (std::uint32_t y = 0; y < v; ++y)
        for (std::uint32_t x = 0; x < u; ++x)
            canvas.samples[std::size_t{r0 + y} * kBodyColumns + c0 + x] = body.at(x, y);
    return canvas;
}

// Hashes the canvas instead of the raw crop, so the faces' size and position in the picture are
// largely evened out; it is absent whenever the canvas is.
std::optional<std::uint64_t> body_hash(const RgbView& picture, const measure::FaceObservation& face) {
    if (const auto canvas = body_canvas(picture, face))
        return dhash(*canvas);
    return std::nullopt;
}

} // namespace kesta::cull::analysis
