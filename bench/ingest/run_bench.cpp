// A whole run: a generated card of 400 files of 5 MiB to two temporary destinations with
// read-back verification, once written side by side and once with the second copy made later
// from the first. Figures: MB/s, Progress events per second of run, and when CardDone came.
#include <benchmark/benchmark.h>

#include <kesta/base/temp_dir.hpp>
#include <kesta/ingest/run.hpp>

#include <atomic>
#include <chrono>
#include <fstream>
#include <random>

namespace {

namespace fs = std::filesystem;
using namespace kesta::ingest;
using Clock = std::chrono::steady_clock;

void BM_IngestRun(benchmark::State& st) {
    const bool later = st.range(0) != 0;
    kesta::TempDir tmp("run-bench");
    const fs::path root = tmp / "card";
    std::mt19937_64 rng(7);
    std::vector<std::uint64_t> block(5 * 1024 * 1024 / 8);
    for (int i = 0; i < 400; ++i) {
        for (auto& w : block)
            w = rng();
        const fs::path p = root / "DCIM" / "100TEST" / ("IMG_" + std::to_string(1000 + i) + ".JPG");
        fs::create_directories(p.parent_path());
        std::ofstream(p, std::ios::binary)
            .write(reinterpret_cast<const char*>(block.data()),
                   static_cast<std::streamsize>(block.size() * 8));
    }
    const card::CardInfo card = card::scan_card(root).value();
    int round = 0;
    for (auto _ : st) {
        const fs::path d1 = tmp / ("d1-" + std::to_string(round)), d2 = tmp / ("d2-" + std::to_string(round));
        ++round;
        fs::create_directories(d1);
        fs::create_directories(d2);
        engine::RunOptions options;
        options.dests = {d1.string(), d2.string()};
        options.folder_template = "{card}";
        options.file_template = "{original}";
        options.verify = true;
        options.backup_later = later;
        store::Store store(tmp / ("store-" + std::to_string(round)));
        std::atomic<bool> cancel{false};
        std::atomic<std::uint64_t> progress{0};
        std::atomic<std::int64_t> card_done_ns{0};
        const auto t0 = Clock::now();
        const engine::EventSink sink = [&](const engine::RunEvent& e) {
            if (std::holds_alternative<engine::Progress>(e))
                progress.fetch_add(1);
            else if (std::holds_alternative<engine::CardDone>(e))
                card_done_ns.store((Clock::now() - t0).count());
        };
        const auto summary = engine::run(card, options, store, cancel, sink);
        const double secs = std::chrono::duration<double>(Clock::now() - t0).count();
        st.counters["MB/s"] = static_cast<double>(card.bytes) / secs / 1e6;
        st.counters["progress/s"] = static_cast<double>(progress.load()) / secs;
        st.counters["card_done_before_end_s"] =
            card_done_ns.load() ? secs - static_cast<double>(card_done_ns.load()) / 1e9 : 0;
        st.counters["errors"] = static_cast<double>(summary.errors.size());
        fs::remove_all(d1);
        fs::remove_all(d2);
    }
}
BENCHMARK(BM_IngestRun)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime();

} // namespace
