// Measuring one shot from its files: a camera-sized 6000 x 4000 JPEG without a model set and with
// the tiny test pack (the real models cost far more; this is the decoding and the measures around
// them), and a raw-named primary that does not decode beside the same JPEG as its companion.
#include "../support/camera_jpeg.hpp"

#include "kesta/base/temp_dir.hpp"
#include "kesta/base/testing/paths.hpp"
#include "kesta/cull/measure_files.hpp"
#include "kesta/cull/model_set.hpp"
#include "kesta/cull/pack.hpp"

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>

namespace {

namespace fs = std::filesystem;
using namespace kesta::cull;

const fs::path kPack = fs::path(KESTA_CULL_TEST_PACK) / "files";

struct Files {
    kesta::TempDir dir{"kesta-bench-measure"};
    fs::path jpeg = dir / "IMG_0001.jpg";
    fs::path raw = dir / "IMG_0001.nef";
    bool ok = false;
    Files() {
        // A TIFF header with an empty IFD0: nothing to decode.
        std::ofstream out(raw, std::ios::binary);
        out.write("II*\0\x08\0\0\0\0\0\0\0\0\0", 14);
        ok = out.good() && bench::write_camera_jpeg(jpeg.string(), 1);
    }
};

const Files& files() {
    static const Files f;
    return f;
}

const ml::ModelSet* tiny_set() {
    static kesta::TempDir parent("kesta-bench-ort");
    static const std::optional<ml::ModelSet> set = []() -> std::optional<ml::ModelSet> {
        ::setenv("XDG_RUNTIME_DIR", parent.path().c_str(), 1);
        if (!pack::load_runtime_copy(kPack))
            return std::nullopt;
        auto loaded = ml::ModelSet::load(kPack, {std::nullopt, 1, false});
        if (!loaded)
            return std::nullopt;
        return std::move(*loaded);
    }();
    return set ? &*set : nullptr;
}

// Arg 0: no model set; 1: the tiny test pack; 2: the raw primary fails and the JPEG companion is
// measured.
void BM_MeasureFiles(benchmark::State& state) {
    const Files& f = files();
    if (!f.ok) {
        state.SkipWithError("cannot write the pictures");
        return;
    }
    const ml::ModelSet* models = nullptr;
    if (state.range(0) == 1 && !(models = tiny_set())) {
        state.SkipWithError("the tiny test pack does not load");
        return;
    }
    const bool via_companion = state.range(0) == 2;
    const fs::path primary = via_companion ? f.raw : f.jpeg;
    const std::vector<fs::path> companions = via_companion ? std::vector{f.jpeg} : std::vector<fs::path>{};
    for (auto _ : state) {
        auto got = measure::measure_files(primary, companions, 9'000'000, models);
        if (!got) {
            state.SkipWithError(got.error().c_str());
            break;
        }
        benchmark::DoNotOptimize(got->measures.metrics);
    }
    state.SetLabel(via_companion ? "raw primary, jpeg companion" : models ? "tiny pack" : "no model set");
}
BENCHMARK(BM_MeasureFiles)->Arg(0)->Arg(1)->Arg(2)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace
