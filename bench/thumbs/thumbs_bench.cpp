// The figure users feel: 256-pixel thumbnails of 24-megapixel camera JPEGs through the cache's
// miss path, next to `djpeg -scale 1/8` and `vipsthumbnail -s 256` on the same files, and again on
// the same pictures rewritten with a restart marker after every MCU row (which the miss path
// decodes in strips on several threads). Prints the per-file times, the peak memory of one
// thumbnail (in a child process) and, last, the ratios.
// Goals: plain files within 1.1x of djpeg, at least 2.5x faster than vipsthumbnail, under
// 64 MiB; files with restart markers at least 2x faster than djpeg on the same files.
#include "../support/camera_jpeg.hpp"
#include "../support/cpu_time.hpp"
#include "../support/list_only.hpp"
#include "kesta/base/processors.hpp"
#include "kesta/base/temp_dir.hpp"
#include "kesta/decode/cache.hpp"
#include "kesta/decode/jpeg.hpp"
#include "kesta/decode/strips.hpp"
#include "kesta/decode/workers.hpp"

#include <benchmark/benchmark.h>
#include <fmt/core.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace {

using bench::Clock;

// Seconds per file through the cache's miss path: a fresh cache, so every request decodes.
double miss_path(const std::filesystem::path& cache_dir, const std::vector<std::string>& paths) {
    auto cache = kesta::decode::ThumbCache::open(cache_dir);
    if (!cache) {
        std::fprintf(stderr, "%s\n", cache.error().text().c_str());
        std::exit(1);
    }
    double total = 0;
    for (const auto& p : paths) {
        const auto t0 = Clock::now();
        auto r = (*cache)->get(p, 256, 1);
        total += std::chrono::duration<double>(Clock::now() - t0).count();
        if (!r) {
            std::fprintf(stderr, "%s: %s\n", p.c_str(), r.error().text().c_str());
            std::exit(1);
        }
    }
    return total / static_cast<double>(paths.size());
}

double tool_per_file(const std::vector<std::string>& paths,
                     std::vector<std::string> (*args)(const std::string&)) {
    double total = 0;
    for (const auto& p : paths) {
        const double t = bench::time_tool(args(p));
        if (t < 0) {
            std::fprintf(stderr, "a tool is missing or failing (scripts/install-deps)\n");
            std::exit(1);
        }
        total += t;
    }
    return total / static_cast<double>(paths.size());
}

std::string g_vips_out;

// The decode alone, whole on this thread and in strips on the library's threads, on one file:
// whether the strip decoder takes the file at all, and what it gains.
void decode_only(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    const std::vector<std::uint8_t> bytes{std::istreambuf_iterator<char>(in), {}};
    const unsigned threads = kesta::decode::par::worker_count();
    // Processor time beside the wall clock: on a busy machine the threads wait for processors,
    // and the two tell waiting from work.
    const auto cpu = [] { return bench::cpu_seconds(RUSAGE_SELF); };
    double c0 = cpu();
    auto t0 = Clock::now();
    const bool taken =
        kesta::decode::strips::detail::try_decode_parallel(bytes, 256, true, true, threads).has_value();
    const double strips = std::chrono::duration<double>(Clock::now() - t0).count();
    const double strips_cpu = cpu() - c0;
    c0 = cpu();
    t0 = Clock::now();
    (void)kesta::decode::jpeg::decode_scaled(bytes, 256, std::nullopt, true, true, true);
    const double whole = std::chrono::duration<double>(Clock::now() - t0).count();
    const double whole_cpu = cpu() - c0;
    fmt::print("decode alone, restart markers: strips {} ({:.1f} ms, {:.1f} ms processor time), whole file "
               "{:.1f} ms ({:.1f} ms processor time)\n",
               taken ? "taken" : "declined", strips * 1e3, strips_cpu * 1e3, whole * 1e3, whole_cpu * 1e3);
}

} // namespace

int main(int argc, char** argv) {
    if (bench::list_only(argc, argv,
                         {"miss_path", "miss_path_restarts", "decode_only_restarts", "peak_memory"}))
        return 0;
    int files = 6;
    for (int i = 1; i < argc; ++i)
        if (std::string_view(argv[i]).starts_with("--files="))
            files = std::max(1, std::atoi(argv[i] + 8));
    kesta::TempDir tmp("kesta-thumbs");
    std::vector<std::string> paths, restart_paths;
    for (int i = 0; i < files; ++i) {
        paths.push_back((tmp / fmt::format("DSC{:04}.JPG", i)).string());
        restart_paths.push_back((tmp / fmt::format("RST{:04}.JPG", i)).string());
        if (!bench::write_camera_jpeg(paths.back(), static_cast<unsigned>(i + 1)) ||
            !bench::rewrite_with_restarts(paths.back(), restart_paths.back())) {
            std::fprintf(stderr, "cannot write %s (or jpegtran is missing)\n", restart_paths.back().c_str());
            return 1;
        }
    }
    fmt::print("{} files of {}x{}, {:.1f} MB each ({:.1f} MB with restart markers); {} processors usable of "
               "the machine's {}, decodes split over {} threads\n",
               files, bench::kWidth, bench::kHeight, std::filesystem::file_size(paths[0]) / 1e6,
               std::filesystem::file_size(restart_paths[0]) / 1e6, kesta::processor_count(),
               benchmark::CPUInfo::Get().num_cpus, kesta::decode::par::worker_count());

    g_vips_out = (tmp / "vips.jpg").string();
    auto djpeg = [](const std::string& p) { return std::vector<std::string>{"djpeg", "-scale", "1/8", p}; };
    auto vips = [](const std::string& p) {
        return std::vector<std::string>{"vipsthumbnail", "-s", "256", p, "-o", g_vips_out};
    };
    const double ours = miss_path(tmp / "thumbs", paths);
    const double ours_rst = miss_path(tmp / "thumbs-rst", restart_paths);
    const double djpeg_plain = tool_per_file(paths, djpeg);
    const double djpeg_rst = tool_per_file(restart_paths, djpeg);
    const double vips_plain = tool_per_file(paths, vips);
    decode_only(restart_paths[0]);

    // Peak memory of one thumbnail, in a child that does nothing else.
    long peak_kib = -1;
    if (pid_t pid = fork(); pid == 0) {
        kesta::TempDir child("kesta-thumbs-child");
        auto cache = kesta::decode::ThumbCache::open(child / "thumbs");
        _exit(cache && (*cache)->get(paths[0], 256, 1) ? 0 : 1);
    } else if (pid > 0) {
        int status = 0;
        rusage ru{};
        if (wait4(pid, &status, 0, &ru) == pid && WIFEXITED(status) && WEXITSTATUS(status) == 0)
            peak_kib = ru.ru_maxrss;
    }

    fmt::print("per file: ours {:.1f} ms, djpeg -scale 1/8 {:.1f} ms, vipsthumbnail -s 256 {:.1f} ms\n",
               ours * 1e3, djpeg_plain * 1e3, vips_plain * 1e3);
    fmt::print("per file, restart marker every MCU row: ours {:.1f} ms, djpeg -scale 1/8 {:.1f} ms\n",
               ours_rst * 1e3, djpeg_rst * 1e3);
    fmt::print("peak memory of one thumbnail (child process): {:.1f} MiB (goal < 64)\n", peak_kib / 1024.0);
    fmt::print("ours / djpeg = {:.2f} (goal <= 1.1)\n", ours / djpeg_plain);
    fmt::print("vipsthumbnail / ours = {:.2f} (goal >= 2.5)\n", vips_plain / ours);
    fmt::print("restart markers: djpeg / ours = {:.2f} (goal >= 2)\n", djpeg_rst / ours_rst);
    return 0;
}
