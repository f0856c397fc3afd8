// The split of a CR3 grid sample into length-prefixed tiles, on arbitrary bytes and counts: the
// tiles must lie inside the sample, follow each other and fill it exactly.
#include "kesta/decode/raw_route.hpp"

#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 2)
        return 0;
    const std::uint64_t count = std::uint64_t{data[0]} << 8 | data[1];
    const std::span<const std::uint8_t> sample(data + 2, size - 2);
    auto tiles = kesta::decode::raw::split_cr3_tiles(sample, count);
    if (!tiles)
        return 0;
    if (tiles->size() != count)
        std::abort();
    const std::uint8_t* at = sample.data();
    for (const auto& tile : *tiles) {
        if (tile.data() != at + 4)
            std::abort();
        at = tile.data() + tile.size();
    }
    if (at != sample.data() + sample.size())
        std::abort();
    return 0;
}
