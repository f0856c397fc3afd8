/*
 * Decides from the text alone, without touching the disk, whether a path is relative and free of
 * ".." parts.
 */
#include "kesta/core/merge.hpp"

#include "kesta/base/ascii.hpp"

namespace kesta::core::merge {

bool is_safe_rel_path(std::string_view rel) {
    if (rel.empty() || rel.front() == '/' || rel.front() == '\\')
        return false;
    // "C:" and "C:/x" are refused; "a:b" passes.
    if (rel.size() >= 2 && rel[1] == ':' && ascii_lower(rel[0]) >= 'a' && ascii_lower(rel[0]) <= 'z' &&
        (rel.size() == 2 || rel[2] == '/' || rel[2] == '\\'))
        return false;
    std::size_t start = 0;
    for (;;) {
        const std::size_t sep = rel.find_first_of("/\\", start);
        const std::string_view part = rel.substr(start, sep == std::string_view::npos ? sep : sep - start);
        // Whole parts are compared, so "a..b" passes and "a/../b" does not.
        if (part == "..")
            return false;
        if (sep == std::string_view::npos)
            return true;
        start = sep + 1;
    }
}

} // namespace kesta::core::merge
