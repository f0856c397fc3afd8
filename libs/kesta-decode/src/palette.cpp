/*
 * Finds the main colours of a JPEG and the share of the picture each one covers. palette decodes a
 * small copy, samples it on a regular grid and passes the samples to from_pixels. There median_cut
 * supplies starting centroids, a fixed number of k-means rounds refines them, and centroids that
 * end up close together are merged. The result is sorted by share, largest first, and can hold
 * fewer than k colours.
 */
#include "kesta/decode/palette.hpp"

#include "kesta/decode/jpeg.hpp"

#include <algorithm>

namespace kesta::decode::palette {
namespace {

constexpr int kRounds = 4;
// Compared with a strict less-than: colours 10 apart in one channel give exactly 100 and stay
// separate, while differences of 9 and 4 give 97 and merge.
constexpr std::uint32_t kMergeDistance = 100; // squared RGB distance
constexpr std::uint32_t kDecodeSide = 64;

// Integer square root rounded down, found one binary digit at a time from the largest power of
// four in 64 bits. For n = 10, bit 4 leaves n = 6 and r = 4, then bit 1 leaves r = 3.
std::uint64_t isqrt(std::uint64_t n) {
    std::uint64_t r = 0;
    for (std::uint64_t bit = std::uint64_t{1} << 62; bit != 0; bit >>= 2) {
        if (n >= r + bit) {
            n -= r + bit;
            r = (r >> 1) + bit;
        } else {
            r >>= 1;
        }
    }
    return r;
}

// The differences are signed, so they are taken in int before squaring; the largest sum, 3 * 255 *
// 255 = 195075, fits easily.
std::uint32_t distance2(const Rgb& a, const Rgb& b) {
    std::uint32_t d = 0;
    for (int c = 0; c < 3; ++c) {
        const int e = int{a[c]} - int{b[c]};
        d += static_cast<std::uint32_t>(e * e);
    }
    return d;
}

struct Colour {
    Rgb rgb;
    std::uint64_t count;
};

// The sort is stable so that equal counts keep their earlier order and the same samples give the
// same palette.
void by_count(std::vector<Colour>& v) {
    std::stable_sort(v.begin(), v.end(), [](const Colour& a, const Colour& b) { return a.count > b.count; });
}

} // namespace

// Splits one bucket at a time until there are k or none can be split. The result has at least one
// bucket, which is empty when samples is empty.
std::vector<std::vector<Rgb>> median_cut(std::span<const Rgb> samples, unsigned k) {
    std::vector<std::vector<Rgb>> buckets;
    buckets.emplace_back(samples.begin(), samples.end());
    while (buckets.size() < k) {
        std::uint64_t best = 0;
        std::size_t best_bucket = 0;
        int best_channel = -1;
        for (std::size_t b = 0; b < buckets.size(); ++b) {
            const auto& bucket = buckets[b];
            if (bucket.size() < 2)
                continue;
            // The score is channel range times the root of the size, so a few outliers don't win
            // over a large group: range 40 over 100 pixels scores 400, range 100 over 9 pixels
            // scores 300.
            const std::uint64_t weight = isqrt(bucket.size());
            for (int c = 0; c < 3; ++c) {
                auto [lo, hi] = std::minmax_element(bucket.begin(), bucket.end(),
                                                    [c](const Rgb& x, const Rgb& y) { return x[c] < y[c]; });
                const std::uint64_t range = (*hi)[c] - (*lo)[c];
                if (range == 0)
                    continue;
                // Strictly greater: on equal scores the earlier bucket and channel win.
                if (range * weight > best) {
                    best = range * weight;
                    best_bucket = b;
                    best_channel = c;
                }
            }
        }
        // Every bucket left is a single pixel or a single colour, so fewer than k buckets are
        // returned.
        if (best_channel < 0)
            break;
        std::vector<Rgb> split = std::move(buckets[best_bucket]);
        // The last bucket fills the gap, which changes the bucket order that ties depend on.
        buckets[best_bucket] = std::move(buckets.back());
        buckets.pop_back();
        const int c = best_channel;
        std::sort(split.begin(), split.end(), [c](const Rgb& x, const Rgb& y) { return x[c] < y[c]; });
        // The cut is by position, not value, so equal pixels can land on both sides. With at least
        // two pixels neither half is empty; 5 split into 2 and 3.
        const auto half = static_cast<std::ptrdiff_t>(split.size() / 2);
        buckets.emplace_back(split.begin(), split.begin() + half);
        buckets.emplace_back(split.begin() + half, split.end());
    }
    return buckets;
}

std::vector<PaletteEntry> from_pixels(std::span<const Rgb> samples, unsigned k) {
    k = std::min(k, kMaxColours);
    if (k == 0 || samples.empty())
        return {};
    std::vector<Rgb> centroids;
    for (const auto& bucket : median_cut(samples, k)) {
        if (bucket.empty())
            continue;
        std::uint64_t s[3] = {};
        for (const auto& px : bucket)
            for (int c = 0; c < 3; ++c)
                s[c] += px[c];
        centroids.push_back({static_cast<std::uint8_t>(s[0] / bucket.size()),
                             static_cast<std::uint8_t>(s[1] / bucket.size()),
                             static_cast<std::uint8_t>(s[2] / bucket.size())});
    }

    // Declared outside the loop because the last round's counts are used afterwards, as weights
    // and to drop empty clusters.
    std::vector<std::uint64_t> counts(centroids.size());
    for (int round = 0; round < kRounds; ++round) {
        std::vector<std::array<std::uint64_t, 3>> sums(centroids.size());
        std::fill(counts.begin(), counts.end(), 0);
        for (const auto& px : samples) {
            std::size_t nearest = 0;
            std::uint32_t best = UINT32_MAX;
            for (std::size_t i = 0; i < centroids.size(); ++i) {
                const std::uint32_t d = distance2(px, centroids[i]);
                // On equal distance the lower index wins, so of two identical centroids the later
                // one gets no pixels.
                if (d < best) {
                    best = d;
                    nearest = i;
                }
            }
            ++counts[nearest];
            for (int c = 0; c < 3; ++c)
                sums[nearest][c] += px[c];
        }
        // A centroid without pixels stays where it is, which also avoids dividing by zero.
        for (std::size_t i = 0; i < centroids.size(); ++i)
            if (counts[i] != 0)
                for (int c = 0; c < 3; ++c)
                    centroids[i][c] = static_cast<std::uint8_t>(sums[i][c] / counts[i]);
    }

    std::vector<Colour> colours;
    for (std::size_t i = 0; i < centroids.size(); ++i)
        if (counts[i] != 0)
            colours.push_back({centroids[i], counts[i]});
    by_count(colours);

    std::vector<Colour> merged;
    // Larger colours come first, so smaller ones are folded into them. The first colour within
    // reach is taken, not the nearest, and its value moves with each merge.
    for (const auto& col : colours) {
        auto near = std::find_if(merged.begin(), merged.end(),
                                 [&](const Colour& m) { return distance2(m.rgb, col.rgb) < kMergeDistance; });
        if (near == merged.end()) {
            merged.push_back(col);
            continue;
        }
        // Mean weighted by count: 200 seen 3 times and 208 seen once give 808 / 4 = 202.
        const std::uint64_t total = near->count + col.count;
        for (int c = 0; c < 3; ++c)
            near->rgb[c] =
                static_cast<std::uint8_t>((near->rgb[c] * near->count + col.rgb[c] * col.count) / total);
        near->count = total;
    }
    // Merging can lift a colour past one that was ahead of it, so the order is made again.
    by_count(merged);

    std::vector<PaletteEntry> out;
    out.reserve(merged.size());
    for (const auto& m : merged)
        out.push_back({m.rgb, static_cast<float>(m.count) / static_cast<float>(samples.size())});
    return out;
}

Result<std::vector<PaletteEntry>, DecodeError> palette(std::span<const std::uint8_t> jpeg, unsigned k) {
    if (k == 0)
        return std::vector<PaletteEntry>{};
    k = std::min(k, kMaxColours);
    auto img = jpeg::decode_scaled(jpeg, kDecodeSide, std::nullopt, false, true, true);
    if (!img)
        return fail(std::move(img.error()));
    const std::uint32_t w = img->width, h = img->height;
    if (w == 0 || h == 0 || !img->holds_pixels())
        return fail(DecodeError::decode("palette: empty image"));
    // The decoded picture may still be larger than asked for. At 200x150 the step is 3, which
    // gives 67 by 50 samples; a longer side below 128 keeps every pixel.
    const std::uint32_t step = std::max<std::uint32_t>(1, std::max(w, h) / kDecodeSide);
    std::vector<Rgb> samples;
    samples.reserve(std::size_t{(h + step - 1) / step} * ((w + step - 1) / step));
    for (std::uint32_t y = 0; y < h; y += step)
        for (std::uint32_t x = 0; x < w; x += step) {
            const std::uint8_t* p = img->pixels.data() + (std::size_t{y} * w + x) * 4;
            samples.push_back({p[0], p[1], p[2]});
        }
    return from_pixels(samples, k);
}

} // namespace kesta::decode::palette
