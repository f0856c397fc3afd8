#pragma once
// The two scripts every plug-in page runs before its own: the bridge object window.kesta (top
// frame) and the sandbox (every frame), kept as texts in plugins/scripts/.
#include <string>
#include <string_view>

namespace kesta::app::plugins {

// The texts as they are kept: the bridge with "var INSPECTOR = false;", the sandbox with both of
// its parts.
std::string_view bridge_script_resource();
std::string_view sandbox_script_resource();

// The bridge, with "var INSPECTOR = true;" for an inspector view.
std::string bridge_script(bool inspector);
// The frame guard and, unless `keep_rtc` (a plug-in granted network), the real-time-communication
// remover, joined by one line break.
std::string sandbox_script(bool keep_rtc);

} // namespace kesta::app::plugins
