// The picture and media addresses on their hot paths: a burst of submits to the view pool (the
// newest job must start soon however many came before it), a cached thumbnail through the scheme
// router with the item already known, and a 4 MiB range read of a large media file.
#include "kesta/app/app.hpp"
#include "kesta/app/state.hpp"
#include "kesta/base/handles.hpp"
#include "kesta/base/temp_dir.hpp"
#include "kesta/core/library.hpp"
#include "kesta/core/text.hpp"
#include "kesta/decode/cache.hpp"
#include "shell-core/blocking_pool.hpp"
#include "shell-core/lifo_pool.hpp"
#include "shell-core/schemes.hpp"

#include <benchmark/benchmark.h>
#include <fmt/format.h>

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <fstream>
#include <future>
#include <memory>
#include <vector>

namespace {

using namespace kesta;
using namespace kesta::app;
using Clock = std::chrono::steady_clock;

// 1000 submits of 20 µs jobs to 2 workers with 192 waiting. The figure that matters is how long
// the last (newest) job waits before it starts; pushed-out jobs answer at once on the submitter.
void BM_LifoSubmitBurst(benchmark::State& state) {
    LifoPool pool(2, kViewWaiting, "bench-view");
    constexpr int kBurst = 1000;
    std::vector<double> newest_wait_us;
    std::int64_t pushed_out = 0;
    for (auto _ : state) {
        std::atomic<int> left{kBurst};
        std::atomic<std::int64_t> superseded{0};
        std::promise<void> all_done;
        std::promise<Clock::time_point> newest_started;
        Clock::time_point newest_submitted;
        for (int i = 0; i < kBurst; ++i) {
            bool newest = i == kBurst - 1;
            if (newest)
                newest_submitted = Clock::now();
            pool.submit([&, newest](bool was_superseded) {
                if (newest)
                    newest_started.set_value(Clock::now());
                if (was_superseded) {
                    superseded.fetch_add(1, std::memory_order_relaxed);
                } else {
                    auto until = Clock::now() + std::chrono::microseconds(20);
                    while (Clock::now() < until) {
                    }
                }
                if (left.fetch_sub(1) == 1)
                    all_done.set_value();
            });
        }
        auto started = newest_started.get_future().get();
        all_done.get_future().wait();
        newest_wait_us.push_back(
            std::chrono::duration<double, std::micro>(started - newest_submitted).count());
        pushed_out += superseded.load();
    }
    std::sort(newest_wait_us.begin(), newest_wait_us.end());
    state.counters["newest_wait_p50_us"] = newest_wait_us[newest_wait_us.size() / 2];
    state.counters["newest_wait_max_us"] = newest_wait_us.back();
    state.counters["pushed_out_per_burst"] =
        static_cast<double>(pushed_out) / static_cast<double>(newest_wait_us.size());
}
BENCHMARK(BM_LifoSubmitBurst)->Unit(benchmark::kMillisecond)->UseRealTime();

struct World {
    TempDir dir{"schemes-bench"};
    std::shared_ptr<core::Library> lib;
    std::shared_ptr<LibCtx> ctx;
    App app{std::make_shared<QueueLoop>(), std::make_shared<RecordingServices>()};
    BlockingPool blocking;
    std::unique_ptr<SchemeRouter> router;
    std::int64_t thumb_item = 0;
    std::int64_t media_item = 0;
    std::uint64_t media_size = 256ull << 20;

    std::shared_ptr<decode::ThumbCache> cache(const char* name) {
        auto c = std::shared_ptr<decode::ThumbCache>(decode::ThumbCache::open(dir / name).value());
        // A stand-in decoder: the benchmark measures the cached path, not decoding.
        c->set_decoder([](const std::string&, std::uint32_t side,
                          decode::PreviewMode) -> Result<decode::Preview, decode::DecodeError> {
            decode::Preview p;
            p.jpeg.assign(24 * 1024 + side, 0x5a);
            return p;
        });
        return c;
    }

    std::int64_t add_item(std::string rel, std::int64_t size) {
        auto w = lib->writer.lock();
        (void)w->execute(
            "INSERT INTO items(folder_id, rel_path, name, ext, size, mtime_ms, added_at_ms, path_key) "
            "VALUES(1, ?, ?, ?, ?, 0, 0, ?)",
            rel, rel, std::filesystem::path(rel).extension().string().substr(1), size, core::path_key(rel));
        return w->query_i64("SELECT last_insert_rowid()").value_or(-1);
    }

    World() {
        lib = core::Library::open_deferred(dir / "library.sqlite").value();
        ctx = new_ctx(lib, "Zelvik", dir / "library.sqlite");
        auto photos = dir / "photos";
        std::filesystem::create_directories(photos);
        {
            auto w = lib->writer.lock();
            (void)w->execute("INSERT INTO folders(id, path, name, added_at_ms) VALUES(1, ?, 'photos', 0)",
                             photos.string());
        }
        std::ofstream(photos / "a.jpg") << "jpeg";
        thumb_item = add_item("a.jpg", 4);
        {
            UniqueFd fd(::open((photos / "clip.mp4").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644));
            // Real bytes rather than a hole, so the read touches the page cache like a film would.
            std::vector<char> block(1 << 20, 'm');
            for (std::uint64_t done = 0; done < media_size; done += block.size())
                (void)!::write(fd.get(), block.data(), block.size());
        }
        media_item = add_item("clip.mp4", static_cast<std::int64_t>(media_size));

        AppState::Parts parts;
        parts.data_dir = dir.path();
        parts.thumbs = cache("thumbs");
        parts.large = cache("large");
        parts.view = std::make_shared<LifoPool>(2, kViewWaiting, "view");
        parts.view_net = std::make_shared<LifoPool>(1, kViewNetWaiting, "view-net");
        parts.current = ctx;
        app.manage(std::make_shared<AppState>(std::move(parts)));
        router = std::make_unique<SchemeRouter>(app, blocking);
    }

    Response get(std::string_view scheme, std::string uri, Headers headers = {}) {
        std::promise<Response> p;
        auto f = p.get_future();
        router->handle(scheme, "main", Request{"GET", std::move(uri), std::move(headers)},
                       SchemeResponder([&p](Response r) { p.set_value(std::move(r)); }));
        return f.get();
    }
};

World& world() {
    static World w;
    return w;
}

void BM_ThumbSchemeCached(benchmark::State& state) {
    World& w = world();
    std::string uri = fmt::format("thumb://localhost/{}?s=256&v=1", w.thumb_item);
    if (w.get("thumb", uri).status != 200) { // warms the cache file and the known-item map
        state.SkipWithError("thumbnail did not answer 200");
        return;
    }
    std::vector<double> us;
    for (auto _ : state) {
        auto t0 = Clock::now();
        Response r = w.get("thumb", uri);
        us.push_back(std::chrono::duration<double, std::micro>(Clock::now() - t0).count());
        benchmark::DoNotOptimize(r.body_size());
    }
    std::sort(us.begin(), us.end());
    state.counters["p50_us"] = us[us.size() / 2];
    state.counters["p95_us"] = us[us.size() * 95 / 100];
}
BENCHMARK(BM_ThumbSchemeCached)->Unit(benchmark::kMicrosecond)->UseRealTime();

// The scheme answers with the span to send; reading it is what the transport does next, so both
// are timed.
void BM_MediaRange4MiB(benchmark::State& state) {
    World& w = world();
    constexpr std::uint64_t kChunk = 4ull << 20;
    std::vector<char> buf(kChunk);
    std::uint64_t offset = 0;
    std::uint64_t bytes = 0;
    for (auto _ : state) {
        Response r = w.get("media", fmt::format("media://localhost/{}?v=1", w.media_item),
                           {{"Range", fmt::format("bytes={}-{}", offset, offset + kChunk - 1)}});
        if (r.status != 206) {
            state.SkipWithError("range request did not answer 206");
            return;
        }
        if (const auto* span = std::get_if<FileSpan>(&r.body)) {
            UniqueFd fd(::open(span->path.c_str(), O_RDONLY | O_CLOEXEC));
            bytes += static_cast<std::uint64_t>(std::max<ssize_t>(
                0, ::pread(fd.get(), buf.data(), span->length, static_cast<off_t>(span->offset))));
        } else {
            bytes += r.body_size();
        }
        offset = (offset + kChunk) % (w.media_size - kChunk);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(bytes));
}
BENCHMARK(BM_MediaRange4MiB)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace
