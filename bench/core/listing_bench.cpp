// Figures for listing and counting over generated libraries: pages at the start and deep in a
// 200,000-item library, with and without filters; facet and sidebar counts; the directory tree of a
// folder of 100,000 paths; and removing a folder of 50,000 items with its tags, comments, events
// and search rows.
#include "bench_support.hpp"
#include "kesta/base/temp_dir.hpp"
#include "kesta/core/fts.hpp"
#include "kesta/core/library.hpp"
#include "kesta/core/library_testing.hpp"
#include "kesta/core/listing.hpp"

#include <benchmark/benchmark.h>
#include <fmt/core.h>

#include <map>
#include <memory>
#include <string>

using namespace kesta;
using namespace kesta::core;

namespace {

using bench::Fixture;

// `items` items in folder 1 (folder 2 for every `every`-th), generated inside SQLite from the row
// number: ratings, labels, sizes, shapes, two tags each, filing in nested virtual folders, client
// comments, events and the search table.
std::unique_ptr<Fixture> build(int items, int every = 10) {
    auto fx = std::make_unique<Fixture>();
    auto opened = Library::open_deferred(fx->dir / "library.sqlite");
    if (!opened)
        return nullptr;
    fx->lib = *opened;
    // The writer is taken once and used for the SQL, the search rebuild and the commit, because
    // they form one transaction and have to run on the same connection.
    auto w = LibraryTesting::writer(*fx->lib);
    // fmt fills {0} with the item count and {1} with `every`, so literal braces in the SQL must be
    // doubled, as in the events payload. With the default of 10, row 20 goes to folder 2 and row
    // 21 to folder 1.
    const std::string sql = fmt::format(
        R"sql(
BEGIN;
INSERT INTO folders(id, path, name, added_at_ms) VALUES (1, '/bench/a', 'a', 0), (2, '/bench/b', 'b', 1);
WITH RECURSIVE n(x) AS (SELECT 1 UNION ALL SELECT x+1 FROM n WHERE x<{0})
INSERT INTO items(id, folder_id, rel_path, name, ext, size, mtime_ms, added_at_ms, width, height, rating,
                  label, camera, viewed_at_ms, trashed_at_ms)
SELECT x, CASE WHEN x % {1} = 0 THEN 2 ELSE 1 END,
       printf('%d/%02d/%03d/IMG_%07d.jpg', 2020 + x % 5, x % 12, x % 97, x), printf('IMG_%07d.jpg', x),
       CASE x % 5 WHEN 0 THEN 'cr3' WHEN 1 THEN 'png' ELSE 'jpg' END, 1000 + (x * 31) % 100000,
       (x * 13) % 1000000, x, CASE x % 4 WHEN 0 THEN 4000 WHEN 1 THEN 6000 WHEN 2 THEN 5000 ELSE 12000 END,
       CASE x % 4 WHEN 0 THEN 6000 WHEN 1 THEN 4000 WHEN 2 THEN 5000 ELSE 4000 END, x % 6,
       CASE x % 9 WHEN 0 THEN 'red' WHEN 1 THEN 'green' WHEN 2 THEN 'blue' END, 'Cam ' || (x % 7),
       CASE WHEN x % 13 = 0 THEN x END, CASE WHEN x % 50 = 0 THEN x END
FROM n;
WITH RECURSIVE t(x) AS (SELECT 1 UNION ALL SELECT x+1 FROM t WHERE x<200)
INSERT INTO tags(id, name) SELECT x, 'Tag ' || x FROM t;
INSERT INTO item_tags(item_id, tag_id) SELECT id, id % 200 + 1 FROM items;
INSERT OR IGNORE INTO item_tags(item_id, tag_id) SELECT id, (id * 7) % 200 + 1 FROM items WHERE id % 2 = 0;
WITH RECURSIVE v(x) AS (SELECT 1 UNION ALL SELECT x+1 FROM v WHERE x<500)
INSERT INTO vfolders(id, parent_id, name, created_ms) SELECT x, CASE WHEN x > 20 THEN x % 20 + 1 END,
       'Album ' || x, 0 FROM v;
INSERT INTO vfolder_items(vfolder_id, item_id) SELECT id % 500 + 1, id FROM items WHERE id % 3 = 0;
INSERT INTO comments(item_id, text, source, x, y, w, h, created_ms)
SELECT id, 'look', 'dorsk', CASE WHEN id % 2 = 0 THEN 0.1 END, 0.1, 0.1, 0.1, 0 FROM items WHERE id % 17 = 0;
INSERT INTO events(item_id, kind, payload_json, at_ms, actor)
SELECT id, 'rating', '{{"rating":1}}', 0, 'local' FROM items WHERE id % 4 = 0;
)sql",
        items, every);
    // The batch above opens a transaction and leaves it open, so the search table is rebuilt from
    // rows not yet committed and a single COMMIT ends the work. ANALYZE comes last so that
    // SQLite's planner has statistics for the finished tables. The first step that fails stops the
    // chain, and the caller gets null instead of a half-filled library.
    if (!w->execute_batch(sql) || !rebuild_fts(*w) || !w->execute_batch("COMMIT; ANALYZE;"))
        return nullptr;
    return fx;
}

// Keeps one library per item count until the process exits, so cases of the same size share one
// build. Use it for cases that leave the library as they found it, since a change would carry over
// into later figures.
Fixture* library_of(int items) {
    static std::map<int, std::unique_ptr<Fixture>> built;
    auto& slot = built[items];
    // A failed build leaves the slot null, so the next case of that size tries again and reports
    // its own error.
    if (!slot)
        slot = build(items);
    return slot.get();
}

ItemQuery filtered() {
    ItemQuery q;
    q.filter.ratings = {1, 3, 5};
    q.filter.exts = {"jpg", "cr3"};
    q.filter.tags = {"tag 7"};
    q.filter.tags_any = true;
    // The order is set here while the plain case keeps the defaults of ItemQuery, so a difference
    // between the two cases can come from the sort as well as from the filter.
    q.sort = SortKey::Name;
    q.asc = true;
    return q;
}

void query_items_case(benchmark::State& state, bool with_filter, std::int64_t offset) {
    // Fetched before the loop because the benchmark's clock starts with the loop; the first case
    // to ask for this size would otherwise count the build as query time.
    auto* fx = library_of(200'000);
    if (!fx)
        return state.SkipWithError("library not built");
    const ItemQuery q = with_filter ? filtered() : ItemQuery{};
    for (auto _ : state) {
        auto page = fx->lib->listing().query_items(q, offset, 200);
        // SkipWithError marks the run as failed but does not leave a range-for loop, so the return
        // is needed. The temporary string behind c_str() lives until the call is over.
        if (!page)
            return state.SkipWithError(page.error().text().c_str());
        // Keeps the compiler from dropping a result that nothing else reads.
        benchmark::DoNotOptimize(page);
    }
}

void filter_counts_case(benchmark::State& state, Facet facet) {
    auto* fx = library_of(200'000);
    if (!fx)
        return state.SkipWithError("library not built");
    ItemQuery q;
    // Ratings follow id % 6 and labels id % 9, so the generated rows that pass both filters have
    // id % 18 equal to 9 or 10: 22,222 of the 200,000, trashed rows included. The rating case
    // counts a facet that is itself filtered; the tag, virtual folder and shape cases do not.
    q.filter.ratings = {3, 4, 5};
    q.filter.labels = {"red", "green"};
    for (auto _ : state) {
        auto counts = fx->lib->listing().filter_counts(q, facet);
        if (!counts)
            return state.SkipWithError(counts.error().text().c_str());
        benchmark::DoNotOptimize(counts);
    }
}

void BM_SidebarCounts(benchmark::State& state) {
    auto* fx = library_of(200'000);
    if (!fx)
        return state.SkipWithError("library not built");
    // No query is passed, so unlike the facet cases this one has no filter to narrow the work.
    for (auto _ : state) {
        auto counts = fx->lib->listing().sidebar_counts();
        if (!counts)
            return state.SkipWithError(counts.error().text().c_str());
        benchmark::DoNotOptimize(counts);
    }
}

// Folder 1 of a 111,112-item library holds 100,001 paths over 5 x 12 x 97 directories.
void BM_DirTree(benchmark::State& state) {
    auto* fx = library_of(111'112);
    if (!fx)
        return state.SkipWithError("library not built");
    for (auto _ : state) {
        auto tree = fx->lib->folders().dir_tree(1);
        if (!tree)
            return state.SkipWithError(tree.error().text().c_str());
        benchmark::DoNotOptimize(tree);
    }
}

// Each iteration removes folder 2 (50,000 items) of a fresh 100,000-item library built off the clock.
void BM_RemoveFolder(benchmark::State& state) {
    for (auto _ : state) {
        state.PauseTiming();
        // With `every` at 2, the even ids go to folder 2, which makes 50,000 of 100,000. The build
        // bypasses library_of because the removal uses the library up.
        auto fx = build(100'000, 2);
        if (!fx)
            return state.SkipWithError("library not built");
        state.ResumeTiming();
        auto removed = fx->lib->folders().remove_folder(2);
        if (!removed)
            return state.SkipWithError(removed.error().text().c_str());
        // Closing the library and deleting its files stay off the clock too. The reset also frees
        // this library before the next iteration builds another, and the timer has to be running
        // again when control returns to the loop.
        state.PauseTiming();
        fx.reset();
        state.ResumeTiming();
    }
}

// The initialiser runs during static initialisation, before main, so these cases are registered by
// the time the runner looks for them. The lambda is used because the names are put together at run
// time; the bool exists just to give it something to initialise.
const bool registered = [] {
    // Two filters times two offsets give four cases, with names such as
    // BM_QueryItems/200k/filtered/offset150000.
    for (bool with_filter : {false, true})
        for (std::int64_t offset : {0, 150'000})
            benchmark::RegisterBenchmark(
                fmt::format("BM_QueryItems/200k/{}/offset{}", with_filter ? "filtered" : "plain", offset)
                    .c_str(),
                query_items_case, with_filter, offset)
                ->Unit(benchmark::kMillisecond);
    for (auto [name, facet] : {std::pair{"rating", Facet::Rating}, std::pair{"tag", Facet::Tag},
                               std::pair{"vFolder", Facet::VFolder}, std::pair{"shape", Facet::Shape}})
        benchmark::RegisterBenchmark(fmt::format("BM_FilterCounts/200k/{}", name).c_str(), filter_counts_case,
                                     facet)
            ->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark("BM_SidebarCounts/200k", BM_SidebarCounts)->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark("BM_DirTree/100k_paths", BM_DirTree)->Unit(benchmark::kMillisecond);
    // The count is fixed because the runner otherwise picks one from the measured time, and the
    // paused building does not count towards that. A quick removal would then lead to a great many
    // 100,000-item builds.
    benchmark::RegisterBenchmark("BM_RemoveFolder/50k_items", BM_RemoveFolder)
        ->Unit(benchmark::kMillisecond)
        ->Iterations(3);
    return true;
}();

} // namespace
