#pragma once
// The culling commands: a culling run (start with "cull-progress", cancel), its results, the
// folders' settings, the user's keep and reject decisions, and the model pack's status, install
// (with "cull-pack-progress"), cancel and removal.
#include "kesta/base/result.hpp"

#include <string>

namespace kesta::app {

class CommandRouter;
class CullFeature;

Result<void, std::string> register_cull_commands(CommandRouter& router, CullFeature& feature);

} // namespace kesta::app
