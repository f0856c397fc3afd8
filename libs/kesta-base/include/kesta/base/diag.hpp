#pragma once
// Diagnostics that are not part of the application log: one stderr line with a bracketed tag,
// such as "[scan] walking /Volumes/CARD".
#include <fmt/core.h>

#include <string_view>

namespace kesta {

void diag_line(std::string_view tag, std::string_view message);

template <class... Args>
void diag(std::string_view tag, fmt::format_string<Args...> format, Args&&... args) {
    diag_line(tag, fmt::format(format, std::forward<Args>(args)...));
}

} // namespace kesta
