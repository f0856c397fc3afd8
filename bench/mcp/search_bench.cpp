// Figures for the assistant's search_items over 100k items, beside the same count and page read
// straight through sqlite3 on the same file: with no filter (the first page of 50, and a deep page
// at offset 90,000), and the first page filtered by minRating 4, by a tag and by a virtual folder,
// each keeping a third of the items. The tool's figure should stay within 1.3 times the plain one.
#include "../core/bench_support.hpp"
#include "kesta/core/rows.hpp"
#include "kesta/mcp/read_tools.hpp"

#include <benchmark/benchmark.h>
#include <fmt/core.h>
#include <sqlite3.h>

#include <memory>
#include <string>
#include <string_view>

using namespace kesta;
using namespace kesta::core;

namespace {

using bench::check;

// 100k items added one second apart, so the newest-first order is the added-time index's. A third
// rated 4, another third tagged "cưới", the last third in one virtual folder.
bench::Fixture& library() {
    static auto fx = [] {
        auto f = bench::library_with_items(100000);
        auto w = LibraryTesting::transaction(*f->lib).value();
        check(w->execute_batch(
            "UPDATE items SET added_at_ms = id * 1000, rating = CASE WHEN id % 3 = 0 THEN 4 ELSE 1 END;"
            "INSERT INTO tags(id, name) VALUES(1, 'cưới');"
            "INSERT INTO item_tags(item_id, tag_id) SELECT id, 1 FROM items WHERE id % 3 = 1;"
            "INSERT INTO vfolders(id, name, created_ms) VALUES(1, 'album', 0);"
            "INSERT INTO vfolder_items(vfolder_id, item_id) SELECT 1, id FROM items WHERE id % 3 = 2;"));
        check(w.commit());
        f->lib.reset();
        return f;
    }();
    return *fx;
}

mcp::Kesta& kesta() {
    static auto k = [] {
        mcp::KestaOptions o;
        o.data_dir = library().dir.path();
        return std::make_unique<mcp::Kesta>(std::move(o));
    }();
    return *k;
}

void BM_McpSearchAll(benchmark::State& state) {
    mcp::SearchArgs args;
    args.offset = state.range(0);
    for (auto _ : state) {
        auto r = mcp::search(kesta(), args);
        if (!r) {
            state.SkipWithError(r.error().message().c_str());
            return;
        }
        const json::Value* total = r->find("total");
        if (!total || json::write_value(*total) != "100000") {
            state.SkipWithError("wrong total");
            return;
        }
        benchmark::DoNotOptimize(r);
    }
}
BENCHMARK(BM_McpSearchAll)
    ->Name("BM_McpSearchAll/100k_items/offset")
    ->Arg(0)
    ->Arg(90000)
    ->Unit(benchmark::kMillisecond);

// The tool's count and page typed into sqlite3, every column read; `condition` narrows the live items.
void run_sqlite3_query(benchmark::State& state, std::string_view condition, std::int64_t offset,
                       std::int64_t expected_total) {
    sqlite3* db = nullptr;
    const auto path = (library().dir / "library.sqlite").string();
    if (sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) != SQLITE_OK) {
        state.SkipWithError("open failed");
        return;
    }
    std::string where = "+i.missing=0 AND i.companion_of IS NULL AND i.trashed_at_ms IS NULL";
    if (!condition.empty())
        where += fmt::format(" AND {}", condition);
    const auto count_sql = fmt::format("SELECT COUNT(*) FROM items i WHERE {}", where);
    const auto page_sql =
        fmt::format("SELECT {} FROM items i CROSS JOIN folders f ON f.id=i.folder_id WHERE {} "
                    "ORDER BY i.added_at_ms DESC, i.id DESC LIMIT 50 OFFSET ?",
                    kItemColumns, where);
    sqlite3_stmt* count = nullptr;
    sqlite3_stmt* page = nullptr;
    sqlite3_prepare_v2(db, count_sql.c_str(), -1, &count, nullptr);
    sqlite3_prepare_v2(db, page_sql.c_str(), -1, &page, nullptr);
    for (auto _ : state) {
        sqlite3_reset(count);
        std::int64_t total = sqlite3_step(count) == SQLITE_ROW ? sqlite3_column_int64(count, 0) : -1;
        sqlite3_reset(page);
        sqlite3_bind_int64(page, 1, offset);
        std::int64_t sum = 0;
        while (sqlite3_step(page) == SQLITE_ROW)
            for (int c = 0; c < sqlite3_column_count(page); ++c)
                sum += sqlite3_column_bytes(page, c) + sqlite3_column_int64(page, c);
        if (total != expected_total) {
            state.SkipWithError("count failed");
            break;
        }
        benchmark::DoNotOptimize(sum);
    }
    sqlite3_finalize(count);
    sqlite3_finalize(page);
    sqlite3_close(db);
}

// What the tool asks of the library, typed into sqlite3: the count and the page, every column read.
void BM_Sqlite3SameQuery(benchmark::State& state) {
    run_sqlite3_query(state, {}, state.range(0), 100000);
}
BENCHMARK(BM_Sqlite3SameQuery)
    ->Name("BM_Sqlite3SameQuery/100k_items/offset")
    ->Arg(0)
    ->Arg(90000)
    ->Unit(benchmark::kMillisecond);

// The filters: what the tool is given, and the condition a person would type for it.
struct Filtered {
    const char* name;
    void (*set)(mcp::SearchArgs&);
    std::string_view condition;
    std::int64_t total;
};
const Filtered kFiltered[] = {
    {"min_rating_4", [](mcp::SearchArgs& a) { a.min_rating = 4; }, "i.rating >= 4", 33'333},
    {"tag", [](mcp::SearchArgs& a) { a.tags = {"cưới"}; },
     "i.id IN (SELECT item_id FROM item_tags WHERE tag_id = 1)", 33'334},
    {"virtual_folder", [](mcp::SearchArgs& a) { a.virtual_folder_id = 1; },
     "i.id IN (SELECT item_id FROM vfolder_items WHERE vfolder_id = 1)", 33'333},
};

void BM_McpSearchFiltered(benchmark::State& state) {
    const Filtered& f = kFiltered[state.range(0)];
    state.SetLabel(f.name);
    mcp::SearchArgs args;
    f.set(args);
    for (auto _ : state) {
        auto r = mcp::search(kesta(), args);
        if (!r) {
            state.SkipWithError(r.error().message().c_str());
            return;
        }
        const json::Value* total = r->find("total");
        if (!total || json::write_value(*total) != std::to_string(f.total)) {
            state.SkipWithError("wrong total");
            return;
        }
        benchmark::DoNotOptimize(r);
    }
}
BENCHMARK(BM_McpSearchFiltered)
    ->Name("BM_McpSearchFiltered/100k_items/filter")
    ->DenseRange(0, 2)
    ->Unit(benchmark::kMillisecond);

void BM_Sqlite3SameFilteredQuery(benchmark::State& state) {
    const Filtered& f = kFiltered[state.range(0)];
    state.SetLabel(f.name);
    run_sqlite3_query(state, f.condition, 0, f.total);
}
BENCHMARK(BM_Sqlite3SameFilteredQuery)
    ->Name("BM_Sqlite3SameFilteredQuery/100k_items/filter")
    ->DenseRange(0, 2)
    ->Unit(benchmark::kMillisecond);

} // namespace
