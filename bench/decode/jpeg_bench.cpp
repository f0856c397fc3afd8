// JPEG codec figures on a 24-megapixel picture: scaled decoding, the restart-strip decoder against
// one thread, the strip encoder against one stream, the resizer serial against bands (and its
// vector kernels against the portable ones), and orientation 6 serial against parallel.
#include "../../libs/kesta-decode/src/resize_internal.hpp"
#include "kesta/decode/jpeg.hpp"
#include "kesta/decode/orient.hpp"
#include "kesta/decode/resize.hpp"
#include "kesta/decode/strips.hpp"
#include "kesta/decode/workers.hpp"

#include <benchmark/benchmark.h>

#include <algorithm>

namespace {

using namespace kesta::decode;

// A photo-like picture: smooth gradients with a little noise.
const RgbaImage& picture() {
    // Built on the first call and then shared by the benchmarks, so it must stay unchanged. A
    // benchmark whose call consumes its input takes a copy first.
    static const RgbaImage img = [] {
        RgbaImage p;
        p.width = 6000;
        p.height = 4000;
        p.pixels.resize(p.byte_size());
        // A fixed seed gives the same noise in every run. It must not be zero, because the three
        // xorshift steps below would then yield zero for ever.
        std::uint32_t s = 12345;
        std::uint8_t* px = p.pixels.data();
        for (std::uint32_t y = 0; y < p.height; ++y) {
            for (std::uint32_t x = 0; x < p.width; ++x, px += 4) {
                s ^= s << 13;
                s ^= s >> 17;
                s ^= s << 5;
                // s % 17 is 0 to 16, so the noise runs from -8 to 8.
                const int n = static_cast<int>(s % 17) - 8;
                // The clamp matters at the edges. At x = 5999 the gradient gives 254, and noise of
                // 8 would make 262, which would wrap to 6 in a byte; at x = 0 the noise can make
                // the sum negative.
                px[0] = static_cast<std::uint8_t>(std::clamp(static_cast<int>(x * 255 / 6000) + n, 0, 255));
                px[1] = static_cast<std::uint8_t>(std::clamp(static_cast<int>(y * 255 / 4000) + n, 0, 255));
                px[2] = static_cast<std::uint8_t>(
                    std::clamp(static_cast<int>((x ^ y) & 0xFF) / 2 + 64 + n, 0, 255));
                px[3] = 0xFF;
            }
        }
        return p;
    }();
    return img;
}

// The picture at quality 90, 4:2:0, with a restart marker after every MCU row (RI = 375).
const std::vector<std::uint8_t>& restart_jpeg() {
    // A 4:2:0 MCU is 16 pixels square, so a row holds 6000 / 16 = 375 of them and the picture has
    // 4000 / 16 = 250 rows. Entropy decoding starts afresh at each restart marker, which is what
    // lets the strip decoder begin in the middle of the stream.
    static const std::vector<std::uint8_t> bytes = [] {
        auto c = jpeg::Compressor::make();
        c->set_quality(90);
        c->set_restart_rows(1);
        return *jpeg::compress_rgbx(*c, picture().pixels, picture().width, picture().height);
    }();
    return bytes;
}

// The threads a run used: the library's own width for the parallel forms, one for the others.
void label_threads(benchmark::State& state, bool parallel) {
    state.counters["threads"] = parallel ? static_cast<double>(par::worker_count()) : 1.0;
}

void decode_scaled(benchmark::State& state, jpeg::Scale scale) {
    // Fetching the bytes here keeps the one-time painting and encoding of the picture out of the
    // timed loop.
    const auto& bytes = restart_jpeg();
    for (auto _ : state)
        benchmark::DoNotOptimize(jpeg::decode_scaled(bytes, 0, scale, true, false, false));
    // Throughput is counted in compressed bytes, so the figures for the different scales share one
    // base and can be compared directly.
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * bytes.size()));
}

// Both forms decode the same restart-marked bytes with 6000 as the size argument, so the
// comparison is at full width and not at a reduced scale.
void strip_decode(benchmark::State& state, bool strips_on) {
    const auto& bytes = restart_jpeg();
    label_threads(state, strips_on);
    const unsigned threads = par::worker_count();
    for (auto _ : state) {
        if (strips_on)
            benchmark::DoNotOptimize(strips::detail::try_decode_parallel(bytes, 6000, false, true, threads));
        else
            benchmark::DoNotOptimize(jpeg::decode_scaled(bytes, 6000, std::nullopt, true, true, false));
    }
}

// Picture and quality are the same in both arms; they differ in the encoder called and in the
// thread count reported.
void encode(benchmark::State& state, bool parallel) {
    label_threads(state, parallel);
    for (auto _ : state)
        benchmark::DoNotOptimize(parallel ? jpeg::encode_parallel(picture(), 85)
                                          : jpeg::encode(picture(), 85));
}

void resize_2048(benchmark::State& state, bool bands) {
    label_threads(state, bands);
    // Only the band form uses this target. The serial call is given the 2048 limit itself. The
    // aspect ratio puts the shorter side near 4000 * 2048 / 6000 = 1365.
    const jpeg::Size target = jpeg::resize_target(6000, 4000, 2048);
    for (auto _ : state) {
        state.PauseTiming(); // the calls take the picture by value
        // The copy is about 96 MB (6000 * 4000 * 4 bytes), enough to distort the figure if it were
        // timed. Moving it into the call then avoids a second copy inside the timed part.
        RgbaImage copy = picture();
        state.ResumeTiming();
        benchmark::DoNotOptimize(bands ? jpeg::resize_bands(std::move(copy), target)
                                       : jpeg::resize(std::move(copy), 2048));
    }
}

// Measures the kernels without the cost of setting up: the resizer and the output buffer are made
// once and reused by each iteration. The row range 0 to target.height covers the whole output in
// one call.
void resize_kernels(benchmark::State& state, bool simd) {
    const jpeg::Size target = jpeg::resize_target(6000, 4000, 2048);
    std::vector<std::uint8_t> out(std::size_t{target.width} * target.height * 4);
    jpeg::detail::Resizer resizer(simd);
    for (auto _ : state) {
        resizer.resize_rows(picture(), target, 0, target.height, out.data());
        benchmark::DoNotOptimize(out.data());
    }
}

// Orientation 6 is a quarter turn, so 6000 x 4000 becomes 4000 x 6000 and rows turn into columns.
// As in resize_2048, the copy is made while the clock is stopped.
void orient6(benchmark::State& state, bool parallel) {
    label_threads(state, parallel);
    for (auto _ : state) {
        state.PauseTiming();
        RgbaImage copy = picture();
        state.ResumeTiming();
        benchmark::DoNotOptimize(parallel ? jpeg::orient_par(std::move(copy), 6)
                                          : jpeg::apply_orientation(std::move(copy), 6));
    }
}

// The initialiser of this constant does the registering. It runs during static initialisation,
// before main looks for benchmarks to run; the value true only gives the lambda something to
// return.
const bool registered = [] {
    // Wall-clock time is used because the parallel forms work on other threads, whose time the
    // main thread's CPU clock would miss.
    auto ms = [](benchmark::internal::Benchmark* b) { b->Unit(benchmark::kMillisecond)->UseRealTime(); };
    // Arguments after the function are passed on to it behind the state. Scale 1/8 gives 750 x 500
    // pixels and 3/8 gives 2250 x 1500.
    ms(benchmark::RegisterBenchmark("BM_DecodeScaled/24MP/1_8", decode_scaled, jpeg::Scale{1, 8}));
    ms(benchmark::RegisterBenchmark("BM_DecodeScaled/24MP/3_8", decode_scaled, jpeg::Scale{3, 8}));
    ms(benchmark::RegisterBenchmark("BM_DecodeScaled/24MP/1_1", decode_scaled, jpeg::Scale{1, 1}));
    ms(benchmark::RegisterBenchmark("BM_StripDecode/6000x4000_RI375", strip_decode, true));
    ms(benchmark::RegisterBenchmark("BM_StripDecode/6000x4000_RI375/single_thread", strip_decode, false));
    ms(benchmark::RegisterBenchmark("BM_EncodeParallel/6000x4000/q85", encode, true));
    ms(benchmark::RegisterBenchmark("BM_Encode/6000x4000/q85", encode, false));
    ms(benchmark::RegisterBenchmark("BM_Resize/Hamming/6000x4000_to_2048", resize_2048, false));
    ms(benchmark::RegisterBenchmark("BM_Resize/Hamming/6000x4000_to_2048/bands", resize_2048, true));
    // The last argument selects the vector kernels when true and the portable ones when false.
    ms(benchmark::RegisterBenchmark("BM_Resize/Hamming/6000x4000_to_2048/kernels_simd", resize_kernels,
                                    true));
    ms(benchmark::RegisterBenchmark("BM_Resize/Hamming/6000x4000_to_2048/kernels_scalar", resize_kernels,
                                    false));
    ms(benchmark::RegisterBenchmark("BM_Orient6/24MP", orient6, false));
    ms(benchmark::RegisterBenchmark("BM_Orient6/24MP/parallel", orient6, true));
    return true;
}();

} // namespace
