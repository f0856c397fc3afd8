#include "kesta/base/debug_text.hpp"

#include "kesta/base/utf8.hpp"

#include <fmt/format.h>

#include <cstdint>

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
            if (!utf8::is_printable(*cp))
                out += fmt::format("\\u{{{:x}}}", static_cast<std::uint32_t>(*cp));
            else
                utf8::append(out, *cp);
        }
    }
    out += '"';
    return out;
}

std::string debug_duration(std::chrono::nanoseconds d) {
    struct Unit {
        std::uint64_t ns;
        int digits;
        std::string_view name;
    };
    static constexpr Unit units[] = {{1'000'000'000, 9, "s"}, {1'000'000, 6, "ms"}, {1'000, 3, "\u00b5s"}};
    const std::int64_t count = d.count();
    // The magnitude of INT64_MIN does not fit a signed value.
    const std::uint64_t n = count < 0 ? std::uint64_t{0} - static_cast<std::uint64_t>(count)
                                      : static_cast<std::uint64_t>(count);
    const std::string_view sign = count < 0 ? "-" : "";
    for (const auto& u : units) {
        if (n < u.ns)
            continue;
        std::string frac = fmt::format("{:0{}}", n % u.ns, u.digits);
        while (!frac.empty() && frac.back() == '0')
            frac.pop_back();
        return frac.empty() ? fmt::format("{}{}{}", sign, n / u.ns, u.name)
                            : fmt::format("{}{}.{}{}", sign, n / u.ns, frac, u.name);
    }
    return fmt::format("{}{}ns", sign, n);
}

} // namespace kesta
