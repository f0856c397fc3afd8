#pragma once
// Helpers of the container-scan tests: JPEG byte surgery, the fixture scripts under
// tests/fixtures, and sources over memory that can fail on a chosen read.
#include "jpeg_support.hpp"
#include "kesta/base/testing/paths.hpp"
#include "kesta/decode/source.hpp"
#include "mem_reader.hpp"

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

namespace kesta::decode::testing {

inline std::filesystem::path fixture_script(const std::string& name) {
    return std::filesystem::path(KESTA_SOURCE_DIR) / "tests" / "fixtures" / name;
}

// Runs one of our fixture scripts with Debian's python; a failure is a test failure.
inline void run_script(const std::string& name, std::vector<std::string> args) {
    args.insert(args.begin(), {"/usr/bin/python3", fixture_script(name).string()});
    auto r = run_tool(args);
    ASSERT_EQ(r.status, 0) << name << ": " << r.err;
}

inline Bytes jpeg_of(std::uint32_t w, std::uint32_t h, std::uint32_t seed = 1, int quality = 90) {
    return make_jpeg(test_image(w, h, seed), quality);
}

// A JPEG with a segment inserted right after its SOI.
inline Bytes with_segment(const Bytes& jpeg, std::uint8_t marker, const Bytes& payload) {
    Bytes out(jpeg.begin(), jpeg.begin() + 2);
    const std::size_t len = payload.size() + 2;
    out.insert(out.end(),
               {0xFF, marker, static_cast<std::uint8_t>(len >> 8), static_cast<std::uint8_t>(len)});
    out.insert(out.end(), payload.begin(), payload.end());
    out.insert(out.end(), jpeg.begin() + 2, jpeg.end());
    return out;
}

// An APP1 Exif segment holding a TIFF block.
inline Bytes with_exif(const Bytes& jpeg, const Bytes& tiff) {
    Bytes payload = {'E', 'x', 'i', 'f', 0, 0};
    payload.insert(payload.end(), tiff.begin(), tiff.end());
    return with_segment(jpeg, 0xE1, payload);
}

// SOI, one frame header and EOI: enough for every reader that stops at the frame.
inline Bytes frame_only(std::uint8_t marker, std::uint8_t precision, std::uint16_t w, std::uint16_t h,
                        std::uint8_t components) {
    Bytes out = {0xFF, 0xD8, 0xFF, marker};
    const std::size_t len = 8 + 3u * components;
    out.insert(out.end(), {static_cast<std::uint8_t>(len >> 8), static_cast<std::uint8_t>(len), precision,
                           static_cast<std::uint8_t>(h >> 8), static_cast<std::uint8_t>(h),
                           static_cast<std::uint8_t>(w >> 8), static_cast<std::uint8_t>(w), components});
    for (std::uint8_t c = 0; c < components; ++c)
        out.insert(out.end(), {static_cast<std::uint8_t>(c + 1), 0x11, 0});
    out.insert(out.end(), {0xFF, 0xD9});
    return out;
}

inline Source mem_source(Bytes bytes) {
    return Source::from_bytes(std::move(bytes));
}

// A source whose reads beyond a small head go through a MemReader (which may fail on a call).
inline Source chunked_source(std::shared_ptr<MemFile> file, std::uint64_t head = 256,
                             std::uint64_t chunk = 256) {
    auto s = Source::from_reader(std::make_unique<MemReader>(file), file->data.size(), head, chunk);
    EXPECT_TRUE(s.has_value());
    return std::move(*s);
}

inline void put_be32(Bytes& b, std::size_t at, std::uint32_t v) {
    for (int i = 0; i < 4; ++i)
        b[at + i] = static_cast<std::uint8_t>(v >> (24 - 8 * i));
}

inline Bytes concat(std::initializer_list<const Bytes*> parts) {
    Bytes out;
    for (const Bytes* p : parts)
        out.insert(out.end(), p->begin(), p->end());
    return out;
}

} // namespace kesta::decode::testing
