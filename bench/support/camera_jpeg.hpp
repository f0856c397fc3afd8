#pragma once
// Camera-like test pictures for the thumbnail benchmarks, and timing of the command-line tools
// they are compared with.
#include <fmt/core.h>
#include <jpeglib.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <fcntl.h>
#include <spawn.h>
#include <string>
#include <sys/wait.h>
#include <vector>

extern char** environ;

namespace bench {

using Clock = std::chrono::steady_clock;
constexpr std::uint32_t kWidth = 6000, kHeight = 4000;

// Noise on smooth gradients, 4:2:2 like a camera's own JPEGs, about 9 MB at quality 88.
inline bool write_camera_jpeg(const std::string& path, unsigned seed) {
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
inline double time_tool(std::vector<std::string> args) {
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

// The same picture rewritten with a restart marker after every MCU row, as many cameras write
// them (jpegtran -restart 1); false when jpegtran is missing or fails.
inline bool rewrite_with_restarts(const std::string& from, const std::string& to) {
    return time_tool({"jpegtran", "-restart", "1", "-outfile", to, from}) >= 0;
}

} // namespace bench
