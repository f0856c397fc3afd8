// LibCtx::known on its hot path: a shared-lock lookup in memory (8 threads, 100k items), against
// a miss, which reads the item from the library. The hit must never touch SQLite.
#include "kesta/app/state.hpp"
#include "kesta/base/temp_dir.hpp"
#include "kesta/core/library.hpp"
#include "kesta/core/text.hpp"

#include <benchmark/benchmark.h>
#include <fmt/format.h>

#include <memory>

namespace {

constexpr int kItems = 100'000;

struct Fixture {
    kesta::TempDir dir{"libctx-bench"};
    std::shared_ptr<kesta::core::Library> lib;
    std::shared_ptr<kesta::app::LibCtx> ctx;
};

Fixture* fixture() {
    static std::unique_ptr<Fixture> fx = [] {
        auto f = std::make_unique<Fixture>();
        auto lib = kesta::core::Library::open_deferred(f->dir / "library.sqlite");
        if (!lib)
            return std::unique_ptr<Fixture>();
        f->lib = *lib;
        auto w = f->lib->writer.lock();
        (void)w->execute_batch("BEGIN");
        (void)w->execute("INSERT INTO folders(id, path, name, added_at_ms) VALUES(1, ?, 'photos', 0)",
                         (f->dir / "photos").string());
        auto ins =
            w->prepare("INSERT INTO items(id, folder_id, rel_path, name, ext, size, mtime_ms, added_at_ms, "
                       "path_key) VALUES(?, 1, ?, ?, 'jpg', ?, ?, 0, ?)");
        for (int i = 1; i <= kItems; ++i) {
            std::string name = fmt::format("IMG_{:06}.jpg", i);
            (void)ins->bind_all(std::int64_t{i}, name, name, std::int64_t{1000 + i}, std::int64_t{i},
                                kesta::core::path_key(name));
            (void)ins->run();
            ins->reset();
        }
        (void)w->execute_batch("COMMIT");
        f->ctx = kesta::app::new_ctx(f->lib, "Zelvik", f->dir / "library.sqlite");
        for (int i = 1; i <= kItems; ++i)
            (void)f->ctx->known(i);
        return f;
    }();
    return fx.get();
}

void BM_LibCtxKnownHit(benchmark::State& state) {
    Fixture* fx = fixture();
    if (!fx) {
        state.SkipWithError("library could not be built");
        return;
    }
    std::int64_t id = 1 + state.thread_index() * (kItems / 8);
    for (auto _ : state) {
        benchmark::DoNotOptimize(fx->ctx->known(id));
        id = id % kItems + 1;
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_LibCtxKnownHit)->Threads(8)->UseRealTime();

void BM_LibCtxKnownMiss(benchmark::State& state) {
    Fixture* fx = fixture();
    if (!fx) {
        state.SkipWithError("library could not be built");
        return;
    }
    std::int64_t id = 1;
    for (auto _ : state) {
        // A context of its own each time, so every lookup goes to the database.
        state.PauseTiming();
        auto ctx = kesta::app::new_ctx(fx->lib, "Zelvik", fx->dir / "library.sqlite");
        state.ResumeTiming();
        benchmark::DoNotOptimize(ctx->known(id));
        id = id % kItems + 1;
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_LibCtxKnownMiss);

} // namespace
