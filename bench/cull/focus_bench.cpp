// The per-photo sharpness and exposure figures: the whole analysis image of a landscape photo
// (1,024 x 683, 8 x 5 tiles) and an eye-sized patch, on a textured picture with sensor-like
// noise. compute_metrics runs each once per photo, on up to 16 measuring threads.
#include "kesta/cull/edges.hpp"
#include "kesta/cull/exposure.hpp"
#include "kesta/cull/focus.hpp"

#include <benchmark/benchmark.h>

#include <cstdint>
#include <random>
#include <vector>

using namespace kesta::cull::analysis;

namespace {

// Blocks of random levels with soft edges and a little noise: edges in every tile.
LumaImage picture(std::uint32_t w, std::uint32_t h) {
    std::mt19937 rng(17);
    std::uniform_real_distribution<float> level(30, 220);
    std::normal_distribution<float> noise(0, 1.5f);
    const std::uint32_t block = 37, bw = w / block + 1;
    std::vector<float> levels(std::size_t{bw} * (h / block + 1));
    for (float& v : levels)
        v = level(rng);
    LumaImage img{w, h, std::vector<float>(std::size_t{w} * h)};
    for (std::uint32_t y = 0; y < h; ++y)
        for (std::uint32_t x = 0; x < w; ++x)
            img.samples[std::size_t{y} * w + x] = levels[std::size_t{y / block} * bw + x / block];
    // Soften every step a little so widths spread over several bins, then add the noise.
    LumaImage soft = img;
    for (std::uint32_t y = 0; y < h; ++y)
        for (std::uint32_t x = 1; x + 1 < w; ++x) {
            const std::size_t p = std::size_t{y} * w + x;
            soft.samples[p] = (img.samples[p - 1] + 2 * img.samples[p] + img.samples[p + 1]) / 4 + noise(rng);
        }
    return soft;
}

void BM_EdgeAnalysis(benchmark::State& state) {
    const LumaImage img = picture(1024, 683);
    for (auto _ : state) {
        auto a = edge_analysis(img, 8, 5, std::nullopt, false);
        benchmark::DoNotOptimize(a);
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_EdgeAnalysis)->Name("BM_EdgeAnalysis/1024x683")->Unit(benchmark::kMillisecond);

// The analysis and the figures drawn from it, as compute_metrics runs them.
void BM_FrameFocus(benchmark::State& state) {
    const LumaImage img = picture(1024, 683);
    for (auto _ : state) {
        auto m = frame_focus_from(edge_analysis(img, 8, 5, std::nullopt, false));
        benchmark::DoNotOptimize(m);
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_FrameFocus)->Name("BM_FrameFocus/1024x683")->Unit(benchmark::kMillisecond);

void BM_PatchFocus(benchmark::State& state) {
    const LumaImage img = picture(64, 64);
    for (auto _ : state) {
        auto f = patch_focus(img, std::nullopt);
        benchmark::DoNotOptimize(f);
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_PatchFocus)->Name("BM_PatchFocus/64x64")->Unit(benchmark::kMicrosecond);

void BM_ExposureStats(benchmark::State& state) {
    const LumaImage img = picture(1024, 683);
    for (auto _ : state) {
        auto s = exposure_stats(img);
        benchmark::DoNotOptimize(s);
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_ExposureStats)->Name("BM_ExposureStats/1024x683")->Unit(benchmark::kMillisecond);

// One build of the width table, which the process pays once.
void BM_EdgeWidthTable(benchmark::State& state) {
    for (auto _ : state) {
        auto t = make_edge_width_table();
        benchmark::DoNotOptimize(t);
    }
}
BENCHMARK(BM_EdgeWidthTable)->Unit(benchmark::kMillisecond);

} // namespace
