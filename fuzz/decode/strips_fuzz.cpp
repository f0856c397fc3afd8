// The restart-strip splitter on arbitrary bytes: the header walk, the parallel marker scan, the
// unit and strip cutting and the stacking must stay inside the data whatever it holds. The first
// byte picks the thread count; a small max_side keeps the strip decodes cheap.
#include "kesta/decode/strips.hpp"

#include <cstddef>
#include <cstdint>
#include <span>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 2)
        return 0;
    const unsigned threads = 2 + data[0] % 7;
    const std::span<const std::uint8_t> bytes(data + 1, size - 1);
    for (std::size_t parts = 1; parts <= 3; ++parts) {
        const std::size_t step = bytes.size() / parts + 1;
        for (std::size_t begin = 0; begin < bytes.size(); begin += step)
            (void)kesta::decode::strips::restarts(bytes, begin, begin + step);
    }
    (void)kesta::decode::strips::detail::try_decode_parallel(bytes, 64, (data[0] & 0x80) != 0, true, threads);
    return 0;
}
