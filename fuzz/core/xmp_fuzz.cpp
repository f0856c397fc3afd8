// The XMP reader on arbitrary bytes: packet search in file bytes, then tokenizing, reference
// decoding and field extraction of the packet and of the whole input. Token offsets must stay
// inside the text.
#include "kesta/core/xmp_read.hpp"

#include <cstdint>
#include <cstdlib>
#include <string_view>

namespace {

void check_tokens(std::string_view text) {
    auto toks = kesta::core::xmp::tokenize(text);
    if (!toks)
        return;
    for (const auto& tok : *toks) {
        if (const auto* s = std::get_if<kesta::core::xmp::StartTag>(&tok)) {
            if (s->start >= s->end || s->end > text.size() || s->attrs_end > s->end)
                std::abort();
            for (const auto& a : s->attrs)
                if (a.start < s->start || a.end > s->end || a.start >= a.end)
                    std::abort();
        } else if (const auto* e = std::get_if<kesta::core::xmp::EndTag>(&tok)) {
            if (e->start >= e->end || e->end > text.size())
                std::abort();
        }
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);
    if (auto packet = kesta::core::xmp::find_packet(bytes)) {
        if (packet->data() < bytes.data() || packet->data() + packet->size() > bytes.data() + bytes.size())
            std::abort();
        (void)kesta::core::xmp::parse_fields(*packet);
    }
    check_tokens(bytes);
    (void)kesta::core::xmp::parse_fields(bytes);
    (void)kesta::core::xmp::unescape(bytes);
    (void)kesta::core::xmp::parse_rating(bytes);
    (void)kesta::core::xmp::label_from_xmp(bytes);
    return 0;
}
