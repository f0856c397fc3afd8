// Serving the interface's page: decompress index.html from the embedded store, give it a fresh
// style nonce and the page's policy, as every window load does.
#include "gtk/shell.hpp"
#include "web-host/asset_store.hpp"

#include <benchmark/benchmark.h>

namespace app = kesta::app;

static void BM_AssetServeIndex(benchmark::State& state) {
    const app::AssetStore store = app::AssetStore::builtin();
    if (!store.find("/index.html")) {
        state.SkipWithError("the web interface is not part of this build");
        return;
    }
    for (auto _ : state)
        benchmark::DoNotOptimize(app::gtk::app_page_answer(store, "/", "http://127.0.0.1:40000"));
}
BENCHMARK(BM_AssetServeIndex);

// The largest asset, as the main window loads it once the lock gate opens.
static void BM_AssetServeLargest(benchmark::State& state) {
    const app::AssetStore store = app::AssetStore::builtin();
    const app::AssetEntry* largest = nullptr;
    for (const auto& e : store.entries())
        if (!largest || e.plain_size > largest->plain_size)
            largest = &e;
    if (!largest) {
        state.SkipWithError("the web interface is not part of this build");
        return;
    }
    for (auto _ : state)
        benchmark::DoNotOptimize(app::AssetStore::load(*largest));
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * largest->plain_size));
}
BENCHMARK(BM_AssetServeLargest);
