// The pictures of the models' analysis: one detector pass of the tiny stand-in on 640 x 480
// (tensor fill, run and decoding; the stand-in's graph is cheap, so the figure is mostly ours),
// the box resize of a 4000 x 3000 photo to the 1280 work picture, one rotated face crop sampled
// at two sizes, and a batch of 8 crops filled from a work picture and a larger source.
#include "kesta/base/temp_dir.hpp"
#include "kesta/base/testing/paths.hpp"
#include "kesta/cull/analyze.hpp"
#include "kesta/cull/model_set.hpp"
#include "kesta/cull/pack.hpp"

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <memory>

namespace {

namespace fs = std::filesystem;
using namespace kesta::cull;
using namespace kesta::cull::ml;

const fs::path kPack = fs::path(KESTA_CULL_TEST_PACK) / "files";

// Smooth colours with some texture, so no path meets a flat field.
imgproc::RgbImage photo(std::uint32_t w, std::uint32_t h) {
    imgproc::RgbImage p{w, h, std::vector<std::uint8_t>(std::size_t{w} * h * 3)};
    for (std::uint32_t y = 0; y < h; ++y)
        for (std::uint32_t x = 0; x < w; ++x) {
            std::uint8_t* px = &p.pixels[(std::size_t{y} * w + x) * 3];
            px[0] = static_cast<std::uint8_t>(x * 255 / w);
            px[1] = static_cast<std::uint8_t>(y * 255 / h);
            px[2] = static_cast<std::uint8_t>((x * 7 + y * 13) & 0xff);
        }
    return p;
}

void BM_DetectPass(benchmark::State& state) {
    static kesta::TempDir parent("kesta-bench-ort");
    ::setenv("XDG_RUNTIME_DIR", parent.path().c_str(), 1);
    if (auto loaded = pack::load_runtime_copy(kPack); !loaded) {
        state.SkipWithError(loaded.error().display().c_str());
        return;
    }
    kesta::TempDir folder("kesta-bench-pack");
    fs::create_symlink(kPack / "face_detection_yunet_2023mar.onnx",
                       folder / "face_detection_yunet_2023mar.onnx");
    auto set = ModelSet::load(folder.path(), {std::nullopt, 1, false});
    if (!set) {
        state.SkipWithError(set.error().display().c_str());
        return;
    }
    const auto picture = photo(640, 480);
    for (auto _ : state) {
        auto faces = set->face_detector.detect_pass(imgproc::view_of(picture));
        if (!faces) {
            state.SkipWithError(faces.error().display().c_str());
            break;
        }
        benchmark::DoNotOptimize(faces->data());
    }
}
BENCHMARK(BM_DetectPass)->Unit(benchmark::kMillisecond);

void BM_CropResize(benchmark::State& state) {
    const auto picture = photo(4000, 3000);
    for (auto _ : state) {
        auto out = imgproc::crop_resize(imgproc::view_of(picture), {0, 0, 4000, 3000}, 1280, 960,
                                        imgproc::Filter::Box);
        if (!out) {
            state.SkipWithError(out.error().display().c_str());
            break;
        }
        benchmark::DoNotOptimize(out->pixels.data());
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * 4000 * 3000 * 3);
}
BENCHMARK(BM_CropResize)->Unit(benchmark::kMillisecond);

void BM_SampleRotatedSquare(benchmark::State& state) {
    const auto picture = photo(1600, 1200);
    std::vector<float> out(imgproc::kCropValues);
    const auto side = static_cast<float>(state.range(0));
    for (auto _ : state) {
        imgproc::sample_rotated_square(imgproc::view_of(picture), out, 800, 600, side, 0.3f);
        benchmark::DoNotOptimize(out.data());
    }
}
BENCHMARK(BM_SampleRotatedSquare)->Arg(300)->Arg(600)->Unit(benchmark::kMicrosecond);

// 8 crops of a 4000 x 3000 photo: four large enough to come from the 1280 work picture, four
// from the photo itself, two of those first reduced.
void BM_FillCropBatch(benchmark::State& state) {
    const auto input = photo(4000, 3000);
    const auto work = photo(1280, 960);
    const CropPictures pictures{imgproc::view_of(work), 4000, imgproc::view_of(input), 1.0f};
    const std::vector<Crop> crops = {
        {0, 1000, 800, 1200, 0.1f}, {1, 2000, 1500, 900, -0.2f}, {2, 3000, 1000, 1000, 0.0f},
        {3, 1500, 2200, 820, 0.4f}, {4, 500, 500, 600, 0.0f},    {5, 3500, 2500, 400, 0.2f},
        {6, 2500, 700, 300, -0.1f}, {7, 1200, 2600, 200, 0.0f},
    };
    for (auto _ : state) {
        auto batch = fill_crop_batch(crops, pictures);
        benchmark::DoNotOptimize(batch.data());
    }
}
BENCHMARK(BM_FillCropBatch)->Unit(benchmark::kMillisecond);

} // namespace
