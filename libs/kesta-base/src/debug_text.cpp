#include "kesta/base/debug_text.hpp"

#include "kesta/base/utf8.hpp"

#include <fmt/format.h>

namespace kesta {

std::string debug_quoted(std::string_view text) {
    std::string out = "\"";
    out.reserve(text.size() + 2);
    std::size_t pos = 0;
    while (auto cp = utf8::next(text, pos)) {
        switch (*cp) {
        case U'"':
            out += "\\\"";
            break;
        case U'\\':
            out += "\\\\";
            break;
        case U'\t':
            out += "\\t";
            break;
        case U'\r':
            out += "\\r";
            break;
        case U'\n':
            out += "\\n";
            break;
        case U'\0':
            out += "\\0";
            break;
        default:
            if (*cp < 0x20 || (*cp >= 0x7f && *cp <= 0x9f))
                out += fmt::format("\\u{{{:x}}}", static_cast<std::uint32_t>(*cp));
            else
                utf8::append(out, *cp);
        }
    }
    out += '"';
    return out;
}

} // namespace kesta
