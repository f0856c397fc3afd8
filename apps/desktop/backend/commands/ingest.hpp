#pragma once
// The card ingest commands: the settings, the mounted cards, a card's scan, analysis and naming
// preview, and revealing what a finished run produced.
// Each answers "ingest not ready" until setup has registered the IngestState.
#include "kesta/base/result.hpp"

#include <string>

namespace kesta::app {

class CommandRouter;

Result<void, std::string> register_ingest_commands(CommandRouter& router);

} // namespace kesta::app
