#pragma once
// The embedded-keyword option's commands: iptc_tags_get and iptc_tags_set, both synchronous on
// the main loop and without a library key.
#include "kesta/base/result.hpp"

#include <string>

namespace kesta::app {

class CommandRouter;

namespace iptc_tags {
class IptcFeature;
}

// The handlers hold `feature`, which outlives the router's calls.
Result<void, std::string> register_iptc_tags_commands(CommandRouter& router, iptc_tags::IptcFeature& feature);

} // namespace kesta::app
