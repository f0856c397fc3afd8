// The HEIF meta reader on arbitrary bytes: parse_meta, tile_grid over what it found (every tile
// span must lie inside the input) and largest_thumbnail. Inputs that lack the ftyp and meta
// framing also run behind a minimal one, so the inner boxes are reached.
#include "kesta/decode/heif.hpp"

#include <cstdint>
#include <cstdlib>
#include <vector>

namespace {

using namespace kesta::decode;

void check_inside(std::span<const std::uint8_t> file, std::span<const std::uint8_t> part) {
    if (part.data() < file.data() || part.data() + part.size() > file.data() + file.size())
        std::abort();
}

void run(std::span<const std::uint8_t> file) {
    if (auto meta = heif::parse_meta(file)) {
        if (auto grid = heif::tile_grid(file, *meta)) {
            if (!hevc::grid_is_sane(*grid))
                std::abort();
            for (const auto& tile : grid->tiles)
                check_inside(file, tile);
            check_inside(file, grid->hvcc);
            if (grid->colr)
                check_inside(file, *grid->colr);
            if (grid->pixi)
                check_inside(file, *grid->pixi);
            (void)hevc::pieces(*grid, 1 + file.size() % 8);
        }
    }
    (void)heif::largest_thumbnail(file);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::span<const std::uint8_t> input(data, size);
    run(input);
    // ftyp (16 bytes) and a meta header of version 0 around the input.
    std::vector<std::uint8_t> framed = {0, 0, 0, 16, 'f', 't', 'y', 'p', 'h', 'e', 'i', 'c', 0, 0, 0, 0};
    const std::uint64_t meta = size + 12;
    if (meta <= UINT32_MAX) {
        for (int i = 3; i >= 0; --i)
            framed.push_back(static_cast<std::uint8_t>(meta >> (8 * i)));
        framed.insert(framed.end(), {'m', 'e', 't', 'a', 0, 0, 0, 0});
        framed.insert(framed.end(), data, data + size);
        run(framed);
    }
    return 0;
}
