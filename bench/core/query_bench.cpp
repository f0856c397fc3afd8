// Figures for the query builder. The headline fills libraries of 100,000 and 1,000,000 generated
// items (tags, ratings, labels, folders) and times the first page of 200 items for every sort key,
// a filtered count and facet counts, then prints how each grew from 100k to 1M. The rest: building
// a query's SQL, the colour pre-pass, listings under the lock condition, full-text prefixes and a
// colour rule's count.
#include "bench_support.hpp"
#include "kesta/base/temp_dir.hpp"
#include "kesta/core/fts.hpp"
#include "kesta/core/library.hpp"
#include "kesta/core/library_testing.hpp"
#include "kesta/core/query.hpp"
#include "kesta/core/smart_compile.hpp"

#include <benchmark/benchmark.h>
#include <fmt/core.h>

#include <chrono>
#include <cstdio>
#include <map>
#include <memory>
#include <mutex>
#include <string>

using namespace kesta;
using namespace kesta::core;

namespace {

using bench::Fixture;

// What a generated library looks like. Both fields are part of the cache key in library_of, so a
// field added here must be added to that key as well, or different libraries would share a slot.
struct LibSpec {
    int items = 0;
    bool extras = false; // palettes, primary colours, the search table and 50 locked folders
};

// Everything generated inside SQLite from the row number, in one transaction.
std::unique_ptr<Fixture> build(LibSpec shape) {
    auto fx = std::make_unique<Fixture>();
    auto opened = Library::open_deferred(fx->dir / "library.sqlite");
    if (!opened)
        return nullptr;
    fx->lib = *opened;
    auto w = LibraryTesting::writer(*fx->lib);
    const int n = shape.items;
    // {0} is the item count and {1} is 0 or 1, which switches the palette and primary colour
    // columns between NULL and JSON; doubled braces come out as single ones. The number in a name
    // is (x * 7919) % n, and 7919 shares no factor with the sizes used here, so the numbers are
    // distinct and out of id order: row 1 is IMG_0007919.png and row 2 is IMG_0015838.jpg. Sorting
    // by name therefore can't profit from the order of insertion.
    const std::string sql = fmt::format(
        R"sql(
BEGIN;
WITH RECURSIVE f(x) AS (SELECT 1 UNION ALL SELECT x+1 FROM f WHERE x<20)
INSERT INTO folders(id, path, name, added_at_ms) SELECT x, '/bench/folder-' || x, 'folder-' || x, x FROM f;
WITH RECURSIVE n(x) AS (SELECT 1 UNION ALL SELECT x+1 FROM n WHERE x<{0})
INSERT INTO items(id, folder_id, rel_path, name, ext, size, mtime_ms, added_at_ms, created_ms, width, height,
                  duration_ms, rating, label, title, camera, iso, palette_json, primary_rgb)
SELECT x, x % 20 + 1, printf('%03d/IMG_%07d.jpg', x % 100, x), printf('IMG_%07d.%s', (x * 7919) % {0},
       CASE x % 5 WHEN 0 THEN 'cr3' WHEN 1 THEN 'png' ELSE 'jpg' END),
       CASE x % 5 WHEN 0 THEN 'cr3' WHEN 1 THEN 'png' ELSE 'jpg' END,
       1000 + (x * 31) % 100000, (x * 13) % 1000000, (x * 7) % {0}, CASE WHEN x % 3 = 0 THEN NULL ELSE x END,
       CASE x % 4 WHEN 0 THEN 4000 ELSE 6000 END, CASE x % 4 WHEN 0 THEN 6000 ELSE 4000 END,
       CASE WHEN x % 10 = 0 THEN x % 60000 END, x % 6,
       CASE x % 9 WHEN 0 THEN 'red' WHEN 1 THEN 'green' WHEN 2 THEN 'blue' END,
       CASE WHEN x % 5 = 0 THEN 'Khách ' || (x % 977) END, 'Cam ' || (x % 7), 100 * (1 + x % 32),
       CASE WHEN {1} THEN printf('[{{"rgb":[%d,%d,%d],"ratio":0.5}},{{"rgb":[%d,%d,%d],"ratio":0.2}}]',
            x % 256, (x * 7) % 256, (x * 13) % 256, (x * 3) % 256, (x * 5) % 256, (x * 11) % 256) END,
       CASE WHEN {1} THEN printf('[%d,%d,%d]', (x * 17) % 256, (x * 19) % 256, (x * 23) % 256) END
FROM n;
WITH RECURSIVE t(x) AS (SELECT 1 UNION ALL SELECT x+1 FROM t WHERE x<200)
INSERT INTO tags(id, name) SELECT x, 'Thẻ ' || x FROM t;
INSERT INTO item_tags(item_id, tag_id) SELECT id, id % 200 + 1 FROM items;
INSERT OR IGNORE INTO item_tags(item_id, tag_id) SELECT id, (id * 7) % 200 + 1 FROM items WHERE id % 2 = 0;
WITH RECURSIVE v(x) AS (SELECT 1 UNION ALL SELECT x+1 FROM v WHERE x<500)
INSERT INTO vfolders(id, parent_id, name, created_ms) SELECT x, CASE WHEN x > 100 THEN x % 100 + 1 END,
       'Album ' || x, 0 FROM v;
INSERT INTO vfolder_items(vfolder_id, item_id) SELECT (id / 10) % 500 + 1, id FROM items WHERE id % 10 = 0;
)sql",
        n, shape.extras ? 1 : 0);
    // The batch starts a transaction without ending it; the steps below add to it, and the COMMIT
    // further down closes it.
    if (!w->execute_batch(sql))
        return nullptr;
    if (shape.extras) {
        // Has to follow the inserts, since the search table is built from the rows present at this
        // moment.
        if (!rebuild_fts(*w))
            return nullptr;
        // The ids 10, 20 and so on up to 500 are exactly 50 folders. Item 90 is filed in folder
        // (90 / 10) % 500 + 1 = 10, so it sits in a locked one; at 200,000 items, 2,000 are filed
        // directly in locked folders.
        if (!w->execute_batch(
                "INSERT INTO vfolder_locks(vfolder_id, hash) SELECT id, '$argon2id$x' FROM vfolders "
                "WHERE id % 10 = 0 LIMIT 50"))
            return nullptr;
    }
    // ANALYZE runs after the commit and over the full tables, so that the planner chooses indexes
    // from real row counts at both sizes.
    if (!w->execute_batch("COMMIT; ANALYZE;"))
        return nullptr;
    return fx;
}

// Builds a library on first use and keeps it until exit, so the sort, count and facet cases of one
// size read the same rows. The cases must not change it. A failed build leaves the slot null and
// is tried again on the next call.
Fixture* library_of(LibSpec shape) {
    static std::map<std::pair<int, bool>, std::unique_ptr<Fixture>> built;
    auto& slot = built[{shape.items, shape.extras}];
    if (!slot)
        slot = build(shape);
    return slot.get();
}

// Sets the key alone; the direction and the empty filter are the defaults of ItemQuery, the same
// for each key compared.
ItemQuery all_by(SortKey key) {
    ItemQuery q;
    q.sort = key;
    return q;
}

// Mean time per iteration of the headline cases, printed with the 1M/100k ratio at the end.
struct Headline {
    std::mutex mutex;
    std::map<std::string, std::map<int, double>> ms; // case -> items -> ms

    // Assigns instead of adding up, because the runner may call a benchmark several times with
    // growing iteration counts while it settles on one. The last call, normally the longest, is
    // the one that stays.
    void record(const std::string& name, int items, double value) {
        std::lock_guard lock(mutex);
        ms[name][items] = value;
    }
    // Runs when the global below is destroyed at program exit, after the benchmarks have finished,
    // which is why the table comes after the runner's own output. Nothing is printed if no
    // headline case was recorded.
    ~Headline() {
        if (ms.empty())
            return;
        std::printf("\nbench/query headline (ms per call; goal for indexed first pages: 1M/100k below 2)\n");
        for (const auto& [name, by_size] : ms) {
            // A ratio needs both sizes. A case that ran at one size, for instance under a name
            // filter on the command line, or that failed at the other, is left out.
            auto small = by_size.find(100'000), large = by_size.find(1'000'000);
            if (small == by_size.end() || large == by_size.end())
                continue;
            // A case taking 0.500 ms at 100k and 0.800 ms at 1M prints a ratio of 1.60, while a
            // scan of the whole table would come out near 10.
            std::printf("  %-28s 100k %9.3f   1M %9.3f   ratio %6.2f\n", name.c_str(), small->second,
                        large->second, large->second / small->second);
        }
    }
};
Headline headline;

// Runs the benchmark loop for a headline case and keeps its own clock beside the runner's, since
// the mean is needed here for the table at exit. The body does one call and returns false if its
// result is unusable. The name and the item count together are the key of the figure, so two cases
// must not share both.
template <class F>
void timed(benchmark::State& state, const std::string& name, int items, F&& body) {
    double total = 0;
    std::int64_t runs = 0;
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        // Returns before anything is recorded, so a failed case does not leave a mean of a few
        // good calls in the table.
        if (!body())
            return state.SkipWithError("query failed");
        total += std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
        ++runs;
    }
    // Guards the division when the loop did not run at all.
    if (runs)
        headline.record(name, items, total / static_cast<double>(runs));
}

void BM_FirstPage(benchmark::State& state, SortKey key) {
    const int items = static_cast<int>(state.range(0));
    auto* fx = library_of({items, false});
    if (!fx)
        return state.SkipWithError("library not built");
    const ItemQuery q = all_by(key);
    timed(state, fmt::format("first page {}", sort_key_name(key)), items, [&] {
        auto page = fx->lib->listing().query_items(q, 0, 200);
        benchmark::DoNotOptimize(page);
        // A short page counts as a failure: each library has far more than 200 items, and an empty
        // or partial page would make a flattering figure.
        return page && page->size() == 200;
    });
}

void BM_FilteredCount(benchmark::State& state) {
    const int items = static_cast<int>(state.range(0));
    auto* fx = library_of({items, false});
    if (!fx)
        return state.SkipWithError("library not built");
    // By the generated rows, jpg files rated 4 or 5 that carry tag 7 are ids 58, 658, 1258 and so
    // on, one in 600: 167 of 100,000 and 1,667 of 1,000,000. Id 58 has rating 58 % 6 = 4, and its
    // second tag is (58 * 7) % 200 + 1 = 7.
    ItemQuery q;
    q.filter.ratings = {4, 5};
    q.filter.exts = {"jpg"};
    q.filter.tags = {"thẻ 7"};
    timed(state, "filtered count", items, [&] {
        // Calls count_matching on a reader connection directly instead of going through listing(),
        // so the figure is that of the query builder's count.
        auto n =
            LibraryTesting::with_reader(*fx->lib, [&](Connection& conn) { return count_matching(conn, q); });
        benchmark::DoNotOptimize(n);
        // Checks that the count succeeded, not its value; a count of zero would pass.
        return n.has_value();
    });
}

// The facet counts the filter bar asks for: the library's own statement, without the facet's
// own filter, grouped by the facet's value.
void BM_FacetCounts(benchmark::State& state, Facet facet) {
    const int items = static_cast<int>(state.range(0));
    auto* fx = library_of({items, false});
    if (!fx)
        return state.SkipWithError("library not built");
    ItemQuery q;
    q.filter.ratings = {3, 4, 5};
    q.filter.labels = {"red", "green"};
    // A facet other than Rating is recorded as "tag", which fits the two cases registered below. A
    // third facet needs its own name here, or its figure would overwrite the one for tags.
    timed(state, fmt::format("facet counts {}", facet == Facet::Rating ? "rating" : "tag"), items, [&] {
        auto counts = fx->lib->listing().filter_counts(q, facet);
        benchmark::DoNotOptimize(counts);
        // These filters match rows at both sizes, for instance ids 9 and 10, so an empty result is
        // treated as a failure.
        return counts && !counts->empty();
    });
}

// The two arguments reach the cases as state.range(0). They must stay equal to the sizes that the
// Headline destructor looks up, or its table loses its rows.
void headline_sizes(benchmark::internal::Benchmark* b) {
    b->Arg(100'000)->Arg(1'000'000)->Unit(benchmark::kMillisecond);
}

// The argument serves both as the case name and as the SortKey enumerator, so FIRST_PAGE(Name)
// registers BM_FirstPage/Name/100000 and BM_FirstPage/Name/1000000. A new sort key is not picked
// up by itself and needs its own line below.
#define FIRST_PAGE(key) BENCHMARK_CAPTURE(BM_FirstPage, key, SortKey::key)->Apply(headline_sizes)
FIRST_PAGE(Name);
FIRST_PAGE(DateAdded);
FIRST_PAGE(DateModified);
FIRST_PAGE(DateCreated);
FIRST_PAGE(Size);
FIRST_PAGE(Rating);
FIRST_PAGE(Extension);
FIRST_PAGE(Dimensions);
FIRST_PAGE(Title);
FIRST_PAGE(Duration);
FIRST_PAGE(Random);
#undef FIRST_PAGE
BENCHMARK(BM_FilteredCount)->Apply(headline_sizes);
BENCHMARK_CAPTURE(BM_FacetCounts, rating, Facet::Rating)->Apply(headline_sizes);
BENCHMARK_CAPTURE(BM_FacetCounts, tag, Facet::Tag)->Apply(headline_sizes);

// Pure: conditions and order of a query with most filter fields set.
void BM_BuildQuery(benchmark::State& state) {
    ItemQuery q;
    q.scope = scope::Folder{3, "Ảnh/2024", true};
    q.sort = SortKey::Title;
    ItemFilter& f = q.filter;
    f.search = "Đà Lạt cô dâu";
    f.search_fields = {"name", "tags", "foldername"};
    f.ratings = {3, 4, 5};
    f.labels = {"red", "blue"};
    f.tags = {"Cưới", "Studio"};
    // One extension has a dot and capitals and the other is bare lower case, so both spellings go
    // through the builder.
    f.exts = {".JPG", "cr3"};
    f.shapes = {Shape::Landscape};
    f.vfolders = {1, 2, 3};
    f.iso = {100, 3200};
    f.note = TextCond{TextOp::Contains, "chỉnh"};
    f.client_marks = {"regions"};
    f.not_ids = {1, 2, 3, 4, 5};
    WhereContext ctx;
    // The tag ids are given by hand, which keeps the database out of the measurement. The keys are
    // the lower-case forms of the names in f.tags, and one of them stands for two ids.
    ctx.tag_ids = {{"cưới", {1, 2}}, {"studio", {3}}};
    for (auto _ : state) {
        WhereSql w = where_conditions(q, ctx);
        std::string order = order_by_sql(q);
        benchmark::DoNotOptimize(w);
        benchmark::DoNotOptimize(order);
    }
}
BENCHMARK(BM_BuildQuery);

void BM_ColorPrepass(benchmark::State& state) {
    // The extras are needed here: without them the palette and primary colour columns are NULL and
    // there would be no colours to compare.
    auto* fx = library_of({200'000, true});
    if (!fx)
        return state.SkipWithError("library not built");
    ItemQuery q;
    q.filter.colors = {ColorCond{{200, 30, 30}, 15, 0.1f}, ColorCond{{20, 40, 200}, 10, 0.3f}};
    for (auto _ : state) {
        auto prep =
            LibraryTesting::with_reader(*fx->lib, [&](Connection& conn) { return prepare_query(conn, q); });
        // color_ids has to be set as well, since a preparation that came back without it would
        // have skipped the work being measured.
        if (!prep || !prep->color_ids)
            return state.SkipWithError("pre-pass failed");
        benchmark::DoNotOptimize(prep);
    }
}
BENCHMARK(BM_ColorPrepass)->Name("BM_ColorPrepass/200k_items_with_palettes")->Unit(benchmark::kMillisecond);

void BM_QueryWithLockClause(benchmark::State& state) {
    // Same call as the first-page cases, but on the library that has rows in vfolder_locks.
    auto* fx = library_of({200'000, true});
    if (!fx)
        return state.SkipWithError("library not built");
    ItemQuery q;
    // Ratings 2 and 3 cover 66,667 of the 200,000 rows, far more than the 2,000 filed directly in
    // locked folders, so leaving those out still fills a page of 200.
    q.filter.ratings = {2, 3};
    for (auto _ : state) {
        auto page = fx->lib->listing().query_items(q, 0, 200);
        if (!page || page->size() != 200)
            return state.SkipWithError("page failed");
        benchmark::DoNotOptimize(page);
    }
}
BENCHMARK(BM_QueryWithLockClause)
    ->Name("BM_QueryWithLockClause/200k_items/50_locked_folders")
    ->Unit(benchmark::kMillisecond);

void BM_SearchPrefix(benchmark::State& state) {
    auto* fx = library_of({200'000, true});
    if (!fx)
        return state.SkipWithError("library not built");
    // The argument is the number of letters kept: 1 gives "k", 2 gives "kh" and 5 the whole word.
    // substr stops at the end of the word, so a larger argument would time the same search as 5.
    const std::string word = std::string("khach").substr(0, static_cast<std::size_t>(state.range(0)));
    for (auto _ : state) {
        // Only an error fails the case; the number of hits is not checked.
        auto page = fx->lib->listing().search(word, 200);
        if (!page)
            return state.SkipWithError("search failed");
        benchmark::DoNotOptimize(page);
    }
}
BENCHMARK(BM_SearchPrefix)->ArgName("letters")->Arg(1)->Arg(2)->Arg(5)->Unit(benchmark::kMillisecond);

void BM_CountSmartRules(benchmark::State& state) {
    auto* fx = library_of({200'000, true});
    if (!fx)
        return state.SkipWithError("library not built");
    // Parsed once before the loop, so the figure covers counting without reading the JSON. Mode
    // "all" joins the two rules, and the rating rule alone passes ratings 3 to 5, which is 99,999
    // of the 200,000 rows.
    auto rules = parse_smart_rules(R"({"kind":"group","mode":"all","children":[
        {"kind":"rule","field":"color","op":"is","value":{"rgb":[200,30,30],"tolerance":15}},
        {"kind":"rule","field":"rating","op":"gt","value":2}]})");
    if (!rules)
        return state.SkipWithError("rules did not read");
    for (auto _ : state) {
        auto n = fx->lib->listing().count_smart_rules(*rules);
        if (!n)
            return state.SkipWithError("count failed");
        benchmark::DoNotOptimize(n);
    }
}
BENCHMARK(BM_CountSmartRules)->Name("BM_CountSmartRules/colour_rule")->Unit(benchmark::kMillisecond);

} // namespace
