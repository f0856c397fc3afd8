#pragma once
// What the face tests share: pictures made on the spot, the tiny detector variants in pools of
// their own, and model sets built around them.
#include "kesta/base/testing/paths.hpp"
#include "kesta/cull/model_set.hpp"
#include "runtime_fixture.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string_view>
#include <vector>

namespace kesta::cull::testing {

inline fs::path tiny_model(std::string_view file) {
    return fs::path(KESTA_CULL_TINY_MODELS) / file;
}

// An RGB picture filled with one colour.
struct FacePicture {
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    std::vector<std::uint8_t> pixels;

    FacePicture(std::uint32_t w, std::uint32_t h, std::uint8_t r = 0, std::uint8_t g = 0, std::uint8_t b = 0)
        : width(w), height(h), pixels(std::size_t{w} * h * 3) {
        for (std::size_t i = 0; i < pixels.size(); i += 3) {
            pixels[i] = r;
            pixels[i + 1] = g;
            pixels[i + 2] = b;
        }
    }
    void set(std::uint32_t x, std::uint32_t y, std::uint8_t r, std::uint8_t g, std::uint8_t b) {
        std::uint8_t* p = &pixels[(std::size_t{y} * width + x) * 3];
        p[0] = r;
        p[1] = g;
        p[2] = b;
    }
    // A block of full blue: the controlled detector's face signal.
    void paint_blue(std::uint32_t x0, std::uint32_t y0, std::uint32_t w, std::uint32_t h) {
        for (std::uint32_t y = y0; y < y0 + h; ++y)
            for (std::uint32_t x = x0; x < x0 + w; ++x)
                pixels[(std::size_t{y} * width + x) * 3 + 2] = 255;
    }
    analysis::RgbView view() const { return {pixels, width, height}; }
    decode::RgbImage image() const { return {width, height, pixels}; }
};

// A pool of the detector in `file`, made to take any size as the model set does.
inline std::unique_ptr<ml::runtime::SessionPool> detector_pool(const fs::path& file) {
    const std::string raw = read_bytes(file);
    auto patched = ml::symbolic_detector_dims(std::vector<std::uint8_t>(raw.begin(), raw.end()));
    EXPECT_TRUE(patched) << patched.error().display();
    ml::runtime::SessionSettings settings;
    settings.cpu_fallback = true;
    auto built = ml::runtime::build_session(
        "yunet", std::make_shared<const std::vector<std::uint8_t>>(std::move(*patched)), std::nullopt,
        settings);
    EXPECT_TRUE(built) << built.error().display();
    return std::make_unique<ml::runtime::SessionPool>(std::move(*built), nullptr, 2);
}

inline std::unique_ptr<ml::runtime::SessionPool> model_pool(const fs::path& file, std::string_view name) {
    const std::string raw = read_bytes(file);
    ml::runtime::SessionSettings settings;
    settings.cpu_fallback = true;
    auto built = ml::runtime::build_session(
        name, std::make_shared<const std::vector<std::uint8_t>>(raw.begin(), raw.end()), std::nullopt,
        settings);
    EXPECT_TRUE(built) << built.error().display();
    return std::make_unique<ml::runtime::SessionPool>(std::move(*built), nullptr, 2);
}

// A set of the controlled detector, with the tiny face mesh when asked.
inline ml::ModelSet bright_set(bool with_mesh) {
    load_test_runtime();
    ml::ModelSet set;
    set.face_detector.pool = detector_pool(tiny_model("yunet_bright.onnx"));
    set.detector_parts = {"yunet-bright"};
    if (with_mesh) {
        set.face_mesh = model_pool(pack_files() / "face_landmarks_detector_Nx3x256x256.onnx", "face-mesh");
        set.detector_parts.push_back("mesh-ear3");
    }
    return set;
}

} // namespace kesta::cull::testing
