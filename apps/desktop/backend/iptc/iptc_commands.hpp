#pragma once
// The embedded-keyword option's commands: iptc_tags_get and iptc_tags_set, both synchronous on
// the main loop and without a library key.
#include "kesta/base/result.hpp"

#include <string>

namespace kesta::app {

class CommandRouter;

Result<void, std::string> register_iptc_tags_commands(CommandRouter& router);

} // namespace kesta::app
