#pragma once
// The Dorsk round commands: dorsk_update fetches and applies an album's new rounds, dorsk_check_new
// summarises the new rounds of every published album without storing them, and dorsk_history,
// dorsk_last_report, dorsk_resolve_conflicts and dorsk_migrate_hearts work on the stored rounds.
#include "kesta/base/result.hpp"

#include <string>

namespace kesta::app {

class CommandRouter;

namespace dorsk {
class DorskFeature;
}

// Declares and registers them in the Dorsk family (register_dorsk_commands calls it).
Result<void, std::string> register_dorsk_round_commands(CommandRouter& router, dorsk::DorskFeature& feature);

} // namespace kesta::app
