// Tone mapping of a 24-megapixel float picture, decoding of a 12-megapixel half-float OpenEXR file
// (tone map included), and the reduced read of a 6000 x 4000 RLE PSD (made by ImageMagick) for a
// 1024 preview.
#include "kesta/base/temp_dir.hpp"
#include "kesta/decode/hdr.hpp"
#include "kesta/decode/psd.hpp"

#include <ImfRgbaFile.h>
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

using namespace kesta::decode;

// Returns interleaved RGB floats, three per pixel, row by row from the top. The values depend only
// on position, so repeated calls give the same picture.
std::vector<float> scene(std::uint32_t w, std::uint32_t h) {
    std::vector<float> s(std::size_t{w} * h * 3);
    for (std::uint32_t y = 0; y < h; ++y)
        for (std::uint32_t x = 0; x < w; ++x) {
            float* p = &s[(std::size_t{y} * w + x) * 3];
            // The top third is twenty times brighter: for h = 4000 that is rows 0 to 1332. Red
            // there climbs from 4 to just under 20, far above 1.0, which gives the tone mapper
            // highlights to compress.
            const float sky = y < h / 3 ? 20.0f : 1.0f;
            // The product is evaluated left to right in float, so x / w never becomes an integer
            // division that would truncate to 0.
            p[0] = sky * (0.2f + 0.8f * x / w);
            p[1] = sky * (0.3f + 0.5f * y / h);
            p[2] = sky * 0.4f * (1.0f + std::sin(x * 0.01f));
        }
    return s;
}

const kesta::TempDir& bench_dir() {
    static kesta::TempDir dir("kesta-bench-hdr");
    return dir;
}

void BM_ToneMap(benchmark::State& state) {
    const std::uint32_t w = 6000, h = 4000;
    const auto samples = scene(w, h);
    for (auto _ : state)
        benchmark::DoNotOptimize(hdr::tone_map(samples, 3, w, h));
    state.SetItemsProcessed(state.iterations() * std::int64_t{w} * h);
}

void BM_HdrDecode(benchmark::State& state) {
    const int w = 4000, h = 3000;
    const std::string path = (bench_dir() / "12mp.exr").string();
    {
        // This scope ends before timing starts. Leaving it destroys the output file object, which
        // completes the EXR on disk, and frees the float and half-float copies of the picture.
        const auto s = scene(w, h);
        std::vector<Imf::Rgba> px(std::size_t(w) * h);
        for (std::size_t i = 0; i < px.size(); ++i)
            px[i] = Imf::Rgba(s[i * 3], s[i * 3 + 1], s[i * 3 + 2]);
        Imf::RgbaOutputFile file(path.c_str(), w, h, Imf::WRITE_RGB);
        // OpenEXR takes these strides in pixels, not bytes: 1 from one pixel to the next and w
        // from one row to the next.
        file.setFrameBuffer(px.data(), 1, w);
        file.writePixels(h);
    }
    for (auto _ : state) {
        auto img = hdr::decode(path);
        if (!img) {
            state.SkipWithError(img.error().text().c_str());
            return;
        }
        benchmark::DoNotOptimize(img);
    }
    state.SetItemsProcessed(state.iterations() * std::int64_t{w} * h);
}

void BM_PsdDecode(benchmark::State& state) {
    const std::string path = (bench_dir() / "24mp.psd").string();
    // The gradient runs from top to bottom, so without noise each row would hold a single colour
    // and RLE would shrink it to almost nothing. The noise breaks up those runs.
    const std::string cmd =
        "/usr/bin/convert -size 6000x4000 gradient:red-blue -attenuate 0.3 +noise Uniform "
        "-depth 8 -compress RLE " +
        path;
    if (std::system(cmd.c_str()) != 0) {
        state.SkipWithError("ImageMagick could not write the PSD");
        return;
    }
    for (auto _ : state) {
        auto img = psd::decode(path, 1024);
        if (!img) {
            state.SkipWithError(img.error().text().c_str());
            return;
        }
        benchmark::DoNotOptimize(img);
    }
    // The count is of source pixels, not of pixels in the 1024 preview. iterations() is a 64-bit
    // value, so the product is formed in 64 bits.
    state.SetItemsProcessed(state.iterations() * 6000 * 4000);
}

} // namespace

BENCHMARK(BM_ToneMap)->Name("BM_ToneMap/24MP_rgb")->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_HdrDecode)->Name("BM_HdrDecode/exr_12MP")->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_PsdDecode)
    ->Name("BM_PsdDecode/6000x4000_rle/1024")
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
