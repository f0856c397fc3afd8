// The collection server's three record readers on arbitrary text: the token list, the URL items,
// and the save options from whatever members a parsed object holds. A reader may refuse the text,
// never crash on it, and what it accepts must hold what it promised.
#include "kesta/collect/records.hpp"

#include <cstdint>
#include <cstdlib>
#include <string_view>

namespace collect = kesta::collect;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    (void)collect::read_entries(text);
    if (auto items = collect::read_url_items(text)) {
        for (const auto& item : *items)
            if (item.meta.rating && *item.meta.rating > 255)
                std::abort();
    }
    // A parsed object hands its members over as another save request's reader would.
    if (auto v = kesta::json::parse_value(text)) {
        if (const auto* o = v->as_object())
            (void)collect::read_item_meta(*o);
        if (const auto* a = v->as_array()) {
            (void)collect::added_ids(*a, false);
            (void)collect::added_ids(*a, true);
        }
    }
    return 0;
}
