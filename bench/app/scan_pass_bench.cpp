// One scan run over a new source folder of 10,000 small generated JPEGs: the whole run (walk,
// inserts, sizes, thumbnails, EXIF and hash backlogs), the number of "scan-progress" events
// against what the 120 ms throttle allows, and the thumbnail throughput of the warm step, timed
// from "scan-done" to the closing "warm-progress".
#include "background/scan_pass.hpp"
#include "road/event_bus.hpp"
#include "scan_app_support.hpp"
#include "start/setup.hpp"

#include "kesta/app/app.hpp"
#include "kesta/app/main_loop.hpp"
#include "kesta/app/shell_services.hpp"
#include "kesta/base/pool.hpp"
#include "kesta/base/processors.hpp"
#include "kesta/base/temp_dir.hpp"
#include "kesta/core/library.hpp"
#include "kesta/decode/jpeg.hpp"
#include "library/state.hpp"

#include <benchmark/benchmark.h>
#include <fmt/format.h>

#include <chrono>
#include <cstdio>
#include <mutex>
#include <vector>

using namespace kesta;
using namespace kesta::app;

namespace {

constexpr int kFiles = 10'000;

// A flat gray picture, encoded by the library's own encoder: the bench times the scan, not this.
void write_jpeg(const std::filesystem::path& file, int side, int shade) {
    const auto n = static_cast<std::uint32_t>(side);
    decode::RgbaImage img{
        n, n, std::vector<std::uint8_t>(std::size_t{n} * n * 4, static_cast<std::uint8_t>(shade))};
    auto bytes = decode::jpeg::encode(img, 85);
    if (!bytes)
        return;
    if (std::FILE* out = std::fopen(file.c_str(), "wb")) {
        std::fwrite(bytes->data(), 1, bytes->size(), out);
        std::fclose(out);
    }
}

void BM_ScanRun(benchmark::State& st) {
    for (auto _ : st) {
        st.PauseTiming();
        TempDir dir("kesta-scan-bench");
        const auto src = dir / "src";
        for (int d = 0; d < 10; ++d) {
            std::filesystem::create_directories(src / fmt::format("d{}", d));
            for (int i = 0; i < kFiles / 10; ++i)
                write_jpeg(src / fmt::format("d{}/IMG_{:05}.jpg", d, i), 64 + i % 64, i % 251);
        }
        auto lib = *core::Library::open_deferred(dir / "library.sqlite");
        auto folder = *lib->folders().add_folder(src, "dir");
        auto ctx = new_ctx(lib, "Bench", dir / "library.sqlite");
        App app(std::make_shared<QueueLoop>(), std::make_shared<RecordingServices>());
        // The warm pool as the program sizes it.
        auto bus = bench::manage_scan_state(app, ctx, dir.path(), warm_threads(kesta::processor_count()));

        std::mutex mu;
        int progress_events = 0, warm_events = 0;
        std::chrono::steady_clock::time_point scan_done, warm_done;
        bus->add_sink("main", "main", [&](std::string_view name, const json::Value&) {
            std::lock_guard lk(mu);
            const auto now = std::chrono::steady_clock::now();
            if (name == "scan-progress")
                ++progress_events;
            else if (name == "scan-done")
                scan_done = now;
            else if (name == "warm-progress") {
                ++warm_events;
                warm_done = now;
            }
        });
        st.ResumeTiming();

        const auto t0 = std::chrono::steady_clock::now();
        folder_scan_pass(app, ctx, folder.id);
        const auto t1 = std::chrono::steady_clock::now();

        st.PauseTiming();
        const double elapsed_ms = std::chrono::duration<double, std::milli>(t1 - t0).count();
        const double warm_s = std::chrono::duration<double>(warm_done - scan_done).count();
        st.counters["scan_progress_events"] = progress_events;
        st.counters["throttle_allows"] = elapsed_ms / 120.0 + 1;
        st.counters["warm_progress_events"] = warm_events;
        st.counters["warm_items_per_s"] = warm_s > 0 ? kFiles / warm_s : 0;
        st.counters["run_ms"] = elapsed_ms;
        st.counters["warm_threads"] = static_cast<double>(app.state<AppState>()->warm->size());
        st.ResumeTiming();
    }
}
BENCHMARK(BM_ScanRun)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace
