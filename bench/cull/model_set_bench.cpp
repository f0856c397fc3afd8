// Loading the culling models: the ConvInteger weight patch over 90 MB of int8 weights, the whole
// tiny test pack loaded with and without the verification cache (the real pack's sessions cost
// far more; this is the fixed cost around them), and the position grid for a 32 x 48 token photo,
// resampled and from the cache.
#include "kesta/base/temp_dir.hpp"
#include "kesta/base/testing/paths.hpp"
#include "kesta/cull/model_set.hpp"
#include "kesta/cull/onnx_patch.hpp"
#include "kesta/cull/pack.hpp"
#include "kesta/cull/pos_table.hpp"

#include <benchmark/benchmark.h>
#include <fmt/core.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>

namespace {

namespace fs = std::filesystem;
using namespace kesta::cull;
using ml::onnx_patch::Bytes;
using ml::onnx_patch::put_bytes;

const fs::path kPack = fs::path(KESTA_CULL_TEST_PACK) / "files";

Bytes text(std::string_view s) {
    return Bytes(s.begin(), s.end());
}

// A graph of nine ConvInteger nodes, each with its own 10 MB int8 weight and no zero point.
Bytes big_model() {
    Bytes graph;
    for (int i = 0; i < 9; ++i) {
        const std::string w = fmt::format("w{}", i);
        Bytes node;
        put_bytes(node, 1, text("x"));
        put_bytes(node, 1, text(w));
        put_bytes(node, 4, text("ConvInteger"));
        put_bytes(graph, 1, node);
        Bytes tensor{0x10, 0x03};
        put_bytes(tensor, 8, text(w));
        Bytes raw(10'000'000);
        for (std::size_t k = 0; k < raw.size(); ++k)
            raw[k] = static_cast<std::uint8_t>(k * 31 + i);
        put_bytes(tensor, 9, raw);
        put_bytes(graph, 5, tensor);
    }
    Bytes model{0x08, 0x08};
    put_bytes(model, 7, graph);
    return model;
}

void BM_ConvIntegerPatch(benchmark::State& state) {
    static const Bytes model = big_model();
    for (auto _ : state) {
        auto patched = ml::onnx_patch::conv_integer_u8(model);
        if (!patched || !*patched) {
            state.SkipWithError("patch failed");
            break;
        }
        benchmark::DoNotOptimize(patched);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * model.size()));
}
BENCHMARK(BM_ConvIntegerPatch)->Unit(benchmark::kMillisecond);

bool runtime_loaded() {
    static kesta::TempDir parent("kesta-bench-ort");
    static const bool ok = [] {
        ::setenv("XDG_RUNTIME_DIR", parent.path().c_str(), 1);
        return pack::load_runtime_copy(kPack).has_value();
    }();
    return ok;
}

// Arg 0: every model hashed; arg 1: the cache spares the hashing.
void BM_ModelSetLoad(benchmark::State& state) {
    if (!runtime_loaded()) {
        state.SkipWithError("runtime not loaded");
        return;
    }
    kesta::TempDir cache("kesta-bench-cache");
    const ml::LoadOptions options{cache.path(), 1, state.range(0) != 0};
    (void)ml::ModelSet::load(kPack, options);
    // The sessions each pool may hold at once, as the load sizes them from the processors; each
    // runs the threads the options ask for.
    auto limit = [](const auto& pool) { return pool ? static_cast<double>(pool->limit()) : 0.0; };
    for (auto _ : state) {
        auto set = ml::ModelSet::load(kPack, options);
        if (!set) {
            state.SkipWithError(set.error().display().c_str());
            break;
        }
        benchmark::DoNotOptimize(set);
        state.counters["detector_sessions"] = limit(set->face_detector.pool);
        state.counters["clip_sessions"] = limit(set->clip);
        state.counters["charm_sessions"] = limit(set->charm);
    }
    state.counters["session_threads"] = options.threads;
    state.SetLabel(state.range(0) ? "cache on" : "cache off");
}
BENCHMARK(BM_ModelSetLoad)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

std::vector<std::uint8_t> pos_bytes() {
    std::ifstream in(kPack / "charm_dinov2_small_pos.npy", std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}

// Arg 0: each grid resampled on a fresh table; arg 1: from the cache.
void BM_PosTableGrid(benchmark::State& state) {
    static const auto bytes = pos_bytes();
    const bool cached = state.range(0) != 0;
    auto table = ml::load_pos_table(bytes);
    if (!table) {
        state.SkipWithError("table not read");
        return;
    }
    (void)table->grid(32, 48);
    for (auto _ : state) {
        if (!cached) {
            state.PauseTiming();
            table = ml::load_pos_table(bytes);
            state.ResumeTiming();
        }
        auto grid = table->grid(32, 48);
        benchmark::DoNotOptimize(grid);
    }
    state.SetLabel(cached ? "cached" : "resampled");
}
BENCHMARK(BM_PosTableGrid)->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);

} // namespace
