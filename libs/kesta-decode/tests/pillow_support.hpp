#pragma once
// Pillow as the resampling oracle.
#include "jpeg_support.hpp"

#include <string>

namespace kesta::decode::testing {

// Pillow's resize of `src` (its fourth byte as padding) with the named filter ("HAMMING",
// "LANCZOS"), as RGBX bytes; `dir` holds the exchange files.
inline Bytes pillow_resize(const std::filesystem::path& dir, const RgbaImage& src, std::uint32_t tw,
                           std::uint32_t th, const std::string& filter) {
    write_bytes(dir / "in.raw", src.pixels);
    const std::string script = "import sys\n"
                               "from PIL import Image\n"
                               "w, h, tw, th = map(int, sys.argv[3:7])\n"
                               "im = Image.frombytes('RGBX', (w, h), open(sys.argv[1], 'rb').read())\n"
                               "open(sys.argv[2], 'wb').write(im.resize((tw, th), Image." +
                               filter + ").tobytes())\n";
    auto run = run_tool({"/usr/bin/python3", "-c", script, (dir / "in.raw").string(),
                         (dir / "out.raw").string(), std::to_string(src.width), std::to_string(src.height),
                         std::to_string(tw), std::to_string(th)});
    EXPECT_EQ(run.status, 0) << run.err;
    return read_bytes(dir / "out.raw");
}

// Pillow's resize of the box (left, top, right, bottom) of an RGB picture with the named filter
// ("BILINEAR", "BICUBIC"), as RGB bytes.
inline Bytes pillow_resize_box(const std::filesystem::path& dir, const Bytes& rgb, std::uint32_t w,
                               std::uint32_t h, std::uint32_t tw, std::uint32_t th, const std::string& filter,
                               double left, double top, double right, double bottom) {
    write_bytes(dir / "in.raw", rgb);
    const std::string script = "import sys\n"
                               "from PIL import Image\n"
                               "w, h, tw, th = map(int, sys.argv[3:7])\n"
                               "box = tuple(map(float, sys.argv[7:11]))\n"
                               "im = Image.frombytes('RGB', (w, h), open(sys.argv[1], 'rb').read())\n"
                               "open(sys.argv[2], 'wb').write(im.resize((tw, th), Image." +
                               filter + ", box=box).tobytes())\n";
    auto run = run_tool({"/usr/bin/python3", "-c", script, (dir / "in.raw").string(),
                         (dir / "out.raw").string(), std::to_string(w), std::to_string(h), std::to_string(tw),
                         std::to_string(th), fmt::format("{}", left), fmt::format("{}", top),
                         fmt::format("{}", right), fmt::format("{}", bottom)});
    EXPECT_EQ(run.status, 0) << run.err;
    return read_bytes(dir / "out.raw");
}

} // namespace kesta::decode::testing
