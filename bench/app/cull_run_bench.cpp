// The culling run's own work around the measuring: a second run over 5,000 shots whose rows are
// all current (the one row query and the up-to-date test, nothing measured), and 5,000 prepared
// outcomes recorded by 8 threads into rows stored 50 to a transaction.
#include "cull/run.hpp"

#include "kesta/base/pool.hpp"
#include "kesta/base/temp_dir.hpp"
#include "kesta/core/library.hpp"
#include "kesta/core/library_testing.hpp"
#include "kesta/core/text.hpp"

#include "../support/library_fixture.hpp"

#include <benchmark/benchmark.h>
#include <fmt/format.h>

#include <cstdio>
#include <cstdlib>
#include <string_view>
#include <type_traits>

using namespace kesta;
using namespace kesta::app;

namespace {

constexpr int kShots = 5'000;

using ::bench::must;

// A record of the size a measured portrait has: two faces and a 512-value embedding.
cull::measure::WireMeasured portrait(int i) {
    cull::measure::WireMeasured w;
    w.measures.edge = 1440;
    w.measures.aesthetic = 5.25f + static_cast<float>(i % 7) / 10;
    w.measures.faces.resize(2);
    w.embedding = std::vector<float>(512, 0.03125f * static_cast<float>(i % 13));
    w.models = "none";
    return w;
}

struct RunFixture {
    TempDir dir{"kesta-cull-run-bench"};
    std::shared_ptr<core::Library> lib;
    std::vector<core::cull::CullPhoto> shots;
};

// `n` JPEG items in one folder, listed as the run lists them; with `current`, each with a row that
// a run without models finds up to date.
std::unique_ptr<RunFixture> build(int n, bool current) {
    auto fx = std::make_unique<RunFixture>();
    fx->lib = ::bench::jpeg_library(fx->dir / "library.sqlite", n);
    auto shots = fx->lib->cull().cull_photos(1, "", true);
    must(shots, "shots");
    fx->shots = std::move(*shots);
    if (current) {
        std::vector<core::cull::CullRow> rows;
        for (const auto& shot : fx->shots) {
            const auto w = portrait(static_cast<int>(rows.size()));
            rows.push_back({shot.primary.id, shot.primary.size, shot.primary.mtime_ms, w.models,
                            cull::measure::to_facts_json(w.measures),
                            cull::measure::embedding_row_bytes(w.embedding)});
        }
        must(fx->lib->cull().set_cull_rows(rows), "rows");
    }
    return fx;
}

void BM_MeasurePhotosUpToDate(benchmark::State& state) {
    static auto fx = build(kShots, true);
    CullEngine engine{std::unique_ptr<cull::ml::ModelSet>()};
    for (auto _ : state) {
        auto run = measure_photos(*fx->lib, fx->shots, engine, 4, [](auto, auto) {}, [] { return true; });
        must(run, "run");
        if (run->up_to_date != static_cast<std::uint64_t>(kShots))
            state.SkipWithError("rows not current");
    }
    state.SetItemsProcessed(state.iterations() * kShots);
}
BENCHMARK(BM_MeasurePhotosUpToDate)->Name("BM_MeasurePhotosUpToDate/5000")->Unit(benchmark::kMillisecond);

void BM_RecordMeasures(benchmark::State& state) {
    static auto fx = build(kShots, false);
    // A read makes the culling tables, which a library gets on first use.
    must(fx->lib->cull().cull_decisions(), "tables");
    std::vector<MeasureOutcome> outcomes;
    outcomes.reserve(kShots);
    for (int i = 0; i < kShots; ++i)
        outcomes.emplace_back(portrait(i));
    auto pool = ThreadPool::start(8, [](std::size_t i) { return fmt::format("cull-{}", i); });
    if (!pool) {
        state.SkipWithError("no pool");
        return;
    }
    const CullProgress progress = [](std::uint64_t, std::uint64_t) {};
    const CullRunHooks hooks;
    for (auto _ : state) {
        state.PauseTiming();
        must(core::LibraryTesting::writer(*fx->lib)->execute_batch("DELETE FROM cull_analysis"), "clear");
        state.ResumeTiming();
        MeasureRun run(*fx->lib, kShots, progress, hooks);
        (*pool)->parallel_for(kShots,
                              [&](std::size_t i) { record_measures(run, fx->shots[i], outcomes[i]); });
        std::lock_guard lk(run.batch_mu);
        flush_rows(run);
        if (run.failed.load() != 0)
            state.SkipWithError("rows not stored");
    }
    state.SetItemsProcessed(state.iterations() * kShots);
}
BENCHMARK(BM_RecordMeasures)
    ->Name("BM_RecordMeasures/5000/threads:8")
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

} // namespace
