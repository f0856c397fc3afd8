// The aesthetic and face stages: the Charm tokens of a 448 x 448 picture (small path) and of a
// 1024 x 768 one (regions, Fourier transforms and the bicubic halving), the mesh candidates of a
// batch of 8 crops, and one whole analysis of a 4000 x 3000 photo with every model of the tiny
// pack loaded (the stand-ins' graphs are cheap, so that figure is mostly our own work).
#include "kesta/base/temp_dir.hpp"
#include "kesta/base/testing/paths.hpp"
#include "kesta/cull/charm.hpp"
#include "kesta/cull/face_mesh.hpp"
#include "kesta/cull/model_set.hpp"
#include "kesta/cull/pack.hpp"

#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>

namespace {

namespace fs = std::filesystem;
using namespace kesta::cull;
using namespace kesta::cull::ml;

const fs::path kPack = fs::path(KESTA_CULL_TEST_PACK) / "files";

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

const PosTable& table() {
    static const PosTable t = [] {
        std::ifstream in(kPack / "charm_dinov2_small_pos.npy", std::ios::binary);
        const std::vector<std::uint8_t> bytes{std::istreambuf_iterator<char>(in), {}};
        return std::move(*load_pos_table(bytes));
    }();
    return t;
}

void BM_CharmTokenize(benchmark::State& state) {
    const auto p =
        photo(static_cast<std::uint32_t>(state.range(0)), static_cast<std::uint32_t>(state.range(1)));
    const auto planes = charm::model_picture(imgproc::view_of(p));
    for (auto _ : state) {
        auto tokens = charm::tokenize(*planes, table());
        benchmark::DoNotOptimize(tokens->patches.data());
    }
}
BENCHMARK(BM_CharmTokenize)->Args({448, 448})->Args({1024, 768})->Unit(benchmark::kMillisecond);

void BM_MeshCandidates(benchmark::State& state) {
    std::vector<float> points(8 * faces::kMeshValues);
    for (std::size_t i = 0; i < points.size(); ++i)
        points[i] = static_cast<float>(std::fmod(i * 37.0, 256.0));
    for (auto _ : state)
        for (std::size_t k = 0; k < 8; ++k) {
            auto c = faces::mesh_candidate(
                std::span(points).subspan(k * faces::kMeshValues, faces::kMeshValues), 2.0f, 0.1f);
            benchmark::DoNotOptimize(c.landmarks.data());
        }
}
BENCHMARK(BM_MeshCandidates)->Unit(benchmark::kMicrosecond);

void BM_AnalyzeTinyPack(benchmark::State& state) {
    static kesta::TempDir parent("kesta-bench-ort");
    ::setenv("XDG_RUNTIME_DIR", parent.path().c_str(), 1);
    if (auto loaded = pack::load_runtime_copy(kPack); !loaded) {
        state.SkipWithError(loaded.error().display().c_str());
        return;
    }
    auto set = ModelSet::load(kPack, {std::nullopt, 1, false});
    if (!set) {
        state.SkipWithError(set.error().display().c_str());
        return;
    }
    const auto p = photo(4000, 3000);
    for (auto _ : state) {
        auto got = set->analyze_with_detail(imgproc::view_of(p), {});
        if (!got) {
            state.SkipWithError(got.error().display().c_str());
            break;
        }
        benchmark::DoNotOptimize(got->faces.data());
    }
}
BENCHMARK(BM_AnalyzeTinyPack)->Unit(benchmark::kMillisecond);

} // namespace
