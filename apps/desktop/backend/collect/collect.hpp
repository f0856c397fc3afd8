#pragma once
// The preferences' download tab: the collection server's port and the library's download folder,
// the choice of that folder, and forgetting every paired browser extension.
#include "kesta/base/result.hpp"

#include <string>

namespace kesta::collect {}

namespace kesta::app {

class CommandRouter;

namespace collect {
// As in collect/dirs.hpp: the server library's names stay reachable as collect::… from kesta::app.
using namespace ::kesta::collect;
class CollectFeature;
} // namespace collect

// Registers collect_status, set_collect_dir and revoke_collect_tokens, over `feature`.
Result<void, std::string> register_collect_commands(CommandRouter& router, collect::CollectFeature& feature);

} // namespace kesta::app
