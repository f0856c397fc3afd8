// The sidebar's virtual-folder commands through the command road: list_vfolders over 2,000
// folders six levels deep with 200,000 memberships and mixed sub-folder flags, sort_vfolders
// recursively over 5,000 folders, and add_to_vfolder of 500 items into a folder whose chain
// carries auto tags (the items are taken out again outside the timing). Each figure includes
// reading the arguments, the job on the blocking pool and the JSON answer; the work runs on a pool
// thread, so the figures are wall-clock time.
#include "background/library_context.hpp"
#include "commands/vfolders.hpp"
#include "road/router.hpp"
#include "runtime/blocking_pool.hpp"

#include "kesta/app/app.hpp"
#include "kesta/app/main_loop.hpp"
#include "kesta/app/shell_services.hpp"
#include "kesta/base/json.hpp"
#include "kesta/base/temp_dir.hpp"
#include "kesta/core/library.hpp"
#include "kesta/core/library_testing.hpp"
#include "library/state.hpp"

#include <benchmark/benchmark.h>
#include <fmt/core.h>

#include <future>
#include <memory>
#include <string>
#include <vector>

using namespace kesta;
using namespace kesta::app;

namespace {

// Folder x hangs below x/4 (the first three at the top), which gives six levels for 2,000
// folders; every third folder has its sub-folder flag off. The deepest chain carries auto tags.
constexpr std::string_view kFill = R"sql(
BEGIN;
INSERT INTO folders(id, path, name, added_at_ms) VALUES (1, '/bench/a', 'a', 0);
WITH RECURSIVE n(x) AS (SELECT 1 UNION ALL SELECT x+1 FROM n WHERE x<{items})
INSERT INTO items(id, folder_id, rel_path, name, ext, size, mtime_ms, added_at_ms)
SELECT x, 1, printf('IMG_%07d.jpg', x), printf('IMG_%07d.jpg', x), 'jpg', 1000, 0, x FROM n;
WITH RECURSIVE v(x) AS (SELECT 1 UNION ALL SELECT x+1 FROM v WHERE x<{folders})
INSERT INTO vfolders(id, parent_id, name, sort_order, created_ms, show_subfolder_content, auto_tags)
SELECT x, CASE WHEN x > 3 THEN x / 4 END, printf('Album %d', ({folders} - x) * 7 % {folders}), x % 5, 0,
       x % 3 <> 0, CASE WHEN x IN (1, 7, 31) THEN printf('["Tag %d","Client"]', x) ELSE '[]' END FROM v;
INSERT INTO vfolder_items(vfolder_id, item_id) SELECT (id * 7919) % {folders} + 1, id FROM items;
INSERT OR IGNORE INTO vfolder_items(vfolder_id, item_id) SELECT (id * 31) % {folders} + 1, id FROM items;
COMMIT;
ANALYZE;
)sql";

struct Fixture {
    TempDir dir{"vfolder-commands-bench"};
    App app{std::make_shared<QueueLoop>(), std::make_shared<RecordingServices>()};
    BlockingPool pool;
    CommandRouter router{app, pool};
    std::shared_ptr<core::Library> lib;
    bool ok = false;

    Fixture(int folders, int items) {
        auto opened = core::Library::open_deferred(dir / "library.sqlite");
        if (!opened)
            return;
        lib = *opened;
        {
            auto w = kesta::core::LibraryTesting::writer(*lib);
            if (!w->execute_batch(
                    fmt::format(fmt::runtime(kFill), fmt::arg("items", items), fmt::arg("folders", folders))))
                return;
        }
        AppState::Parts parts;
        parts.data_dir = dir.path();
        parts.current = new_ctx(lib, "Bench", dir / "library.sqlite");
        app.manage(std::make_shared<AppState>(std::move(parts)));
        const auto family = std::make_shared<LibraryContext>(app);
        ok = static_cast<bool>(register_vfolder_commands(router, family));
    }

    Reply call(std::string_view name, const json::Value& args) {
        std::promise<Reply> p;
        auto f = p.get_future();
        router.call(CallContext{"main", "main", true}, name, args,
                    Responder([&p](Reply r) { p.set_value(std::move(r)); }));
        return f.get();
    }
};

Fixture* fixture(int folders, int items) {
    static std::unique_ptr<Fixture> fx;
    static int built = -1;
    if (built != folders) {
        fx.reset();
        auto f = std::make_unique<Fixture>(folders, items);
        fx = f->ok ? std::move(f) : nullptr;
        built = folders;
    }
    return fx.get();
}

bool run_once(benchmark::State& state, Fixture& fx, std::string_view name, std::string_view args_json) {
    auto args = json::from_json<json::Value>(args_json);
    if (!args) {
        state.SkipWithError("bad arguments");
        return false;
    }
    Reply r = fx.call(name, *args);
    if (!r.ok) {
        state.SkipWithError(r.body.as_string() ? r.body.as_string()->c_str() : "failed");
        return false;
    }
    benchmark::DoNotOptimize(r);
    return true;
}

void BM_ListVfolders(benchmark::State& state) {
    Fixture* fx = fixture(2000, 100'000);
    if (!fx)
        return state.SkipWithError("library could not be built");
    for (auto _ : state)
        if (!run_once(state, *fx, "list_vfolders", "{}"))
            return;
}
BENCHMARK(BM_ListVfolders)
    ->Name("BM_ListVfolders/2k_folders_depth6/200k_memberships")
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

void BM_AddToVfolder(benchmark::State& state) {
    Fixture* fx = fixture(2000, 100'000);
    if (!fx)
        return state.SkipWithError("library could not be built");
    // Folder 500 lies below 125, 31, 7 and 1; 7, 31 and 1 carry auto tags. Items past 100 are in
    // folders chosen by their ids, rarely in 500.
    std::vector<std::int64_t> batch;
    for (std::int64_t id = 50'001; id <= 50'500; ++id)
        batch.push_back(id);
    std::string ids = "[";
    for (auto id : batch)
        ids += fmt::format("{}{}", ids.size() > 1 ? "," : "", id);
    ids += "]";
    const std::string args = fmt::format(R"({{"id":500,"ids":{}}})", ids);
    for (auto _ : state) {
        if (!run_once(state, *fx, "add_to_vfolder", args))
            return;
        state.PauseTiming();
        // Out again, and without the tags, so that every pass files and tags anew.
        if (!fx->lib->vfolders().change_vfolder_items(500, batch, false) ||
            !kesta::core::LibraryTesting::writer(*fx->lib)->execute_batch("DELETE FROM item_tags"))
            return state.SkipWithError("could not take the items out again");
        state.ResumeTiming();
    }
}
BENCHMARK(BM_AddToVfolder)->Name("BM_AddToVfolder/500_items")->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_SortVfoldersRecursive(benchmark::State& state) {
    Fixture* fx = fixture(5000, 1000);
    if (!fx)
        return state.SkipWithError("library could not be built");
    bool asc = true;
    for (auto _ : state) {
        // Alternating directions makes every pass rewrite the order.
        if (!run_once(state, *fx, "sort_vfolders",
                      fmt::format(R"({{"parentId":null,"recursive":true,"asc":{}}})", asc)))
            return;
        asc = !asc;
    }
}
BENCHMARK(BM_SortVfoldersRecursive)
    ->Name("BM_SortVfoldersRecursive/5k_folders")
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

} // namespace
