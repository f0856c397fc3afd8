#pragma once
// The shared states that exist before setup runs, each registered empty by run(): pin windows,
// the Pinterest window, Google Drive export and the Dorsk workflow. Their features fill them in.
#include "shell-core/pins.hpp"

namespace kesta::app {

struct Pinterest {};
struct Drive {};
struct Dorsk {};

} // namespace kesta::app
