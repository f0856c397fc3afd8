#pragma once
// The main window's side of an AI edit waiting for the user: ai_confirm_pending reads the card,
// ai_confirm_answer answers it. Neither takes `lib`: the card names its own library.
#include "kesta/base/result.hpp"

#include <string>

namespace kesta::app {

class CommandRouter;

namespace ai_bridge {
class AiFeature;
}

Result<void, std::string> register_ai_confirm_commands(CommandRouter& router, ai_bridge::AiFeature& feature);

} // namespace kesta::app
