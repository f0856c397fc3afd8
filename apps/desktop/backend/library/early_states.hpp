#pragma once
// The shared states that exist before setup runs, each registered empty by run_app(): the
// Pinterest window, Google Drive export and the Dorsk workflow (and the pin windows, Pins in
// library/pins.hpp). Their features fill them in.
#include "kesta/base/json_value.hpp"
#include "kesta/core/guarded.hpp"

#include <vector>

namespace kesta::app {

// The pictures saved from the Pinterest window, as `pinterest_items` lists them; emptied when the
// window is destroyed.
struct Pinterest {
    core::Guarded<std::vector<json::Value>, core::LockRank::pinterest> saved;
};
struct Drive {};
struct Dorsk {};

} // namespace kesta::app
