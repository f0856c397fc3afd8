// Figures for item edits: a rating change over a large selection (one transaction, cached
// statements, every item changing) and an item's history read back after a run of tag edits.
#include "kesta/base/temp_dir.hpp"
#include "kesta/core/library.hpp"
#include "kesta/core/library_testing.hpp"

#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

using namespace kesta::core;

namespace {

struct Fixture {
    kesta::TempDir dir{"kesta-bench"};
    std::shared_ptr<Library> lib;
    std::vector<std::int64_t> ids;
    std::uint8_t rating = 0; // every item's rating after the last pass
};

// A library with `n` items in one folder, built once per size.
Fixture& library_with(std::int64_t n) {
    static std::unique_ptr<Fixture> fx;
    if (fx && static_cast<std::int64_t>(fx->ids.size()) == n)
        return *fx;
    fx = std::make_unique<Fixture>();
    fx->lib = Library::open_deferred(fx->dir / "library.sqlite").value();
    auto w = LibraryTesting::writer(*fx->lib);
    auto check = [](const auto& r) {
        if (!r) {
            std::fprintf(stderr, "fixture: %s\n", r.error().text().c_str());
            std::abort();
        }
    };
    check(
        w->execute_batch("BEGIN; INSERT INTO folders(id, path, name, added_at_ms) VALUES(1, '/b', 'b', 0);"));
    auto prepared =
        w->prepare("INSERT INTO items(folder_id, rel_path, name, ext, size, mtime_ms, added_at_ms) "
                   "VALUES(1, ?, ?, 'jpg', 1, 0, 0)");
    check(prepared);
    Statement& ins = *prepared;
    for (std::int64_t i = 0; i < n; ++i) {
        const std::string name = "IMG_" + std::to_string(i) + ".jpg";
        ins.reset();
        check(ins.bind_all(name, name));
        check(ins.run());
        fx->ids.push_back(w->last_insert_rowid());
    }
    check(w->execute_batch("COMMIT"));
    return *fx;
}

void BM_SetRatingMany(benchmark::State& state) {
    Fixture& fx = library_with(state.range(0));
    for (auto _ : state) {
        fx.rating = fx.rating == 1 ? 2 : 1; // every item changes on every pass
        auto n = fx.lib->edits().set_rating_many(fx.ids, fx.rating);
        if (!n) {
            state.SkipWithError(n.error().text().c_str());
            break;
        }
        if (*n != fx.ids.size()) {
            state.SkipWithError("not every item changed");
            break;
        }
    }
    state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_SetRatingMany)->Arg(100)->Arg(10000)->Unit(benchmark::kMillisecond);

// One item gets `range(0)` tag edits (each its own transaction with a "tags_added" row), then
// its history is read back with the default limit of 100.
void BM_AddTagsThenHistory(benchmark::State& state) {
    Fixture& fx = library_with(100);
    const std::int64_t item = fx.ids.front();
    std::int64_t have = 0;
    {
        auto w = LibraryTesting::writer(*fx.lib);
        have = w->query_i64("SELECT count(*) FROM events WHERE item_id=?", item).value_or(0);
    }
    const std::vector<std::int64_t> one{item};
    for (std::int64_t i = have; i < state.range(0); ++i)
        (void)fx.lib->tags().add_tags(one, std::vector<std::string>{"tag " + std::to_string(i)});
    for (auto _ : state) {
        auto events = fx.lib->edits().item_events(item, 100);
        if (!events)
            state.SkipWithError("item_events failed");
        benchmark::DoNotOptimize(events);
    }
}
BENCHMARK(BM_AddTagsThenHistory)->Arg(1000)->Unit(benchmark::kMicrosecond);

} // namespace
