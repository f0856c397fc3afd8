// The ingest thumbnail pass's work for one photo, and burst grouping over a large run.
#include <benchmark/benchmark.h>

#include <kesta/base/base64.hpp>
#include <kesta/base/temp_dir.hpp>
#include <kesta/decode/dispatch.hpp>
#include <kesta/decode/phash.hpp>
#include <kesta/decode/thumb.hpp>
#include <kesta/ingest/burst.hpp>

#include <algorithm>
#include <bit>
#include <cstdio>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include <jpeglib.h>

namespace {

namespace fs = std::filesystem;

// A noisy colour JPEG of w×h at quality 90: noise keeps the decoder from getting off cheaply.
bool write_noisy_jpeg(const fs::path& file, int w, int h) {
    FILE* out = std::fopen(file.c_str(), "wb");
    if (!out)
        return false;
    jpeg_compress_struct c{};
    jpeg_error_mgr err{};
    c.err = jpeg_std_error(&err);
    jpeg_create_compress(&c);
    jpeg_stdio_dest(&c, out);
    c.image_width = static_cast<JDIMENSION>(w);
    c.image_height = static_cast<JDIMENSION>(h);
    c.input_components = 3;
    c.in_color_space = JCS_RGB;
    jpeg_set_defaults(&c);
    jpeg_set_quality(&c, 90, TRUE);
    jpeg_start_compress(&c, TRUE);
    std::mt19937 rng(7);
    std::vector<JSAMPLE> row(static_cast<std::size_t>(w) * 3);
    while (c.next_scanline < c.image_height) {
        for (std::size_t x = 0; x < row.size(); ++x)
            row[x] = static_cast<JSAMPLE>((x / 3 + c.next_scanline) / 32 % 200 + rng() % 56);
        JSAMPROW rows[1] = {row.data()};
        jpeg_write_scanlines(&c, rows, 1);
    }
    jpeg_finish_compress(&c);
    jpeg_destroy_compress(&c);
    return std::fclose(out) == 0;
}

// Decode to 240 px with the JPEG encode, hash the preview and make its data URL: one photo of
// the pass, from a 24-megapixel JPEG (6000×4000).
void BM_ThumbPass(benchmark::State& state) {
    kesta::TempDir dir("kesta-bench-thumb");
    const fs::path file = dir / "big.jpg";
    if (!write_noisy_jpeg(file, 6000, 4000)) {
        state.SkipWithError("cannot write the picture");
        return;
    }
    for (auto _ : state) {
        auto preview =
            kesta::decode::decode_preview(file.string(), 240, kesta::decode::PreviewMode::Thumbnail);
        if (!preview) {
            state.SkipWithError("decode failed");
            return;
        }
        auto hash = kesta::decode::phash::phash_jpeg(preview->jpeg);
        auto url = kesta::data_url_jpeg(preview->jpeg);
        benchmark::DoNotOptimize(hash);
        benchmark::DoNotOptimize(url);
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_ThumbPass)->Unit(benchmark::kMillisecond);

// Shots 1.5 s apart in bursts of seven with a long gap between bursts, given in shuffled order.
void BM_BurstGroup(benchmark::State& state) {
    const auto n = static_cast<std::size_t>(state.range(0));
    std::vector<std::pair<std::string, kesta::ingest::burst::Shot>> shots;
    shots.reserve(n);
    std::mt19937_64 rng(11);
    for (std::size_t i = 0; i < n; ++i) {
        const std::int64_t t =
            static_cast<std::int64_t>(i / 7) * 60'000 + static_cast<std::int64_t>(i % 7) * 1500;
        shots.push_back({"/dest/IMG_" + std::to_string(i) + ".JPG",
                         kesta::ingest::burst::Shot{0xF0F0F0F0F0F0F0F0ULL ^ (rng() & 0x7), t, 1.5f}});
    }
    std::shuffle(shots.begin(), shots.end(), rng);
    const auto similarity = [](std::uint64_t a, std::uint64_t b) {
        return 1.0f - static_cast<float>(std::popcount(a ^ b)) / 64.0f;
    };
    std::size_t groups = 0;
    for (auto _ : state) {
        auto out = kesta::ingest::burst::group(shots, similarity);
        groups = out.size();
        benchmark::DoNotOptimize(out);
    }
    state.counters["groups"] = static_cast<double>(groups);
    state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(n));
}
BENCHMARK(BM_BurstGroup)->Arg(10000)->Unit(benchmark::kMicrosecond);

} // namespace
