// The URL parser on arbitrary input, alone and against a base; a parsed URL must serialise to a
// text that parses to itself.
#include "kesta/base/url.hpp"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view input(reinterpret_cast<const char*>(data), size);
    static const auto base = kesta::url::parse("https://user:pw@example.com:8080/a/b/c?q#f");
    for (const kesta::url::Url* b : {static_cast<const kesta::url::Url*>(nullptr), &*base}) {
        auto parsed = kesta::url::parse(input, b);
        if (!parsed)
            continue;
        const std::string href = parsed->href();
        auto again = kesta::url::parse(href);
        if (!again || again->href() != href)
            std::abort();
        (void)parsed->origin().serialize();
    }
    return 0;
}
