// HEIF tile grids and the camera-raw preview route: a 4032 x 3024 grid of 8 x 6 tiles of 512
// decoded at 256 and 1024 pixels by the grid decoder beside libheif's whole-file decode plus
// resize of the same file; a CR3 whose 1620 x 1080 HEVC preview serves a thumbnail; and the peak
// resident memory of a 150-megapixel grid asked at 256, beside the whole-file decode, each run in
// a child process whose getrusage figure is reported. Fixtures come from our scripts.
#include "kesta/base/temp_dir.hpp"
#include "kesta/base/testing/paths.hpp"
#include "kesta/decode/heif.hpp"
#include "kesta/decode/imageio.hpp"
#include "kesta/decode/raw_route.hpp"

#include <benchmark/benchmark.h>
#include <fmt/core.h>

#include <cstdlib>
#include <filesystem>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

using namespace kesta::decode;

const kesta::TempDir& dir() {
    static kesta::TempDir d("kesta-heif-bench");
    return d;
}

std::string script(const char* name) {
    return (std::filesystem::path(KESTA_SOURCE_DIR) / "tests" / "fixtures" / name).string();
}

std::string made(const std::string& name, const std::string& command) {
    const auto path = dir() / name;
    if (!std::filesystem::exists(path) && std::system(command.c_str()) != 0)
        fmt::print(stderr, "fixture failed: {}\n", command);
    return path.string();
}

std::string grid_file(const std::string& name, const std::string& args) {
    const auto out = (dir() / name).string();
    return made(name, fmt::format("/usr/bin/python3 '{}' '{}' {} --tile-heic '{}.tile'",
                                  script("make_heif_grid.py"), out, args, out));
}

const std::string& camera_grid() {
    static const std::string path = grid_file("camera.heic", "--grid 6x8 --tile 512 --output 4032x3024");
    return path;
}

void BM_HeifGrid(benchmark::State& state) {
    const auto side = static_cast<std::uint32_t>(state.range(0));
    for (auto _ : state) {
        auto r = heif::decode(camera_grid(), side, PreviewMode::Pixels);
        if (!r) {
            state.SkipWithError(r.error().text().c_str());
            return;
        }
        benchmark::DoNotOptimize(r->rgba->pixels.data());
    }
}
BENCHMARK(BM_HeifGrid)
    ->Name("BM_HeifGrid/4032x3024_512tiles")
    ->Arg(256)
    ->Arg(1024)
    ->Unit(benchmark::kMillisecond);

// The same file decoded whole by libheif through the bridge, then resized.
void BM_HeifWholeFile(benchmark::State& state) {
    const auto side = static_cast<std::uint32_t>(state.range(0));
    for (auto _ : state) {
        auto r = imageio::decode_file(camera_grid(), side, true);
        if (!r) {
            state.SkipWithError(r.error().text().c_str());
            return;
        }
        benchmark::DoNotOptimize(r->pixels.data());
    }
}
BENCHMARK(BM_HeifWholeFile)
    ->Name("BM_HeifWholeFile/4032x3024_512tiles")
    ->Arg(256)
    ->Arg(1024)
    ->Unit(benchmark::kMillisecond);

void BM_RawRoute(benchmark::State& state) {
    const std::string png = made("preview.png", fmt::format("/usr/bin/python3 -c \"from PIL import Image; "
                                                            "Image.radial_gradient('L').resize((1620, 1080))"
                                                            ".convert('RGB').save('{}')\"",
                                                            (dir() / "preview.png").string()));
    const std::string heic = made("preview.heic", fmt::format("heif-enc -q 60 -o '{}' '{}' >/dev/null",
                                                              (dir() / "preview.heic").string(), png));
    const std::string cr3 =
        made("hevc.cr3", fmt::format("/usr/bin/python3 '{}' '{}' --prvw-hevc '{}:1620x1080'",
                                     script("make_cr3.py"), (dir() / "hevc.cr3").string(), heic));
    for (auto _ : state) {
        auto r = thumb::raw_preview(cr3, 256, PreviewMode::Thumbnail);
        if (!r) {
            state.SkipWithError(r.error().text().c_str());
            return;
        }
        benchmark::DoNotOptimize(r->jpeg.data());
    }
}
BENCHMARK(BM_RawRoute)->Name("BM_RawRoute/cr3_hevc_preview")->Unit(benchmark::kMillisecond);

// Peak resident memory, in MiB, of a child process that runs `work` once.
template <class Fn>
double child_peak_mib(Fn work) {
    const pid_t pid = ::fork();
    if (pid == 0)
        ::_exit(work() ? 0 : 1);
    int status = 0;
    struct rusage usage {};
    if (pid < 0 || ::wait4(pid, &status, 0, &usage) != pid || !WIFEXITED(status) || WEXITSTATUS(status) != 0)
        return -1;
    return static_cast<double>(usage.ru_maxrss) / 1024.0; // kilobytes on Linux
}

// 39 x 26 tiles of 384 (one coded tile repeated): 14,976 x 9,984, just under 150 megapixels.
void BM_HeifGridPeakMemory(benchmark::State& state) {
    const std::string big = grid_file("big.heic", "--grid 26x39 --tile 384 --same-tile");
    const bool whole = state.range(0) == 1;
    double peak = 0;
    for (auto _ : state)
        peak = child_peak_mib([&] {
            if (whole)
                return imageio::decode_file(big, 256, true).has_value();
            return heif::decode(big, 256, PreviewMode::Pixels).has_value();
        });
    if (peak < 0)
        state.SkipWithError("the child failed");
    state.counters["peak_rss_mib"] = peak;
    state.counters["baseline_mib"] = child_peak_mib([] { return true; });
}
BENCHMARK(BM_HeifGridPeakMemory)
    ->Name("BM_HeifGridPeakMemory/150mp_at_256")
    ->ArgName("whole_file")
    ->Arg(0)
    ->Arg(1)
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond);

} // namespace
