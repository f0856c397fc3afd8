// The DNG fast path over a source in memory: qualification, the tile workers and development on
// arbitrary bytes. Mosaics above 1 megasample are only qualified, so each run stays quick; a tiny
// file may legitimately ask for 200,000,000 zero samples, which is slow rather than interesting.
#include "kesta/decode/dng.hpp"

#include <cstddef>
#include <cstdint>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace kesta::decode;
    const Source src = Source::from_bytes(std::vector<std::uint8_t>(data, data + size));
    auto job = dng::qualify(src);
    if (!job || std::uint64_t{job->width} * job->height > 1'000'000)
        return 0;
    (void)dng::try_fast_path(src);
    return 0;
}
