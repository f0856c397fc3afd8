// The cost of one application log event: a kept line (format, mask, fold) and a filtered one.
#include "log/file_log.hpp"

#include "kesta/base/temp_dir.hpp"

#include <benchmark/benchmark.h>

namespace {

using kesta::log::Level;

// A 200-byte message with an e-mail address and a bearer token in it.
std::string sample_message() {
    std::string msg = "drive upload to anna.nguyen+studio@example.com failed: 401 Authorization: Bearer "
                      "ya29.a0AfH6SMBx7kqZ3 retry 2 of 5 folder /Volumes/CARD/DCIM/100EOS5D after 1200 ms";
    while (msg.size() < 200)
        msg += " x";
    msg.resize(200);
    return msg;
}

// Format and mask only, as the calling thread does before the file lock.
void BM_LogEventMaskedLine(benchmark::State& state) {
    const std::string msg = sample_message();
    std::int64_t now = 1'797'379'200'000;
    for (auto _ : state)
        benchmark::DoNotOptimize(kesta::app::render_line(now++, Level::Warn, "kesta_cloud::drive", msg));
}
BENCHMARK(BM_LogEventMaskedLine);

// The whole event with the append to the day file.
void BM_LogEventWritten(benchmark::State& state) {
    kesta::TempDir dir;
    kesta::app::FileLog log(dir.path(), 0, [] { return std::int64_t(1'797'379'200'000); });
    const std::string msg = sample_message();
    for (auto _ : state)
        log.event(Level::Warn, "kesta_cloud::drive", msg);
}
BENCHMARK(BM_LogEventWritten)->Iterations(20'000);

// A DEBUG event is refused before anything is formatted.
void BM_LogEventFiltered(benchmark::State& state) {
    kesta::TempDir dir;
    kesta::app::FileLog log(dir.path(), 0, {});
    const std::string msg = sample_message();
    for (auto _ : state)
        log.event(Level::Debug, "scan", msg);
}
BENCHMARK(BM_LogEventFiltered);

} // namespace
