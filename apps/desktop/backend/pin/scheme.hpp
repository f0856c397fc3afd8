#pragma once
// The pin scheme's job: the one picture of a pin window, chosen when the pin was opened.
#include "pin/state.hpp"
#include "schemes/schemes.hpp"

#include <string_view>

namespace kesta::app {
class AppState;
}

namespace kesta::app::pin {

// The picture of the window `label`, from `pins`; `state` may be null (no library open), and a
// picture made through the large-preview cache then answers 503.
Response serve_pin(const Pins& pins, const AppState* state, std::string_view label);

} // namespace kesta::app::pin
