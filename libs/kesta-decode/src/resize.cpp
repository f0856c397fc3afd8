/*
 * Resamples 8-bit pictures of three or four channels by separable filtering. For each axis,
 * compute_taps turns a kernel into fixed-point weights per output pixel; a horizontal pass then
 * writes the source rows a band needs into scratch, and a vertical pass combines those rows into
 * the output. The free functions at the end check buffers and sizes, turn exceptions into
 * DecodeError, and hand ranges of output rows to the calling thread's Resizer, which keeps its tap
 * tables and small scratch between calls. Weights depend on the absolute output position, so a
 * picture may be cut into bands in any way and the pixels stay the same.
 */
#include "kesta/decode/resize.hpp"

#include "kesta/base/log.hpp"
#include "kesta/decode/switches.hpp"
#include "resize_internal.hpp"
#include "workers.hpp"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstring>
#include <memory>
#include <numbers>

namespace kesta::decode::jpeg {
namespace detail {
namespace {

// A sinc under a Hamming window, cut to zero at distance 1. The value at 0 is returned directly
// because sin(x) / x would be 0 / 0 there.
double hamming(double x) {
    x = std::fabs(x);
    if (x == 0.0)
        return 1.0;
    if (x >= 1.0)
        return 0.0;
    x *= std::numbers::pi;
    return std::sin(x) / x * (0.54 + 0.46 * std::cos(x));
}

// Half-open, so a sample midway between two outputs counts once. Shrinking 3 pixels to 2, source
// pixel 1 lies at +0.5 from output 0 and at -0.5 from output 1, and only output 0 takes it.
double box(double x) {
    return x > -0.5 && x <= 0.5 ? 1.0 : 0.0;
}

// sinc(x) times sinc(x / 3). The lobe between 1 and 2 is negative, so filtered sums can leave
// 0..255 and need the clamp in clip8.
double lanczos3(double x) {
    x = std::fabs(x);
    if (x >= 3.0)
        return 0.0;
    if (x == 0.0)
        return 1.0;
    const double px = x * std::numbers::pi;
    return std::sin(px) / px * (std::sin(px / 3.0) / (px / 3.0));
}

double triangle(double x) {
    x = std::fabs(x);
    return x < 1.0 ? 1.0 - x : 0.0;
}

// The cubic convolution kernel of parameter a: a = -0.5 is Catmull-Rom.
double cubic(double x, double a) {
    x = std::fabs(x);
    // Both pieces reach 0 at x = 1 and the outer one again at x = 2, while the centre is 1. The
    // kernel therefore passes through the source samples when positions fall exactly on them.
    if (x < 1.0)
        return ((a + 2.0) * x - (a + 3.0)) * x * x + 1.0;
    if (x < 2.0)
        return (((x - 5.0) * x + 8.0) * x - 4.0) * a;
    return 0.0;
}

double catmull_rom(double x) {
    return cubic(x, -0.5);
}

// Mitchell-Netravali with B = C = 1/3.
double mitchell(double x) {
    // With these values the kernel is 8/9 at 0 and 1/18 at distance 1, so it softens slightly even
    // where an output pixel sits exactly on a source pixel.
    constexpr double b = 1.0 / 3.0, c = 1.0 / 3.0;
    x = std::fabs(x);
    if (x < 1.0)
        return ((12.0 - 9.0 * b - 6.0 * c) * x * x * x + (-18.0 + 12.0 * b + 6.0 * c) * x * x +
                (6.0 - 2.0 * b)) /
               6.0;
    if (x < 2.0)
        return ((-b - 6.0 * c) * x * x * x + (6.0 * b + 30.0 * c) * x * x + (-12.0 * b - 48.0 * c) * x +
                (8.0 * b + 24.0 * c)) /
               6.0;
    return 0.0;
}

// A bell with a standard deviation of half a pixel, cut at 3. It is not normalised here;
// compute_taps divides by the sum of the weights.
double gaussian(double x) {
    return std::fabs(x) < 3.0 ? std::exp(-2.0 * x * x) : 0.0;
}

// A filter function with the distance, in kernel units, past which it gives zero. band_rows counts
// on no reach being above 3.
struct Kernel {
    double reach;
    double (*fn)(double);
};

Kernel kernel_of(Filter filter) {
    switch (filter) {
    case Filter::Lanczos3:
        return {3.0, lanczos3};
    case Filter::Box:
        return {0.5, box};
    case Filter::Bilinear:
        return {1.0, triangle};
    case Filter::CatmullRom:
        return {2.0, catmull_rom};
    case Filter::Mitchell:
        return {2.0, mitchell};
    case Filter::Gaussian:
        return {3.0, gaussian};
    case Filter::Hamming:
        // Hamming leaves the switch for the return below, which also serves a value matching no
        // enumerator.
        break;
    }
    return {1.0, hamming};
}

// Brings a fixed-point sum back to a byte. Callers start their sums at half a unit, so this
// flooring shift rounds to nearest: 2.5 becomes 3.0 and gives 3. The clamp absorbs the under- and
// overshoot of kernels with negative lobes.
std::uint8_t clip8(std::int32_t acc) {
    acc >>= kPrecisionBits;
    return static_cast<std::uint8_t>(std::clamp(acc, 0, 255));
}

} // namespace

void compute_taps(std::uint32_t in_size, std::uint32_t out_size, std::uint32_t out_begin,
                  std::uint32_t out_end, Taps& taps, Filter filter) {
    compute_taps(in_size, 0.0, in_size, out_size, out_begin, out_end, taps, filter);
}

// Fills taps for output positions out_begin to out_end. Entry i belongs to output out_begin + i:
// its weights start at k[i * ksize], count[i] of them are used, and they apply to source pixels
// from first[i] on. Source indices are absolute in the picture, not relative to in_begin.
void compute_taps(std::uint32_t in_size, double in_begin, double in_length, std::uint32_t out_size,
                  std::uint32_t out_begin, std::uint32_t out_end, Taps& taps, Filter filter) {
    const double scale = in_length / out_size;
    // When shrinking, the kernel is stretched so that every source pixel contributes; when
    // enlarging, it keeps its natural width. From 4000 to 1000 with Hamming, scale and support are
    // both 4 and ksize is 9.
    const double filter_scale = std::max(scale, 1.0);
    const auto [reach, fn] = kernel_of(filter);
    const double support = reach * filter_scale;
    const double inv = 1.0 / filter_scale;
    taps.ksize = static_cast<std::uint32_t>(std::ceil(support)) * 2 + 1;
    const std::size_t n = out_end - out_begin;
    taps.first.assign(n, 0);
    taps.count.assign(n, 0);
    taps.k.assign(n * taps.ksize, 0);
    std::vector<double> w(taps.ksize);
    for (std::size_t i = 0; i < n; ++i) {
        // Pixel centres lie at half positions. At scale 4, output 0 is centred on 2.0 and its
        // window -2..6 is cut to source pixels 0 to 5.
        const double center = in_begin + (static_cast<double>(out_begin + i) + 0.5) * scale;
        auto lo = static_cast<std::int64_t>(center - support + 0.5);
        auto hi = static_cast<std::int64_t>(center + support + 0.5);
        lo = std::max<std::int64_t>(lo, 0);
        hi = std::min<std::int64_t>(hi, in_size);
        // Keeps the count within the ksize slots of w and of each row of k, and turns an empty
        // window into zero taps.
        const auto count = static_cast<std::uint32_t>(std::clamp<std::int64_t>(hi - lo, 0, taps.ksize));
        double sum = 0.0;
        for (std::uint32_t x = 0; x < count; ++x) {
            w[x] = fn((static_cast<double>(x + lo) - center + 0.5) * inv);
            sum += w[x];
        }
        std::int32_t* k = &taps.k[i * taps.ksize];
        for (std::uint32_t x = 0; x < count; ++x) {
            // Dividing by the sum makes the weights total one even where the picture's border cuts
            // the window, so edges do not darken. A zero sum skips the division.
            const double v = (sum != 0.0 ? w[x] / sum : w[x]) * (1 << kPrecisionBits);
            // The cast truncates toward zero, so half is added away from zero to round negative
            // and positive weights alike.
            k[x] = static_cast<std::int32_t>(v < 0 ? v - 0.5 : v + 0.5);
        }
        taps.first[i] = static_cast<std::uint32_t>(lo);
        taps.count[i] = count;
    }
}

namespace {

void horizontal_rgb(const std::uint8_t* src, std::size_t src_stride, std::uint8_t* dst,
                    std::size_t dst_stride, std::uint32_t rows, const Taps& taps) {
    const std::size_t out_w = taps.first.size();
    for (std::uint32_t y = 0; y < rows; ++y) {
        const std::uint8_t* s = src + y * src_stride;
        std::uint8_t* d = dst + y * dst_stride;
        for (std::size_t x = 0; x < out_w; ++x) {
            const std::int32_t* k = &taps.k[x * taps.ksize];
            const std::uint8_t* p = s + std::size_t{taps.first[x]} * 3;
            // Starting at half a unit gives the rounding that clip8's shift relies on.
            std::int32_t a0 = 1 << (kPrecisionBits - 1), a1 = a0, a2 = a0;
            for (std::uint32_t i = 0; i < taps.count[x]; ++i, p += 3) {
                a0 += p[0] * k[i];
                a1 += p[1] * k[i];
                a2 += p[2] * k[i];
            }
            d[x * 3 + 0] = clip8(a0);
            d[x * 3 + 1] = clip8(a1);
            d[x * 3 + 2] = clip8(a2);
        }
    }
}

} // namespace

void horizontal_scalar(const std::uint8_t* src, std::size_t src_stride, std::uint8_t* dst,
                       std::size_t dst_stride, std::uint32_t rows, const Taps& taps, unsigned channels) {
    // Any count other than 3 is handled as four channels below; resize_area rejects other counts
    // before they can get here.
    if (channels == 3) {
        horizontal_rgb(src, src_stride, dst, dst_stride, rows, taps);
        return;
    }
    const std::size_t out_w = taps.first.size();
    for (std::uint32_t y = 0; y < rows; ++y) {
        const std::uint8_t* s = src + y * src_stride;
        std::uint8_t* d = dst + y * dst_stride;
        for (std::size_t x = 0; x < out_w; ++x) {
            const std::int32_t* k = &taps.k[x * taps.ksize];
            const std::uint8_t* p = s + std::size_t{taps.first[x]} * 4;
            std::int32_t a0 = 1 << (kPrecisionBits - 1), a1 = a0, a2 = a0, a3 = a0;
            for (std::uint32_t i = 0; i < taps.count[x]; ++i, p += 4) {
                a0 += p[0] * k[i];
                a1 += p[1] * k[i];
                a2 += p[2] * k[i];
                a3 += p[3] * k[i];
            }
            d[x * 4 + 0] = clip8(a0);
            d[x * 4 + 1] = clip8(a1);
            d[x * 4 + 2] = clip8(a2);
            d[x * 4 + 3] = clip8(a3);
        }
    }
}

// Filters down the columns. Bytes are treated one by one, so the channel count does not matter,
// only the row's length in bytes.
void vertical_scalar(const std::uint8_t* src, std::size_t src_stride, std::uint32_t src_row0,
                     std::uint8_t* dst, std::size_t dst_stride, std::size_t row_bytes, const Taps& taps) {
    const std::size_t out_h = taps.first.size();
    for (std::size_t y = 0; y < out_h; ++y) {
        const std::int32_t* k = &taps.k[y * taps.ksize];
        // src points at source row src_row0, while the taps hold absolute rows. The subtraction is
        // unsigned, so src_row0 must not be above any first row in the taps.
        const std::uint8_t* base = src + (taps.first[y] - src_row0) * src_stride;
        std::uint8_t* d = dst + y * dst_stride;
        for (std::size_t i = 0; i < row_bytes; ++i) {
            std::int32_t acc = 1 << (kPrecisionBits - 1);
            const std::uint8_t* p = base + i;
            for (std::uint32_t j = 0; j < taps.count[y]; ++j, p += src_stride)
                acc += *p * k[j];
            d[i] = clip8(acc);
        }
    }
}

// Treats the whole four-channel picture as the area. out is where row row_begin goes, not the top
// of the output picture.
void Resizer::resize_rows(const RgbaImage& src, Size target, std::uint32_t row_begin, std::uint32_t row_end,
                          std::uint8_t* out, Filter filter) {
    const PixelView view{src.pixels, src.width, src.height, 4};
    resize_area_rows(view, {0.0, 0.0, static_cast<double>(src.width), static_cast<double>(src.height)},
                     target, row_begin, row_end, out, filter);
}

namespace {

// An axis that needs no filtering: the area starts on a whole pixel and is as long as the output.
bool copies(double begin, double length, std::uint32_t out) {
    // For example, left 10 with width 200 to 200 pixels is copied, while left 10.5 is filtered.
    // The filter is not consulted, so even a softening kernel leaves such an axis untouched.
    return begin == std::floor(begin) && length == static_cast<double>(out);
}

} // namespace

// Renders output rows row_begin to row_end of an area into out, packed. Each axis is filtered or
// copied on its own, giving four paths: both passes through scratch, horizontal straight into out,
// vertical straight from the source, or a plain row copy. The member tables and scratch are
// overwritten, so one Resizer must not serve two threads at once.
void Resizer::resize_area_rows(const PixelView& src, const SourceArea& area, Size target,
                               std::uint32_t row_begin, std::uint32_t row_end, std::uint8_t* out,
                               Filter filter) {
    const std::size_t ch = src.channels;
    // Rows must be packed: the three-channel vector kernel derives the source width from
    // src_stride / 3.
    const std::size_t src_stride = std::size_t{src.width} * ch;
    const std::size_t out_stride = std::size_t{target.width} * ch;
    const bool scale_x = !copies(area.left, area.width, target.width);
    const bool scale_y = !copies(area.top, area.height, target.height);

    // Source rows the requested output rows read.
    const auto top = static_cast<std::uint32_t>(scale_y ? 0.0 : area.top);
    // On a copied axis, output row r is simply source row top + r. On a filtered one these values
    // are replaced below.
    std::uint32_t y0 = top + row_begin, y1 = top + row_end;
    if (scale_y) {
        compute_taps(src.height, area.top, area.height, target.height, row_begin, row_end, vtaps_, filter);
        // Starts as an inverted range and grows to the union of all the windows. From 4000 to 1000
        // rows with Hamming, output rows 0 to 15 need source rows 0 to 65, so only 66 rows go
        // through the horizontal pass.
        y0 = src.height;
        y1 = 0;
        for (std::size_t i = 0; i < vtaps_.first.size(); ++i) {
            y0 = std::min(y0, vtaps_.first[i]);
            y1 = std::max(y1, vtaps_.first[i] + vtaps_.count[i]);
        }
        // With no output rows the range stays inverted; this makes it empty, so y1 - y0 cannot
        // wrap around.
        if (y0 > y1)
            y0 = y1;
    }

    // A filtered axis already has the area's offset in its taps, so the pointer moves only when
    // columns are copied.
    const std::size_t left = scale_x ? 0 : static_cast<std::size_t>(area.left) * ch;
    const std::uint8_t* rows = src.pixels.data() + std::size_t{y0} * src_stride + left;
    std::size_t rows_stride = src_stride;
    if (scale_x) {
        // The same row taps serve every band of one picture.
        const TapsKey key{src.width, area.left, area.width, target.width, filter};
        if (!(htaps_key_ == key)) {
            compute_taps(src.width, area.left, area.width, target.width, 0, target.width, htaps_, filter);
            htaps_key_ = key;
        }
        std::uint8_t* dst = out;
        // Scratch is needed only when a vertical pass follows; otherwise the horizontal pass
        // writes its final rows directly into out.
        if (scale_y) {
            tmp_.resize(std::size_t{y1 - y0} * out_stride);
            dst = tmp_.data();
        }
        if (simd_)
            horizontal_simd(rows, src_stride, dst, out_stride, y1 - y0, htaps_, src.channels);
        else
            horizontal_scalar(rows, src_stride, dst, out_stride, y1 - y0, htaps_, src.channels);
        if (!scale_y)
            return;
        // The scratch's first row still stands for source row y0, so the vertical pass takes the
        // same y0 with only the stride changed.
        rows = dst;
        rows_stride = out_stride;
    }
    if (!scale_y) {
        // Reached only when neither axis is filtered, since a horizontal pass without a vertical
        // one has returned above. This is a plain crop.
        for (std::uint32_t y = 0; y < row_end - row_begin; ++y)
            std::memcpy(out + y * out_stride, rows + y * rows_stride, out_stride);
        return;
    }
    if (simd_)
        vertical_simd(rows, rows_stride, y0, out, out_stride, out_stride, vtaps_);
    else
        vertical_scalar(rows, rows_stride, y0, out, out_stride, out_stride, vtaps_);
    // The scratch stays for this thread's next call only while small: every pool thread that once
    // resized a large picture would otherwise hold that picture's scratch for the process's life.
    if (tmp_.capacity() > kKeptScratch)
        std::vector<std::uint8_t>().swap(tmp_);
}

// One Resizer per thread, made on first use, so its tables and scratch need no lock. The
// ResizeSimd switch is read only at that moment. Making it can throw, so callers call this inside
// their try blocks.
Resizer& thread_resizer() {
    thread_local std::unique_ptr<Resizer> resizer;
    if (!resizer)
        resizer = std::make_unique<Resizer>(switch_on(Switch::ResizeSimd));
    return *resizer;
}

} // namespace detail

namespace {

// Guards the raw pointer reads of the passes. Callers look only at whether it failed; the success
// value carries no picture.
Result<RgbaImage, DecodeError> check_buffer(const RgbaImage& image) {
    if (!image.holds_pixels())
        return fail(DecodeError::decode(
            fmt::format("resize: buffer of {} bytes is shorter than {}x{} pixels need ({} bytes)",
                        image.pixels.size(), image.width, image.height, image.byte_size())));
    return {};
}

// Output rows per band of a whole-image resize: few enough that the horizontal pass's rows stay
// within the scratch a thread keeps (and in the cache for the vertical pass), instead of one
// scratch of every source row, taken fresh and faulted in for each picture.
std::uint32_t band_rows(const RgbaImage& image, Size target) {
    const double scale = std::max(1.0, static_cast<double>(image.height) / target.height);
    // At least 1, because it divides the scratch size below.
    const std::size_t row = std::max<std::size_t>(std::size_t{target.width} * 4, 1);
    const double reach = 2.0 * std::ceil(3.0 * scale) + 1.0; // the widest kernel's rows
    // A band of n output rows needs about n * scale + reach source rows in scratch; this solves
    // that for n.
    const double rows = (static_cast<double>(detail::kKeptScratch / row) - reach) / scale;
    // The lower bound also catches a negative result, when the reach alone exceeds the scratch,
    // and keeps the caller's loop advancing.
    return static_cast<std::uint32_t>(std::clamp(rows, 16.0, 256.0));
}

// The whole image to an exact size on this thread, in bands of output rows.
Result<RgbaImage, DecodeError> resize_whole(const RgbaImage& image, Size target,
                                            Filter filter = Filter::Hamming) {
    // Needs a checked buffer and a target without a zero side; the callers see to both.
    RgbaImage out;
    out.width = target.width;
    out.height = target.height;
    try {
        // Allocated inside the try, so running out of memory comes back as a DecodeError.
        out.pixels.assign(out.byte_size(), 0);
        auto& resizer = detail::thread_resizer();
        const std::uint32_t band = band_rows(image, target);
        for (std::uint32_t y = 0; y < target.height; y += band)
            resizer.resize_rows(image, target, y, std::min(target.height, y + band),
                                out.pixels.data() + std::size_t{y} * out.row_bytes(), filter);
    } catch (const std::exception& e) {
        return fail(DecodeError::decode(fmt::format("resize: {}", e.what())));
    }
    return out;
}

// Scales colour by alpha, rounded to nearest: 200 at alpha 128 becomes 100. The reverse gives 199,
// so the round trip can lose a step.
void premultiply_alpha(std::vector<std::uint8_t>& px) {
    for (std::size_t i = 0; i + 3 < px.size(); i += 4) {
        const unsigned a = px[i + 3];
        for (int c = 0; c < 3; ++c)
            px[i + c] = static_cast<std::uint8_t>((px[i + c] * a + 127) / 255);
    }
}

void unpremultiply_alpha(std::vector<std::uint8_t>& px) {
    for (std::size_t i = 0; i + 3 < px.size(); i += 4) {
        const unsigned a = px[i + 3];
        // Fully transparent pixels have no colour to recover, and dividing by a would fail.
        if (a == 0) {
            px[i] = px[i + 1] = px[i + 2] = 0;
            continue;
        }
        // Filtering rounds colour and alpha separately, so colour can end above alpha: 101 at
        // alpha 100 would give 258 without the limit.
        for (int c = 0; c < 3; ++c)
            px[i + c] = static_cast<std::uint8_t>(std::min(255u, (px[i + c] * 255u + a / 2) / a));
    }
}

} // namespace

// Fits the longer side to max_side, keeping proportions and never enlarging. 4000x3000 with 1024
// gives 1024x768.
Size resize_target(std::uint32_t width, std::uint32_t height, std::uint32_t max_side) {
    const std::uint32_t longer = std::max(width, height);
    if (max_side >= longer || width == 0 || height == 0) // an empty picture has nothing to scale
        return {width, height};
    const double s = static_cast<double>(max_side) / longer;
    auto side = [&](std::uint32_t v) {
        const double r = std::round(v * s); // halves away from zero
        // The lower limit comes last, so a side never vanishes: 4000x1 with 1024 gives 1024x1, and
        // a max_side of 0 gives 1x1.
        return static_cast<std::uint32_t>(std::max(1.0, std::min(r, static_cast<double>(max_side))));
    };
    return {side(width), side(height)};
}

Result<RgbaImage, DecodeError> resize(RgbaImage image, std::uint32_t max_side) {
    const Size target = resize_target(image.width, image.height, max_side);
    // Empty pictures also leave here, since resize_target returns their size unchanged, so
    // resize_whole never sees a zero side from this path. The buffer is not checked in this case.
    if (target == Size{image.width, image.height})
        return image;
    if (max_side > 1024)
        log::debug("viewer", "resize {}x{} -> {}x{} simd={}", image.width, image.height, target.width,
                   target.height, switch_on(Switch::ResizeSimd));
    if (auto ok = check_buffer(image); !ok)
        return fail(ok.error());
    return resize_whole(image, target);
}

// Unlike resize, this takes the target as given, so it may enlarge or change the proportions.
Result<RgbaImage, DecodeError> resize_to(const RgbaImage& image, Size target) {
    if (auto ok = check_buffer(image); !ok)
        return fail(ok.error());
    if (target.width == 0 || target.height == 0)
        return fail(DecodeError::decode("resize: empty target"));
    return resize_whole(image, target);
}

// With premultiply, colours are weighted by alpha before filtering and divided back after, so the
// hidden colour of transparent pixels does not bleed into their neighbours.
Result<RgbaImage, DecodeError> resize_filtered(const RgbaImage& image, Size target, Filter filter,
                                               bool premultiply) {
    if (auto ok = check_buffer(image); !ok)
        return fail(ok.error());
    if (target.width == 0 || target.height == 0)
        return fail(DecodeError::decode("resize: empty target"));
    if (target == Size{image.width, image.height})
        return image;
    if (!premultiply)
        return resize_whole(image, target, filter);
    RgbaImage weighted;
    try {
        // Works on a copy because the input is const, and takes only byte_size() bytes, leaving
        // out anything stored past the pixels.
        weighted = RgbaImage{
            image.width, image.height,
            std::vector<std::uint8_t>(image.pixels.begin(),
                                      image.pixels.begin() + static_cast<std::ptrdiff_t>(image.byte_size()))};
    } catch (const std::exception& e) {
        return fail(DecodeError::decode(fmt::format("resize: {}", e.what())));
    }
    premultiply_alpha(weighted.pixels);
    auto out = resize_whole(weighted, target, filter);
    if (out)
        unpremultiply_alpha(out->pixels);
    return out;
}

// Resamples a fractional area into the caller's buffer, on this thread and in one call rather than
// in bands. Everything is checked first, because resize_area_rows trusts its arguments.
Result<void, DecodeError> resize_area(PixelView source, SourceArea area, Size target, Filter filter,
                                      std::span<std::uint8_t> out) {
    if (source.channels != 3 && source.channels != 4)
        return fail(DecodeError::decode(fmt::format("resize: {} channels per pixel", source.channels)));
    // Widened before multiplying, so large dimensions do not overflow 32 bits.
    const std::size_t need = std::size_t{source.width} * source.height * source.channels;
    if (source.pixels.size() < need)
        return fail(DecodeError::decode(
            fmt::format("resize: buffer of {} bytes is shorter than {}x{} pixels need ({} bytes)",
                        source.pixels.size(), source.width, source.height, need)));
    if (target.width == 0 || target.height == 0)
        return fail(DecodeError::decode("resize: empty target"));
    // The size must match exactly; a larger buffer is refused too.
    if (out.size() != std::size_t{target.width} * target.height * source.channels)
        return fail(DecodeError::decode(fmt::format("resize: output of {} bytes for {}x{} pixels", out.size(),
                                                    target.width, target.height)));
    // Written so that a NaN edge fails too.
    if (!(area.width > 0 && area.height > 0 && area.left >= 0 && area.top >= 0 &&
          area.left + area.width <= source.width && area.top + area.height <= source.height))
        return fail(
            DecodeError::decode(fmt::format("resize: area {},{} {}x{} outside the {}x{} picture", area.left,
                                            area.top, area.width, area.height, source.width, source.height)));
    try {
        detail::thread_resizer().resize_area_rows(source, area, target, 0, target.height, out.data(), filter);
    } catch (const std::exception& e) {
        return fail(DecodeError::decode(fmt::format("resize: {}", e.what())));
    }
    return {};
}

// Shares the output rows among workers, each using its own thread's Resizer. If allocation,
// starting the workers or any band fails, the whole picture is done again on this thread.
Result<RgbaImage, DecodeError> resize_bands(RgbaImage image, Size target) {
    if (target == Size{image.width, image.height})
        return image;
    if (auto ok = check_buffer(image); !ok)
        return fail(ok.error());
    if (target.width == 0 || target.height == 0)
        return fail(DecodeError::decode("resize: empty target"));

    const unsigned threads = par::worker_count();
    // Both divisions round up, so there are never more bands than workers: 5 rows on 4 threads
    // gives bands of 2 rows, 3 in all, the last with 1. worker_count() must not be zero.
    const std::uint32_t band_rows = (target.height + threads - 1) / threads;
    const std::uint32_t bands = (target.height + band_rows - 1) / band_rows;
    RgbaImage out;
    out.width = target.width;
    out.height = target.height;
    // Atomic because several workers may set it at once.
    std::atomic<bool> failed = false;
    try {
        out.pixels.assign(out.byte_size(), 0);
    } catch (const std::exception&) {
        failed = true;
    }
    if (!failed) {
        // Bands write separate rows of out, whose buffer is already at full size. The lambda holds
        // references to locals, so every band must be over when run_workers returns. Exceptions
        // are caught inside and become the flag.
        const bool started = par::run_workers(bands, [&](std::size_t k) {
            const auto r0 = static_cast<std::uint32_t>(k * band_rows);
            const std::uint32_t r1 = std::min(target.height, r0 + band_rows);
            try {
                detail::thread_resizer().resize_rows(image, target, r0, r1,
                                                     out.pixels.data() + std::size_t{r0} * out.row_bytes());
            } catch (const std::exception&) {
                failed = true;
            }
        });
        failed = failed || !started;
    }
    // The retry allocates its own output in smaller bands, and an error there is reported as a
    // DecodeError.
    if (failed)
        return resize_whole(image, target);
    return out;
}

} // namespace kesta::decode::jpeg
