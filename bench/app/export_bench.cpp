// The export's pool and the contact sheet on camera-sized pictures: 200 generated 24-megapixel
// JPEGs exported to 2,560-pixel JPEGs on the export's own pool of four workers against one worker,
// and a sheet of 64 of them in a grid of 8 (time and peak RSS). With 1,600-pixel cells that sheet
// is 12,800 px square, over the 150-megapixel limit, so it is refused before any decoding; 1,500
// is the largest cell that passes. The sheet runs first, so its peak is not the export's.
#include "background/export_run.hpp"

#include "kesta/app/app.hpp"
#include "kesta/app/main_loop.hpp"
#include "kesta/app/shell_services.hpp"
#include "kesta/base/temp_dir.hpp"
#include "kesta/decode/export.hpp"

#include "../support/camera_jpeg.hpp"

#include <benchmark/benchmark.h>

#include <sys/resource.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>
#include "../support/peak_rss.hpp"

namespace {

using ::bench::peak_rss_kib;
using ::bench::peak_rss_mib;

namespace fs = std::filesystem;
using namespace kesta;
using namespace kesta::app;

constexpr std::size_t kPictures = 200;
constexpr std::size_t kSheetPictures = 64;

// One generated picture linked kPictures times: the files differ in name only, which is all the
// export sees.
struct Pictures {
    TempDir dir{"kesta-export-cmd-bench"};
    std::vector<fs::path> files;
    bool ok = false;

    Pictures() {
        const fs::path first = dir / "src" / "IMG_0000.jpg";
        fs::create_directories(first.parent_path());
        if (!bench::write_camera_jpeg(first.string(), 1))
            return;
        files.push_back(first);
        for (std::size_t i = 1; i < kPictures; ++i) {
            const fs::path copy = dir / "src" / fmt::format("IMG_{:04}.jpg", i);
            fs::create_hard_link(first, copy);
            files.push_back(copy);
        }
        ok = true;
    }
};

Pictures& pictures() {
    static Pictures p;
    return p;
}


void BM_CombineSheet(benchmark::State& state) {
    auto& pics = pictures();
    if (!pics.ok) {
        state.SkipWithError("cannot write the pictures");
        return;
    }
    std::vector<std::string> paths;
    for (std::size_t i = 0; i < kSheetPictures; ++i)
        paths.push_back(pics.files[i].string());
    decode::CombineOptions options;
    options.layout = decode::Layout::Grid;
    options.columns = 8;
    options.cell_edge = static_cast<std::uint32_t>(state.range(0));
    int run = 0;
    for (auto _ : state) {
        const fs::path out = pics.dir / fmt::format("sheet-{}", run++);
        fs::create_directories(out);
        auto written = decode::combine_images(paths, options, out);
        if (!written) {
            state.SkipWithError(written.error().text().c_str());
            return;
        }
        state.PauseTiming();
        fs::remove_all(out);
        state.ResumeTiming();
    }
    state.counters["peak_rss_mib"] = peak_rss_mib();
}
BENCHMARK(BM_CombineSheet)->Arg(1500)->Unit(benchmark::kSecond)->Iterations(1)->UseRealTime();

// The limit's answer for the sheet as first asked: no picture is read.
void BM_CombineSheetRefused(benchmark::State& state) {
    auto& pics = pictures();
    std::vector<std::string> paths;
    for (std::size_t i = 0; i < kSheetPictures && pics.ok; ++i)
        paths.push_back(pics.files[i].string());
    decode::CombineOptions options;
    options.columns = 8;
    options.cell_edge = 1600;
    for (auto _ : state)
        if (decode::combine_images(paths, options, pics.dir.path()))
            state.SkipWithError("a sheet over the limit was written");
}
BENCHMARK(BM_CombineSheetRefused)->Unit(benchmark::kMicrosecond);

void BM_ExportPool(benchmark::State& state) {
    auto& pics = pictures();
    if (!pics.ok) {
        state.SkipWithError("cannot write the pictures");
        return;
    }
    const auto workers = static_cast<std::size_t>(state.range(0));
    decode::ExportOptions options;
    options.format = decode::ExportFormat::Jpeg;
    options.quality = 85;
    options.size = decode::Size{decode::SizeMode::MaxLongEdge, 2560};
    std::vector<ItemExport> jobs;
    for (const auto& f : pics.files)
        jobs.push_back({f.filename().string(), f, options});
    // No event bus: the progress events go nowhere, as in a window-less run.
    App app(std::make_shared<QueueLoop>(), std::make_shared<RecordingServices>());
    const ExportHooks hooks;
    int run = 0;
    for (auto _ : state) {
        const fs::path out = pics.dir / fmt::format("out-{}-{}", workers, run++);
        fs::create_directories(out);
        ExportCounters counters(jobs.size(), 0, {}, hooks.clock);
        export_all(app, jobs, out, counters, hooks.export_image, {}, workers);
        if (counters.written.load() != jobs.size()) {
            state.SkipWithError(counters.errors().empty() ? "not all written" : counters.errors().front().c_str());
            return;
        }
        state.PauseTiming();
        fs::remove_all(out);
        state.ResumeTiming();
    }
    state.counters["pictures_per_s"] =
        benchmark::Counter(static_cast<double>(jobs.size()), benchmark::Counter::kIsIterationInvariantRate);
}
BENCHMARK(BM_ExportPool)->Arg(1)->Arg(4)->Unit(benchmark::kSecond)->Iterations(1)->UseRealTime();

} // namespace
