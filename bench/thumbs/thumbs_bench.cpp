// The figure users feel: 256-pixel thumbnails of 24-megapixel camera JPEGs through the cache's
// miss path, next to `djpeg -scale 1/8` and `vipsthumbnail -s 256` on the same files. Prints the
// per-file times, the peak memory of one thumbnail (in a child process) and, last, the two ratios.
// Goals: at most 1.3x djpeg, at least 2.5x faster than vipsthumbnail, under 64 MiB.
#include "kesta/base/temp_dir.hpp"
#include "kesta/decode/cache.hpp"

#include <fmt/core.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <jpeglib.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

extern char** environ;

namespace {

using Clock = std::chrono::steady_clock;
constexpr std::uint32_t kWidth = 6000, kHeight = 4000;

// Noise on smooth gradients, 4:2:2 like a camera's own JPEGs, about 9 MB at quality 88.
bool write_camera_jpeg(const std::string& path, unsigned seed) {
    std::FILE* f = std::fopen(path.c_str(), "wb");
    if (!f)
        return false;
    jpeg_compress_struct c{};
    jpeg_error_mgr err{};
    c.err = jpeg_std_error(&err);
    jpeg_create_compress(&c);
    jpeg_stdio_dest(&c, f);
    c.image_width = kWidth;
    c.image_height = kHeight;
    c.input_components = 3;
    c.in_color_space = JCS_RGB;
    jpeg_set_defaults(&c);
    jpeg_set_quality(&c, 88, TRUE);
    c.comp_info[0].h_samp_factor = 2;
    c.comp_info[0].v_samp_factor = 1;
    jpeg_start_compress(&c, TRUE);
    std::vector<JSAMPLE> row(kWidth * 3);
    std::uint32_t s = seed * 2654435761u + 1;
    for (std::uint32_t y = 0; y < kHeight; ++y) {
        for (std::uint32_t x = 0; x < kWidth; ++x) {
            s ^= s << 13;
            s ^= s >> 17;
            s ^= s << 5;
            const int n = static_cast<int>(s % 41) - 20;
            row[x * 3] = static_cast<JSAMPLE>(std::clamp(int(x * 200 / kWidth) + 30 + n, 0, 255));
            row[x * 3 + 1] = static_cast<JSAMPLE>(std::clamp(int(y * 200 / kHeight) + 20 + n, 0, 255));
            row[x * 3 + 2] =
                static_cast<JSAMPLE>(std::clamp(int((x + y + seed * 997) % 256) + n / 2, 0, 255));
        }
        JSAMPROW r = row.data();
        jpeg_write_scanlines(&c, &r, 1);
    }
    jpeg_finish_compress(&c);
    jpeg_destroy_compress(&c);
    std::fclose(f);
    return true;
}

// Runs a tool with stdout to /dev/null; seconds, or a negative value when it is missing or fails.
double time_tool(std::vector<std::string> args) {
    std::vector<char*> argv;
    for (auto& a : args)
        argv.push_back(a.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_addopen(&fa, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&fa, 2, "/dev/null", O_WRONLY, 0);
    const auto t0 = Clock::now();
    pid_t pid = 0;
    int rc = posix_spawnp(&pid, argv[0], &fa, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&fa);
    if (rc != 0)
        return -1;
    int status = 0;
    waitpid(pid, &status, 0);
    const double secs = std::chrono::duration<double>(Clock::now() - t0).count();
    return WIFEXITED(status) && WEXITSTATUS(status) == 0 ? secs : -1;
}

} // namespace

int main(int argc, char** argv) {
    int files = 6;
    for (int i = 1; i < argc; ++i)
        if (std::string_view(argv[i]).starts_with("--files="))
            files = std::max(1, std::atoi(argv[i] + 8));
    kesta::TempDir tmp("kesta-thumbs");
    std::vector<std::string> paths;
    for (int i = 0; i < files; ++i) {
        paths.push_back((tmp / fmt::format("DSC{:04}.JPG", i)).string());
        if (!write_camera_jpeg(paths.back(), static_cast<unsigned>(i + 1))) {
            std::fprintf(stderr, "cannot write %s\n", paths.back().c_str());
            return 1;
        }
    }
    fmt::print("{} files of {}x{}, {:.1f} MB each\n", files, kWidth, kHeight,
               std::filesystem::file_size(paths[0]) / 1e6);

    // Ours: a fresh cache each round, so every request takes the miss path (decode, encode, write).
    double ours = 0;
    {
        auto cache = kesta::decode::ThumbCache::open(tmp / "thumbs");
        if (!cache) {
            std::fprintf(stderr, "%s\n", cache.error().text().c_str());
            return 1;
        }
        for (const auto& p : paths) {
            const auto t0 = Clock::now();
            auto r = (*cache)->get(p, 256, 1);
            ours += std::chrono::duration<double>(Clock::now() - t0).count();
            if (!r) {
                std::fprintf(stderr, "%s: %s\n", p.c_str(), r.error().text().c_str());
                return 1;
            }
        }
    }
    double djpeg = 0, vips = 0;
    for (const auto& p : paths) {
        const double d = time_tool({"djpeg", "-scale", "1/8", p});
        const double v = time_tool({"vipsthumbnail", "-s", "256", p, "-o", (tmp / "vips.jpg").string()});
        if (d < 0 || v < 0) {
            std::fprintf(stderr, "djpeg or vipsthumbnail missing or failing (scripts/install-deps)\n");
            return 1;
        }
        djpeg += d;
        vips += v;
    }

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

    const double n = files;
    fmt::print("per file: ours {:.1f} ms, djpeg -scale 1/8 {:.1f} ms, vipsthumbnail -s 256 {:.1f} ms\n",
               ours / n * 1e3, djpeg / n * 1e3, vips / n * 1e3);
    fmt::print("peak memory of one thumbnail (child process): {:.1f} MiB (goal < 64)\n", peak_kib / 1024.0);
    fmt::print("ours / djpeg = {:.2f} (goal <= 1.3)\n", ours / djpeg);
    fmt::print("vipsthumbnail / ours = {:.2f} (goal >= 2.5)\n", vips / ours);
    return 0;
}
