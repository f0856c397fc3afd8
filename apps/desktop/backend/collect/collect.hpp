#pragma once
// The preferences' download tab: the collection server's port and the library's download folder,
// the choice of that folder, and forgetting every paired browser extension.
#include "kesta/base/result.hpp"

#include <string>

namespace kesta::app {

class CommandRouter;

// Registers collect_status, set_collect_dir and revoke_collect_tokens.
Result<void, std::string> register_collect_commands(CommandRouter& router);

} // namespace kesta::app
