// A kept walk read back from arbitrary bytes. The record's head and closing hash are made right
// here around the input, so that the checks of the points behind them are reached; the input is
// also read as it is. Whatever it holds, the read ends and a record it takes lies inside the data.
#include "../../libs/kesta-decode/src/region_internal.hpp"

#include <xxhash.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <vector>

namespace {

void put_le(std::vector<std::uint8_t>& out, std::uint64_t v, int bytes) {
    for (int i = 0; i < bytes; ++i)
        out.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace kesta::decode::region::detail;
    JpegLayout layout;
    layout.header = {0xFF, 0xD8, 0xFF, 0xDA};
    layout.scan_start = 600;
    constexpr std::uint64_t kFileSize = 1u << 20;
    constexpr std::size_t kPoint = 21;
    const std::uint64_t rows = size / kPoint;

    std::vector<std::uint8_t> record = {'K', 'E', 'P', 'X'};
    put_le(record, 1, 4);
    put_le(record, kFileSize, 8);
    put_le(record, XXH3_64bits(layout.header.data(), layout.header.size()), 8);
    put_le(record, layout.scan_start, 8);
    put_le(record, rows, 8);
    record.insert(record.end(), data, data + rows * kPoint);
    put_le(record, XXH3_64bits(record.data(), record.size()), 8);

    for (const auto& bytes : {record, std::vector<std::uint8_t>(data, data + size)}) {
        const auto points = read_entropy_record(bytes, layout, kFileSize, rows ? rows : 1);
        if (!points)
            continue;
        for (std::size_t i = 0; i < points->size(); ++i) {
            const EntropyPoint& p = (*points)[i];
            if (p.at < layout.scan_start || p.at >= kFileSize || p.bit > 7 ||
                (i > 0 && p.at < (*points)[i - 1].at))
                std::abort();
        }
        if (entropy_record(layout, kFileSize, *points) != bytes)
            std::abort(); // what is taken is what would be written
    }
    return 0;
}
