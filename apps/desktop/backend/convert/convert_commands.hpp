#pragma once
// convert_start, convert_cancel and convert_info over the conversion job.
#include "road/router.hpp"

namespace kesta::app {

namespace convert {
class ConvertFeature;
}

// The handlers hold `feature`, which outlives the router's calls.
Result<void, std::string> register_convert_commands(CommandRouter& router, convert::ConvertFeature& feature);

} // namespace kesta::app
