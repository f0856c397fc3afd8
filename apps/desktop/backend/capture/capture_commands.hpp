#pragma once
// The screen-capture commands: screenshot_capture (one capture on the blocking pool) and
// screenshot_info (what the preferences row shows).
#include "kesta/base/result.hpp"

#include <string>

namespace kesta::app {

class CommandRouter;

namespace capture {
class CaptureFeature;

// The feature's family; every handler holds `feature`.
Result<void, std::string> register_capture_commands(CommandRouter& router, CaptureFeature& feature);
} // namespace capture

} // namespace kesta::app
