// The web variants: a whole 24-megapixel JPEG in every kind, and its costly steps on their own.
#include "../../libs/kesta-decode/src/web_internal.hpp"
#include "../support/camera_jpeg.hpp"
#include "kesta/base/temp_dir.hpp"
#include "kesta/decode/jpeg.hpp"
#include "kesta/decode/web.hpp"
#include "noisy_picture.hpp"

#include <benchmark/benchmark.h>

#include <fmt/core.h>

#include <fstream>

namespace {

using namespace kesta::decode;
using namespace kesta::decode::web;

using bench::noisy;

// The step times of the last run, as counters.
void step_counters(benchmark::State& state, const WebVariants& last) {
    // A bare double is reported as it stands, without being divided by iterations or time, so
    // these are one run's milliseconds and not averages.
    state.counters["decode_ms"] = last.decode_ms;
    state.counters["color_ms"] = last.color_ms;
    state.counters["resize_ms"] = last.resize_ms;
    state.counters["sharpen_ms"] = last.sharpen_ms;
    state.counters["watermark_ms"] = last.watermark_ms;
    state.counters["avif_ms"] = last.avif_ms;
    state.counters["jpeg_ms"] = last.jpeg_ms;
    state.counters["thumbhash_ms"] = last.thumbhash_ms;
    state.counters["total_ms"] = last.total_ms;
}

// The directory and picture are locals, so they are made afresh whenever the library calls this
// function to settle its iteration count. That work comes before the loop and is not timed.
void BM_WebVariants(benchmark::State& state) {
    kesta::TempDir dir("kesta-web-bench");
    const auto path = dir / "a.jpg";
    const auto bytes = jpeg::encode(noisy(6000, 4000), 90).value();
    // The stream is a temporary that is destroyed at the end of this statement, which flushes and
    // closes the file before the loop reads it.
    std::ofstream(path, std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
    WebVariantOptions options;
    options.kinds = {VariantKind::grid, VariantKind::view, VariantKind::zoom, VariantKind::dl1000};
    CancelFlag cancel{0};
    WebVariants last;
    for (auto _ : state) {
        auto got = web_variants_cancellable(path.string(), options, cancel);
        if (!got) {
            state.SkipWithError(got.error().text().c_str());
            return;
        }
        // Kept outside the loop because the step times are read after it; moving avoids copying
        // the encoded variants inside the timed part.
        last = std::move(*got);
    }
    step_counters(state, last);
}
BENCHMARK(BM_WebVariants)
    ->Name("BM_WebVariants/jpeg24MP/all_kinds")
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

// The album job's first pass of one camera-like photo (grid and view, as its encoders ask): the
// step times, and the quality each variant kept, which shows how far the budget search went.
void BM_WebFirstPass(benchmark::State& state) {
    kesta::TempDir dir("kesta-web-bench");
    const auto path = (dir / "camera.jpg").string();
    // SkipWithError marks the run as failed, so returning without entering the loop is accepted
    // here.
    if (!::bench::write_camera_jpeg(path, 1))
        return state.SkipWithError("jpeg");
    WebVariantOptions options;
    options.kinds = {VariantKind::grid, VariantKind::view};
    CancelFlag cancel{0};
    WebVariants last;
    for (auto _ : state) {
        auto got = web_variants_cancellable(path, options, cancel);
        if (!got)
            return state.SkipWithError(got.error().text().c_str());
        last = std::move(*got);
    }
    // The counter name joins kind and format, so variants of one kind in different formats stay
    // apart; two with the same pair would share one counter.
    for (const Variant& v : last.variants)
        state.counters[fmt::format("q_{}_{}", kind_name(v.kind), format_name(v.format))] = v.quality;
    state.counters["warnings"] = static_cast<double>(last.warnings.size());
    step_counters(state, last);
}
BENCHMARK(BM_WebFirstPass)->Name("BM_WebFirstPass/camera24MP")->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_ToSrgb(benchmark::State& state) {
    const RgbaImage source = noisy(3072, 2048);
    std::vector<std::string> warnings;
    for (auto _ : state) {
        // The conversion works in place, so each pass needs an untouched copy of the source. The
        // clock is stopped while the 3072 × 2048 pixels are copied, leaving just the conversion in
        // the result.
        state.PauseTiming();
        RgbaImage picture = source;
        state.ResumeTiming();
        to_srgb(picture, std::nullopt, true, warnings);
        benchmark::DoNotOptimize(picture.pixels.data());
    }
}
BENCHMARK(BM_ToSrgb)->Name("BM_ToSrgb/AdobeRGB/3072x2048")->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_Sharpen(benchmark::State& state) {
    const RgbaImage source = noisy(3072, 2048);
    for (auto _ : state) {
        // Sharpening also changes its input. Without a fresh copy, later passes would sharpen a
        // picture that had already been sharpened.
        state.PauseTiming();
        RgbaImage picture = source;
        state.ResumeTiming();
        sharpen(picture, 0.6f, 0.35f);
        benchmark::DoNotOptimize(picture.pixels.data());
    }
}
BENCHMARK(BM_Sharpen)->Name("BM_Sharpen/3072x2048")->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_AvifEncode(benchmark::State& state) {
    // This is the 3:2 shape of the 6000 × 4000 source at a width of 2048: 2048 × 4000 / 6000 =
    // 1365.3, cut to 1365. The picture is const, so all passes can encode it without a copy.
    const RgbaImage picture = noisy(2048, 1365);
    for (auto _ : state)
        benchmark::DoNotOptimize(encode_avif(picture, 62, 9));
}
BENCHMARK(BM_AvifEncode)->Name("BM_AvifEncode/view_speed9")->Unit(benchmark::kMillisecond)->UseRealTime();

// The AVIF planes of the view picture.
void BM_Yuv444(benchmark::State& state) {
    const RgbaImage picture = noisy(2048, 1365);
    // With 4:4:4 there is no chroma subsampling, so u and v need one entry per pixel just as y
    // does, and the length must not fall below the picture's width. The same three rows are
    // overwritten for each line of the picture, which keeps whole-plane storage out of the
    // measurement.
    std::vector<std::uint8_t> y(2048), u(2048), v(2048);
    for (auto _ : state) {
        for (std::uint32_t row = 0; row < picture.height; ++row)
            detail::yuv444_row(picture.pixels.data() + std::size_t{row} * picture.row_bytes(), picture.width,
                               y.data(), u.data(), v.data());
        benchmark::DoNotOptimize(y.data());
    }
}
BENCHMARK(BM_Yuv444)->Name("BM_Yuv444/2048x1365")->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_JpegProgressive(benchmark::State& state) {
    // The same size as in the AVIF benchmark, so the two encoders' times can be set side by side.
    const RgbaImage picture = noisy(2048, 1365);
    for (auto _ : state)
        benchmark::DoNotOptimize(encode_jpeg(picture, 82));
}
BENCHMARK(BM_JpegProgressive)->Name("BM_JpegProgressive/view")->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace
