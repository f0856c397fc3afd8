#pragma once
// HEIF grid fixtures from tests/fixtures/make_heif_grid.py. Coding a grid's tiles takes seconds
// and ctest runs every test in a process of its own, so each file is made once and kept in a
// cache folder named by the script's contents and the arguments (written aside, then renamed);
// the coded tiles are kept as well, for grids that differ only in their description.
#include "imageio_support.hpp"
#include "kesta/base/temp_dir.hpp"
#include "kesta/decode/generic.hpp"
#include "kesta/decode/resize.hpp"
#include "raster_support.hpp"
#include "scan_support.hpp"

#include <filesystem>
#include <functional>
#include <string>
#include <unistd.h>
#include <vector>

namespace kesta::decode::testing {

// The outputs of one assembler run: the grid file, its tiles with 4-byte length prefixes (a CR3
// grid sample) and the heif-enc file of its first tile.
struct GridFixture {
    std::filesystem::path heic;
    std::filesystem::path cr3_sample;
    std::filesystem::path tile_heic;
};

inline GridFixture grid_fixture(const std::vector<std::string>& args) {
    const auto script = fixture_script("make_heif_grid.py");
    const Bytes code = read_bytes(script);
    const std::string text(code.begin(), code.end());
    std::string key = text;
    for (const auto& a : args)
        key += "\n" + a;
    const auto root =
        std::filesystem::temp_directory_path() / ("kesta-heif-grids-" + std::to_string(::getuid()));
    const auto dir = root / std::to_string(std::hash<std::string>{}(key));
    GridFixture f{dir / "grid.heic", dir / "cr3.sample", dir / "tile.heic"};
    if (std::filesystem::exists(f.heic))
        return f;
    std::filesystem::create_directories(root);
    const auto work =
        root / ("tmp-" + std::to_string(::getpid()) + "-" + std::to_string(std::hash<std::string>{}(key)));
    std::filesystem::create_directories(work);
    std::vector<std::string> full = {(work / "grid.heic").string()};
    full.insert(full.end(), args.begin(), args.end());
    // Coded tiles are shared by the grids of one picture (the same tiles under another output size).
    const auto tiles = root / ("tiles-" + std::to_string(std::hash<std::string>{}(text)));
    full.insert(full.end(), {"--cr3-sample", (work / "cr3.sample").string(), "--tile-heic",
                             (work / "tile.heic").string(), "--tile-cache", tiles.string()});
    run_script("make_heif_grid.py", full);
    std::error_code ec;
    std::filesystem::rename(work, dir, ec); // another process may have won the race
    std::filesystem::remove_all(work, ec);
    return f;
}

// The 4,032 x 3,024 grid of 8 x 6 tiles of 512.
inline GridFixture camera_grid() {
    return grid_fixture({"--grid", "6x8", "--tile", "512", "--output", "4032x3024"});
}

// heif-convert's picture of a HEIF file (the reference decoder), fitted to max_side.
inline RgbaImage heif_convert(const kesta::TempDir& dir, const std::filesystem::path& heic,
                              std::uint32_t max_side) {
    const auto png = dir / "reference.png";
    const ToolRun run = run_tool({"heif-convert", heic.string(), png.string()});
    EXPECT_EQ(run.status, 0) << run.err;
    auto decoded = decode_generic(png.string());
    EXPECT_TRUE(decoded.has_value());
    if (!decoded)
        return {};
    auto fitted = jpeg::resize(std::move(decoded->image), max_side);
    return fitted ? opaque(std::move(*fitted)) : RgbaImage{};
}

} // namespace kesta::decode::testing
