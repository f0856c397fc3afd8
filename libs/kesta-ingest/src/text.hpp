#pragma once
// Path texts as a comparison sees them.
#include <string_view>
#include <vector>

namespace kesta::ingest::detail {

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
