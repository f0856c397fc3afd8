#pragma once
// Helpers of the JPEG tests: generated pictures, JPEGs written with our own compressor, the
// libjpeg-turbo command-line tools and Pillow as oracles, a marker census and a log capture.
#include "kesta/base/log.hpp"
#include "kesta/base/temp_dir.hpp"
#include "kesta/base/testing/log_capture.hpp"
#include "kesta/decode/image.hpp"
#include "kesta/decode/jpeg.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <mutex>
#include <spawn.h>
#include <string>
#include <sys/wait.h>
#include <vector>

extern char** environ;

namespace kesta::decode::testing {

using Bytes = std::vector<std::uint8_t>;

// A smooth gradient with deterministic noise of the given amplitude on top; the fourth byte
// varies too, so code that treats it differently shows.
inline RgbaImage test_image(std::uint32_t w, std::uint32_t h, std::uint32_t seed = 1, int noise = 24) {
    RgbaImage img;
    img.width = w;
    img.height = h;
    img.pixels.resize(img.byte_size());
    // Big pictures are made in the unoptimised, sanitised test build: the divisions come from
    // tables and the loop calls nothing.
    const std::uint32_t wd = std::max(1u, w - 1), hd = std::max(1u, h - 1), sd = std::max(1u, w + h - 1);
    std::vector<int> across(w), diagonal(std::size_t{w} + h);
    for (std::uint32_t x = 0; x < w; ++x)
        across[x] = static_cast<int>(x * 255 / wd);
    for (std::uint32_t d = 0; d < w + h; ++d)
        diagonal[d] = static_cast<int>(d * 127 / sd) + 64;
    const std::uint32_t span = 2 * static_cast<std::uint32_t>(noise) + 1;
    std::uint32_t s = seed * 2654435761u + 1;
    std::uint8_t* p = img.pixels.data();
    for (std::uint32_t y = 0; y < h; ++y) {
        const int down = static_cast<int>(y * 255 / hd);
        for (std::uint32_t x = 0; x < w; ++x, p += 4) {
            const int base[4] = {across[x], down, diagonal[x + y], static_cast<int>((x * 3 + y) & 0xFF)};
            for (int c = 0; c < 4; ++c) {
                int v = base[c];
                if (noise) {
                    s ^= s << 13;
                    s ^= s >> 17;
                    s ^= s << 5;
                    v += static_cast<int>(s % span) - noise;
                }
                p[c] = static_cast<std::uint8_t>(v < 0 ? 0 : v > 255 ? 255 : v);
            }
        }
    }
    return img;
}

// A baseline 4:2:0 JPEG from our own compressor, optionally with a restart marker after every
// `restart_rows` MCU rows.
inline Bytes make_jpeg(const RgbaImage& img, int quality = 90, int restart_rows = 0) {
    auto c = jpeg::Compressor::make();
    c->set_quality(quality);
    c->set_restart_rows(restart_rows);
    auto out = jpeg::compress_rgbx(*c, img.pixels, img.width, img.height);
    EXPECT_TRUE(out.has_value());
    return out.value_or(Bytes{});
}

inline void write_bytes(const std::filesystem::path& p, const Bytes& b) {
    std::ofstream f(p, std::ios::binary);
    f.write(reinterpret_cast<const char*>(b.data()), static_cast<std::streamsize>(b.size()));
}

inline Bytes read_bytes(const std::filesystem::path& p) {
    std::ifstream f(p, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
}

// Binary PPM of the first three channels.
inline void write_ppm(const std::filesystem::path& p, const RgbaImage& img) {
    std::string head = "P6\n" + std::to_string(img.width) + " " + std::to_string(img.height) + "\n255\n";
    Bytes b(head.begin(), head.end());
    for (std::size_t i = 0; i < img.byte_size(); i += 4)
        b.insert(b.end(), img.pixels.begin() + static_cast<std::ptrdiff_t>(i),
                 img.pixels.begin() + static_cast<std::ptrdiff_t>(i + 3));
    write_bytes(p, b);
}

// A binary PPM as RGBX with the filler 0xFF, as libjpeg writes it; empty on a bad file.
inline RgbaImage read_ppm(const std::filesystem::path& p) {
    Bytes b = read_bytes(p);
    RgbaImage img;
    std::size_t pos = 0;
    auto token = [&] {
        while (pos < b.size() && std::isspace(b[pos]))
            ++pos;
        std::string t;
        while (pos < b.size() && !std::isspace(b[pos]))
            t += static_cast<char>(b[pos++]);
        return t;
    };
    if (token() != "P6")
        return img;
    const auto w = static_cast<std::uint32_t>(std::stoul(token()));
    const auto h = static_cast<std::uint32_t>(std::stoul(token()));
    if (token() != "255")
        return img;
    ++pos;
    if (b.size() - pos != std::size_t{w} * h * 3)
        return img;
    img.width = w;
    img.height = h;
    img.pixels.reserve(img.byte_size());
    for (std::size_t i = pos; i < b.size(); i += 3) {
        img.pixels.insert(img.pixels.end(), b.begin() + static_cast<std::ptrdiff_t>(i),
                          b.begin() + static_cast<std::ptrdiff_t>(i + 3));
        img.pixels.push_back(0xFF);
    }
    return img;
}

struct ToolRun {
    int status = -1; // exit code; -1 when the tool could not be run at all
    std::string out;
    std::string err;
};

// Runs a command-line tool with stdout and stderr captured. A tool that cannot be started is a
// test failure, never a silent skip.
inline ToolRun run_tool(const std::vector<std::string>& args) {
    kesta::TempDir dir("kesta-tool");
    const std::string out_path = dir / "stdout", err_path = dir / "stderr";
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_addopen(&fa, 1, out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_addopen(&fa, 2, err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    std::vector<char*> argv;
    for (const auto& a : args)
        argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    pid_t pid = 0;
    ToolRun run;
    const int rc = posix_spawnp(&pid, argv[0], &fa, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&fa);
    if (rc != 0) {
        ADD_FAILURE() << "cannot run " << args[0] << ": " << std::strerror(rc);
        return run;
    }
    int status = 0;
    waitpid(pid, &status, 0);
    run.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128;
    Bytes o = read_bytes(out_path), e = read_bytes(err_path);
    run.out.assign(o.begin(), o.end());
    run.err.assign(e.begin(), e.end());
    if (run.status == 127)
        ADD_FAILURE() << args[0] << " is missing: " << run.err;
    return run;
}

// Every marker of a JPEG in file order: header segments by their lengths, then the entropy-coded
// data byte by byte (stuffed zeros and fill bytes are not markers).
struct Marker {
    std::uint8_t code;
    std::size_t pos;
};

inline std::vector<Marker> marker_census(const Bytes& b) {
    std::vector<Marker> out;
    std::size_t pos = 0;
    bool in_scan = false;
    while (pos + 1 < b.size()) {
        if (b[pos] != 0xFF) {
            if (!in_scan)
                break;
            ++pos;
            continue;
        }
        const std::uint8_t code = b[pos + 1];
        if (code == 0x00 || code == 0xFF) {
            pos += code == 0x00 ? 2 : 1;
            continue;
        }
        out.push_back({code, pos});
        if (code == 0xD8 || (code >= 0xD0 && code <= 0xD7) || code == 0x01) {
            pos += 2;
        } else if (code == 0xD9) {
            break;
        } else {
            const std::size_t len = std::size_t{b[pos + 2]} << 8 | b[pos + 3];
            pos += 2 + len;
            in_scan = code == 0xDA;
        }
    }
    return out;
}

// The pixels' first three channels, for comparing against tools that write RGB.
inline Bytes rgb_of(const RgbaImage& img) {
    Bytes out;
    out.reserve(img.byte_size() / 4 * 3);
    for (std::size_t i = 0; i + 3 < img.pixels.size(); i += 4)
        out.insert(out.end(), img.pixels.begin() + static_cast<std::ptrdiff_t>(i),
                   img.pixels.begin() + static_cast<std::ptrdiff_t>(i + 3));
    return out;
}

} // namespace kesta::decode::testing
