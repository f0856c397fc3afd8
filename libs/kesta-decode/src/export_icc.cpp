/*
 * Recovers the colour profile from a JPEG by walking its segments up to the scan data, collecting
 * the tagged chunks as views into the input and joining them by chunk number.
 */
#include "kesta/decode/export.hpp"

#include <algorithm>
#include <cstring>

namespace kesta::decode {

std::optional<std::vector<std::uint8_t>> icc_of_jpeg(std::span<const std::uint8_t> jpeg) {
    static constexpr char kTag[12] = "ICC_PROFILE"; // with its terminating zero
    if (jpeg.size() < 6)
        return std::nullopt;
    struct Chunk {
        std::uint8_t seq;
        std::span<const std::uint8_t> data;
    };
    std::vector<Chunk> chunks;
    const std::size_t n = jpeg.size();
    std::size_t pos = 2; // the start-of-image marker is taken on trust
    while (pos + 4 <= n) {
        if (jpeg[pos] != 0xFF)
            break;
        const std::uint8_t marker = jpeg[pos + 1];
        if (marker == 0xD9 || marker == 0xDA)
            break;
        if (marker == 0x01 || (marker >= 0xD0 && marker <= 0xD7)) {
            pos += 2;
            continue;
        }
        const std::size_t len = std::size_t{jpeg[pos + 2]} << 8 | jpeg[pos + 3];
        // The length counts its own two bytes but not the marker's two, so less than 2 is
        // impossible and the segment ends at pos + 2 + len.
        if (len < 2 || pos + 2 + len > n)
            return std::nullopt;
        const auto payload = jpeg.subspan(pos + 4, len - 2);
        // 14 is the 12-byte tag, the chunk number and the total; the total is not read.
        if (marker == 0xE2 && payload.size() > 14 && std::memcmp(payload.data(), kTag, sizeof kTag) == 0)
            chunks.push_back({payload[12], payload.subspan(14)});
        pos += 2 + len;
    }
    if (chunks.empty())
        return std::nullopt;
    // Chunks may be stored out of order; equal numbers keep their file order.
    std::stable_sort(chunks.begin(), chunks.end(),
                     [](const Chunk& a, const Chunk& b) { return a.seq < b.seq; });
    std::vector<std::uint8_t> out;
    for (const Chunk& c : chunks)
        out.insert(out.end(), c.data.begin(), c.data.end());
    return out;
}

} // namespace kesta::decode
