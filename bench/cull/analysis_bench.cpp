// The per-photo technical record and its parts: compute_metrics of a 1,440 x 960 decode, the
// tilt search on a 512-px line drawing of a facade, one face's region measures on a 1,440-px
// picture, the exact-copy pass over a culling run of 5,000 photos, and the grouping and the
// assessment that the culling results recompute on every call, at 1,000, 5,000 and 20,000 shots.
#include "kesta/cull/assess.hpp"
#include "kesta/cull/grouping.hpp"
#include "kesta/cull/hashes.hpp"
#include "kesta/cull/metrics.hpp"
#include "kesta/cull/regions.hpp"
#include "kesta/cull/tilt.hpp"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <random>
#include <string>
#include <vector>

using namespace kesta::cull;
using namespace kesta::cull::analysis;

namespace {

// Floors and columns of a facade, turned by 2 degrees, with a little noise: dark 3-px lines on
// a light ground.
double facade_level(double x, double y, double w, double h) {
    // Turns the pixel about the picture's centre into the facade's own upright axes, u along the
    // floors and v down the columns. The centre maps to itself.
    const double r = 2 * M_PI / 180, cx = w / 2, cy = h / 2;
    const double u = (x - cx) * std::cos(r) + (y - cy) * std::sin(r) + cx;
    const double v = -(x - cx) * std::sin(r) + (y - cy) * std::cos(r) + cy;
    // Zero midway between two floor lines and 0.06 * h on a line, so 0.06 * h minus this is the
    // distance to the nearest floor. At h = 960 the floors lie 115.2 px apart. The added half
    // height keeps fmod's argument positive where the turn makes v negative, about -25 at the top
    // right corner of a 1440 x 960 picture.
    const double floor_gap = std::fabs(std::fmod(v + 0.5 * h, 0.12 * h) - 0.06 * h);
    // 1 at the bottom edge and 0.9 at the top, so a column 72 px from the centre line at the
    // bottom stands 64.8 px from it at the top.
    const double lean = 1 - 0.1 * (1 - v / h); // columns converge towards the top
    const double column_gap = std::fabs(std::fmod((u - cx) / lean + 10 * w, 0.15 * w) - 0.075 * w);
    // Full ink up to 1 px from a line, fading to none at 2 px, hence about 3 px wide at any
    // picture size. Taking the larger of the two keeps a crossing as dark as a single line, and
    // the level between 50 and 200.
    const double ink = std::max(std::clamp(2.0 - (0.06 * h - floor_gap), 0.0, 1.0),
                                std::clamp(2.0 - (0.075 * w - column_gap), 0.0, 1.0));
    return 200 - 150 * ink;
}

std::vector<std::uint8_t> facade_rgb(std::uint32_t w, std::uint32_t h) {
    // The fixed seed gives the same picture on each run, so timings stay comparable.
    std::mt19937 rng(5);
    std::normal_distribution<double> noise(0, 2);
    std::vector<std::uint8_t> rgb(std::size_t{w} * h * 3);
    for (std::uint32_t y = 0; y < h; ++y)
        for (std::uint32_t x = 0; x < w; ++x) {
            // Clamped before the cast, because converting a floating value outside 0 to 255 to a
            // byte is undefined.
            const auto v =
                static_cast<std::uint8_t>(std::clamp(facade_level(x, y, w, h) + noise(rng), 0.0, 255.0));
            std::uint8_t* p = &rgb[(std::size_t{y} * w + x) * 3];
            p[0] = p[1] = p[2] = v;
        }
    return rgb;
}

void BM_ComputeMetrics(benchmark::State& state) {
    const std::vector<std::uint8_t> rgb = facade_rgb(1440, 960);
    const RgbView view{rgb, 1440, 960};
    for (auto _ : state) {
        auto m = compute_metrics(view);
        benchmark::DoNotOptimize(m);
    }
}
BENCHMARK(BM_ComputeMetrics)->Name("BM_ComputeMetrics/1440x960")->Unit(benchmark::kMillisecond);

void BM_EstimateTilt(benchmark::State& state) {
    // Unlike facade_rgb, this adds no noise and keeps float levels, so the search sees only the
    // drawn lines.
    LumaImage img{512, 341, std::vector<float>(512 * 341)};
    for (std::uint32_t y = 0; y < img.height; ++y)
        for (std::uint32_t x = 0; x < img.width; ++x)
            img.samples[std::size_t{y} * img.width + x] = static_cast<float>(facade_level(x, y, 512, 341));
    for (auto _ : state) {
        auto t = estimate_tilt(img);
        benchmark::DoNotOptimize(t);
    }
    // One more search outside the timed loop reports the angle found, to hold against the 2
    // degrees drawn. -999 marks an empty result, which no real tilt could be mistaken for.
    const auto t = estimate_tilt(img);
    state.counters["degrees"] = t ? t->degrees : -999;
}
BENCHMARK(BM_EstimateTilt)->Name("BM_EstimateTilt/512x341")->Unit(benchmark::kMillisecond);

void BM_RegionMeasures(benchmark::State& state) {
    const std::vector<std::uint8_t> rgb = facade_rgb(1440, 960);
    const RgbView view{rgb, 1440, 960};
    measure::FaceObservation face;
    // Position, then width and height, as fractions of the picture: 0.1 of 1440 and 0.15 of 960
    // both give 144 px, a square. The two landmarks lie inside it, level and 72 px apart.
    face.bbox = {0.45f, 0.2f, 0.1f, 0.15f};
    face.landmarks[0] = {0.475f, 0.25f};
    face.landmarks[1] = {0.525f, 0.25f};
    for (auto _ : state) {
        // The four measures are timed together, so the figure is the sum for one face.
        auto eyes = eye_sharpness(view, face);
        auto region = region_sharpness(view, face.bbox);
        auto skin = skin_exposure(view, face);
        auto body = body_hash(view, face);
        benchmark::DoNotOptimize(eyes);
        benchmark::DoNotOptimize(region);
        benchmark::DoNotOptimize(skin);
        benchmark::DoNotOptimize(body);
    }
}
BENCHMARK(BM_RegionMeasures)->Unit(benchmark::kMicrosecond);

void BM_ExactCopySets(benchmark::State& state) {
    // A run with bursts: every hash pair shared by four photos, some of them true copies.
    std::mt19937_64 rng(11);
    std::uniform_real_distribution<float> unit(0, 1);
    std::vector<CopyCandidate> run(static_cast<std::size_t>(state.range(0)));
    for (std::size_t i = 0; i < run.size(); ++i) {
        // Photos 0 to 3 get group 1, photos 4 to 7 group 2, and so on: 1,250 groups for 5,000
        // photos. Starting at 1 avoids a group whose hashes are both zero.
        const std::uint64_t group = i / 4 + 1;
        // The members of a group share the second to fourth values and differ in the first. The
        // last two are drawn for each photo from narrow ranges, so they may lie close without
        // being equal. Multiplying by an odd constant keeps the hashes of different groups
        // distinct.
        run[i] = {static_cast<std::int64_t>(i * 40), 1'000'000 + group,
                  group * 0x9E3779B97F4A7C15ull,     group,
                  0.5f + 0.05f * unit(rng),          0.4f + 0.02f * unit(rng)};
    }
    for (auto _ : state) {
        auto sets = exact_copy_sets(run);
        benchmark::DoNotOptimize(sets);
    }
    // Counted by a separate call so that the counter adds nothing to the timed loop.
    state.counters["sets"] = static_cast<double>(exact_copy_sets(run).size());
}
BENCHMARK(BM_ExactCopySets)->Arg(5000)->Unit(benchmark::kMicrosecond);

// Bursts of 2 to 8 shots 0.5 s apart, a minute between bursts, a tenth without a capture time,
// 512-value embeddings alike within a burst, up to four faces.
std::vector<measure::ShotInput> generated_shoot(std::size_t n) {
    // All values come from this one seeded sequence and n only ends the loop, so a shorter shoot
    // is the start of a longer one, and both benchmarks below get identical shots for the same n.
    std::mt19937_64 rng(23);
    std::uniform_real_distribution<float> unit(0, 1);
    std::normal_distribution<float> jitter(0, 0.05f);
    std::vector<measure::ShotInput> shots;
    shots.reserve(n);
    std::int64_t t = 1'700'000'000'000;
    std::uint64_t look = 0;
    std::vector<float> base(512);
    int left = 0;
    for (std::size_t i = 0; i < n; ++i) {
        // A new burst gets its length, a fresh look and a fresh base embedding. The minute adds to
        // the usual half second, so its first shot comes 60.5 s after the previous one.
        if (left == 0) {
            left = 2 + static_cast<int>(rng() % 7);
            t += 60'000;
            look = rng();
            for (auto& v : base)
                v = unit(rng) - 0.5f;
        }
        --left;
        // The clock also advances for shots left without a capture time, so the shots on either
        // side of one are still 1 s apart within a burst.
        t += 500;
        measure::ShotInput s;
        s.key = std::to_string(i + 1);
        if (rng() % 10 != 0)
            s.exif.captured_at_ms = t;
        s.exif.camera_make = "Cam";
        s.exif.camera_model = "X1";
        s.exif.file_size = 1'000'000 + i;
        // Each hash is the burst's look with one random bit flipped, so the same hash of two shots
        // in a burst differs by 0 or 2 bits.
        s.metrics.hashes = {look ^ (1ull << (rng() % 64)), look ^ (1ull << (rng() % 64))};
        s.metrics.sharpness.score = 0.3f + 0.7f * unit(rng);
        s.metrics.sharpness.motion_blur = 0.5f * unit(rng);
        s.metrics.exposure.score = 0.5f + 0.5f * unit(rng);
        s.metrics.exposure.mean_luma = unit(rng);
        // The jitter is small beside the base's spread of -0.5 to 0.5: the cosine between two
        // shots of a burst is about 0.97, and near 0 between bursts. The vectors are not scaled to
        // unit length.
        std::vector<float> e = base;
        for (auto& v : e)
            v += jitter(rng);
        s.embedding = std::move(e);
        for (int f = static_cast<int>(rng() % 5); f > 0; --f) {
            measure::FaceObservation face;
            // Sides run from 0.05 to 0.2 and corners stay below 0.6, so no box reaches past 0.8 of
            // the picture.
            const float side = 0.05f + 0.15f * unit(rng);
            face.bbox = {0.6f * unit(rng), 0.6f * unit(rng), side, side};
            face.confidence = 0.9f;
            face.area_ratio = side * side;
            face.right_eye_open = unit(rng);
            face.left_eye_open = unit(rng);
            face.sharpness = unit(rng);
            face.pose = measure::HeadPose{10 * unit(rng), 5 * unit(rng), 5 * unit(rng), 0.1f * unit(rng)};
            s.faces.push_back(face);
        }
        s.aesthetic = 3 + 4 * unit(rng);
        shots.push_back(std::move(s));
    }
    return shots;
}

void BM_GroupSimilarShots(benchmark::State& state) {
    const auto shots = generated_shoot(static_cast<std::size_t>(state.range(0)));
    const CullSettings settings;
    std::size_t groups = 0;
    for (auto _ : state) {
        auto out = group_similar(shots, settings);
        groups = out.size();
        benchmark::DoNotOptimize(out);
    }
    state.counters["groups"] = static_cast<double>(groups);
    // Items are shots, so a rate that drops from 1,000 to 20,000 shows a cost growing faster than
    // the shoot.
    state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_GroupSimilarShots)->Arg(1000)->Arg(5000)->Arg(20000)->Unit(benchmark::kMillisecond);

void BM_Assess(benchmark::State& state) {
    const auto shots = generated_shoot(static_cast<std::size_t>(state.range(0)));
    const CullSettings settings;
    // Grouped once before the loop, so only the assessment is timed.
    const auto groups = group_similar(shots, settings);
    for (auto _ : state) {
        auto out = score::assess(shots, groups, settings);
        benchmark::DoNotOptimize(out);
    }
    state.counters["groups"] = static_cast<double>(groups.size());
    state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_Assess)->Arg(1000)->Arg(5000)->Arg(20000)->Unit(benchmark::kMillisecond);

} // namespace
