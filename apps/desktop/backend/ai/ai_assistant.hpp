#pragma once
// The assistant registration's commands: ai_assistant_status, ai_assistant_set and
// ai_assistant_snippets, over the desktop AI client's configuration file.
#include "kesta/base/result.hpp"

#include <string>

namespace kesta::app {

class CommandRouter;

namespace ai_bridge {
class AiFeature;
}

Result<void, std::string> register_ai_assistant_commands(CommandRouter& router,
                                                         ai_bridge::AiFeature& feature);

} // namespace kesta::app
