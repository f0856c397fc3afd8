#pragma once
// The modifier keys held at this moment, as the display reports them.
#include <optional>

namespace kesta::platform {

struct Modifiers {
    bool shift = false;
    bool ctrl = false;
    bool alt = false;
    friend bool operator==(const Modifiers&, const Modifiers&) = default;
};

// None without a display (serve mode) or when the display cannot tell. Call on the thread that
// runs the display's loop.
std::optional<Modifiers> modifier_state();

} // namespace kesta::platform
