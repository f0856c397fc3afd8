// Serving the interface's page: decompress index.html from the embedded store, give it a fresh
// style nonce and build the page's policy, as every window load does.
#include "serve/asset_store.hpp"
#include "serve/csp.hpp"

#include <benchmark/benchmark.h>

namespace app = kesta::app;

static void BM_AssetServeIndex(benchmark::State& state) {
    const app::AssetStore store = app::AssetStore::builtin();
    const app::AssetEntry* entry = store.find("/index.html");
    if (!entry) {
        state.SkipWithError("the web interface is not part of this build");
        return;
    }
    for (auto _ : state) {
        auto bytes = app::AssetStore::load(*entry);
        auto nonce = app::new_style_nonce();
        std::string html = app::with_style_nonce(
            std::string_view(reinterpret_cast<const char*>(bytes->data()), bytes->size()), *nonce);
        std::string policy = app::content_security_policy(app::Transport::AppScheme, *nonce);
        benchmark::DoNotOptimize(html);
        benchmark::DoNotOptimize(policy);
    }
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
