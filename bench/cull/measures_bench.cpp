// The culling results read every requested photo's stored measurement text on each call: reading
// and writing 5,000 typical records (three faces each).
#include "kesta/cull/measure.hpp"

#include <benchmark/benchmark.h>

#include <string>
#include <vector>

using namespace kesta::cull::measure;

namespace {

PhotoMeasures typical(int n) {
    PhotoMeasures m;
    m.exif.captured_at_ms = 1718000000000 + n * 250;
    m.exif.camera_make = "Canon";
    m.exif.camera_model = "EOS R5";
    m.exif.lens = "RF85mm F1.2 L USM";
    m.exif.iso = 400;
    m.exif.exposure_time_s = 0.004f;
    m.exif.f_number = 1.2f;
    m.exif.focal_length_mm = 85;
    m.exif.orientation = 1;
    m.exif.width = 8192;
    m.exif.height = 5464;
    m.exif.file_size = 45000000u + static_cast<unsigned>(n);
    m.metrics.sharpness = {812.5f + n, 1530.25f, std::nullopt, 0.05f, 0.82f};
    m.metrics.exposure = {0.46f, 0.44f, 0.01f, 0.002f, 0.21f, 0.93f};
    m.metrics.hashes = {0x9F3A5C7E1B2D4F60u ^ static_cast<unsigned>(n), 0x0123456789ABCDEFu};
    for (int i = 0; i < 3; ++i) {
        FaceObservation f;
        f.bbox = {0.1f * i, 0.2f, 0.1f, 0.15f};
        f.confidence = 0.91f;
        for (int p = 0; p < 5; ++p)
            f.landmarks[p] = {0.1f * i + 0.02f * p, 0.25f};
        f.right_eye_open = 0.9f;
        f.left_eye_open = 0.85f;
        f.sharpness = 120.5f;
        f.area_ratio = 0.015f;
        f.mesh_presence = 0.99f;
        f.pose = HeadPose{-12.5f, 3.25f, 4.5f, 0.3f};
        f.expression = FaceExpression{0.1f, 0.12f, 0.02f, 0.2f, 0.7f, 0.05f};
        f.skin_luma = 0.62f;
        f.skin_clipped = 0.001f;
        f.body_hash = 0xF0E1D2C3B4A59687u + static_cast<unsigned>(i);
        m.faces.push_back(f);
    }
    m.aesthetic = 5.25f;
    m.edge = 1440;
    return m;
}

std::vector<PhotoMeasures> records(std::int64_t n) {
    std::vector<PhotoMeasures> out;
    for (std::int64_t i = 0; i < n; ++i)
        out.push_back(typical(static_cast<int>(i)));
    return out;
}

void BM_ReadPhotoMeasures(benchmark::State& state) {
    std::vector<std::string> texts;
    for (const auto& m : records(state.range(0)))
        texts.push_back(to_facts_json(m));
    for (auto _ : state) {
        for (const auto& t : texts) {
            auto m = from_facts_json(t);
            benchmark::DoNotOptimize(m);
        }
    }
    state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_ReadPhotoMeasures)->Arg(5000)->Unit(benchmark::kMillisecond);

void BM_WritePhotoMeasures(benchmark::State& state) {
    auto all = records(state.range(0));
    for (auto _ : state) {
        for (const auto& m : all) {
            std::string t = to_facts_json(m);
            benchmark::DoNotOptimize(t);
        }
    }
    state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_WritePhotoMeasures)->Arg(5000)->Unit(benchmark::kMillisecond);

} // namespace
