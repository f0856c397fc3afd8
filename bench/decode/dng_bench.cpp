// DNG fast path figures: one 256 x 256 lossless JPEG tile, and a 24-megapixel mosaic (6000 x 4000)
// developed from lossless JPEG tiles and from uncompressed strips. For comparison only, the same
// files are developed once by dcraw_emu -h (libraw's half-size mode) when it is installed; its
// time is printed beside ours as information, not as a benchmark of ours.
#include "../../libs/kesta-decode/tests/dng_writer.hpp"
#include "kesta/base/temp_dir.hpp"
#include "kesta/decode/dng.hpp"
#include "kesta/decode/ljpeg.hpp"
#include "kesta/decode/workers.hpp"

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>

namespace {

using namespace kesta::decode;

// A sensor-like mosaic: smooth per-channel gradients with a little noise, 14 bits of signal.
std::vector<std::uint16_t> mosaic(std::uint32_t w, std::uint32_t h) {
    std::vector<std::uint16_t> m(std::size_t{w} * h);
    std::uint32_t s = 2463534242u;
    for (std::uint32_t y = 0; y < h; ++y)
        for (std::uint32_t x = 0; x < w; ++x) {
            s ^= s << 13;
            s ^= s >> 17;
            s ^= s << 5;
            const std::uint32_t pos = (y & 1) * 2 + (x & 1);
            const std::uint32_t base = 1024 + (x * 9000 / w) + (y * 5000 / h) + pos * 1500;
            m[std::size_t{y} * w + x] = static_cast<std::uint16_t>(base + s % 64);
        }
    return m;
}

testing::DngOptions options_24mp(bool ljpeg) {
    testing::DngOptions o;
    o.width = 6000;
    o.height = 4000;
    o.bits = ljpeg ? 14 : 16;
    o.mosaic = mosaic(o.width, o.height);
    o.compression = ljpeg ? 7 : 1;
    if (ljpeg) {
        o.tile_width = 256;
        o.tile_height = 256;
    } else {
        o.rows_per_strip = 256;
    }
    o.black = {1024};
    o.white = 16383;
    o.neutral = std::array<double, 3>{0.5, 1.0, 0.7};
    o.color_matrix1 = std::array<double, 9>{0.7, -0.1, -0.05, -0.4, 1.2, 0.2, -0.1, 0.2, 0.6};
    o.illuminant1 = 21;
    o.active_area = std::array<std::uint32_t, 4>{8, 8, 3992, 5992};
    return o;
}

const std::vector<std::uint8_t>& dng_file(bool ljpeg) {
    static const std::vector<std::uint8_t> tiles = testing::make_dng(options_24mp(true));
    static const std::vector<std::uint8_t> strips = testing::make_dng(options_24mp(false));
    return ljpeg ? tiles : strips;
}

// The threads the fast path splits its tiles or strips over.
void label_threads(benchmark::State& state) {
    state.counters["threads"] = static_cast<double>(par::worker_count());
}

// Seconds dcraw_emu -h takes on the file, or a negative value when it is missing or fails.
double dcraw_seconds(const std::vector<std::uint8_t>& bytes) {
    static const bool present = std::system("command -v dcraw_emu >/dev/null 2>&1") == 0;
    if (!present)
        return -1;
    kesta::TempDir dir("kesta-dng-bench");
    const auto path = dir / "bench.dng";
    {
        std::ofstream f(path, std::ios::binary);
        f.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    }
    const std::string cmd = "dcraw_emu -h '" + path.string() + "' >/dev/null 2>&1";
    const auto t0 = std::chrono::steady_clock::now();
    const int rc = std::system(cmd.c_str());
    const auto t1 = std::chrono::steady_clock::now();
    return rc == 0 ? std::chrono::duration<double>(t1 - t0).count() : -1;
}

void BM_LjpegTile(benchmark::State& state) {
    static const auto stream = [] {
        testing::LjpegOptions o;
        o.width = 128; // a 256 x 256 tile as DNG writers store it: two components side by side
        o.height = 256;
        o.components = 2;
        o.precision = 14;
        return testing::encode_ljpeg(mosaic(256, 256), o);
    }();
    for (auto _ : state) {
        auto out = ljpeg::decode(stream, 256 * 256);
        benchmark::DoNotOptimize(out);
    }
    state.SetItemsProcessed(state.iterations() * 256 * 256);
    state.counters["bytes"] = static_cast<double>(stream.size());
}
BENCHMARK(BM_LjpegTile)->Name("BM_LjpegTile/256x256")->Unit(benchmark::kMicrosecond);

void fast_path(benchmark::State& state, bool ljpeg) {
    const auto& bytes = dng_file(ljpeg);
    const Source src = Source::from_bytes(bytes); // a file in the page cache: the path still copies it once
    for (auto _ : state) {
        auto img = dng::try_fast_path(src);
        if (!img) {
            state.SkipWithError(img.error().text().c_str());
            break;
        }
        benchmark::DoNotOptimize(img);
    }
    label_threads(state);
    state.counters["file_MB"] = static_cast<double>(bytes.size()) / 1e6;
    static const double dcraw_tiles = dcraw_seconds(dng_file(true));
    static const double dcraw_strips = dcraw_seconds(dng_file(false));
    state.counters["dcraw_emu_h_s"] = ljpeg ? dcraw_tiles : dcraw_strips; // information only
}

void BM_DngFastPathTiles(benchmark::State& state) {
    fast_path(state, true);
}
BENCHMARK(BM_DngFastPathTiles)
    ->Name("BM_DngFastPath/24MP_ljpeg_tiles")
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

void BM_DngFastPathStrips(benchmark::State& state) {
    fast_path(state, false);
}
BENCHMARK(BM_DngFastPathStrips)
    ->Name("BM_DngFastPath/24MP_uncompressed_strips")
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

} // namespace
