// The copy engine: hash_file against plain one-shot XXH3 of the same bytes, one worker's lanes
// copying a large file to two destinations with read-back verification beside cp doing the same,
// and the plan of a large card.
#include <benchmark/benchmark.h>

#include <kesta/base/temp_dir.hpp>
#include <kesta/ingest/lanes.hpp>
#include <kesta/ingest/plan.hpp>
#include <kesta/ingest/verify.hpp>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <random>
#include <thread>

#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>
#include <xxhash.h>

#include "../support/peak_rss.hpp"

namespace {

using ::bench::peak_rss_kib;
using ::bench::peak_rss_mib;

namespace fs = std::filesystem;
using namespace kesta::ingest;
using Clock = std::chrono::steady_clock;

// Flushed before it returns: no timing shares the disk with its write-back, and the advice that
// drops a file's cached pages passes over pages still to be written.
void write_random(const fs::path& p, std::uint64_t size) {
    // The fixed seed gives the same bytes in each run, so timings are compared on equal content.
    std::mt19937_64 rng(42);
    // 131,072 words of 8 bytes make a block of 1 MiB, so a 256 MiB file takes 256 writes.
    std::vector<std::uint64_t> block(1 << 17);
    // O_CREAT makes the file but not its parent directory, which must exist before the call.
    const int fd = ::open(p.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0)
        return;
    for (std::uint64_t done = 0; done < size;) {
        for (auto& w : block)
            w = rng();
        // The last write is cut to what remains, so sizes that are not a multiple of the block
        // come out exact.
        const auto n = std::min<std::uint64_t>(size - done, block.size() * 8);
        if (::write(fd, block.data(), n) != static_cast<ssize_t>(n))
            break;
        done += n;
    }
    (void)::fsync(fd);
    ::close(fd);
}

double seconds_since(Clock::time_point t0) {
    return std::chrono::duration<double>(Clock::now() - t0).count();
}

// Both hashes run in one iteration and are timed by hand. The time the library prints is their
// sum, so the two speeds have to be read from the counters.
void BM_HashFile(benchmark::State& st) {
    kesta::TempDir dir("kesta-bench-hash");
    const std::uint64_t size = 256ull << 20;
    const auto path = (dir / "f.bin").string();
    write_random(path, size);
    std::string bytes(size, '\0');
    std::ifstream(path, std::ios::binary).read(bytes.data(), static_cast<std::streamsize>(size));
    double ours = 0, plain = 0;
    for (auto _ : st) {
        auto t0 = Clock::now();
        benchmark::DoNotOptimize(engine::hash_file(path, engine::kDefaultChunk));
        ours += seconds_since(t0);
        t0 = Clock::now();
        benchmark::DoNotOptimize(XXH3_64bits(bytes.data(), bytes.size()));
        plain += seconds_since(t0);
    }
    // Each speed is the file size over the mean seconds per pass, in decimal units: 268,435,456
    // bytes at a mean of 0.1 s give about 2.68 GB/s.
    const double n = static_cast<double>(st.iterations());
    // hash_file drops the file's cached pages first, so this is a read from the device.
    st.counters["hash_file_GBps"] = size / (ours / n) / 1e9;
    st.counters["xxh3_memory_GBps"] = size / (plain / n) / 1e9;
}
BENCHMARK(BM_HashFile)->Unit(benchmark::kMillisecond)->Iterations(3);

// Each round copies with the lanes, verifies, deletes the results and then lets cp write the same
// two destinations.
void BM_CopyLanes(benchmark::State& st) {
    kesta::TempDir dir("kesta-bench-lanes");
    const std::uint64_t size = 1ull << 30;
    const auto src = (dir / "card" / "CLIP.MP4").string();
    fs::create_directories(dir / "card");
    write_random(src, size);
    engine::CardInfo card;
    card.fingerprint = "v0123456789abcdef";
    engine::RunOptions options;
    std::atomic<bool> cancel{false};
    engine::EventSink sink;
    double ours = 0, cp = 0, copy_only = 0;
    // Atomic because two verifier threads may set it at once. It is not reset between rounds, so
    // one mismatch stays recorded.
    std::atomic<bool> failed{false};
    int round = 0;
    for (auto _ : st) {
        const fs::path d1 = dir / ("d1-" + std::to_string(round)), d2 = dir / ("d2-" + std::to_string(round));
        ++round;
        engine::RunState state(card, options, cancel, sink, {});
        std::vector<engine::Target> targets = {
            {(d1 / "CLIP.MP4").string(), false, false, engine::TargetMode::Write},
            {(d2 / "CLIP.MP4").string(), false, false, engine::TargetMode::Write}};
        auto t0 = Clock::now();
        std::string digest;
        // The digest is assigned through the reference capture because the verifiers need it after
        // the lanes are gone. Renaming comes after finish_copy, so a file gets its final name once
        // its copy has finished.
        engine::with_lanes(state, 2, [&](engine::Lanes& lanes) {
            auto pending = engine::start_copy(state, lanes, src, size, 0, targets);
            digest = engine::finish_copy(state, std::move(*pending)).value();
            for (auto& t : targets)
                (void)engine::rename_into_place(state, t);
        });
        // Taken from the same start as the total below, so the total holds this copy time plus the
        // verification.
        copy_only += seconds_since(t0);
        // Read-back verification, one verifier per destination as a run starts them.
        std::vector<std::thread> verifiers;
        // The path is captured by value, while the digest and the failure flag are captured by
        // reference. That holds because the threads are joined before this round ends.
        for (const auto& t : targets)
            verifiers.emplace_back([&, path = t.path] {
                if (engine::digest_text(engine::hash_file(path, state.chunk).value()) != digest)
                    failed = true;
            });
        for (auto& v : verifiers)
            v.join();
        if (failed)
            st.SkipWithError("copy differs");
        ours += seconds_since(t0);
        // Deleted off the clock, so cp starts with empty destinations and the disk need not hold
        // both sets of 2 GiB.
        fs::remove_all(d1);
        fs::remove_all(d2);

        // cp does not create its target directory, so both are made before the clock restarts.
        fs::create_directories(d1);
        fs::create_directories(d2);
        t0 = Clock::now();
        // The && chain runs the copies one after the other and fails if any step does. The final
        // sync puts the flush to disk inside cp's time.
        const std::string cmd = "cp '" + src + "' '" + d1.string() + "/' && cp '" + src + "' '" +
                                d2.string() + "/' && sync -f '" + d1.string() + "'";
        if (std::system(cmd.c_str()) != 0)
            st.SkipWithError("cp failed");
        cp += seconds_since(t0);
        fs::remove_all(d1);
        fs::remove_all(d2);
    }
    const double n = static_cast<double>(st.iterations());
    st.counters["lanes_verified_MBps"] = size / (ours / n) / 1e6;
    st.counters["lanes_copy_only_MBps"] = size / (copy_only / n) / 1e6;
    st.counters["cp_MBps"] = size / (cp / n) / 1e6;
    // Above 1 the lanes win even with verification included: 3 s for cp against 2 s gives 1.5.
    st.counters["ratio_to_cp"] = (cp / n) / (ours / n);
    st.counters["peak_rss_MiB"] = static_cast<double>(peak_rss_kib()) / 1024.0;
}
BENCHMARK(BM_CopyLanes)->Unit(benchmark::kMillisecond)->Iterations(2);

void BM_Plan(benchmark::State& st) {
    kesta::TempDir dir("kesta-bench-plan");
    engine::CardInfo card;
    card.label = "EOS";
    card.first_ms = 1'714'550'400'000;
    // Folders take 9999 files each, so file 9998 is 100EOS/IMG_9998 and file 9999 is 101EOS/IMG_0.
    // With 50,000 files the last folder is 105EOS with five files, and names repeat across
    // folders. The files exist just as records in memory.
    for (std::int64_t i = 0; i < st.range(0); ++i) {
        card::CardFile f;
        f.rel = "DCIM/" + std::to_string(100 + i / 9999) + "EOS/IMG_" + std::to_string(i % 9999) + ".CR3";
        f.size = 30'000'000;
        // Reads the optional first_ms, which must therefore be set before this loop.
        f.shot_ms = *card.first_ms + i * 500;
        card.files.push_back(f);
    }
    engine::RunOptions options;
    options.dests = {(dir / "d1").string(), (dir / "d2").string()};
    options.folder_template = "{showdate}";
    options.file_template = "{original}";
    fs::create_directories(dir / "d1");
    fs::create_directories(dir / "d2");
    for (auto _ : st) {
        // Fresh for each pass, so a plan does not start with what the previous one recorded.
        engine::Taken taken;
        auto jobs = engine::plan(card, options, {}, taken);
        benchmark::DoNotOptimize(jobs);
        st.counters["listings"] = static_cast<double>(taken.listings.size());
    }
    st.SetItemsProcessed(st.iterations() * st.range(0));
}
BENCHMARK(BM_Plan)->Arg(50'000)->Unit(benchmark::kMillisecond);

} // namespace
