// Image hashes and exact copies. The transform sums only the 8 x 8 block the hash reads, straight
// from the precomputed cosines.
#include "kesta/cull/hashes.hpp"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <compare>
#include <map>
#include <mutex>
#include <numbers>
#include <utility>

namespace kesta::cull::analysis {

namespace {

// Runs of build_basis in this process, reported by dct_basis_builds. Relaxed ordering is enough
// because no other data is published through the count.
std::atomic<std::uint32_t> g_basis_builds{0};

// Row k holds cos(pi * (2n + 1) * k / 64) for n from 0 to 31: the 32-point DCT-II without its
// scale factors. The flatness limit in phash applies to these unscaled sums, so scaling the table
// would shift it. phash reads rows 1 to 8, so the table needs at least nine.
DctBasis build_basis() {
    g_basis_builds.fetch_add(1, std::memory_order_relaxed);
    DctBasis b{};
    for (std::size_t k = 0; k < b.size(); ++k)
        for (std::size_t n = 0; n < 32; ++n)
            b[k][n] = static_cast<float>(
                std::cos(std::numbers::pi * static_cast<double>(2 * n + 1) * static_cast<double>(k) / 64.0));
    return b;
}

// Non-finite score or brightness sorts and compares as -1.
float finite_or_low(float v) {
    return std::isfinite(v) ? v : -1.0f;
}

} // namespace

const DctBasis& dct_basis() {
    static std::once_flag once;
    static DctBasis basis;
    // Threads that arrive during the first build wait here, so the reference returned is to a
    // finished table that is not written again.
    std::call_once(once, [] { basis = build_basis(); });
    return basis;
}

std::uint32_t dct_basis_builds() {
    return g_basis_builds.load(std::memory_order_relaxed);
}

std::uint64_t phash(const LumaImage& image) {
    const LumaImage small = resize_area(image, 32, 32);
    // Zero doubles as "no hash": exact_copy_sets passes over a candidate whose two hashes are both
    // 0.
    if (small.empty() || small.samples.size() != 32 * 32)
        return 0;
    const DctBasis& basis = dct_basis();
    // Horizontal pass first, then vertical over its results: about 10,000 multiplications instead
    // of 65,536 for summing 1,024 samples per coefficient. Column 0 stays unused so that the index
    // equals the frequency.
    float rows[32][9]{};
    for (std::size_t y = 0; y < 32; ++y)
        for (std::size_t k = 1; k <= 8; ++k) {
            float sum = 0;
            for (std::size_t n = 0; n < 32; ++n)
                sum += small.samples[y * 32 + n] * basis[k][n];
            rows[y][k] = sum;
        }
    std::array<float, 64> c{};
    bool flat = true;
    // Frequency 0 is left out on both axes, so overall brightness does not count. A picture that
    // varies along one axis only, such as a plain horizontal gradient, also comes out flat and
    // hashes to 0.
    for (std::size_t u = 1; u <= 8; ++u)
        for (std::size_t v = 1; v <= 8; ++v) {
            float sum = 0;
            for (std::size_t y = 0; y < 32; ++y)
                sum += basis[u][y] * rows[y][v];
            c[(u - 1) * 8 + (v - 1)] = sum;
            // Written as a negation so that a NaN coefficient counts as not flat.
            if (!(std::fabs(sum) < 0.05f))
                flat = false;
        }
    if (flat)
        return 0;
    // The median needs sorted values, but the hash bits need c in its original order, hence the
    // copy.
    std::array<float, 64> sorted = c;
    // A plain < is no valid ordering for std::sort once a NaN is present; strong_order ranks every
    // float.
    std::sort(sorted.begin(), sorted.end(), [](float a, float b) { return std::strong_order(a, b) < 0; });
    const float median = (sorted[31] + sorted[32]) / 2;
    std::uint64_t hash = 0;
    // The coefficient for u = 1, v = 1 ends in the top bit, and one equal to the median gives 0.
    for (float v : c)
        hash = (hash << 1) | (v > median ? 1u : 0u);
    return hash;
}

std::uint64_t dhash(const LumaImage& image) {
    // Nine columns give eight neighbouring pairs per row, 64 bits in all.
    const LumaImage small = resize_area(image, 9, 8);
    if (small.empty() || small.samples.size() != 9 * 8)
        return 0;
    std::uint64_t hash = 0;
    for (std::size_t r = 0; r < 8; ++r)
        for (std::size_t c = 0; c < 8; ++c) {
            const float left = small.samples[r * 9 + c], right = small.samples[r * 9 + c + 1];
            // A bit is set only where brightness falls from left to right by more than the margin:
            // 0.5 beside 0.4995 still gives 0.
            hash = (hash << 1) | (left > right + 0.001f ? 1u : 0u);
        }
    return hash;
}

std::vector<std::vector<std::size_t>> exact_copy_sets(std::span<const CopyCandidate> candidates) {
    std::map<std::pair<std::uint64_t, std::uint64_t>, std::vector<std::size_t>> by_hash;
    for (std::size_t i = 0; i < candidates.size(); ++i) {
        const CopyCandidate& c = candidates[i];
        // One zero hash is still usable; only a pair of zeros says nothing about the picture.
        if (c.phash == 0 && c.dhash == 0)
            continue;
        by_hash[{c.phash, c.dhash}].push_back(i);
    }
    std::vector<std::vector<std::size_t>> buckets;
    for (auto& [key, members] : by_hash)
        if (members.size() >= 2)
            buckets.push_back(std::move(members));
    // Members were added in index order and no index is in two buckets, so this orders buckets by
    // their first candidate instead of by hash value.
    std::sort(buckets.begin(), buckets.end());

    // Puts the lowest score first, then the lowest brightness, then the lowest index, which fixes
    // who becomes the reference below.
    const auto before = [&](std::size_t a, std::size_t b) {
        const CopyCandidate &x = candidates[a], &y = candidates[b];
        if (const auto o = std::strong_order(finite_or_low(x.score), finite_or_low(y.score)); o != 0)
            return o < 0;
        if (const auto o = std::strong_order(finite_or_low(x.brightness), finite_or_low(y.brightness));
            o != 0)
            return o < 0;
        return a < b;
    };
    // Closeness is measured to the reference, not between members. With scores 0.50, 0.515 and
    // 0.53, the first takes the second, while the third is left over at 0.03 away.
    const auto matches = [&](const CopyCandidate& ref, const CopyCandidate& c) {
        if (!(std::fabs(finite_or_low(c.score) - finite_or_low(ref.score)) <= 0.02f))
            return false;
        if (!(std::fabs(finite_or_low(c.brightness) - finite_or_low(ref.brightness)) <= 0.01f))
            return false;
        // A capture time or file size missing on either side does not rule a pair out.
        if (ref.captured_at_ms && c.captured_at_ms) {
            // The gap in unsigned arithmetic: times far apart cannot overflow it.
            const std::int64_t a = *ref.captured_at_ms, b = *c.captured_at_ms;
            const std::uint64_t gap = a > b ? static_cast<std::uint64_t>(a) - static_cast<std::uint64_t>(b)
                                            : static_cast<std::uint64_t>(b) - static_cast<std::uint64_t>(a);
            if (gap > 99)
                return false;
        }
        if (ref.file_size && c.file_size && *ref.file_size != *c.file_size)
            return false;
        return true;
    };

    std::vector<std::vector<std::size_t>> sets;
    for (std::vector<std::size_t>& list : buckets) {
        std::stable_sort(list.begin(), list.end(), before);
        // Each round removes at least the reference, so the loop ends. A reference without a match
        // is dropped, and rest keeps the sorted order for the next round.
        while (list.size() >= 2) {
            const CopyCandidate& ref = candidates[list.front()];
            std::vector<std::size_t> set{list.front()}, rest;
            for (std::size_t i = 1; i < list.size(); ++i)
                (matches(ref, candidates[list[i]]) ? set : rest).push_back(list[i]);
            if (set.size() >= 2) {
                std::sort(set.begin(), set.end());
                sets.push_back(std::move(set));
            }
            list = std::move(rest);
        }
    }
    return sets;
}

} // namespace kesta::cull::analysis
