/*
 * Compares paths by their parts, without reading the disk, so "a//b/" equals "a/b".
 */
#include "kesta/core/path_parts.hpp"

#include <algorithm>

namespace kesta::core {

PathParts split_path(std::string_view path) {
    PathParts out;
    out.absolute = !path.empty() && path.front() == '/';
    std::size_t pos = 0;
    bool first = true;
    while (pos <= path.size()) {
        std::size_t end = path.find('/', pos);
        if (end == std::string_view::npos)
            end = path.size();
        std::string_view part = path.substr(pos, end - pos);
        // A "." survives only as the first part of a relative path: "./a" gives "." and "a", but
        // "a/./b" gives "a" and "b".
        bool keep = !part.empty() && !(part == "." && !(first && !out.absolute));
        if (keep)
            out.parts.push_back(part);
        first = false;
        pos = end + 1;
    }
    return out;
}

bool same_path(std::string_view a, std::string_view b) {
    return split_path(a) == split_path(b);
}

// Whole parts must agree, so "/a/bc" does not start with "/a/b".
bool path_starts_with(std::string_view path, std::string_view prefix) {
    PathParts p = split_path(path), q = split_path(prefix);
    if (p.absolute != q.absolute || q.parts.size() > p.parts.size())
        return false;
    return std::equal(q.parts.begin(), q.parts.end(), p.parts.begin());
}

} // namespace kesta::core
