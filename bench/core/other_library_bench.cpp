// Figures for adding 10 items out of a library of 200,000 (two tags each out of 5,000, 500
// virtual folders, a comment on every tenth item) to an empty library. Reports the wall time of the
// whole export, how long the whole-library copy holds the write connection (the copy alone, timed
// outside the export), and the longest time another writer waited for that connection during the
// export.
#include "bench_support.hpp"
#include "kesta/core/library_testing.hpp"
#include "kesta/core/merge.hpp"
#include "kesta/core/other_library.hpp"

#include <benchmark/benchmark.h>

#include <stdlib.h>

#include <algorithm>
#include <chrono>
#include <filesystem>

using namespace kesta::core;

namespace {

using bench::check;

void fill(Library& lib) {
    auto w = LibraryTesting::writer(lib);
    check(w->execute_batch(R"sql(
BEGIN;
WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i+1 FROM n WHERE i<5000)
  INSERT INTO tags(id, name) SELECT i, 'tag ' || i FROM n;
INSERT INTO item_tags(item_id, tag_id) SELECT id, 1 + (id % 5000) FROM items;
INSERT INTO item_tags(item_id, tag_id) SELECT id, 1 + ((id * 7) % 5000) FROM items WHERE (id * 7) % 5000 <> id % 5000;
INSERT INTO comments(item_id, text, created_ms) SELECT id, 'comment ' || id, 0 FROM items WHERE id % 10 = 0;
WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i+1 FROM n WHERE i<500)
  INSERT INTO vfolders(id, parent_id, name, sort_order, created_ms) SELECT i, CASE WHEN i>10 THEN 1 + (i % 10) END,
  'folder ' || i, i, 0 FROM n;
INSERT INTO vfolder_items(vfolder_id, item_id) SELECT 1 + (id % 500), id FROM items;
COMMIT;
)sql"));
}

double ms_since(std::chrono::steady_clock::time_point t0) {
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
}

void BM_AddToOtherLibrary(benchmark::State& state) {
    auto fx = bench::library_with_items(200000);
    fill(*fx->lib);
    // The temporary copies go to a cache folder of the run, not the user's.
    ::setenv("XDG_CACHE_HOME", (fx->dir / "cache").c_str(), 1);
    const OtherLibraryScope scope =
        other_scope::Items{std::vector<std::int64_t>(fx->ids.begin() + 1000, fx->ids.begin() + 1010)};

    double copy_ms = 0, longest_wait_ms = 0;
    int round = 0;
    for (auto _ : state) {
        state.PauseTiming();
        const auto target = fx->dir / ("target-" + std::to_string(round++) + ".sqlite");
        check(Library::open_deferred(target));
        {
            const auto copy = fx->dir / "copy-alone.sqlite";
            const auto t0 = std::chrono::steady_clock::now();
            check(merge::vacuum_into(*fx->lib, copy));
            copy_ms = std::max(copy_ms, ms_since(t0));
            std::filesystem::remove(copy);
        }
        state.ResumeTiming();

        // Another writer asks for the write connection every millisecond while the export runs.
        bench::WriteWaitProbe probe(*fx->lib);
        auto report = fx->lib->merge().add_to_other_library(target, scope);
        const double waited_ms = probe.stop();
        check(report);
        if (report->items_added != 10)
            std::abort();
        longest_wait_ms = std::max(longest_wait_ms, waited_ms);
    }
    state.counters["copy_lock_held_ms"] = copy_ms;
    state.counters["longest_write_wait_ms"] = longest_wait_ms;
}
BENCHMARK(BM_AddToOtherLibrary)->Unit(benchmark::kMillisecond)->Iterations(3);

} // namespace
