// The add-from-urls route with 500 small JPEGs from the fixture web server and a sink that takes
// everything: wall time per request, and the most requests the server saw at once (at most the
// four workers of the one request). Run through scripts/with-netns: the fixture server listens on
// 192.0.2.10, since the download guard refuses loopback.
#include "kesta/base/temp_dir.hpp"
#include "kesta/collect/add.hpp"
#include "kesta/collect/http.hpp"

#include "../support/collect_fixture.hpp"
#include "fixture_web.hpp"

#include <benchmark/benchmark.h>

#include <filesystem>
#include <memory>
#include <string>

namespace collect = kesta::collect;

namespace {

void BM_AddFromUrls(benchmark::State& state) {
    const auto server = fixture_web::Server::start({"192.0.2.10", 8080, 314'572'800});
    if (!server) {
        state.SkipWithError("skipped: no network namespace (run through scripts/with-netns)");
        return;
    }
    kesta::TempDir dir("add-bench");
    auto sink = std::make_shared<bench::CollectSaveSink>(dir.path());
    collect::Ctx ctx;
    ctx.sink = sink;
    ctx.downloads.agent.resolver = std::make_shared<collect::GuardedResolver>();
    ctx.downloads.limiter = std::make_shared<collect::DownloadLimiter>();
    ctx.downloads.max_bytes = 314'572'800;
    const auto n = static_cast<std::size_t>(state.range(0));
    std::string body = R"({"items":[)";
    for (std::size_t i = 0; i < n; ++i) {
        if (i)
            body += ',';
        body += R"({"url":")";
        body += server->base();
        body += "/p/i" + std::to_string(i) + R"(.jpg"})";
    }
    body += "]}";
    int peak = 0;
    for (auto _ : state) {
        server->reset();
        collect::Request r;
        r.headers = {{"content-length", std::to_string(body.size())}};
        r.body_start = body;
        const auto reply = collect::add_from_urls(ctx, r);
        const auto* saved = reply.body.find("saved");
        if (reply.status != 200 || !saved || !saved->as_u64() || *saved->as_u64() != n) {
            state.SkipWithError("not every item was saved");
            return;
        }
        peak = std::max(peak, server->peak_in_flight());
    }
    state.counters["items_per_s"] =
        benchmark::Counter(static_cast<double>(n), benchmark::Counter::kIsIterationInvariantRate);
    state.counters["peak_connections"] = peak;
}
BENCHMARK(BM_AddFromUrls)->Arg(500)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace
