// The plug-in call road without a web view: the label to plug-in step, the host's count, the job
// and dispatch over a 10,000-item library for items.get, and files.read of 16 MiB per call from a
// file the page cache holds (bytes per second).
#include "library/state.hpp"
#include "plugins/call.hpp"
#include "plugins/feature.hpp"
#include "plugins/host.hpp"

#include "kesta/app/app.hpp"
#include "kesta/app/main_loop.hpp"
#include "kesta/app/shell_services.hpp"
#include "kesta/base/json.hpp"
#include "kesta/base/temp_dir.hpp"
#include "kesta/core/library.hpp"
#include "kesta/core/library_testing.hpp"

#include <benchmark/benchmark.h>
#include <fmt/core.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

using namespace kesta;
using namespace kesta::app;

namespace {

// Item ids run from 1 to this number; BM_PluginCallRoad wraps at it, so no call asks for a missing
// id.
constexpr std::int64_t kItems = 10'000;
constexpr std::size_t kReadBytes = 16 * 1024 * 1024;

// The members are destroyed in reverse order, so the feature goes before the app it was built on,
// and the folder with the library and photos goes last.
struct PluginRoad {
    TempDir dir{"kesta-plugin-call-bench"};
    App app{std::make_shared<QueueLoop>(), std::make_shared<RecordingServices>()};
    CallContext caller{"plugin:demo_frames", "plugin:demo_frames", true};
    std::unique_ptr<plugins::PluginsFeature> feature;
    // Stays false on each early return of the constructor; the benchmarks check it before they
    // touch feature, which may still be null.
    bool ok = false;

    PluginRoad() {
        const auto photos = dir / "photos";
        std::filesystem::create_directories(photos);
        {
            // Real bytes, not a hole: the read copies what the page cache holds.
            std::ofstream big(photos / "big.jpg", std::ios::binary);
            std::vector<char> block(1 << 20);
            for (std::size_t i = 0; i < block.size(); ++i)
                block[i] = static_cast<char>(i * 31);
            // 17 blocks of 1 MiB, one more than kReadBytes, so a 16 MiB read from the start never
            // meets the end of the file. The stream closes with this scope, before anything reads
            // the picture.
            for (int i = 0; i < 17; ++i)
                big.write(block.data(), static_cast<std::streamsize>(block.size()));
        }
        auto lib = core::Library::open_deferred(dir / "library.sqlite");
        if (!lib)
            return;
        // Only item 1 has a file on disk, big.jpg; the other rows are enough for items.get. Row
        // 100, for example, gets the path 3/IMG_0000100.jpg and rating 4. The writer is a
        // temporary, gone at the end of this statement.
        const auto fill =
            core::LibraryTesting::writer(**lib)->execute_batch(fmt::format(R"sql(
BEGIN;
INSERT INTO folders(id, path, name, added_at_ms) VALUES (1, '{}', 'photos', 0);
WITH RECURSIVE n(x) AS (SELECT 1 UNION ALL SELECT x+1 FROM n WHERE x<{})
INSERT INTO items(id, folder_id, rel_path, name, ext, size, mtime_ms, added_at_ms, width, height, rating,
                  title, quick_hash)
SELECT x, 1, CASE x WHEN 1 THEN 'big.jpg' ELSE printf('%d/IMG_%07d.jpg', x % 97, x) END,
       printf('IMG_%07d.jpg', x), 'jpg', 1000 + x, x, x, 6000, 4000, x % 6, 'T ' || x, printf('%016x', x)
FROM n;
COMMIT;
ANALYZE;
)sql",
                                                                           photos.string(), kItems));
        if (!fill)
            return;
        const auto folder = dir / "plugins" / "demo.frames";
        std::filesystem::create_directories(folder);
        std::ofstream(folder / "index.html") << "<p>hi</p>";
        // The id must be the one set_granted names below, and the permissions cover the two calls
        // measured. The temporary stream closes at the semicolon, so the manifest is complete
        // before open runs.
        std::ofstream(folder / "zelvik-plugin.json")
            << R"({"manifestVersion":1,"id":"demo.frames","name":"Frames","version":"1.0.0",)"
               R"("permissions":["items.read","files.read"],"network":[],"window":{"entry":"index.html"}})";
        AppState::Parts parts;
        parts.data_dir = dir.path();
        parts.current = new_ctx(*lib, "Bench", dir / "library.sqlite");
        auto app_state = std::make_shared<AppState>(std::move(parts));
        // The lambda holds its own shared pointer, which keeps the state alive after the
        // constructor's local one is gone.
        feature = std::make_unique<plugins::PluginsFeature>(app, [app_state] { return app_state; }, nullptr);
        auto registry = feature->open(dir.path());
        if (!registry || !(*registry)->set_granted("demo.frames", true))
            return;
        ok = true;
    }
};

// The road is built on every entry to the function but outside the loop, so its cost is not in the
// figure.
void BM_PluginCallRoad(benchmark::State& state) {
    PluginRoad road;
    if (!road.ok)
        return state.SkipWithError("library could not be built");
    std::int64_t id = 0;
    for (auto _ : state) {
        // One positional argument, itself a list of one id: [[1]], [[2]] and so on to [[10000]],
        // then [[1]] again.
        json::Value args(json::Array{json::Value(json::Array{json::Value(1 + id++ % kItems)})});
        auto r = plugins::plugin_call(*road.feature, road.caller, "items.get", args);
        if (!r)
            return state.SkipWithError(r.error().text().c_str());
        // The transport writes the answer on the same thread.
        benchmark::DoNotOptimize(json::write_value(std::get<json::Value>(*r)));
    }
    state.SetItemsProcessed(state.iterations());
}

void BM_PluginFilesRead(benchmark::State& state) {
    PluginRoad road;
    if (!road.ok)
        return state.SkipWithError("library could not be built");
    const json::Value args(
        json::Array{json::Value(1), json::Value(0), json::Value(std::uint64_t{kReadBytes})});
    for (auto _ : state) {
        auto r = plugins::plugin_call(*road.feature, road.caller, "files.read", args);
        if (!r)
            return state.SkipWithError(r.error().text().c_str());
        // A reference into the result, so the timed loop adds no 16 MiB copy of its own.
        auto& bytes = std::get<plugins::RawBytes>(*r).data;
        // The total below counts a full 16 MiB for each iteration; a shorter answer would
        // overstate the rate.
        if (bytes.size() != kReadBytes)
            return state.SkipWithError("short read");
        benchmark::DoNotOptimize(bytes.data());
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kReadBytes));
}

} // namespace

// Wall-clock time, since CPU time of the calling thread would leave out work done on other
// threads.
BENCHMARK(BM_PluginCallRoad)->Name("BM_PluginCallRoad/items.get")->UseRealTime();
BENCHMARK(BM_PluginFilesRead)->Name("BM_PluginFilesRead/16MiB")->UseRealTime();
