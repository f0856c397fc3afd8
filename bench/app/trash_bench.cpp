// Emptying a large Trash: purge_items of 10,000 trashed items whose files have 40,000 cache entries
// (two per file in the thumbnail cache and two in the preview cache), with the caches cleaned by
// invalidate_many (each sub-folder listed once per cache) against invalidate per path (a listing
// per path and cache), both behind the same library purge. And trash_items of 10,000 ids through
// the command road, one transaction with an event row per item.
#include "background/library_context.hpp"
#include "commands/trash.hpp"
#include "road/router.hpp"
#include "runtime/blocking_pool.hpp"

#include "kesta/app/app.hpp"
#include "kesta/app/main_loop.hpp"
#include "kesta/app/shell_services.hpp"
#include "kesta/base/temp_dir.hpp"
#include "kesta/core/library.hpp"
#include "kesta/core/library_testing.hpp"
#include "kesta/core/text.hpp"
#include "kesta/decode/cache.hpp"
#include "library/state.hpp"

#include <benchmark/benchmark.h>
#include <fmt/format.h>

#include <fcntl.h>
#include <future>
#include <memory>
#include <unistd.h>

using namespace kesta;
using namespace kesta::app;

namespace {

constexpr int kItems = 10'000;
// Entries per file and cache: a thumbnail and a large preview size.
constexpr std::uint32_t kSides[] = {256, 1440};

// One fixture serves all three benchmarks, so each has to put the rows and files it needs back in
// place itself. `router` refers to `app` and `pool` and must stay declared after them; `dir` comes
// first so that the folder is removed last.
struct Fixture {
    TempDir dir{"trash-bench"};
    std::shared_ptr<core::Library> lib;
    std::shared_ptr<AppState> state;
    App app{std::make_shared<QueueLoop>(), std::make_shared<RecordingServices>()};
    BlockingPool pool;
    CommandRouter router{app, pool};
    std::string key;
    std::vector<std::filesystem::path> files;
    bool ok = false;

    // Each early return leaves `ok` false, which `fixture()` turns into a null pointer. Only the
    // last step, registering the commands, can set it.
    Fixture() {
        auto opened = core::Library::open_deferred(dir / "library.sqlite");
        if (!opened)
            return;
        lib = *opened;
        // These are paths only: no picture is written under `photos`. Item id `i` belongs to
        // `files[i - 1]`, a pairing that refill keeps.
        for (int i = 1; i <= kItems; ++i)
            files.push_back(dir / "photos" / fmt::format("IMG_{:06}.jpg", i));
        auto thumbs = decode::ThumbCache::open(dir / "thumbs");
        auto large = decode::ThumbCache::open_lru(dir / "large");
        if (!thumbs || !large)
            return;
        auto ctx = new_ctx(lib, "Bench", dir / "library.sqlite");
        // The commands are told which library they mean by this key; ids_args sends it as `lib`.
        key = ctx->key;
        AppState::Parts parts;
        parts.data_dir = dir.path();
        parts.current = ctx;
        parts.thumbs = std::move(*thumbs);
        parts.large = std::move(*large);
        state = std::make_shared<AppState>(std::move(parts));
        app.manage(state);
        const auto family = std::make_shared<LibraryContext>(app);
        ok = static_cast<bool>(register_trash_commands(router, family));
    }

    // The 10,000 items in the trash again, ids 1 to 10,000, and their cache entries on disk.
    bool refill() {
        // Runs with the timer paused or before the timed loop, since writing 10,000 rows and
        // 40,000 files would otherwise be part of the figure. Clearing `purged_files` as well lets
        // every round start from the same tables.
        auto w = kesta::core::LibraryTesting::writer(*lib);
        if (!w->execute_batch("BEGIN; DELETE FROM items; DELETE FROM purged_files; DELETE FROM folders;"))
            return false;
        (void)w->execute("INSERT INTO folders(id, path, name, added_at_ms) VALUES(1, ?, 'photos', 0)",
                         (dir / "photos").string());
        // Size 1000 and modified time 0 must match the values given to `cache_entry_name` below,
        // and the last value, 1, is the `trashed_at_ms` that puts the item in the trash.
        auto ins =
            w->prepare("INSERT INTO items(id, folder_id, rel_path, name, ext, size, mtime_ms, "
                       "added_at_ms, path_key, trashed_at_ms) VALUES(?, 1, ?, ?, 'jpg', 1000, 0, 0, ?, 1)");
        if (!ins)
            return false;
        for (int i = 1; i <= kItems; ++i) {
            const std::string name = files[static_cast<std::size_t>(i - 1)].filename().string();
            (void)ins->bind_all(std::int64_t{i}, name, name, core::path_key(name));
            (void)ins->run();
            // SQLite takes new bindings only on a statement that has been reset, so this has to
            // come before the next pass.
            ins->reset();
        }
        if (!w->execute_batch("COMMIT"))
            return false;
        const std::uint8_t jpeg[] = {0xFF, 0xD8, 0xFF, 0xD9};
        for (const auto& cache : {state->thumbs, state->large})
            for (const auto& f : files)
                for (std::uint8_t kind = 1; kind <= 2; ++kind) {
                    // Two caches, 10,000 files and two kinds make the 40,000 entries. Kind 1 goes
                    // with side 256 and kind 2 with side 1440, and both caches get both. The names
                    // come from the cache's own naming function, so invalidation by path can find
                    // them.
                    const auto entry =
                        cache->dir() / decode::cache_entry_name(f.string(), 1000, 0, kSides[kind - 1], kind);
                    // `open` creates the file but no folder, so the entry's parent folder must
                    // already exist. Truncating lets a refill write over entries that are still
                    // there.
                    const int fd = ::open(entry.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
                    if (fd < 0 || ::write(fd, jpeg, sizeof jpeg) != static_cast<ssize_t>(sizeof jpeg))
                        return false;
                    ::close(fd);
                }
        return true;
    }

    // Builds `{"lib": key, "ids": [1, ..., 10000]}`, the argument of both purge_items and
    // trash_items. The benchmarks call it with the timer paused so that making the JSON is not
    // measured.
    json::Value ids_args() const {
        json::Array ids;
        ids.reserve(kItems);
        for (int i = 1; i <= kItems; ++i)
            ids.emplace_back(std::int64_t{i});
        json::Object o;
        o["lib"] = json::Value(key);
        o["ids"] = json::Value(std::move(ids));
        return json::Value(std::move(o));
    }

    // Turns the router's callback into a plain blocking call. The responder holds a reference to
    // the local promise, so this must not return before the reply arrives; a command that never
    // answered would block here for good.
    Reply call(std::string_view name, json::Value args) {
        std::promise<Reply> p;
        auto f = p.get_future();
        router.call(CallContext{"main", "main", true}, name, std::move(args),
                    Responder([&p](Reply r) { p.set_value(std::move(r)); }));
        return f.get();
    }
};

// Built on first use and then shared. A failed build is remembered as null and not tried again, so
// each benchmark checks for null and skips.
Fixture* fixture() {
    static std::unique_ptr<Fixture> fx = [] {
        auto f = std::make_unique<Fixture>();
        return f->ok ? std::move(f) : nullptr;
    }();
    return fx.get();
}

// The purge command as built: one library transaction, then invalidate_many on both caches.
void BM_PurgeInvalidateMany(benchmark::State& state) {
    Fixture* fx = fixture();
    if (!fx) {
        state.SkipWithError("fixture could not be built");
        return;
    }
    // A purge uses up its items and cache entries, so every pass needs a full refill first.
    for (auto _ : state) {
        state.PauseTiming();
        if (!fx->refill()) {
            state.SkipWithError("refill failed");
            return;
        }
        json::Value args = fx->ids_args();
        state.ResumeTiming();
        Reply r = fx->call("purge_items", std::move(args));
        // The reply's body is the number of items removed. Anything but 10,000 means less work was
        // timed than the item rate below assumes.
        if (!r.ok || r.body != json::Value(kItems)) {
            state.SkipWithError("the purge did not remove every item");
            return;
        }
    }
    state.SetItemsProcessed(state.iterations() * kItems);
}
// The iteration count is fixed because the harness would choose it from the timed part alone,
// while each pass also pays for an untimed refill of 40,000 files.
BENCHMARK(BM_PurgeInvalidateMany)
    ->Name("BM_Purge/10k_items_40k_entries/invalidate_many")
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(5);

// The same purge with the caches cleaned as first specified: invalidate per path and cache.
void BM_PurgeInvalidatePerPath(benchmark::State& state) {
    Fixture* fx = fixture();
    if (!fx) {
        state.SkipWithError("fixture could not be built");
        return;
    }
    // The ids 1 to 10,000, as refill assigns them; they stay the same for every pass, so one list
    // is enough.
    std::vector<std::int64_t> ids(kItems);
    for (int i = 0; i < kItems; ++i)
        ids[static_cast<std::size_t>(i)] = i + 1;
    for (auto _ : state) {
        state.PauseTiming();
        if (!fx->refill()) {
            state.SkipWithError("refill failed");
            return;
        }
        state.ResumeTiming();
        // This calls the library directly, so the figure leaves out the command router and its
        // JSON, which the invalidate_many benchmark includes.
        auto purged = fx->lib->hashes().purge_items(ids);
        if (!purged || purged->first != kItems) {
            state.SkipWithError("the purge did not remove every item");
            return;
        }
        // `second` holds the paths of the purged files. With one call per path and cache, 10,000
        // paths make 20,000 calls, each covering the two entries of that file.
        for (const auto& path : purged->second) {
            (void)fx->state->thumbs->invalidate(path.native());
            (void)fx->state->large->invalidate(path.native());
        }
    }
    state.SetItemsProcessed(state.iterations() * kItems);
}
BENCHMARK(BM_PurgeInvalidatePerPath)
    ->Name("BM_Purge/10k_items_40k_entries/invalidate_per_path")
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(5);

// trash_items of 10,000 live ids; each iteration starts from all of them out of the trash.
void BM_TrashItems10k(benchmark::State& state) {
    Fixture* fx = fixture();
    // One refill is enough here: trashing marks rows and keeps them, so the loop only has to clear
    // the mark. The cache entries it writes play no part in the figure.
    if (!fx || !fx->refill()) {
        state.SkipWithError("fixture could not be built");
        return;
    }
    for (auto _ : state) {
        // Without this reset, a second pass would find all items already in the trash, and the
        // event rows of earlier passes would pile up, 10,000 at a time.
        state.PauseTiming();
        (void)kesta::core::LibraryTesting::writer(*fx->lib)->execute_batch(
            "UPDATE items SET trashed_at_ms=NULL; DELETE FROM events;");
        json::Value args = fx->ids_args();
        state.ResumeTiming();
        Reply r = fx->call("trash_items", std::move(args));
        if (!r.ok || r.body != json::Value(kItems)) {
            state.SkipWithError("the call did not trash every item");
            return;
        }
    }
    state.SetItemsProcessed(state.iterations() * kItems);
}
BENCHMARK(BM_TrashItems10k)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace
