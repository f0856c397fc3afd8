#pragma once
// The colour-label vocabulary that item labels and tag-group colours share: eight lower-case
// names, compared byte for byte (no trimming, no case folding).
#include <array>
#include <string_view>

namespace kesta::core {

inline constexpr std::array<std::string_view, 8> kLabelNames = {"red",  "orange", "yellow", "green",
                                                                "blue", "aqua",   "purple", "pink"};

constexpr bool is_label_name(std::string_view name) {
    for (auto n : kLabelNames)
        if (n == name)
            return true;
    return false;
}

} // namespace kesta::core
