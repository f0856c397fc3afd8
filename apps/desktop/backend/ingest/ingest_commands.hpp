#pragma once
// The card ingest commands: the settings, the mounted cards, a card's scan, analysis and naming
// preview, and revealing what a finished run produced; each answers "ingest not ready" until the
// feature has opened its state. And the three automatic-import commands, which act on the
// library current when the call arrives.
#include "kesta/base/result.hpp"

#include <string>

namespace kesta::app {

class CommandRouter;

namespace ingest {
class IngestFeature;
}

// The handlers hold `feature`, which outlives the router.
Result<void, std::string> register_ingest_commands(CommandRouter& router, ingest::IngestFeature& feature);

} // namespace kesta::app
