// The gallery's commands through the command road over a generated library of 200,000 items:
// query_items pages of 2,000 and 10,000 at the start and 150,000 rows in, count_query, the facet
// counts of each of the nine facets, the ids of every item, and the same page and count with a
// search text. Each figure includes reading the arguments, the job on the blocking pool and the
// JSON answer; the work runs on a pool thread, so the figures are wall-clock time.
#include "commands/query.hpp"

#include "kesta/core/library_testing.hpp"
#include "kesta/core/fts.hpp"

#include "command_road.hpp"

#include <fmt/core.h>

#include <string>

using namespace kesta;
using namespace kesta::app;

namespace {

constexpr int kItems = 200'000;

// Every column a facet or filter reads, derived from the row number inside SQLite.
constexpr std::string_view kFill = R"sql(
BEGIN;
INSERT INTO folders(id, path, name, added_at_ms) VALUES (1, '/bench/a', 'a', 0);
WITH RECURSIVE n(x) AS (SELECT 1 UNION ALL SELECT x+1 FROM n WHERE x<{0})
INSERT INTO items(id, folder_id, rel_path, name, ext, size, mtime_ms, added_at_ms, width, height, rating,
                  label, camera, lens, title, trashed_at_ms)
SELECT x, 1, printf('%d/%02d/IMG_%07d.%s', 2020 + x % 5, x % 12, x, CASE x % 5 WHEN 0 THEN 'cr3' WHEN 1
       THEN 'png' ELSE 'jpg' END), printf('IMG_%07d.%s', x, CASE x % 5 WHEN 0 THEN 'cr3' WHEN 1 THEN 'png'
       ELSE 'jpg' END), CASE x % 5 WHEN 0 THEN 'cr3' WHEN 1 THEN 'png' ELSE 'jpg' END,
       1000 + (x * 31) % 100000, (x * 13) % 1000000, x / 3,
       CASE x % 4 WHEN 0 THEN 4000 WHEN 1 THEN 6000 WHEN 2 THEN 5000 ELSE 12000 END,
       CASE x % 4 WHEN 0 THEN 6000 WHEN 1 THEN 4000 WHEN 2 THEN 5000 ELSE 4000 END, x % 6,
       CASE x % 9 WHEN 0 THEN 'red' WHEN 1 THEN 'green' WHEN 2 THEN 'blue' END, 'Cam ' || (x % 7),
       'Lens ' || (x % 11), CASE WHEN x % 10 = 0 THEN 'bride and groom ' || (x % 100) END,
       CASE WHEN x % 50 = 0 THEN x END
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
)sql";

bench::CommandRoad* road() {
    static bench::CommandRoad r(
        "query-commands-bench",
        [](core::Library& lib) {
            auto w = kesta::core::LibraryTesting::writer(lib);
            return w->execute_batch(fmt::format(fmt::runtime(kFill), kItems)) && core::rebuild_fts(*w) &&
                   w->execute_batch("COMMIT; ANALYZE;");
        },
        register_query_commands);
    return &r;
}

void run(benchmark::State& state, std::string_view name, std::string_view args_json) {
    bench::run_calls(state, road(), name, args_json);
}

constexpr std::string_view kAll = R"({"scope":{"type":"all"}})";
constexpr std::string_view kSearch = R"({"scope":{"type":"all"},"filter":{"search":"bride groom"}})";

void BM_QueryItems(benchmark::State& state) {
    run(state, "query_items",
        fmt::format(R"({{"query":{},"offset":{},"limit":{}}})", kAll, state.range(0), state.range(1)));
}
BENCHMARK(BM_QueryItems)
    ->ArgNames({"offset", "limit"})
    ->Args({0, 2000})
    ->Args({0, 10000})
    ->Args({150000, 2000})
    ->Args({150000, 10000})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

void BM_CountQuery(benchmark::State& state) {
    run(state, "count_query", fmt::format(R"({{"query":{}}})", kAll));
}
BENCHMARK(BM_CountQuery)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_QueryIdsAll(benchmark::State& state) {
    run(state, "query_ids", fmt::format(R"({{"query":{}}})", kAll));
}
BENCHMARK(BM_QueryIdsAll)->Unit(benchmark::kMillisecond)->UseRealTime();

// The filter bar asks with a narrowed query, as it does once the user has picked something.
void BM_FilterCounts(benchmark::State& state) {
    static constexpr std::string_view facets[] = {"rating",  "label",  "ext",  "shape",     "tag",
                                                  "vFolder", "camera", "lens", "clientMark"};
    const auto facet = facets[state.range(0)];
    state.SetLabel(std::string(facet));
    run(state, "filter_counts",
        fmt::format(
            R"({{"query":{{"scope":{{"type":"all"}},"filter":{{"ratings":[3,4,5],"labels":["red"]}}}},)"
            R"("facet":"{}"}})",
            facet));
}
BENCHMARK(BM_FilterCounts)->DenseRange(0, 8)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_SearchQueryItems(benchmark::State& state) {
    run(state, "query_items", fmt::format(R"({{"query":{},"offset":0,"limit":2000}})", kSearch));
}
BENCHMARK(BM_SearchQueryItems)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_SearchCountQuery(benchmark::State& state) {
    run(state, "count_query", fmt::format(R"({{"query":{}}})", kSearch));
}
BENCHMARK(BM_SearchCountQuery)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace
