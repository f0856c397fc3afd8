#pragma once
// convert_start, convert_cancel and convert_info over the conversion job.
#include "shell-core/router.hpp"

namespace kesta::app {

Result<void, std::string> register_convert_commands(CommandRouter& router);

} // namespace kesta::app
