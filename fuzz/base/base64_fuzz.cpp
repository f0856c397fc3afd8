// The strict Base64 decoder on arbitrary text, and every input's own encoding decoded back to it.
#include "kesta/base/base64.hpp"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <span>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view input(reinterpret_cast<const char*>(data), size);
    if (auto decoded = kesta::base64_decode(input)) {
        // An accepted text is canonical: its bytes encode back to exactly that text.
        if (kesta::base64_encode(*decoded) != input)
            std::abort();
    }
    const std::span<const std::uint8_t> bytes(data, size);
    const auto again = kesta::base64_decode(kesta::base64_encode(bytes));
    if (!again || !std::ranges::equal(*again, bytes))
        std::abort();
    return 0;
}
