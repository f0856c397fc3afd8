#pragma once
// The card ingest commands: the settings, the mounted cards, a card's scan, analysis and naming
// preview, and revealing what a finished run produced; each answers "ingest not ready" until the
// feature has opened its state. And the three automatic-import commands, which act on the
// library current when the call arrives.
#include "kesta/base/result.hpp"

#include <memory>
#include <string>

namespace kesta::app {

class App;
class CommandRouter;
class LibCtx;

namespace ingest {
class IngestFeature;
}

// The handlers hold `feature`, which outlives the router.
Result<void, std::string> register_ingest_commands(CommandRouter& router, ingest::IngestFeature& feature);

// Restarts automatic import of `ctx` through the background hook, or with the application's own
// importer when the hooks have none.
Result<void, std::string> restart_auto_import(App& app, const std::shared_ptr<LibCtx>& ctx);

// Fills the hooks' automatic import with the application's importer, unless the App manages
// hooks of its own already. Once, before the first library starts.
void install_auto_import(App& app);

} // namespace kesta::app
