// LibCtx::known on its hot path: a shared-lock lookup in memory (8 threads, 100k items), against
// a miss, which reads the item from the library. The hit must never touch SQLite. Then the library
// switch's own cost while a scan of 20,000 files runs: the stop and join of the old runtime, with
// the scan caught reconciling the folder (arg 0) or making thumbnails (arg 1).
#include "background/library_start.hpp"
#include "road/event_bus.hpp"
#include "scan_app_support.hpp"

#include "kesta/app/app.hpp"
#include "kesta/app/shell_services.hpp"
#include "kesta/base/pool.hpp"
#include "kesta/base/temp_dir.hpp"
#include "kesta/core/library.hpp"
#include "kesta/core/library_testing.hpp"
#include "kesta/core/text.hpp"
#include "kesta/decode/jpeg.hpp"
#include "library/state.hpp"

#include <benchmark/benchmark.h>
#include <fmt/format.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

namespace {

constexpr int kItems = 100'000;

struct Fixture {
    kesta::TempDir dir{"libctx-bench"};
    std::shared_ptr<kesta::core::Library> lib;
    std::shared_ptr<kesta::app::LibCtx> ctx;
};

Fixture* fixture() {
    static std::unique_ptr<Fixture> fx = [] {
        auto f = std::make_unique<Fixture>();
        auto lib = kesta::core::Library::open_deferred(f->dir / "library.sqlite");
        if (!lib)
            return std::unique_ptr<Fixture>();
        f->lib = *lib;
        auto w = kesta::core::LibraryTesting::transaction(*f->lib).value();
        (void)w->execute("INSERT INTO folders(id, path, name, added_at_ms) VALUES(1, ?, 'photos', 0)",
                         (f->dir / "photos").string());
        auto ins =
            w->prepare("INSERT INTO items(id, folder_id, rel_path, name, ext, size, mtime_ms, added_at_ms, "
                       "path_key) VALUES(?, 1, ?, ?, 'jpg', ?, ?, 0, ?)");
        for (int i = 1; i <= kItems; ++i) {
            std::string name = fmt::format("IMG_{:06}.jpg", i);
            (void)ins->bind_all(std::int64_t{i}, name, name, std::int64_t{1000 + i}, std::int64_t{i},
                                kesta::core::path_key(name));
            (void)ins->run();
            ins->reset();
        }
        (void)w.commit();
        f->ctx = kesta::app::new_ctx(f->lib, "Zelvik", f->dir / "library.sqlite");
        for (int i = 1; i <= kItems; ++i)
            (void)f->ctx->known(i);
        return f;
    }();
    return fx.get();
}

void BM_LibCtxKnownHit(benchmark::State& state) {
    Fixture* fx = fixture();
    if (!fx) {
        state.SkipWithError("library could not be built");
        return;
    }
    std::int64_t id = 1 + state.thread_index() * (kItems / 8);
    for (auto _ : state) {
        benchmark::DoNotOptimize(fx->ctx->known(id));
        id = id % kItems + 1;
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_LibCtxKnownHit)->Threads(8)->UseRealTime();

void BM_LibCtxKnownMiss(benchmark::State& state) {
    Fixture* fx = fixture();
    if (!fx) {
        state.SkipWithError("library could not be built");
        return;
    }
    std::int64_t id = 1;
    for (auto _ : state) {
        // A context of its own each time, so every lookup goes to the database.
        state.PauseTiming();
        auto ctx = kesta::app::new_ctx(fx->lib, "Zelvik", fx->dir / "library.sqlite");
        state.ResumeTiming();
        benchmark::DoNotOptimize(ctx->known(id));
        id = id % kItems + 1;
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_LibCtxKnownMiss);

constexpr int kScanFiles = 20'000;

// 20,000 copies of one small JPEG, 1,000 to a sub-folder, made once.
const std::filesystem::path& scan_source() {
    static kesta::TempDir dir{"switch-bench"};
    static const std::filesystem::path src = [] {
        const auto root = dir / "src";
        kesta::decode::RgbaImage img{16, 16, std::vector<std::uint8_t>(16 * 16 * 4, 128)};
        auto bytes = kesta::decode::jpeg::encode(img, 85);
        for (int i = 0; i < kScanFiles; ++i) {
            const auto sub = root / fmt::format("d{:02}", i / 1000);
            if (i % 1000 == 0)
                std::filesystem::create_directories(sub);
            if (std::FILE* out = std::fopen((sub / fmt::format("IMG_{:05}.jpg", i)).c_str(), "wb")) {
                if (bytes)
                    std::fwrite(bytes->data(), 1, bytes->size(), out);
                std::fclose(out);
            }
        }
        return root;
    }();
    return src;
}

void BM_LibrarySwitchDuringScan(benchmark::State& st) {
    using namespace kesta;
    using namespace kesta::app;
    const auto& src = scan_source();
    // 0: stop as soon as the folder's scan has begun (its walk and writes; a walk of warm
    // directories can end before its first throttled progress event); 1: during the thumbnails.
    const bool in_walk = st.range(0) == 0;
    for (auto _ : st) {
        // A new library each time, so that every scan has all 20,000 files to bring in.
        TempDir dir("switch-bench-lib");
        auto lib = *core::Library::open_deferred(dir / "library.sqlite");
        (void)lib->folders().add_folder(src, "dir");
        auto ctx = new_ctx(lib, "Bench", dir / "library.sqlite");
        App app(std::make_shared<QueueLoop>(), std::make_shared<RecordingServices>());
        auto bus = bench::manage_scan_state(app, ctx, dir.path(), 4);
        std::mutex mu;
        std::condition_variable cv;
        bool seen = false;
        bus->add_sink("main", "main", [&](std::string_view name, const json::Value&) {
            if (in_walk || name != "warm-progress")
                return;
            std::lock_guard lk(mu);
            seen = true;
            cv.notify_all();
        });

        start_library(app, ctx);
        const auto scan_begun = [&] { return !ctx->runtime.scanning.lock()->empty(); };
        if (in_walk) {
            const auto give_up = std::chrono::steady_clock::now() + std::chrono::minutes(5);
            while (!scan_begun() && std::chrono::steady_clock::now() < give_up)
                std::this_thread::sleep_for(std::chrono::microseconds(200));
            std::lock_guard lk(mu);
            seen = scan_begun();
        }
        {
            std::unique_lock lk(mu);
            if (!cv.wait_for(lk, std::chrono::minutes(5), [&] { return seen; })) {
                st.SkipWithError("the scan never got there");
                break;
            }
        }
        const auto t0 = std::chrono::steady_clock::now();
        auto left = ctx->runtime.stop(t0 + std::chrono::minutes(5));
        const auto t1 = std::chrono::steady_clock::now();
        st.SetIterationTime(std::chrono::duration<double>(t1 - t0).count());
        if (!left.empty())
            st.SkipWithError("a thread did not stop");
    }
}
BENCHMARK(BM_LibrarySwitchDuringScan)
    ->Arg(0)
    ->Arg(1)
    ->Iterations(5)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

} // namespace
