// Figures for the assistant server's two counts on a read-only handle: tags and source-folder
// counts of 100k items, 50 locked virtual folders left out, by one caller and by eight at once
// (each on a pooled reader of its own).
#include "../core/bench_support.hpp"
#include "kesta/core/library/folders.hpp"
#include "kesta/core/library/tags.hpp"

#include <benchmark/benchmark.h>

#include <memory>
#include <string>
#include <vector>

using namespace kesta::core;

namespace {

using bench::check;

struct Outside {
    std::unique_ptr<bench::Fixture> fx;
    std::shared_ptr<Library> ro;
    std::vector<std::int64_t> locked;
};

// 100k items over 20 source folders, 2k tags (three per item), 200 virtual folders of 500 items,
// the first 50 of them locked; then opened again read-only.
Outside& outside() {
    static Outside made = [] {
        Outside o;
        o.fx = bench::library_with_items(100000);
        {
            auto w = LibraryTesting::transaction(*o.fx->lib).value();
            check(w->execute_batch(
                "WITH RECURSIVE n(k) AS (SELECT 2 UNION ALL SELECT k+1 FROM n WHERE k<20) "
                "INSERT INTO folders(id, path, name, added_at_ms) SELECT k, '/f' || k, 'f' || k, 0 FROM n;"
                "UPDATE items SET folder_id = 1 + id % 20;"
                "WITH RECURSIVE n(k) AS (SELECT 1 UNION ALL SELECT k+1 FROM n WHERE k<2000) "
                "INSERT INTO tags(id, name) SELECT k, 'tag ' || k FROM n;"
                "INSERT INTO item_tags(item_id, tag_id) SELECT id, 1 + id % 2000 FROM items;"
                "INSERT OR IGNORE INTO item_tags(item_id, tag_id) SELECT id, 1 + (id * 7 + 3) % 2000 FROM "
                "items;"
                "INSERT OR IGNORE INTO item_tags(item_id, tag_id) SELECT id, 1 + (id * 13 + 5) % 2000 FROM "
                "items;"
                "WITH RECURSIVE n(k) AS (SELECT 1 UNION ALL SELECT k+1 FROM n WHERE k<200) "
                "INSERT INTO vfolders(id, name, created_ms) SELECT k, 'v' || k, 0 FROM n;"
                "INSERT INTO vfolder_items(vfolder_id, item_id) SELECT 1 + (id - 1) / 500, id FROM items;"));
            check(w.commit());
        }
        o.fx->lib.reset();
        o.ro = Library::open_read_only(o.fx->dir / "library.sqlite").value();
        for (std::int64_t v = 1; v <= 50; ++v)
            o.locked.push_back(v);
        return o;
    }();
    return made;
}

void BM_TagsOutside(benchmark::State& state) {
    auto& o = outside();
    for (auto _ : state) {
        auto r = o.ro->tags().tags_outside(o.locked);
        if (!r || r->size() != 2000) {
            state.SkipWithError("wrong tag list");
            break;
        }
        benchmark::DoNotOptimize(r);
    }
    state.SetItemsProcessed(state.iterations() * 100000);
}
BENCHMARK(BM_TagsOutside)
    ->Name("BM_TagsOutside/100k_items/2k_tags/50_locked")
    ->Unit(benchmark::kMillisecond)
    ->Threads(1)
    ->Threads(8)
    ->UseRealTime();

void BM_FolderCountsOutside(benchmark::State& state) {
    auto& o = outside();
    for (auto _ : state) {
        auto r = o.ro->folders().folder_counts_outside(o.locked);
        if (!r || r->size() != 20) {
            state.SkipWithError("wrong folder counts");
            break;
        }
        benchmark::DoNotOptimize(r);
    }
    state.SetItemsProcessed(state.iterations() * 100000);
}
BENCHMARK(BM_FolderCountsOutside)
    ->Name("BM_FolderCountsOutside/100k_items/50_locked")
    ->Unit(benchmark::kMillisecond)
    ->Threads(1)
    ->Threads(8)
    ->UseRealTime();

} // namespace
