// Guarded download figures: one file of 1 MiB and one of 300 MiB saved from the fixture web server
// (MB/s, and how far the process's peak RSS grew, which streaming keeps to a few MiB), and the
// limiter's reserve from 128 threads at once. Run through scripts/with-netns: the fixture server
// listens on 192.0.2.10, since the guard refuses loopback.
#include "kesta/base/temp_dir.hpp"
#include "kesta/collect/download.hpp"

#include "fixture_web.hpp"

#include <benchmark/benchmark.h>

#include <filesystem>
#include <memory>
#include <string>

#include <sys/resource.h>
#include "../support/peak_rss.hpp"

namespace collect = kesta::collect;

namespace {

using ::bench::peak_rss_kib;
using ::bench::peak_rss_mib;

constexpr std::uint64_t kMaxBytes = 314'572'800;


fixture_web::Server* web() {
    static const std::unique_ptr<fixture_web::Server> server =
        fixture_web::Server::start({"192.0.2.10", 8080, kMaxBytes});
    return server.get();
}

void BM_DownloadToFolder(benchmark::State& state, std::uint64_t bytes) {
    auto* server = web();
    if (!server) {
        state.SkipWithError("skipped: no network namespace (run through scripts/with-netns)");
        return;
    }
    collect::DownloadSettings settings;
    settings.agent.resolver = std::make_shared<collect::GuardedResolver>();
    settings.limiter = std::make_shared<collect::DownloadLimiter>();
    settings.max_bytes = kMaxBytes;
    const auto url = server->base() + "/blob/" + std::to_string(bytes);
    kesta::TempDir dir("download-bench");
    const long rss_before = peak_rss_kib();
    for (auto _ : state) {
        auto got = collect::download_to_folder(settings, url, std::nullopt, dir.path(), "blob", std::nullopt);
        if (!got) {
            state.SkipWithError(got.error().c_str());
            return;
        }
        std::filesystem::remove(*got);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * bytes));
    state.counters["peak_rss_growth_MiB"] = static_cast<double>(peak_rss_kib() - rss_before) / 1024.0;
}
BENCHMARK_CAPTURE(BM_DownloadToFolder, 1MiB, 1ULL << 20)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_CAPTURE(BM_DownloadToFolder, 300MiB, kMaxBytes)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(2)
    ->UseRealTime();

void BM_LimiterReserve(benchmark::State& state) {
    static const auto limiter = std::make_shared<collect::DownloadLimiter>();
    for (auto _ : state) {
        auto permit = collect::DownloadLimiter::reserve(limiter, 2'147'483'648ULL, 4096);
        benchmark::DoNotOptimize(permit);
    }
}
BENCHMARK(BM_LimiterReserve)->Threads(128)->UseRealTime();

} // namespace
