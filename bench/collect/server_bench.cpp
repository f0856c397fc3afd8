// Collection server figures over loopback: ping round trips (one connection each, as the browser
// companion makes them) from 1, 8 and 32 client threads with their p99, one 64 MiB body read
// whole by a JSON route, and 20 s of a crowd: 64 silent sockets from 127.0.0.2-.9 that connect
// again at once beside a companion asking every 200 ms, then 48 companions asking without a pause.
// Every real request must be answered (200 or 503): `closed` counts those that were not.
#include "kesta/base/handles.hpp"
#include "kesta/base/temp_dir.hpp"
#include "kesta/collect/http.hpp"
#include "kesta/collect/server.hpp"

#include "../../libs/kesta-collect/tests/collect_crowd.hpp"
#include "../support/collect_fixture.hpp"

#include <benchmark/benchmark.h>
#include <fmt/core.h>

#include <algorithm>
#include <chrono>
#include <mutex>
#include <string>
#include <vector>

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

namespace collect = kesta::collect;

namespace {

using bench::kCollectToken;
// 67,108,864 bytes. The body that is sent and the bytes credited to each iteration both come from
// this constant, so the reported throughput stays true if the size changes.
constexpr std::size_t kBodyBytes = 64u * 1024 * 1024;

// The server on one free port, with a route that reads a body whole; no download is ever saved.
bench::CollectBenchServer& server() {
    // A function-local static is built once, by the first caller, while other callers wait. The 32
    // ping threads can therefore all call this at the same moment and still share one server,
    // which the later benchmarks reuse.
    static bench::CollectBenchServer s = [] {
        collect::CollectConfig config;
        // Port 0 leaves the choice to the system, so callers must ask the handle for the real port
        // and treat a missing handle as a failed start.
        config.first_port = 0;
        config.port_count = 1;
        collect::StartOptions options;
        options.routes.push_back(
            {"POST", "/bench/body", true, [](collect::Ctx&, collect::Request& r) {
                 // A body that could not be read answers 400 with a count of 0. The benchmark
                 // looks at the status alone, so this is how a failed read reaches it.
                 auto body = collect::read_body(r);
                 kesta::json::Object o;
                 o.emplace("bytes", static_cast<std::uint64_t>(body ? body->size() : 0));
                 return collect::Reply{body ? 200 : 400, kesta::json::Value(std::move(o))};
             }});
        return bench::CollectBenchServer("collect-bench", std::move(config),
                                         std::make_shared<bench::CollectSaveSink>(), std::move(options));
    }();
    return s;
}

// One request on a connection of its own; the status code, or 0 when the exchange failed.
int round_trip(std::uint16_t port, std::string_view request, std::string_view body = {}) {
    const auto fd = bench::connect_loopback(port);
    if (!fd)
        return 0;
    const int on = 1;
    // Headers and body go out in separate sends. Without this option a small last segment could be
    // held back until earlier data is acknowledged, and that delay would be timed as server
    // latency.
    setsockopt(fd.get(), IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
    for (auto part : {request, body}) {
        // One send may accept only part of the data, so the view shrinks by what was taken until
        // nothing is left. An empty body, as in a GET, skips the loop.
        while (!part.empty()) {
            // MSG_NOSIGNAL turns a connection the server has already closed into an error return;
            // otherwise SIGPIPE would end the whole benchmark process.
            const auto n = ::send(fd.get(), part.data(), part.size(), MSG_NOSIGNAL);
            if (n <= 0)
                return 0;
            part.remove_prefix(static_cast<std::size_t>(n));
        }
    }
    std::string reply;
    char buf[4096];
    // The reply has no length check: reading stops when the peer closes or an error occurs. The
    // measured time thus includes the close, and a server that held the connection open would keep
    // this loop waiting.
    for (ssize_t n; (n = ::recv(fd.get(), buf, sizeof buf, 0)) > 0;)
        reply.append(buf, static_cast<std::size_t>(n));
    // In "HTTP/1.1 200 OK" the first 9 characters are the version and a space, and the code fills
    // the next three, hence the minimum of 12. atoi stops at the space after 200.
    return reply.size() >= 12 ? std::atoi(reply.c_str() + 9) : 0;
}

void BM_CollectPing(benchmark::State& state) {
    const auto port = server().handle ? server().handle->port() : 0;
    if (port == 0) {
        state.SkipWithError("server did not start");
        return;
    }
    const auto request = fmt::format("GET /api/v1/ping HTTP/1.1\r\nHost: 127.0.0.1:{}\r\n\r\n", port);
    std::vector<double> micros;
    std::int64_t busy = 0;
    for (auto _ : state) {
        const auto t0 = std::chrono::steady_clock::now();
        const int status = round_trip(port, request);
        // The sample is stored before the status is looked at, so it covers connecting, sending
        // and reading, and 503 answers count towards the p99 as well.
        micros.push_back(
            std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - t0).count());
        // A 503 is a valid answer under load and is only counted; any other status but 200 marks
        // the run as failed.
        if (status == 503)
            ++busy;
        else if (status != 200)
            state.SkipWithError("ping failed");
    }
    std::ranges::sort(micros);
    // With 1,000 sorted samples the index is 990, and with a single sample it is 0. No samples at
    // all gives 0 instead of an out-of-range read.
    const double p99 = micros.empty() ? 0 : micros[std::min(micros.size() - 1, micros.size() * 99 / 100)];
    // Each client thread sorts its own samples, so the figure shown is the mean of the per-thread
    // p99 values, not the p99 of all samples together. The busy counter below is summed over the
    // threads instead.
    state.counters["p99_us"] = benchmark::Counter(p99, benchmark::Counter::kAvgThreads);
    state.counters["busy"] = benchmark::Counter(static_cast<double>(busy), benchmark::Counter::kDefaults);
    state.SetItemsProcessed(state.iterations());
}
// Real time is needed because a client spends much of each exchange waiting on its socket, which
// CPU time would leave out.
BENCHMARK(BM_CollectPing)->Threads(1)->Threads(8)->Threads(32)->UseRealTime();

void BM_CollectReadBody(benchmark::State& state) {
    const auto port = server().handle ? server().handle->port() : 0;
    if (port == 0) {
        state.SkipWithError("server did not start");
        return;
    }
    const std::string body(kBodyBytes, 'b');
    const auto request =
        fmt::format("POST /bench/body HTTP/1.1\r\nHost: 127.0.0.1:{}\r\nAuthorization: Bearer {}\r\n"
                    "Content-Length: {}\r\n\r\n",
                    port, kCollectToken, body.size());
    for (auto _ : state)
        if (round_trip(port, request, body) != 200)
            state.SkipWithError("body read failed");
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kBodyBytes));
}
BENCHMARK(BM_CollectReadBody)->Name("BM_CollectReadBody/64MiB")->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_CollectCrowd(benchmark::State& state) {
    const auto port = server().handle ? server().handle->port() : 0;
    if (port == 0) {
        state.SkipWithError("server did not start");
        return;
    }
    // Argument 0 picks the silent sockets with one slow companion, argument 1 the 48 companions
    // with no silent sockets.
    const bool silent = state.range(0) == 0;
    collect_crowd::Crowd crowd;
    crowd.silent = silent ? 64 : 0;
    crowd.companions = silent ? 1 : 48;
    crowd.every = std::chrono::milliseconds(silent ? 200 : 0);
    const auto request = fmt::format("GET /api/v1/status HTTP/1.1\r\nHost: 127.0.0.1:{}\r\n"
                                     "Authorization: Bearer {}\r\n\r\n",
                                     port, kCollectToken);
    // The tally lives outside the loop and adds up over iterations. The fixed single iteration in
    // the registration keeps the counters to one crowd.
    collect_crowd::Tally tally;
    for (auto _ : state)
        collect_crowd::run(port, request, crowd, tally);
    state.counters["requests"] = tally.requests();
    state.counters["ok"] = tally.ok.load();
    state.counters["busy"] = tally.busy.load();
    state.counters["closed"] = tally.closed.load();
    state.counters["other"] = tally.other.load();
    state.counters["silent_connections"] = tally.silent_connections.load();
}
BENCHMARK(BM_CollectCrowd)
    ->Name("BM_CollectCrowd/20s/silent64_or_companions48")
    ->Arg(0)
    ->Arg(1)
    ->Iterations(1)
    ->Unit(benchmark::kSecond)
    ->UseRealTime();

} // namespace
