// The JPEG colour-profile reader and the bridge's own JPEG engine (its Exif thumbnail and
// orientation lookups) on arbitrary bytes.
#include "kesta/decode/export.hpp"
#include "kesta/decode/imageio.hpp"

#include <cstdint>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace kesta::decode;
    const std::span<const std::uint8_t> bytes(data, size);
    (void)icc_of_jpeg(bytes);
    // Only JPEG content: the other routes lead into third-party engines.
    if (size < 3 || data[0] != 0xFF || data[1] != 0xD8 || data[2] != 0xFF)
        return 0;
    auto source = imageio::source_from_bytes(std::vector<std::uint8_t>(data, data + size));
    if (source) {
        (void)imageio::image_size(*source);
        (void)imageio::thumbnail_rgba(*source, 64, false);
    }
    return 0;
}
