// The culling helper's protocol cost: its main routine over pipes, with a stand-in measurement that
// answers a fixed record (three faces, a 512-value embedding) at once, so only reading requests,
// queueing, writing replies and the client's reading remain; and the application's client running
// a batch through the fake helper program, which answers each request at once.
#include "helper_main.hpp"

#include "kesta/base/testing/paths.hpp"
#include "kesta/cull/helper_client.hpp"

#include <benchmark/benchmark.h>

#include <ext/stdio_filebuf.h>
#include <fcntl.h>
#include <unistd.h>

#include <istream>
#include <ostream>
#include <string>
#include <thread>

namespace {

namespace fs = std::filesystem;
using namespace kesta;

cull::measure::WireMeasured fixed_record() {
    cull::measure::WireMeasured w;
    auto& m = w.measures;
    m.exif.captured_at_ms = 1718000000123;
    m.exif.camera_make = "Zelvik";
    m.exif.camera_model = "Body";
    m.exif.iso = 400;
    m.exif.exposure_time_s = 0.004f;
    m.exif.orientation = 1;
    m.exif.file_size = 25'000'000;
    m.metrics.sharpness = {812.5f, 1530.25f, std::nullopt, 0.05f, 0.82f};
    m.metrics.exposure = {0.46f, 0.44f, 0.01f, 0.002f, 0.21f, 0.93f};
    m.metrics.hashes = {0x1234567890abcdefu, 0xfedcba0987654321u};
    // The boxes start at 0.1, 0.35 and 0.6 and do not overlap. Each face's five landmarks fall
    // inside its own box, and the area ratio is the box's 0.12 * 0.18.
    for (int i = 0; i < 3; ++i) {
        cull::measure::FaceObservation f;
        f.bbox = {0.1f + 0.25f * float(i), 0.2f, 0.12f, 0.18f};
        f.confidence = 0.93f;
        for (int k = 0; k < 5; ++k)
            f.landmarks[k] = {0.15f + 0.25f * float(i) + 0.01f * float(k), 0.27f};
        f.sharpness = 0.71f;
        f.area_ratio = 0.0216f;
        f.skin_luma = 0.55f;
        f.skin_clipped = 0.01f;
        f.body_hash = 0x0f0f0f0f0f0f0f0fu;
        m.faces.push_back(f);
    }
    m.aesthetic = 5.75f;
    m.edge = 1440;
    std::vector<float> e(512);
    // Cycles through eleven values between -0.02 and 0.02. For i = 1, 37 % 11 is 4, which gives
    // 0.016 - 0.02 = -0.004.
    for (std::size_t i = 0; i < e.size(); ++i)
        e[i] = 0.044f * float((i * 37) % 11) / 11.0f - 0.02f;
    w.embedding = std::move(e);
    w.models = "yunet-2023mar+facemesh-v2-ear3+blendshapes-v2-eye1+clip-b32-int8-lb+charm-para-int8pc-t1";
    return w;
}

// Ignores the path and loads no model, so the pack named in the init request need not exist.
Result<std::unique_ptr<cull::ml::ModelSet>, std::string> stand_in_models(const fs::path&) {
    auto set = std::make_unique<cull::ml::ModelSet>();
    set->detector_parts = {"yunet-2023mar"};
    return set;
}

// Arg: worker threads. One iteration: init, 2000 requests, every reply read back.
void BM_HelperRoundTrip(benchmark::State& state) {
    constexpr int kJobs = 2000;
    // Static, so the capture-free lambda below can return it. Each request copies the record, and
    // that copy is part of the measured time.
    static const cull::measure::WireMeasured record = fixed_record();
    const cull_helper::Services services{
        stand_in_models,
        [](const fs::path&, const std::vector<fs::path>&, std::optional<std::uint64_t>,
           const cull::ml::ModelSet*) -> Result<cull::measure::WireMeasured, std::string> { return record; }};
    // The whole conversation is built once, one JSON object per line, and sent again in every
    // iteration.
    std::string requests =
        "{\"init\":{\"pack\":\"/p\",\"threads\":" + std::to_string(state.range(0)) + "}}\n";
    for (int i = 0; i < kJobs; ++i)
        requests += "{\"measure\":{\"id\":" + std::to_string(i) + ",\"primary\":\"/photos/IMG_" +
                    std::to_string(i) + ".nef\",\"companions\":[\"/photos/IMG_x.jpg\"],\"size\":25000000}}\n";
    std::size_t bytes = 0;
    for (auto _ : state) {
        // New pipes each time, since an iteration ends by closing them. Index 0 is the read end,
        // index 1 the write end.
        int to_helper[2], from_helper[2];
        if (::pipe(to_helper) != 0 || ::pipe(from_helper) != 0) {
            state.SkipWithError("pipe");
            return;
        }
        // The buffers own their descriptors and close them when the thread ends. Closing the reply
        // pipe's write end is what ends the reading loop below, so that loop finishes only after
        // the helper's main has returned.
        std::thread helper([&] {
            __gnu_cxx::stdio_filebuf<char> in_buf(to_helper[0], std::ios::in);
            __gnu_cxx::stdio_filebuf<char> out_buf(from_helper[1], std::ios::out);
            std::istream in(&in_buf);
            std::ostream out(&out_buf);
            cull_helper::main(in, out, services);
        });
        // Sending needs its own thread. The requests come to roughly 200 kB, more than a pipe
        // usually holds, so a single thread that wrote them all before reading could block while
        // the helper blocks on unread replies.
        std::thread client([&] {
            const char* p = requests.data();
            std::size_t left = requests.size();
            while (left > 0) {
                // A pipe may take only part of the data, so the loop goes on from where the last
                // write stopped. After an error the pipe is still closed, and the shortfall shows
                // in the reply count.
                const ssize_t n = ::write(to_helper[1], p, left);
                if (n <= 0)
                    break;
                p += n;
                left -= std::size_t(n);
            }
            ::close(to_helper[1]);
        });
        __gnu_cxx::stdio_filebuf<char> reply_buf(from_helper[0], std::ios::in);
        std::istream replies(&reply_buf);
        int lines = 0;
        for (std::string line; std::getline(replies, line);) {
            // The extra byte is the newline that getline drops.
            bytes += line.size() + 1;
            ++lines;
        }
        // Both threads are joined before the count is checked, because returning with a joinable
        // std::thread would terminate the program.
        client.join();
        helper.join();
        // One line per request plus one for init: 2,001.
        if (lines != kJobs + 1) {
            state.SkipWithError("replies missing");
            return;
        }
    }
    state.SetItemsProcessed(state.iterations() * kJobs);
    // Already summed over all iterations, so it is not multiplied again. It covers replies only.
    state.SetBytesProcessed(static_cast<std::int64_t>(bytes));
}
// Real time, because the work runs on other threads, whose CPU time the default figure leaves out.
BENCHMARK(BM_HelperRoundTrip)->Arg(1)->Arg(4)->Arg(16)->Unit(benchmark::kMillisecond)->UseRealTime();

// One iteration: 5,000 jobs through the fake in echo mode, window 8.
void BM_ClientMeasureAll(benchmark::State& state) {
    constexpr int kJobs = 5000;
    ::setenv("KESTA_FAKE_CULL_HELPER_MODE", "echo", 1);
    // Spawned after the mode is set, so the child inherits it, and before the loop, so one process
    // serves all iterations and its start is not timed.
    auto client = cull::helper::Client::spawn(KESTA_FAKE_CULL_HELPER, "/pack", 4);
    if (!client) {
        state.SkipWithError(client.error().c_str());
        return;
    }
    std::vector<cull::helper::Job> jobs;
    for (int i = 0; i < kJobs; ++i)
        jobs.push_back({i, "/photos/IMG_" + std::to_string(i) + ".nef", {"/photos/IMG_x.jpg"}, 25'000'000});
    for (auto _ : state) {
        int results = 0;
        auto done = client->measure_all(
            jobs, 8, [] { return true; },
            [&](std::int64_t, cull::helper::Outcome o) { results += o ? 1 : 0; });
        // Only successful outcomes are counted, so a single failed job leaves 4,999 and stops the
        // benchmark.
        if (!done || results != kJobs) {
            state.SkipWithError("batch failed");
            return;
        }
    }
    state.SetItemsProcessed(state.iterations() * kJobs);
}
BENCHMARK(BM_ClientMeasureAll)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace
