// The picture and media addresses on their hot paths: a burst of submits to the view pool (the
// newest job must start soon however many came before it), a cached thumbnail through the scheme
// router with the item already known (also filed in a folder under a password, beside a closed
// one), and a 4 MiB range read of a large media file. Then the same
// through serve mode's HTTP server on loopback over one keep-alive connection, as a page's
// pictures load: a cached thumbnail (goal: p99 under 2 ms) and cold thumbnails of 24-megapixel
// camera JPEGs next to the cache's own miss path on the same files (goal: within 1.15x). Last,
// plug-in files of 1 KiB and 40 MiB: time and the peak memory one request adds.
#include "../support/camera_jpeg.hpp"
#include "kesta/app/app.hpp"
#include "kesta/base/handles.hpp"
#include "kesta/base/temp_dir.hpp"
#include "kesta/core/library.hpp"
#include "kesta/core/library_testing.hpp"
#include "kesta/core/text.hpp"
#include "kesta/decode/cache.hpp"
#include "library/state.hpp"
#include "road/router.hpp"
#include "runtime/blocking_pool.hpp"
#include "runtime/lifo_pool.hpp"
#include "schemes/plugins.hpp"
#include "schemes/schemes.hpp"
#include "serve/server.hpp"

#include <benchmark/benchmark.h>
#include <fmt/format.h>
#include <httplib.h>

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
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
    // A stand-in decoder and a large media file for the cached and media cases; the real
    // decoder for the cold case.
    const bool stand_in;
    TempDir dir{"schemes-bench"};
    std::shared_ptr<core::Library> lib;
    std::shared_ptr<LibCtx> ctx;
    App app{std::make_shared<QueueLoop>(), std::make_shared<RecordingServices>()};
    BlockingPool blocking;
    std::unique_ptr<SchemeRouter> router;
    std::int64_t thumb_item = 0;
    std::int64_t media_item = 0;
    std::uint64_t media_size = 256ull << 20;
    std::filesystem::path photos = dir / "photos";

    std::shared_ptr<decode::ThumbCache> cache(const char* name) {
        auto c = std::shared_ptr<decode::ThumbCache>(decode::ThumbCache::open(dir / name).value());
        if (!stand_in)
            return c;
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
        auto w = kesta::core::LibraryTesting::writer(*lib);
        (void)w->execute(
            "INSERT INTO items(folder_id, rel_path, name, ext, size, mtime_ms, added_at_ms, path_key) "
            "VALUES(1, ?, ?, ?, ?, 0, 0, ?)",
            rel, rel, std::filesystem::path(rel).extension().string().substr(1), size, core::path_key(rel));
        return w->query_i64("SELECT last_insert_rowid()").value_or(-1);
    }

    explicit World(bool stand_in_decoder = true, bool with_media = true) : stand_in(stand_in_decoder) {
        lib = core::Library::open_deferred(dir / "library.sqlite").value();
        ctx = new_ctx(lib, "Zelvik", dir / "library.sqlite");
        std::filesystem::create_directories(photos);
        {
            auto w = kesta::core::LibraryTesting::writer(*lib);
            (void)w->execute("INSERT INTO folders(id, path, name, added_at_ms) VALUES(1, ?, 'photos', 0)",
                             photos.string());
        }
        std::ofstream(photos / "a.jpg") << "jpeg";
        thumb_item = add_item("a.jpg", 4);
        if (stand_in && with_media) {
            UniqueFd fd(::open((photos / "clip.mp4").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644));
            // Real bytes rather than a hole, so the read touches the page cache like a film would.
            std::vector<char> block(1 << 20, 'm');
            for (std::uint64_t done = 0; done < media_size; done += block.size())
                (void)!::write(fd.get(), block.data(), block.size());
            media_item = add_item("clip.mp4", static_cast<std::int64_t>(media_size));
        }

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

// The same thumbnail filed in a folder whose password is open now, beside a closed one; each
// folder holds 20,000 other items, so that a lock check that reads what locked folders hold
// would show here.
struct PasswordWorld : World {
    static constexpr int kPerFolder = 20'000;
    PasswordWorld() : World(true, false) {
        auto w = kesta::core::LibraryTesting::writer(*lib);
        (void)w->execute(
            "INSERT INTO items(folder_id, rel_path, name, ext, size, mtime_ms, added_at_ms, path_key) "
            "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < ?) "
            "SELECT 1, 'x' || i || '.jpg', 'x' || i || '.jpg', 'jpg', 1, 0, 0, 'x' || i || '.jpg' FROM n",
            std::int64_t{2 * kPerFolder});
        (void)w->execute("INSERT INTO vfolders(id, name, created_ms) VALUES(1, 'Open', 0), (2, 'Closed', 0)");
        (void)w->execute(
            "INSERT INTO vfolder_items(vfolder_id, item_id) SELECT CASE WHEN rowid % 2 THEN 1 ELSE 2 END, "
            "id FROM items WHERE id <> ?",
            thumb_item);
        (void)w->execute("INSERT INTO vfolder_items(vfolder_id, item_id) VALUES(1, ?)", thumb_item);
        (void)w->execute(
            "INSERT INTO vfolder_locks(vfolder_id, hash, unlocked) VALUES(1, 'h', 1), (2, 'h', 0)");
    }
};

void time_cached_thumb(benchmark::State& state, World& w) {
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

void BM_ThumbSchemeCached(benchmark::State& state) {
    time_cached_thumb(state, world());
}
BENCHMARK(BM_ThumbSchemeCached)->Unit(benchmark::kMicrosecond)->UseRealTime();

void BM_ThumbSchemeCachedUnderPassword(benchmark::State& state) {
    static PasswordWorld w;
    time_cached_thumb(state, w);
}
BENCHMARK(BM_ThumbSchemeCachedUnderPassword)->Unit(benchmark::kMicrosecond)->UseRealTime();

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

namespace {

// Serve mode over a world, with one keep-alive client as a page's pictures load.
struct Served {
    World& w;
    CommandRouter commands{w.app, w.blocking};
    ServeServer server{w.app, commands, w.blocking, AssetStore({}), ServeOptions{}};
    std::uint16_t port = server.start().value();
    httplib::Client client{"127.0.0.1", port};

    explicit Served(World& world) : w(world) {
        client.set_keep_alive(true);
        client.set_tcp_nodelay(true); // as browsers and curl do
        client.set_read_timeout(std::chrono::seconds(60));
    }
    ~Served() { server.stop(); }
    std::string thumb(std::int64_t id) const {
        return fmt::format("/s/{}/scheme/thumb/{}?s=256&v=1", server.main_session().token, id);
    }
};

void BM_ServeThumbCached(benchmark::State& state) {
    World& w = world();
    static Served served(w);
    const std::string path = served.thumb(w.thumb_item);
    auto first = served.client.Get(path);
    if (!first || first->status != 200) {
        state.SkipWithError("thumbnail did not answer 200");
        return;
    }
    std::vector<double> us;
    for (auto _ : state) {
        auto t0 = Clock::now();
        auto r = served.client.Get(path);
        us.push_back(std::chrono::duration<double, std::micro>(Clock::now() - t0).count());
        if (!r || r->status != 200) {
            state.SkipWithError("thumbnail did not answer 200");
            return;
        }
    }
    std::sort(us.begin(), us.end());
    state.counters["p50_us"] = us[us.size() / 2];
    state.counters["p99_us"] = us[us.size() * 99 / 100];
}
BENCHMARK(BM_ServeThumbCached)->Unit(benchmark::kMicrosecond)->UseRealTime();

// Eight camera JPEGs, each asked for once through serve mode (the cache's miss path behind the
// scheme), then the same files through the miss path alone on a fresh cache.
void BM_ServeThumbCold(benchmark::State& state) {
    constexpr int kFiles = 8;
    static World w(false);
    static std::vector<std::int64_t> items;
    static std::vector<std::string> paths;
    if (items.empty()) {
        for (int i = 0; i < kFiles; ++i) {
            std::string name = fmt::format("DSC{:04}.JPG", i);
            paths.push_back((w.photos / name).string());
            if (!bench::write_camera_jpeg(paths.back(), static_cast<unsigned>(i + 1))) {
                state.SkipWithError("cannot write the pictures");
                return;
            }
            items.push_back(
                w.add_item(name, static_cast<std::int64_t>(std::filesystem::file_size(paths.back()))));
        }
    }
    Served served(w);
    double served_s = 0;
    int done = 0;
    for (auto _ : state) {
        if (done == kFiles) {
            state.SkipWithError("run with --benchmark_min_time=1x or leave the iteration count as set");
            return;
        }
        auto t0 = Clock::now();
        auto r = served.client.Get(served.thumb(items[done]));
        served_s += std::chrono::duration<double>(Clock::now() - t0).count();
        if (!r || r->status != 200) {
            state.SkipWithError("thumbnail did not answer 200");
            return;
        }
        ++done;
    }
    auto fresh =
        decode::ThumbCache::open(w.dir / fmt::format("miss-{}", Clock::now().time_since_epoch().count()));
    double miss_s = 0;
    for (const auto& p : paths) {
        auto t0 = Clock::now();
        auto r = (*fresh)->get(p, 256, 1);
        miss_s += std::chrono::duration<double>(Clock::now() - t0).count();
        if (!r) {
            state.SkipWithError("the miss path failed");
            return;
        }
    }
    state.counters["served_ms"] = served_s / done * 1e3;
    state.counters["miss_path_ms"] = miss_s / kFiles * 1e3;
    state.counters["served_over_miss"] = served_s / done / (miss_s / kFiles);
}
BENCHMARK(BM_ServeThumbCold)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(8);

// The resident set's high-water mark in KiB; writing "5" to clear_refs starts it afresh.
long high_water_kib(const char* field) {
    std::ifstream in("/proc/self/status");
    std::string line;
    while (std::getline(in, line))
        if (line.starts_with(field))
            return std::atol(line.c_str() + std::strlen(field));
    return -1;
}

// A plug-in file request as a transport answers it: the scheme's answer, then its body read in
// the transport's 64 KiB pieces when it is a span of the file.
void BM_KpluginFile(benchmark::State& state) {
    World& w = world();
    static std::shared_ptr<PluginRegistry> registry = [&w] {
        auto folder = w.dir / "plugins" / "demo.frames";
        std::filesystem::create_directories(folder);
        std::ofstream(folder / "index.html") << "<p>hi</p>";
        std::ofstream(folder / "zelvik-plugin.json")
            << R"({"manifestVersion":1,"id":"demo.frames","name":"Demo","version":"1.0.0",)"
               R"("window":{"entry":"index.html"}})";
        std::ofstream(folder / "1024.bin") << std::string(1024, 's');
        std::vector<char> block(1 << 20, 'b');
        std::ofstream big(folder / "41943040.bin", std::ios::binary);
        for (int i = 0; i < 40; ++i)
            big.write(block.data(), static_cast<std::streamsize>(block.size()));
        big.close();
        auto r = PluginRegistry::open(w.dir.path()).value();
        (void)r->set_granted("demo.frames", true);
        w.app.manage(r);
        return r;
    }();
    const std::string uri = fmt::format("kplugin://demo.frames/{}.bin", state.range(0));
    std::vector<char> piece(64 * 1024);
    long peak_kib = 0;
    std::uint64_t bytes = 0;
    for (auto _ : state) {
        state.PauseTiming();
        std::ofstream("/proc/self/clear_refs") << "5";
        const long before = high_water_kib("VmRSS:");
        state.ResumeTiming();
        std::promise<Response> p;
        auto f = p.get_future();
        w.router->handle("kplugin", "plugin:demo_frames", Request{"GET", uri, {}},
                         SchemeResponder([&p](Response r) { p.set_value(std::move(r)); }));
        Response r = f.get();
        if (r.status != 200) {
            state.SkipWithError("the plug-in file did not answer 200");
            return;
        }
        if (const auto* span = std::get_if<FileSpan>(&r.body)) {
            for (std::uint64_t at = 0; at < span->length; at += piece.size())
                bytes += static_cast<std::uint64_t>(
                    std::max<ssize_t>(0, ::pread(span->file->get(), piece.data(), piece.size(),
                                                 static_cast<off_t>(span->offset + at))));
        } else {
            bytes += r.body_size();
        }
        state.PauseTiming();
        peak_kib = std::max(peak_kib, high_water_kib("VmHWM:") - before);
        state.ResumeTiming();
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(bytes));
    state.counters["peak_added_mib"] = static_cast<double>(peak_kib) / 1024.0;
}
BENCHMARK(BM_KpluginFile)
    ->ArgName("bytes")
    ->Arg(1024)
    ->Arg(40 << 20)
    ->Unit(benchmark::kMicrosecond)
    ->UseRealTime();

} // namespace
