#pragma once
// The files of a shot as the measuring tests need them: JPEGs written with libjpeg carrying an EXIF
// block, and a raw-named TIFF structure with the same block and no picture at all.
#include <gtest/gtest.h>
#include <jpeglib.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

namespace kesta::cull::testing {

struct ExifTags {
    std::optional<std::string> make;
    std::optional<std::string> model;
    std::optional<std::uint16_t> orientation;
    std::optional<std::uint16_t> rating;
    std::optional<std::pair<std::uint32_t, std::uint32_t>> exposure; // a rational
    std::optional<std::uint16_t> iso;
    std::optional<std::string> date_time; // "YYYY:MM:DD HH:MM:SS"
    std::optional<std::string> offset;    // "+07:00"
    std::optional<std::string> subsec;    // digits of a second
    std::optional<std::string> serial;
};

namespace detail {

struct Entry {
    std::uint16_t tag = 0;
    std::uint16_t type = 0; // 2 ASCII, 3 SHORT, 4 LONG, 5 RATIONAL
    std::uint32_t count = 0;
    std::string bytes;
};

inline void put16(std::string& s, std::uint32_t v) {
    s.push_back(char(v & 0xff));
    s.push_back(char((v >> 8) & 0xff));
}
inline void put32(std::string& s, std::uint32_t v) {
    put16(s, v & 0xffff);
    put16(s, v >> 16);
}
inline Entry ascii(std::uint16_t tag, const std::string& text) {
    return {tag, 2, std::uint32_t(text.size() + 1), text + '\0'};
}
inline Entry short_of(std::uint16_t tag, std::uint16_t v) {
    std::string b;
    put16(b, v);
    return {tag, 3, 1, b};
}
inline Entry long_of(std::uint16_t tag, std::uint32_t v) {
    std::string b;
    put32(b, v);
    return {tag, 4, 1, b};
}
inline Entry rational(std::uint16_t tag, std::uint32_t num, std::uint32_t den) {
    std::string b;
    put32(b, num);
    put32(b, den);
    return {tag, 5, 1, b};
}

// One IFD written at out.size() (offsets from the TIFF header at 0), its long values after it;
// returns where the entry of `patch_tag` keeps its value, for a pointer filled in later.
inline std::size_t write_ifd(std::string& out, std::vector<Entry> entries, std::uint16_t patch_tag = 0) {
    std::sort(entries.begin(), entries.end(), [](const Entry& a, const Entry& b) { return a.tag < b.tag; });
    const std::size_t start = out.size();
    std::size_t data_at = start + 2 + 12 * entries.size() + 4;
    std::string data;
    std::size_t patch = 0;
    put16(out, std::uint32_t(entries.size()));
    for (const auto& e : entries) {
        put16(out, e.tag);
        put16(out, e.type);
        put32(out, e.count);
        if (e.tag == patch_tag)
            patch = out.size();
        if (e.bytes.size() <= 4) {
            std::string v = e.bytes;
            v.resize(4, '\0');
            out += v;
        } else {
            put32(out, std::uint32_t(data_at + data.size()));
            data += e.bytes;
            if (data.size() % 2)
                data.push_back('\0');
        }
    }
    put32(out, 0);
    out += data;
    return patch;
}

} // namespace detail

// A little-endian TIFF structure: IFD0 and, when any capture tag is given, an EXIF IFD.
inline std::string exif_tiff(const ExifTags& t) {
    using namespace detail;
    std::vector<Entry> ifd0, exif;
    if (t.make)
        ifd0.push_back(ascii(271, *t.make));
    if (t.model)
        ifd0.push_back(ascii(272, *t.model));
    if (t.orientation)
        ifd0.push_back(short_of(274, *t.orientation));
    if (t.rating)
        ifd0.push_back(short_of(18246, *t.rating));
    if (t.exposure)
        exif.push_back(rational(33434, t.exposure->first, t.exposure->second));
    if (t.iso)
        exif.push_back(short_of(34855, *t.iso));
    if (t.date_time)
        exif.push_back(ascii(36867, *t.date_time));
    if (t.offset)
        exif.push_back(ascii(36881, *t.offset));
    if (t.subsec)
        exif.push_back(ascii(37521, *t.subsec));
    if (t.serial)
        exif.push_back(ascii(42033, *t.serial));
    if (!exif.empty())
        ifd0.push_back(long_of(34665, 0));
    std::string out = "II*";
    out.push_back('\0');
    put32(out, 8);
    const std::size_t pointer = write_ifd(out, ifd0, 34665);
    if (!exif.empty()) {
        const auto at = std::uint32_t(out.size());
        for (int i = 0; i < 4; ++i)
            out[pointer + i] = char((at >> (8 * i)) & 0xff);
        write_ifd(out, exif);
    }
    return out;
}

// Gradients under deterministic noise with a few hard edges, so every measure has something to
// rate.
inline std::vector<std::uint8_t> textured_rgb(std::uint32_t w, std::uint32_t h, std::uint32_t seed = 1) {
    std::vector<std::uint8_t> px(std::size_t{w} * h * 3);
    std::uint32_t s = seed * 2654435761u + 7;
    for (std::uint32_t y = 0; y < h; ++y)
        for (std::uint32_t x = 0; x < w; ++x) {
            s ^= s << 13;
            s ^= s >> 17;
            s ^= s << 5;
            const int n = int(s % 31) - 15;
            const int bar = ((x / 24 + y / 24) % 2) ? 60 : 0;
            std::uint8_t* p = &px[(std::size_t{y} * w + x) * 3];
            p[0] = std::uint8_t(std::clamp(int(x * 160 / w) + 40 + bar + n, 0, 255));
            p[1] = std::uint8_t(std::clamp(int(y * 160 / h) + 30 + bar + n, 0, 255));
            p[2] = std::uint8_t(std::clamp(int((x + y) % 200) + 20 + n, 0, 255));
        }
    return px;
}

// A baseline JPEG of textured_rgb, with the TIFF structure in an "Exif" APP1 segment when given.
inline void write_jpeg(const std::filesystem::path& path, std::uint32_t w, std::uint32_t h,
                       const std::optional<std::string>& tiff = std::nullopt, std::uint32_t seed = 1) {
    std::FILE* f = std::fopen(path.c_str(), "wb");
    ASSERT_NE(f, nullptr) << path;
    jpeg_compress_struct c{};
    jpeg_error_mgr err{};
    c.err = jpeg_std_error(&err);
    jpeg_create_compress(&c);
    jpeg_stdio_dest(&c, f);
    c.image_width = w;
    c.image_height = h;
    c.input_components = 3;
    c.in_color_space = JCS_RGB;
    jpeg_set_defaults(&c);
    jpeg_set_quality(&c, 90, TRUE);
    jpeg_start_compress(&c, TRUE);
    if (tiff) {
        std::string app1 = std::string("Exif\0\0", 6) + *tiff;
        jpeg_write_marker(&c, JPEG_APP0 + 1, reinterpret_cast<const JOCTET*>(app1.data()),
                          static_cast<unsigned>(app1.size()));
    }
    const auto px = textured_rgb(w, h, seed);
    for (std::uint32_t y = 0; y < h; ++y) {
        JSAMPROW row = const_cast<JSAMPROW>(&px[std::size_t{y} * w * 3]);
        jpeg_write_scanlines(&c, &row, 1);
    }
    jpeg_finish_compress(&c);
    jpeg_destroy_compress(&c);
    std::fclose(f);
}

inline void write_file(const std::filesystem::path& path, const std::string& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

} // namespace kesta::cull::testing
