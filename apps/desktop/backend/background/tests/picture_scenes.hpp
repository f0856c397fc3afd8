#pragma once
// Generated pictures for the similarity tests: a "scene" is a smooth layout of seeded soft blobs,
// drawn in picture-relative coordinates, so one scene saved at another size, quality, shape or
// format looks the same to a perceptual hash while scenes of other seeds look unrelated.
#include "kesta/core/library_core.hpp"
#include "kesta/core/library_testing.hpp"
#include "kesta/decode/image.hpp"
#include "kesta/decode/jpeg.hpp"
#include "kesta/decode/png_encode.hpp"

#include "core_support.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

namespace kesta::app::testing {

inline decode::RgbaImage scene(unsigned seed, std::uint32_t w, std::uint32_t h) {
    struct Blob {
        float x, y, r, a;
    };
    std::mt19937 rng(seed);
    std::uniform_real_distribution<float> pos(0.05f, 0.95f), radius(0.12f, 0.3f), amp(-110.f, 110.f);
    std::vector<Blob> blobs(7);
    for (auto& b : blobs)
        b = {pos(rng), pos(rng), radius(rng), amp(rng)};
    decode::RgbaImage img{w, h, std::vector<std::uint8_t>(std::size_t{w} * h * 4, 255)};
    for (std::uint32_t y = 0; y < h; ++y)
        for (std::uint32_t x = 0; x < w; ++x) {
            const float u = (x + 0.5f) / w, v = (y + 0.5f) / h;
            float luma = 128;
            for (const auto& b : blobs)
                luma += b.a * std::exp(-((u - b.x) * (u - b.x) + (v - b.y) * (v - b.y)) / (b.r * b.r));
            const auto l = static_cast<std::uint8_t>(std::clamp(luma, 0.f, 255.f));
            auto* px = &img.pixels[(std::size_t{y} * w + x) * 4];
            px[0] = l;
            px[1] = static_cast<std::uint8_t>(l / 2 + 60);
            px[2] = static_cast<std::uint8_t>(255 - l);
        }
    return img;
}

inline void write_bytes(const std::filesystem::path& file, const std::vector<std::uint8_t>& bytes) {
    std::filesystem::create_directories(file.parent_path());
    std::ofstream(file, std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

// The scene as a JPEG of that quality, or as a PNG.
inline void write_scene_jpeg(const std::filesystem::path& file, unsigned seed, std::uint32_t w,
                             std::uint32_t h, int quality = 90) {
    auto bytes = decode::jpeg::encode(scene(seed, w, h), quality);
    ASSERT_TRUE(bytes.has_value()) << file;
    write_bytes(file, *bytes);
}
inline void write_scene_png(const std::filesystem::path& file, unsigned seed, std::uint32_t w,
                            std::uint32_t h) {
    auto bytes = decode::png::encode_rgba(scene(seed, w, h));
    ASSERT_TRUE(bytes.has_value()) << file;
    write_bytes(file, *bytes);
}

// A picture of a library: its file under the folder and its row, with the file's size, a fixed
// time and the scene's pixel size (both absent when `sized` is off).
struct Picture {
    std::string rel;
    unsigned seed = 1;
    std::uint32_t w = 64;
    std::uint32_t h = 64;
    int quality = 90; // 0: PNG
    bool sized = true;
};

inline std::int64_t add_picture(core::testing::TestLibrary& lib, std::int64_t folder_id,
                                const std::filesystem::path& folder, const Picture& p) {
    const auto file = folder / p.rel;
    if (p.quality == 0)
        write_scene_png(file, p.seed, p.w, p.h);
    else
        write_scene_jpeg(file, p.seed, p.w, p.h, p.quality);
    core::testing::ItemRow row;
    row.folder_id = folder_id;
    row.rel_path = p.rel;
    row.size = static_cast<std::int64_t>(std::filesystem::file_size(file));
    row.mtime_ms = 1000;
    if (p.sized) {
        row.width = p.w;
        row.height = p.h;
    }
    auto w = kesta::core::LibraryTesting::writer(*lib);
    return core::testing::insert_item(*w, row);
}

// A row without a file, for kinds the scan never hashes (videos, songs, fonts).
inline std::int64_t add_unhashed_kind(core::testing::TestLibrary& lib, std::int64_t folder_id,
                                      const std::string& rel) {
    core::testing::ItemRow row;
    row.folder_id = folder_id;
    row.rel_path = rel;
    auto w = kesta::core::LibraryTesting::writer(*lib);
    return core::testing::insert_item(*w, row);
}

} // namespace kesta::app::testing
