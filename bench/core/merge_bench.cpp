// Figures for a library merge: another library of 100,000 items (two tags each, out of 20,000),
// 1,000 virtual folders holding 100 items each, merged into a library of 50,000 items of which
// half are the same files. Reports the wall time, the peak resident memory of the process and the
// longest time another writer waited for the write connection while the merge ran.
#include "bench_support.hpp"
#include "kesta/core/merge.hpp"
#include "kesta/core/schema.hpp"

#include <benchmark/benchmark.h>

#include <sys/resource.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <thread>

using namespace kesta::core;

namespace {

using bench::check;

void build_other(const std::filesystem::path& file) {
    auto conn =
        Connection::open(file.string(), SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX);
    check(conn);
    check(migrate_until(*conn, 7));
    check(conn->execute_batch(R"sql(
BEGIN;
INSERT INTO folders(id, path, name, added_at_ms) VALUES(1, '/b', 'b', 0), (2, '/other', 'other', 0);
WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i+1 FROM n WHERE i<20000)
  INSERT INTO tags(id, name) SELECT i, 'tag ' || i FROM n;
WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i+1 FROM n WHERE i<100000)
  INSERT INTO items(id, folder_id, rel_path, name, ext, size, mtime_ms, added_at_ms, rating, note, path_key)
  SELECT i, 1 + (i % 2), 'IMG_' || (i/2) || '.jpg', 'IMG_' || (i/2) || '.jpg', 'jpg', 1, 0, 0, i % 6,
         'note ' || i, 'IMG_' || (i/2) || '.jpg' FROM n;
INSERT INTO item_tags(item_id, tag_id) SELECT id, 1 + (id % 20000) FROM items;
INSERT INTO item_tags(item_id, tag_id) SELECT id, 1 + ((id * 7) % 20000) FROM items WHERE (id * 7) % 20000 <> id % 20000;
WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i+1 FROM n WHERE i<1000)
  INSERT INTO vfolders(id, parent_id, name, sort_order, created_ms) SELECT i, CASE WHEN i>10 THEN 1 + (i % 10) END,
  'folder ' || i, i, 0 FROM n;
INSERT INTO vfolder_items(vfolder_id, item_id) SELECT 1 + (id % 1000), id FROM items;
COMMIT;
)sql"));
}

long peak_rss_kib() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_maxrss;
}

void BM_Merge(benchmark::State& state) {
    kesta::TempDir dir("kesta-bench");
    const auto other = dir / "other.sqlite";
    build_other(other);
    double longest_wait_ms = 0;
    for (auto _ : state) {
        state.PauseTiming();
        auto fx = bench::library_with_items(50000);
        state.ResumeTiming();

        // Another writer asks for the write connection every millisecond while the merge runs.
        bench::WriteWaitProbe probe(*fx->lib);
        auto report = fx->lib->merge().merge_library(other.string(), {});
        const double waited_ms = probe.stop();
        check(report);
        benchmark::DoNotOptimize(report->items_added);
        longest_wait_ms = std::max(longest_wait_ms, waited_ms);

        state.PauseTiming();
        fx.reset();
        state.ResumeTiming();
    }
    state.counters["peak_rss_MiB"] = static_cast<double>(peak_rss_kib()) / 1024.0;
    state.counters["longest_write_wait_ms"] = longest_wait_ms;
}
BENCHMARK(BM_Merge)->Unit(benchmark::kMillisecond)->Iterations(1);

} // namespace
