#pragma once
// The card ingest commands: today the ingest settings (ingest_get_settings, ingest_set_settings).
// Each answers "ingest not ready" until setup has registered the IngestState.
#include "kesta/base/result.hpp"

#include <string>

namespace kesta::app {

class CommandRouter;

Result<void, std::string> register_ingest_commands(CommandRouter& router);

} // namespace kesta::app
