// The conversion job over a batch: 30 pictures of 24 MP (6000x4000 PNG, ffmpeg's moving test
// pattern so the codecs see detail) converted to JPEG into a folder outside the library, by the
// job's own pool of three workers and, for comparison, by a pool of one. Wall-clock time.
#include "convert/convert.hpp"
#include "convert/feature.hpp"

#include "kesta/app/app.hpp"
#include "kesta/app/main_loop.hpp"
#include "kesta/app/shell_services.hpp"
#include "kesta/base/temp_dir.hpp"
#include "kesta/core/library.hpp"
#include "library/state.hpp"

#include <benchmark/benchmark.h>
#include <fmt/core.h>

#include <cstdlib>
#include <filesystem>

namespace {

namespace fs = std::filesystem;
using namespace kesta;
using namespace kesta::app;

constexpr int kFiles = 30;

// The sources and library shared by both worker counts. `ok` turns true only as the constructor's
// last step, so an early return leaves it false. `dir` is declared first and therefore destroyed
// last, after `ctx` has let go of its library.
struct Batch {
    TempDir dir{"kesta-convert-bench"};
    std::shared_ptr<LibCtx> ctx;
    std::vector<convert::Source> sources;
    bool ok = false;

    Batch() {
        const fs::path first = dir / "src" / "p0.png";
        fs::create_directories(first.parent_path());
        const auto cmd = fmt::format("ffmpeg -nostdin -v error -y -f lavfi -i testsrc2=size=6000x4000:rate=1 "
                                     "-frames:v 1 '{}'",
                                     first.string());
        // A missing ffmpeg also gives a non-zero status here, so it ends the same way as a failed
        // encode.
        if (std::system(cmd.c_str()) != 0)
            return;
        // ffmpeg runs once; p0.png is its output, and p1.png to p29.png are copies of it. Ids
        // start at 1, so p29.png has id 30.
        for (int i = 0; i < kFiles; ++i) {
            const fs::path p = dir / "src" / fmt::format("p{}.png", i);
            if (i > 0)
                fs::copy_file(first, p);
            sources.push_back(convert::Source{p.string(), i + 1, fs::file_size(p)});
        }
        auto lib = core::Library::open_deferred(dir / "library.sqlite");
        if (!lib)
            return;
        ctx = new_ctx(*lib, "Bench", dir / "library.sqlite");
        ok = true;
    }
};

// Built on the first call and kept until the process ends, so the second worker count reuses the
// same files. A failed build is kept too and is not tried again.
Batch& batch() {
    static Batch b;
    return b;
}

void BM_ConvertBatchToJpg(benchmark::State& state) {
    auto& b = batch();
    if (!b.ok)
        return state.SkipWithError("fixture failed (ffmpeg)");
    App app{std::make_shared<QueueLoop>(), std::make_shared<RecordingServices>()};
    const auto workers = static_cast<std::size_t>(state.range(0));
    convert::ConvertSeams seams;
    // The pool size the job asks for is ignored and the benchmark's argument used instead, which
    // lets the same job run with three workers or one.
    seams.pool = [workers](std::size_t, const ThreadPool::NameFn& name) {
        return ThreadPool::start(workers, name);
    };
    convert::ConvertFeature feature(app, nullptr, std::move(seams));
    decode::ConvertOptions options;
    options.kind = decode::ConvertKind::ToJpg;
    const fs::path out = b.dir / "out";
    for (auto _ : state) {
        // Emptying the output folder is kept out of the timing, and each iteration starts without
        // the JPEGs of the one before.
        state.PauseTiming();
        fs::remove_all(out);
        fs::create_directories(out);
        state.ResumeTiming();
        auto cancel = std::make_shared<convert::CancelFlag>(0);
        auto s = convert::run(feature, b.ctx, options, b.sources, out, false, cancel);
        // A partial batch would make the time look better than it is, so anything but 30 files
        // made ends the benchmark with an error.
        if (s.made != kFiles)
            return state.SkipWithError(fmt::format("made {} of {}", s.made, kFiles).c_str());
        // Bytes divided by 1,048,576, so 52,428,800 bytes show as 50. Each iteration overwrites
        // the value; the last one is reported.
        state.counters["out_MB"] = static_cast<double>(s.bytes_after) / (1 << 20);
    }
    // kIsRate divides the total by the measured time: two iterations make 60 files, so 12 seconds
    // would give 5 files/s.
    state.counters["files/s"] = benchmark::Counter(static_cast<double>(kFiles) * state.iterations(),
                                                    benchmark::Counter::kIsRate);
}

} // namespace

// The conversions run on pool threads, whose work the calling thread's CPU time would miss, hence
// real time. The iteration count is fixed at two instead of being chosen by the library.
BENCHMARK(BM_ConvertBatchToJpg)->Arg(3)->Arg(1)->ArgName("workers")->Unit(benchmark::kMillisecond)->UseRealTime()
    ->Iterations(2);
