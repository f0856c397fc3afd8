// The walk of a JPEG's entropy-coded data and the stream that enters it at a row, on arbitrary
// bytes: the header read, the tables built from it, the walk and every entry stream must stay
// inside the data and end, whatever it holds.
#include "../../libs/kesta-decode/src/region_internal.hpp"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace kesta::decode;
    using namespace kesta::decode::region::detail;
    const ReadFn read = [&](std::uint8_t* out, std::size_t n,
                            std::uint64_t at) -> kesta::Result<std::size_t, DecodeError> {
        const std::size_t got = at >= size ? 0 : std::min<std::size_t>(n, size - at);
        if (got)
            std::memcpy(out, data + at, got);
        return got;
    };
    auto layout = read_jpeg_layout(read);
    if (!layout || layout->width > 4096 || layout->height > 4096)
        return 0;
    auto coder = EntropyCoder::of(*layout);
    if (!coder)
        return 0;
    auto points = coder->walk(read, layout->scan_start, size);
    if (!points || !*points)
        return 0;
    for (std::size_t r = 0; r < (*points)->size() && r < 8; ++r) {
        const EntropyPoint& p = (**points)[r];
        auto diffs = coder->entry_differences(p.dc);
        if (!diffs)
            continue;
        EntryStream stream(*coder, *diffs, p);
        std::vector<std::uint8_t> out;
        for (int chunks = 0; chunks < 1 << 16; ++chunks) {
            auto more = stream.next(read, out, 4096);
            if (!more || !*more)
                break;
        }
    }
    return 0;
}
