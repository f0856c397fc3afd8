/*
 * Makes both page scripts by plain search in the kept texts, so each relies on an exact marker
 * there; a text without its marker comes back with nothing switched and no part dropped.
 */
#include "plugins/scripts.hpp"

namespace kesta::app::plugins {

std::string bridge_script(bool inspector) {
    std::string text(bridge_script_resource());
    if (inspector) {
        constexpr std::string_view off = "var INSPECTOR = false;";
        if (auto at = text.find(off); at != std::string::npos)
            text.replace(at, off.size(), "var INSPECTOR = true;");
    }
    return text;
}

std::string sandbox_script(bool keep_rtc) {
    std::string_view text = sandbox_script_resource();
    while (!text.empty() && (text.back() == '\n' || text.back() == ' '))
        text.remove_suffix(1);
    // The two parts meet at the one line break before the second function.
    const auto joint = text.find("\n(function");
    if (joint == std::string_view::npos)
        return std::string(text);
    // The cut falls before the line break, so the first part ends without one.
    if (keep_rtc)
        return std::string(text.substr(0, joint));
    return std::string(text);
}

} // namespace kesta::app::plugins
