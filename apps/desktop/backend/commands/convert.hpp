#pragma once
// convert_start, convert_cancel and convert_info over the conversion job.
#include "road/router.hpp"

namespace kesta::app {

Result<void, std::string> register_convert_commands(CommandRouter& router);

} // namespace kesta::app
