#pragma once
// Pictures for the icon tests, written with the formats' own libraries (libpng, giflib, libwebp)
// rather than with the code under test, and a reader of the PNG header the icons carry.
#include "kesta/decode/codec.hpp"
#include "kesta/decode/image.hpp"

#include <gif_lib.h>
#include <png.h>
#include <webp/encode.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

namespace kesta::app::testing {

using Pixel = std::array<std::uint8_t, 4>;

// A w×h picture whose pixel (x, y) is `at(x, y)`.
inline decode::RgbaImage picture(std::uint32_t w, std::uint32_t h,
                                 const std::function<Pixel(std::uint32_t, std::uint32_t)>& at) {
    decode::RgbaImage img{w, h, {}};
    img.pixels.reserve(std::size_t{w} * h * 4);
    for (std::uint32_t y = 0; y < h; ++y)
        for (std::uint32_t x = 0; x < w; ++x) {
            const Pixel p = at(x, y);
            img.pixels.insert(img.pixels.end(), p.begin(), p.end());
        }
    return img;
}

inline Pixel pixel_of(const decode::RgbaImage& img, std::uint32_t x, std::uint32_t y) {
    const auto* p = img.pixels.data() + (std::size_t{y} * img.width + x) * 4;
    return {p[0], p[1], p[2], p[3]};
}

inline void write_png(const std::filesystem::path& file, const decode::RgbaImage& img) {
    std::filesystem::create_directories(file.parent_path());
    FILE* out = std::fopen(file.c_str(), "wb");
    ASSERT_NE(out, nullptr);
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png_create_info_struct(png);
    png_init_io(png, out);
    png_set_IHDR(png, info, img.width, img.height, 8, PNG_COLOR_TYPE_RGBA, PNG_INTERLACE_NONE,
                 PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    png_write_info(png, info);
    for (std::uint32_t y = 0; y < img.height; ++y)
        png_write_row(png, img.pixels.data() + std::size_t{y} * img.row_bytes());
    png_write_end(png, info);
    png_destroy_write_struct(&png, &info);
    std::fclose(out);
}

// The CRC-32 of PNG chunks, bit by bit: fixtures are tiny.
inline std::uint32_t png_crc(std::string_view bytes) {
    std::uint32_t c = 0xffffffffu;
    for (unsigned char b : bytes) {
        c ^= b;
        for (int k = 0; k < 8; ++k)
            c = (c & 1) ? 0xedb88320u ^ (c >> 1) : c >> 1;
    }
    return c ^ 0xffffffffu;
}

// A PNG that is only a signature, a header claiming w×h and the end chunk.
inline std::string png_header_only(std::uint32_t w, std::uint32_t h) {
    auto chunk = [](std::string& out, const char* type, const std::string& data) {
        auto be32 = [&](std::uint32_t v) {
            for (int s = 24; s >= 0; s -= 8)
                out += static_cast<char>((v >> s) & 0xff);
        };
        be32(static_cast<std::uint32_t>(data.size()));
        const std::string body = std::string(type) + data;
        out += body;
        be32(png_crc(body));
    };
    std::string ihdr;
    for (std::uint32_t v : {w, h})
        for (int s = 24; s >= 0; s -= 8)
            ihdr += static_cast<char>((v >> s) & 0xff);
    ihdr += std::string("\x08\x06\x00\x00\x00", 5);
    std::string out("\x89PNG\r\n\x1a\n", 8);
    chunk(out, "IHDR", ihdr);
    chunk(out, "IEND", "");
    return out;
}

// A GIF of two frames on a w×h screen: the first all palette colour `first`, the second all
// colour `second`.
inline void write_gif(const std::filesystem::path& file, int w, int h, GifColorType first,
                      GifColorType second) {
    int err = 0;
    GifFileType* g = EGifOpenFileName(file.c_str(), false, &err);
    ASSERT_NE(g, nullptr);
    EGifSetGifVersion(g, true);
    GifColorType colours[2] = {first, second};
    ColorMapObject* map = GifMakeMapObject(2, colours);
    EGifPutScreenDesc(g, w, h, 1, 0, map);
    std::vector<GifPixelType> line(static_cast<std::size_t>(w));
    for (GifPixelType index : {0, 1}) {
        EGifPutImageDesc(g, 0, 0, w, h, false, nullptr);
        std::fill(line.begin(), line.end(), index);
        for (int y = 0; y < h; ++y)
            EGifPutLine(g, line.data(), w);
    }
    GifFreeMapObject(map);
    EGifCloseFile(g, &err);
}

inline void write_webp(const std::filesystem::path& file, const decode::RgbaImage& img) {
    std::uint8_t* out = nullptr;
    const std::size_t n =
        WebPEncodeLosslessRGBA(img.pixels.data(), static_cast<int>(img.width), static_cast<int>(img.height),
                               static_cast<int>(img.row_bytes()), &out);
    ASSERT_GT(n, 0u);
    std::ofstream(file, std::ios::binary)
        .write(reinterpret_cast<const char*>(out), static_cast<std::streamsize>(n));
    WebPFree(out);
}

// The header of a PNG file: width, height, bit depth, colour type and interlace method.
struct PngHeader {
    std::uint32_t width = 0, height = 0;
    int depth = 0, colour_type = 0, interlace = 0;
    friend bool operator==(const PngHeader&, const PngHeader&) = default;
};

inline std::optional<PngHeader> png_header(const std::string& bytes) {
    if (bytes.size() < 29 || bytes.compare(0, 8, std::string("\x89PNG\r\n\x1a\n", 8)) != 0 ||
        bytes.compare(12, 4, "IHDR") != 0)
        return std::nullopt;
    auto be32 = [&](std::size_t at) {
        std::uint32_t v = 0;
        for (int i = 0; i < 4; ++i)
            v = (v << 8) | static_cast<std::uint8_t>(bytes[at + i]);
        return v;
    };
    return PngHeader{be32(16), be32(20), static_cast<std::uint8_t>(bytes[24]),
                     static_cast<std::uint8_t>(bytes[25]), static_cast<std::uint8_t>(bytes[28])};
}

// The icon's pixels, through the codec front end.
inline decode::RgbaImage decode_png(const std::filesystem::path& file) {
    auto dec = decode::codec::open(file.string());
    EXPECT_TRUE(dec.has_value()) << file;
    if (!dec)
        return {};
    auto img = (*dec)->read_rgba();
    EXPECT_TRUE(img.has_value());
    return img ? std::move(*img) : decode::RgbaImage{};
}

} // namespace kesta::app::testing
