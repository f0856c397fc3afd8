#pragma once
// pinterest_open: the main window's pictures listed in the Pinterest window, which it opens or
// brings forward; and the side panel's list, copy, removal, home page and keep-on-top.
#include "kesta/base/result.hpp"

#include <string>

namespace kesta::app {

class CommandRouter;

namespace pinterest {
class PinterestFeature;

// The feature's family; every handler holds `feature`.
Result<void, std::string> register_pinterest_commands(CommandRouter& router, PinterestFeature& feature);
} // namespace pinterest

} // namespace kesta::app
