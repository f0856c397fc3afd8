#pragma once
// Path texts as the interface receives them.
#include <string>
#include <string_view>
#include <vector>

#include <kesta/base/utf8.hpp>

namespace kesta::ingest::detail {

inline std::string lossy_utf8(std::string_view s) {
    if (utf8::is_valid(s))
        return std::string(s);
    std::string out;
    out.reserve(s.size() + 8);
    std::size_t pos = 0;
    while (auto cp = utf8::next(s, pos))
        utf8::append(out, *cp);
    return out;
}

// The components of a path as a comparison sees them: "/" for the root, no empty pieces and no
// "." after the first piece, so "/media/u/CARD/" and "/media/u/./CARD" equal "/media/u/CARD".
inline std::vector<std::string_view> components(std::string_view p) {
    std::vector<std::string_view> out;
    if (p.starts_with('/'))
        out.push_back("/");
    std::size_t i = 0;
    bool first = true;
    while (i < p.size()) {
        const auto slash = p.find('/', i);
        const auto piece = p.substr(i, slash == std::string_view::npos ? std::string_view::npos : slash - i);
        if (!piece.empty() && (piece != "." || (first && out.empty())))
            out.push_back(piece);
        if (!piece.empty())
            first = false;
        if (slash == std::string_view::npos)
            break;
        i = slash + 1;
    }
    return out;
}

} // namespace kesta::ingest::detail
