// The latency of one plug-in storage `set` on a store of a given size: the whole file is read,
// parsed, encoded, written to a temporary, synced and renamed, under the one lock every plug-in's
// storage call waits on. The 5 MiB store is the worst case.
#include "kesta/base/temp_dir.hpp"
#include "kesta/collect/plugin_storage.hpp"

#include <benchmark/benchmark.h>
#include <fmt/core.h>

#include <memory>
#include <mutex>
#include <string>

namespace plugin = kesta::collect::plugin;
using kesta::json::Value;

namespace {

void BM_PluginStorageSet(benchmark::State& state, std::size_t store_bytes) {
    kesta::TempDir dir{"kesta-plugin-bench"};
    plugin::PluginStorage kv(dir / "plugin-data" / "demo.one" / "kv.json", std::make_shared<std::mutex>());
    // Filled with 100-byte values in one write, leaving room for the key the loop sets.
    const std::string filler(100, 'v');
    kesta::json::Object store;
    std::size_t used = 2;
    for (int i = 0; used + 150 < store_bytes; ++i) {
        std::string key = fmt::format("k{:06}", i);
        used += key.size() + filler.size() + 6;
        store.emplace(std::move(key), Value(filler));
    }
    if (!plugin::write_atomic(kv.path(), kesta::json::write_value(Value(std::move(store))))) {
        state.SkipWithError("fill failed");
        return;
    }
    std::uint64_t n = 0;
    for (auto _ : state) {
        auto r = kv.set("counter", Value(n++));
        if (!r) {
            state.SkipWithError(r.error().text().c_str());
            break;
        }
    }
    state.counters["store_bytes"] = static_cast<double>(used);
}

} // namespace

BENCHMARK_CAPTURE(BM_PluginStorageSet, 1KiB, std::size_t{1024})
    ->Name("BM_PluginStorageSet/1KiB")
    ->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(BM_PluginStorageSet, 5MiB, plugin::kMaxStorageBytes)
    ->Name("BM_PluginStorageSet/5MiB")
    ->Unit(benchmark::kMillisecond);
