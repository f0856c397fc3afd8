// Loading the culling models' prerequisites: the pack's ONNX Runtime library read, hashed and
// copied into a private folder (about 46 MB; after the first load the runtime is not opened again,
// so the figure is the read, the digest and the copy), a model file verified with and without the
// cache, and borrowing from a session pool by many threads at once.
#include "kesta/base/temp_dir.hpp"
#include "kesta/base/testing/paths.hpp"
#include "kesta/cull/pack.hpp"
#include "kesta/cull/runtime.hpp"
#include "kesta/cull/verify.hpp"

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>

namespace {

namespace fs = std::filesystem;
using namespace kesta::cull;

const fs::path kPack = fs::path(KESTA_CULL_TEST_PACK) / "files";

void BM_LoadRuntimeCopy(benchmark::State& state) {
    static kesta::TempDir parent("kesta-bench-ort");
    ::setenv("XDG_RUNTIME_DIR", parent.path().c_str(), 1);
    const auto bytes = fs::file_size(kPack / "libonnxruntime.so.1");
    for (auto _ : state) {
        auto loaded = pack::load_runtime_copy(kPack);
        if (!loaded) {
            state.SkipWithError(loaded.error().display().c_str());
            break;
        }
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * bytes));
}
BENCHMARK(BM_LoadRuntimeCopy)->Unit(benchmark::kMillisecond);

// The 2 MB position table of the tiny pack; arg 0 hashes every time, arg 1 hits the cache.
void BM_VerifyModel(benchmark::State& state) {
    kesta::TempDir pack("kesta-bench-verify");
    fs::copy_file(kPack / "charm_dinov2_small_pos.npy", pack / "charm_dinov2_small_pos.npy");
    const bool cached = state.range(0) != 0;
    ml::manifest::CacheSettings::set(std::nullopt, cached);
    (void)ml::manifest::verify_model(pack.path(), "charm-pos"); // fills the cache
    std::uint64_t bytes = 0;
    for (auto _ : state) {
        auto v = ml::manifest::verify_model(pack.path(), "charm-pos");
        if (!v || !*v) {
            state.SkipWithError("verification failed");
            break;
        }
        bytes += (*v)->bytes.size();
    }
    ml::manifest::CacheSettings::set(std::nullopt, false);
    state.SetBytesProcessed(static_cast<std::int64_t>(bytes));
    state.SetLabel(cached ? "cached" : "cold");
}
BENCHMARK(BM_VerifyModel)->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);

// Borrow and return with a trivial run, 16 threads over a pool of 4 fake sessions: the cost of the
// lock, the wait and the wake-up.
void BM_SessionPoolAcquire(benchmark::State& state) {
    static ml::runtime::BasicSessionPool<int> pool("bench", 0, 4,
                                                   []() -> kesta::Result<int, std::string> { return 1; });
    for (auto _ : state) {
        auto r = pool.with([](int& s) { return ++s; });
        benchmark::DoNotOptimize(r);
    }
    if (state.thread_index() == 0)
        state.counters["sessions"] = static_cast<double>(pool.created());
}
BENCHMARK(BM_SessionPoolAcquire)->Threads(16)->UseRealTime();

} // namespace
