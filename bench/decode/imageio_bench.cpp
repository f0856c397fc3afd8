// System decoder figures: a 12-megapixel HEIC and a 24-megapixel DNG through the bridge at 1024
// pixels, the size probe of a HEIC larger than its first MiB, and the grid wrapper over 48 tiles.
// The HEIC files are encoded once with libheif's own encoder (x265); the DNG (no preview, so
// libraw develops it, at half size) comes from the tests' DNG writer.
#include "../../libs/kesta-decode/tests/dng_writer.hpp"
#include "kesta/base/temp_dir.hpp"
#include "kesta/decode/hevc.hpp"
#include "kesta/decode/imageio.hpp"

#include <benchmark/benchmark.h>
#include <libheif/heif.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace {

using namespace kesta::decode;

// A photo-like 8-bit RGB picture, gradients with deterministic noise of `noise` amplitude.
std::string write_heic(const std::string& path, int w, int h, int noise, int quality) {
    heif_image* img = nullptr;
    heif_image_create(w, h, heif_colorspace_RGB, heif_chroma_interleaved_RGB, &img);
    heif_image_add_plane(img, heif_channel_interleaved, w, h, 8);
    int stride = 0;
    std::uint8_t* p = heif_image_get_plane(img, heif_channel_interleaved, &stride);
    std::uint32_t s = 99;
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            s ^= s << 13;
            s ^= s >> 17;
            s ^= s << 5;
            const int n = noise ? static_cast<int>(s % (2 * noise + 1)) - noise : 0;
            std::uint8_t* px = p + y * stride + x * 3;
            px[0] = static_cast<std::uint8_t>(std::clamp(x * 255 / w + n, 0, 255));
            px[1] = static_cast<std::uint8_t>(std::clamp(y * 255 / h + n, 0, 255));
            px[2] = static_cast<std::uint8_t>(std::clamp(((x ^ y) & 0xFF) / 2 + 64 + n, 0, 255));
        }
    heif_context* ctx = heif_context_alloc();
    heif_encoder* enc = nullptr;
    heif_context_get_encoder_for_format(ctx, heif_compression_HEVC, &enc);
    heif_encoder_set_lossy_quality(enc, quality);
    heif_context_encode_image(ctx, img, enc, nullptr, nullptr);
    heif_encoder_release(enc);
    heif_context_write_to_file(ctx, path.c_str());
    heif_context_free(ctx);
    heif_image_release(img);
    return path;
}

kesta::TempDir& scratch() {
    static kesta::TempDir dir("kesta-bench-imageio");
    return dir;
}

// The bridge's whole decode of `path` at the benchmark's argument as max_side.
void decode_at_side(benchmark::State& state, const std::string& path) {
    const auto side = static_cast<std::uint32_t>(state.range(0));
    for (auto _ : state) {
        auto img = imageio::decode_file(path, side, false);
        if (!img) {
            state.SkipWithError(img.error().text().c_str());
            return;
        }
        benchmark::DoNotOptimize(img->pixels.data());
    }
}

void BM_SystemDecode_heic_12MP(benchmark::State& state) {
    static const std::string path = write_heic((scratch() / "12mp.heic").string(), 4000, 3000, 8, 80);
    decode_at_side(state, path);
}
BENCHMARK(BM_SystemDecode_heic_12MP)
    ->Name("BM_SystemDecode/heic_12MP")
    ->Arg(1024)
    ->Unit(benchmark::kMillisecond);

std::string write_dng(const std::string& path, std::uint32_t w, std::uint32_t h) {
    kesta::decode::testing::DngOptions o;
    o.width = w;
    o.height = h;
    o.white = 65535;
    o.neutral = {0.5, 1.0, 0.7};
    const auto bytes = kesta::decode::testing::make_dng(o);
    std::ofstream(path, std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    return path;
}

void BM_SystemDecode_raw_libraw(benchmark::State& state) {
    static const std::string path = write_dng((scratch() / "24mp.dng").string(), 6000, 4000);
    decode_at_side(state, path);
}
BENCHMARK(BM_SystemDecode_raw_libraw)
    ->Name("BM_SystemDecode/raw_libraw")
    ->Arg(1024)
    ->Unit(benchmark::kMillisecond);

void BM_PixelSize_heic_partial(benchmark::State& state) {
    // Noise keeps the coded picture well past the first MiB.
    static const std::string path = write_heic((scratch() / "noisy.heic").string(), 3000, 2000, 60, 90);
    for (auto _ : state) {
        auto size = imageio::pixel_size(path);
        if (!size || !*size) {
            state.SkipWithError("no size");
            return;
        }
        benchmark::DoNotOptimize(size);
    }
    std::ifstream f(path, std::ios::binary | std::ios::ate);
    state.counters["file_MiB"] = static_cast<double>(f.tellg()) / 1048576.0;
}
BENCHMARK(BM_PixelSize_heic_partial)->Name("BM_PixelSize/heic_partial_1MiB")->Unit(benchmark::kMicrosecond);

void BM_WrapHeicGrid(benchmark::State& state) {
    const auto n = static_cast<std::size_t>(state.range(0));
    const std::vector<std::uint8_t> hvcc(120, 1);
    std::vector<std::vector<std::uint8_t>> tiles(n, std::vector<std::uint8_t>(150'000, 7));
    std::vector<std::span<const std::uint8_t>> spans(tiles.begin(), tiles.end());
    for (auto _ : state) {
        auto file = hevc::wrap_heic_grid(hvcc, std::nullopt, std::nullopt, spans, 512, 512, 6, 8, 4000, 3000);
        benchmark::DoNotOptimize(file.data());
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * n * 150'000));
}
BENCHMARK(BM_WrapHeicGrid)->Name("BM_WrapHeicGrid/48_tiles")->Arg(48)->Unit(benchmark::kMicrosecond);

} // namespace
