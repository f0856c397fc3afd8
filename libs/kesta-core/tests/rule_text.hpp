#pragma once
// Rule trees written as JSON text, the way the interface sends them, for the rule and smart-folder
// tests of the library and of the commands.
#include <fmt/format.h>

#include <string>
#include <string_view>
#include <vector>

namespace kesta::core::testing {

// `value` is JSON text.
inline std::string rule(std::string_view field, std::string_view op, std::string_view value = "null") {
    return fmt::format(R"({{"kind":"rule","field":"{}","op":"{}","value":{}}})", field, op, value);
}

inline std::string group(std::string_view mode, const std::vector<std::string>& children, bool negate = false) {
    std::string list;
    for (const auto& c : children)
        list += (list.empty() ? "" : ",") + c;
    return fmt::format(R"({{"kind":"group","mode":"{}","children":[{}],"negate":{}}})", mode, list, negate);
}

} // namespace kesta::core::testing
