// The export's rendering: a whole 24-megapixel JPEG export, the RGB encoders on 12 megapixels, the
// Lanczos3 resize with and without vector kernels, watermarks and a contact sheet.
#include "noisy_picture.hpp"
#include "../../libs/kesta-decode/src/resize_internal.hpp"
#include "kesta/base/temp_dir.hpp"
#include "kesta/decode/export.hpp"
#include "kesta/decode/jpeg.hpp"

#include <benchmark/benchmark.h>

#include <fstream>

namespace {

using namespace kesta::decode;
namespace fs = std::filesystem;

using bench::noisy;

// Times the steps that produce export output from noisy synthetic pictures. The export and contact
// sheet benchmarks read JPEG files that Sources writes once into a shared temporary folder, and
// each empties an output folder of its own before every run. The encoder, resize and watermark
// benchmarks work on pictures in memory, held in statics so that repeated calls don't draw them
// again.
void write_file(const fs::path& p, const std::vector<std::uint8_t>& b) {
    std::ofstream(p, std::ios::binary).write(reinterpret_cast<const char*>(b.data()), std::streamsize(b.size()));
}

// The member order matters: photos is built from dir and jpeg24 from photos, and members are
// initialised in the order of declaration.
struct Sources {
    kesta::TempDir dir{"kesta-export-render-bench"};
    fs::path photos = dir / "photos";
    fs::path jpeg24 = photos / "a.jpg";
    std::vector<std::string> sheet;

    Sources() {
        // An output stream doesn't create missing folders, so this comes before the first
        // write_file.
        fs::create_directory(photos);
        write_file(jpeg24, jpeg::encode(noisy(6000, 4000), 90).value());
        // Encoded once and written under 20 names, s0.jpg to s19.jpg.
        const auto small = jpeg::encode(noisy(1500, 1000), 90).value();
        for (int i = 0; i < 20; ++i) {
            sheet.push_back((photos / fmt::format("s{}.jpg", i)).string());
            write_file(sheet.back(), small);
        }
    }
};

Sources& sources() {
    static Sources s;
    return s;
}

// A fresh output folder per run of a benchmark, emptied between iterations outside the timing.
void clear(const fs::path& folder) {
    // remove_all accepts a folder that doesn't exist yet, so the first run needs no special case.
    fs::remove_all(folder);
    fs::create_directory(folder);
}

void BM_ExportImage(benchmark::State& state) {
    Sources& s = sources();
    // A sibling of the photos folder, so that clear() can't delete the source pictures.
    const fs::path out = s.dir / "out";
    ExportOptions o;
    o.format = ExportFormat::Jpeg;
    o.quality = 90;
    o.size = Size{SizeMode::MaxLongEdge, 2048};
    o.keep_metadata = true;
    for (auto _ : state) {
        state.PauseTiming();
        clear(out);
        state.ResumeTiming();
        auto got = export_image(s.jpeg24, o, out);
        if (!got)
            state.SkipWithError(got.error().text().c_str());
    }
}
BENCHMARK(BM_ExportImage)->Name("BM_ExportImage/jpeg24MP_to_jpeg2048")->Unit(benchmark::kMillisecond);

void BM_EncodePicture(benchmark::State& state, ExportFormat format) {
    // 4240 x 2832 is 12,007,680 pixels. The formats share this one picture.
    static const RgbaImage img = noisy(4240, 2832);
    for (auto _ : state) {
        auto got = encode_picture(img, format, 90, std::nullopt, std::nullopt);
        if (!got)
            state.SkipWithError(got.error().text().c_str());
        benchmark::DoNotOptimize(got);
    }
}
BENCHMARK_CAPTURE(BM_EncodePicture, png, ExportFormat::Png)->Name("BM_EncodePicture/png/12MP")->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_EncodePicture, webp, ExportFormat::Webp)->Name("BM_EncodePicture/webp/12MP")->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_EncodePicture, tiff, ExportFormat::Tiff)->Name("BM_EncodePicture/tiff/12MP")->Unit(benchmark::kMillisecond);

void BM_ResizeLanczos3(benchmark::State& state, bool simd) {
    static const RgbaImage img = noisy(6000, 4000);
    // Keeps the 3:2 shape: 4000 x 2048 / 6000 = 1365.3, cut to 1365.
    const kesta::decode::jpeg::Size target{2048, 1365};
    std::vector<std::uint8_t> out(std::size_t{target.width} * target.height * 4);
    // One resizer and one output buffer serve all runs, so setting them up is not timed.
    jpeg::detail::Resizer resizer(simd);
    for (auto _ : state) {
        resizer.resize_rows(img, target, 0, target.height, out.data(), jpeg::Filter::Lanczos3);
        benchmark::DoNotOptimize(out.data());
    }
}
BENCHMARK_CAPTURE(BM_ResizeLanczos3, simd, true)->Name("BM_ResizeLanczos3/6000x4000_to_2048/simd")->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_ResizeLanczos3, scalar, false)->Name("BM_ResizeLanczos3/6000x4000_to_2048/scalar")->Unit(benchmark::kMillisecond);

void BM_Watermark(benchmark::State& state, WatermarkPos pos) {
    static const RgbaImage base = noisy(6000, 4000);
    const Watermark w{"© Zelvik Studio\nWedding 2026", std::nullopt, pos, 0.5f, 0.1f, 0.03f, {255, 255, 255}};
    // The copy leaves base unmarked for the other position. Within one call the marks pile up on
    // img, since copying 96 MB back in each run would add to the figure.
    RgbaImage img = base;
    for (auto _ : state) {
        auto ok = apply_watermark(img, w);
        if (!ok)
            state.SkipWithError(ok.error().text().c_str());
    }
}
BENCHMARK_CAPTURE(BM_Watermark, text, WatermarkPos::BottomRight)->Name("BM_Watermark/text/6000x4000")->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Watermark, tile, WatermarkPos::Tile)->Name("BM_Watermark/tile/6000x4000")->Unit(benchmark::kMillisecond);

void BM_Combine(benchmark::State& state) {
    Sources& s = sources();
    const fs::path out = s.dir / "sheets";
    // 20 pictures in 5 columns fill 4 rows.
    CombineOptions o;
    o.layout = Layout::Grid;
    o.columns = 5;
    o.gap = 20;
    o.cell_edge = 1000;
    o.quality = 90;
    for (auto _ : state) {
        // Emptying the folder is kept out of the timing, and each run then writes into an empty
        // one.
        state.PauseTiming();
        clear(out);
        state.ResumeTiming();
        auto got = combine_images(s.sheet, o, out);
        if (!got)
            state.SkipWithError(got.error().text().c_str());
    }
}
BENCHMARK(BM_Combine)->Name("BM_Combine/grid_20x1000")->Unit(benchmark::kMillisecond);

} // namespace
