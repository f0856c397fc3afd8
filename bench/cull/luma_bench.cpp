// The analysis image of every measured photo and the crops of its measures: a whole large picture
// to the technical metrics' 1,024 side, and a shrink of the 1,440-side analysis image.
#include "kesta/cull/luma.hpp"

#include <benchmark/benchmark.h>

#include <cstdint>
#include <vector>

using namespace kesta::cull::analysis;

namespace {

std::vector<std::uint8_t> picture(std::uint32_t w, std::uint32_t h) {
    std::vector<std::uint8_t> rgb(std::size_t{w} * h * 3);
    for (std::uint32_t y = 0; y < h; ++y)
        for (std::uint32_t x = 0; x < w; ++x) {
            std::uint8_t* p = rgb.data() + (std::size_t{y} * w + x) * 3;
            p[0] = static_cast<std::uint8_t>(x), p[1] = static_cast<std::uint8_t>(y),
            p[2] = static_cast<std::uint8_t>(x ^ y);
        }
    return rgb;
}

void BM_LumaRegion(benchmark::State& state) {
    const auto rgb = picture(6000, 4000);
    const RgbView view{rgb, 6000, 4000};
    for (auto _ : state) {
        LumaImage img = luma_region(view, 0, 0, 6000, 4000, 1024);
        benchmark::DoNotOptimize(img.samples.data());
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_LumaRegion)->Unit(benchmark::kMillisecond);

void BM_ResizeArea(benchmark::State& state) {
    const auto rgb = picture(1440, 960);
    const LumaImage src = luma_region(RgbView{rgb, 1440, 960}, 0, 0, 1440, 960, kNoSideLimit);
    for (auto _ : state) {
        LumaImage img = resize_area(src, 512, 341);
        benchmark::DoNotOptimize(img.samples.data());
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_ResizeArea)->Unit(benchmark::kMillisecond);

} // namespace
