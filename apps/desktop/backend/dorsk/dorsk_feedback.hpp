#pragma once
// The Dorsk feedback and note commands: the requests of an album's latest round with their done
// and seen state (dorsk_feedback, dorsk_feedback_done, dorsk_feedback_seen) and the client notes
// and regions of items (dorsk_noted_items, dorsk_item_notes, dorsk_regions). They read and write
// the library only, never the service.
#include "kesta/base/result.hpp"

#include <string>

namespace kesta::app {

class CommandRouter;

namespace dorsk {
class DorskFeature;
}

// Declares and registers them in the Dorsk family (register_dorsk_commands calls it).
Result<void, std::string> register_dorsk_feedback_commands(CommandRouter& router,
                                                           const dorsk::DorskFeature& f);

} // namespace kesta::app
