#pragma once
// The screen-capture commands: screenshot_capture (one capture on the blocking pool) and
// screenshot_info (what the preferences row shows).
#include "kesta/base/result.hpp"

#include <string>

namespace kesta::app {

class CommandRouter;

Result<void, std::string> register_capture_commands(CommandRouter& router);

} // namespace kesta::app
