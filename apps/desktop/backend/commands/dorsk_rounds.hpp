#pragma once
// The Dorsk round commands that work on the library's stored rounds: dorsk_history,
// dorsk_last_report, dorsk_resolve_conflicts and dorsk_migrate_hearts.
#include "kesta/base/result.hpp"

#include <string>

namespace kesta::app {

class CommandRouter;

// Declares and registers them in the Dorsk family (register_dorsk_commands calls it).
Result<void, std::string> register_dorsk_round_commands(CommandRouter& router);

} // namespace kesta::app
