// The rating edit of a large selection through the command road: set_rating_many over 10,000
// items (one transaction, an event row per item), and the time to the answer of an edit of 1,201
// items while their sidecars are written in the background by a writer that writes one small file
// per item. The answer must not wait for the sidecars.
#include "background/library_context.hpp"
#include "commands/item_edit.hpp"
#include "desktop/sidecar_writers.hpp"
#include "road/router.hpp"
#include "runtime/blocking_pool.hpp"

#include "kesta/app/app.hpp"
#include "kesta/app/main_loop.hpp"
#include "kesta/app/shell_services.hpp"
#include "kesta/base/temp_dir.hpp"
#include "kesta/core/library.hpp"
#include "kesta/core/library_testing.hpp"
#include "kesta/core/text.hpp"
#include "library/state.hpp"

#include <benchmark/benchmark.h>
#include <fmt/format.h>

#include <chrono>
#include <condition_variable>
#include <fstream>
#include <future>
#include <memory>
#include <mutex>

using namespace kesta;
using namespace kesta::app;

namespace {

constexpr int kItems = 10'000;

// Writes "{id}.xmp" files into a folder, as many as it is given, and counts the threads it ended.
struct FileWriters {
    std::filesystem::path dir;
    std::mutex mu;
    std::condition_variable cv;
    int ended = 0;

    struct Writer final : SidecarWriter {
        FileWriters& owner;
        explicit Writer(FileWriters& o) : owner(o) {}
        ~Writer() override {
            std::lock_guard lk(owner.mu);
            ++owner.ended;
            owner.cv.notify_all();
        }
        Result<bool, std::string> writing_on() override { return true; }
        Result<void, std::string> write(std::span<const std::int64_t> ids) override {
            for (auto id : ids) {
                std::ofstream out(owner.dir / fmt::format("{}.xmp", id), std::ios::trunc);
                out << fmt::format("<x:xmpmeta><rdf:Description xmp:Rating=\"{}\"/></x:xmpmeta>\n", id % 6);
            }
            return {};
        }
    };

    void wait_for(int n) {
        std::unique_lock lk(mu);
        cv.wait(lk, [&] { return ended >= n; });
    }
};

struct Fixture {
    TempDir dir{"item-edit-bench"};
    std::shared_ptr<AppState> state;
    App app{std::make_shared<QueueLoop>(), std::make_shared<RecordingServices>()};
    BlockingPool pool;
    CommandRouter router{app, pool};
    FileWriters writers;
    std::string key;
    bool ok = false;
    // The rating the next edit sets; it alternates across every call of the benchmark, since the
    // benchmark is run several times over the same items and an edit to the rating they have
    // already changes nothing.
    int next_rating = 1;

    Fixture() {
        auto lib = core::Library::open_deferred(dir / "library.sqlite");
        if (!lib)
            return;
        {
            auto w = kesta::core::LibraryTesting::transaction(*(*lib)).value();
            (void)w->execute("INSERT INTO folders(id, path, name, added_at_ms) VALUES(1, ?, 'photos', 0)",
                             (dir / "photos").string());
            auto ins = w->prepare("INSERT INTO items(id, folder_id, rel_path, name, ext, size, mtime_ms, "
                                  "added_at_ms, path_key) VALUES(?, 1, ?, ?, 'jpg', 1000, 0, 0, ?)");
            for (int i = 1; i <= kItems; ++i) {
                std::string name = fmt::format("IMG_{:06}.jpg", i);
                (void)ins->bind_all(std::int64_t{i}, name, name, core::path_key(name));
                (void)ins->run();
                ins->reset();
            }
            (void)w.commit();
        }
        auto ctx = new_ctx(*lib, "Bench", dir / "library.sqlite");
        key = ctx->key;
        AppState::Parts parts;
        parts.data_dir = dir.path();
        parts.current = ctx;
        state = std::make_shared<AppState>(std::move(parts));
        app.manage(state);
        writers.dir = dir / "sidecars";
        std::filesystem::create_directories(writers.dir);
        const auto family = std::make_shared<LibraryContext>(app);
        ok = static_cast<bool>(register_item_edit_commands(router, family));
    }

    Reply call(std::string_view name, json::Value args) {
        std::promise<Reply> p;
        auto f = p.get_future();
        router.call(CallContext{"main", "main", true}, name, std::move(args),
                    Responder([&p](Reply r) { p.set_value(std::move(r)); }));
        return f.get();
    }

    json::Value rating_args(int n, int rating) const {
        json::Array ids;
        ids.reserve(static_cast<std::size_t>(n));
        for (int i = 1; i <= n; ++i)
            ids.emplace_back(std::int64_t{i});
        json::Object o;
        o["lib"] = json::Value(key);
        o["ids"] = json::Value(std::move(ids));
        o["rating"] = json::Value(rating);
        return json::Value(std::move(o));
    }
};

Fixture* fixture() {
    static std::unique_ptr<Fixture> fx = [] {
        auto f = std::make_unique<Fixture>();
        return f->ok ? std::move(f) : nullptr;
    }();
    return fx.get();
}

// Every iteration changes all 10,000 ratings (1 and 2 in turn), so each writes 10,000 event rows.
void BM_SetRatingMany10k(benchmark::State& state) {
    Fixture* fx = fixture();
    if (!fx) {
        state.SkipWithError("library could not be built");
        return;
    }
    for (auto _ : state) {
        state.PauseTiming();
        json::Value args = fx->rating_args(kItems, fx->next_rating);
        fx->next_rating = fx->next_rating == 1 ? 2 : 1;
        state.ResumeTiming();
        Reply r = fx->call("set_rating_many", std::move(args));
        if (!r.ok || r.body != json::Value(kItems)) {
            state.SkipWithError("the edit did not change every item");
            return;
        }
    }
    state.SetItemsProcessed(state.iterations() * kItems);
}
BENCHMARK(BM_SetRatingMany10k)->Unit(benchmark::kMillisecond)->UseRealTime();

// The time to the answer of an edit of 1,201 items with sidecar writing on; the background
// write-back of the previous iteration is awaited outside the timing, and its own duration is
// reported as "sidecars_ms".
void BM_FirstAnswerWhileSidecarsWrite(benchmark::State& state) {
    Fixture* fx = fixture();
    if (!fx) {
        state.SkipWithError("library could not be built");
        return;
    }
    fx->app.manage(std::make_shared<SidecarWriters>(SidecarWriters{[fx](std::shared_ptr<LibCtx>) {
        return std::static_pointer_cast<SidecarWriter>(std::make_shared<FileWriters::Writer>(fx->writers));
    }}));
    int rating = 3;
    // Writers of earlier calls of this benchmark have ended already: count on from them.
    int started = 0, counted = 0;
    {
        std::lock_guard lk(fx->writers.mu);
        started = fx->writers.ended;
    }
    double sidecar_ms = 0;
    for (auto _ : state) {
        state.PauseTiming();
        json::Value args = fx->rating_args(1201, rating);
        rating = rating == 3 ? 4 : 3;
        state.ResumeTiming();
        const auto t0 = std::chrono::steady_clock::now();
        Reply r = fx->call("set_rating_many", std::move(args));
        state.PauseTiming();
        ++started;
        ++counted;
        fx->writers.wait_for(started);
        sidecar_ms +=
            std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
        if (!r.ok) {
            state.SkipWithError("the edit failed");
            return;
        }
        state.ResumeTiming();
    }
    state.counters["sidecars_ms"] = benchmark::Counter(sidecar_ms / static_cast<double>(counted));
}
BENCHMARK(BM_FirstAnswerWhileSidecarsWrite)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace
