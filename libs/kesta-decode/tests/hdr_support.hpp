#pragma once
// Fixtures of the HDR, OpenEXR and PSD tests: OpenEXR files written with OpenEXR itself, Radiance
// and PSD files from our Python writers under tests/fixtures, and the PSD writer's sample pattern.
#include "raster_support.hpp"
#include "scan_support.hpp"

#include <ImfChannelList.h>
#include <ImfFrameBuffer.h>
#include <ImfHeader.h>
#include <ImfOutputFile.h>
#include <ImfRgbaFile.h>

#include <functional>
#include <string>
#include <vector>

namespace kesta::decode::testing {

using RgbaAt = std::function<Imf::Rgba(int x, int y)>;

// A half-float file through the RGBA interface; `channels` picks RGB, RGBA or luminance only.
inline void write_exr_half(const std::string& path, int w, int h, Imf::RgbaChannels channels,
                           const RgbaAt& at) {
    std::vector<Imf::Rgba> px(static_cast<std::size_t>(w) * h);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            px[static_cast<std::size_t>(y) * w + x] = at(x, y);
    Imf::RgbaOutputFile file(path.c_str(), w, h, channels);
    file.setFrameBuffer(px.data(), 1, w);
    file.writePixels(h);
}

// A file of 32-bit float R, G, B channels through the general interface.
inline void write_exr_float(const std::string& path, int w, int h,
                            const std::function<float(int, int, int)>& at) {
    Imf::Header header(w, h);
    for (const char* name : {"R", "G", "B"})
        header.channels().insert(name, Imf::Channel(Imf::FLOAT));
    std::vector<float> planes(static_cast<std::size_t>(w) * h * 3);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            for (int c = 0; c < 3; ++c)
                planes[(static_cast<std::size_t>(y) * w + x) * 3 + c] = at(x, y, c);
    Imf::FrameBuffer fb;
    const char* names[] = {"R", "G", "B"};
    for (int c = 0; c < 3; ++c)
        fb.insert(names[c], Imf::Slice(Imf::FLOAT, reinterpret_cast<char*>(planes.data() + c),
                                       sizeof(float) * 3, sizeof(float) * 3 * w));
    Imf::OutputFile file(path.c_str(), header);
    file.setFrameBuffer(fb);
    file.writePixels(h);
}

inline void make_rgbe(const std::filesystem::path& out, int w, int h, std::vector<std::string> extra = {}) {
    std::vector<std::string> args = {out.string(), std::to_string(w), std::to_string(h)};
    args.insert(args.end(), extra.begin(), extra.end());
    run_script("make_rgbe.py", args);
}

inline void make_psd(const std::filesystem::path& out, int w, int h, std::vector<std::string> extra = {}) {
    std::vector<std::string> args = {out.string(), std::to_string(w), std::to_string(h)};
    args.insert(args.end(), extra.begin(), extra.end());
    run_script("make_psd.py", args);
}

// The sample make_psd.py stores for channel c at (x, y) (the high byte at 16 and 32 bits).
inline std::uint32_t psd_sample(std::uint32_t c, std::uint32_t x, std::uint32_t y) {
    if (y % 2 == 0)
        return ((x / 4) * 37 + y * 11 + c * 50) % 256;
    return (x * 29 + y * 11 + c * 50) % 256;
}

// What the reduced decode of make_psd.py's pattern must give: block averages over the sampled rows,
// then the colour mode's mix.
inline RgbaImage psd_expected(std::uint32_t w, std::uint32_t h, std::uint32_t s, int mode) {
    const std::uint32_t ow = (w + s - 1) / s, oh = (h + s - 1) / s;
    const std::uint32_t taps = std::min<std::uint32_t>(s, 3), d = s / taps;
    const unsigned used = mode == 3 ? 3 : mode == 4 ? 4 : 1;
    RgbaImage img;
    img.width = ow;
    img.height = oh;
    img.pixels.resize(std::size_t{ow} * oh * 4);
    for (std::uint32_t oy = 0; oy < oh; ++oy)
        for (std::uint32_t ox = 0; ox < ow; ++ox) {
            std::uint32_t avg[4] = {};
            for (unsigned c = 0; c < used; ++c) {
                std::uint32_t sum = 0, q = 0;
                for (std::uint32_t t = 0; t < taps; ++t) {
                    const std::uint32_t y = oy * s + t * d;
                    if (y >= h)
                        continue;
                    for (std::uint32_t x = ox * s; x < std::min(w, ox * s + s); ++x, ++q)
                        sum += psd_sample(c, x, y);
                }
                avg[c] = (sum + q / 2) / q;
            }
            std::uint8_t* o = img.pixels.data() + (std::size_t{oy} * ow + ox) * 4;
            for (int k = 0; k < 3; ++k)
                o[k] = static_cast<std::uint8_t>(used == 1   ? avg[0]
                                                 : used == 3 ? avg[k]
                                                             : (avg[k] * avg[3] + 127) / 255);
            o[3] = 255;
        }
    return img;
}

} // namespace kesta::decode::testing
