/*
 * Splits paths into components and tests whether a path lies in a folder, by plain text or by
 * component, without asking the file system or resolving "..".
 */
#include "kesta/base/path_text.hpp"

#include <algorithm>

namespace kesta {

// The views point into `path`, which must outlive them; "/a//./b/" gives "/", "a" and "b".
std::vector<std::string_view> path_components(std::string_view path) {
    std::vector<std::string_view> out;
    if (path.starts_with('/'))
        out.emplace_back("/");
    std::size_t pos = 0;
    while (pos < path.size()) {
        std::size_t end = path.find('/', pos);
        if (end == std::string_view::npos)
            end = path.size();
        const std::string_view name = path.substr(pos, end - pos);
        if (!name.empty() && name != ".")
            out.push_back(name);
        pos = end + 1;
    }
    return out;
}

bool path_within(std::string_view path, std::string_view folder, Within rule) {
    if (folder.empty())
        return true;
    if (rule.compare == Within::Compare::text) {
        if (path == folder)
            return rule.self;
        if (!path.starts_with(folder))
            return false;
        // The path is longer than the folder here, so the index is valid. The '/' keeps "/ab" from
        // counting as inside "/a".
        return rule.folder_ends.find(folder.back()) != std::string_view::npos || path[folder.size()] == '/';
    }
    const auto in = path_components(path);
    const auto out = path_components(folder);
    if (in.size() < out.size() || (in.size() == out.size() && !rule.self))
        return false;
    return std::equal(out.begin(), out.end(), in.begin());
}

} // namespace kesta
