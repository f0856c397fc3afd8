#pragma once
// Pillow as the resampling oracle.
#include "jpeg_support.hpp"

#include <string>

namespace kesta::decode::testing {

// Pillow's resize of `src` (its fourth byte as padding) with the named filter ("HAMMING",
// "LANCZOS"), as RGBX bytes; `dir` holds the exchange files.
inline Bytes pillow_resize(const std::filesystem::path& dir, const RgbaImage& src, std::uint32_t tw, std::uint32_t th,
                           const std::string& filter) {
    write_bytes(dir / "in.raw", src.pixels);
    const std::string script = "import sys\n"
                               "from PIL import Image\n"
                               "w, h, tw, th = map(int, sys.argv[3:7])\n"
                               "im = Image.frombytes('RGBX', (w, h), open(sys.argv[1], 'rb').read())\n"
                               "open(sys.argv[2], 'wb').write(im.resize((tw, th), Image." +
                               filter + ").tobytes())\n";
    auto run = run_tool({"/usr/bin/python3", "-c", script, (dir / "in.raw").string(), (dir / "out.raw").string(),
                         std::to_string(src.width), std::to_string(src.height), std::to_string(tw),
                         std::to_string(th)});
    EXPECT_EQ(run.status, 0) << run.err;
    return read_bytes(dir / "out.raw");
}

} // namespace kesta::decode::testing
