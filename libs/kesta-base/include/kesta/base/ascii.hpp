#pragma once
// Comparisons for names that are ASCII by contract (extensions, header names, folder names).
#include <string_view>

namespace kesta {

// ASCII case folding only: other bytes must match exactly.
inline bool ascii_iequals(std::string_view a, std::string_view b) {
    if (a.size() != b.size())
        return false;
    auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
    for (std::size_t i = 0; i < a.size(); ++i)
        if (lower(a[i]) != lower(b[i]))
            return false;
    return true;
}

} // namespace kesta
