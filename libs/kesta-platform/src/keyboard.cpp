/*
 * Reads which of Shift, Control and Alt are held at the moment of the call, through the default
 * GDK display; without a display or keymap the result is empty, not all false.
 */
#include "kesta/platform/keyboard.hpp"

#include <gdk/gdk.h>

namespace kesta::platform {

std::optional<Modifiers> modifier_state() {
    GdkDisplay* display = gdk_display_get_default();
    if (!display)
        return std::nullopt;
    GdkKeymap* keymap = gdk_keymap_get_for_display(display);
    if (!keymap)
        return std::nullopt;
    const guint state = gdk_keymap_get_modifier_state(keymap);
    Modifiers m;
    m.shift = (state & GDK_SHIFT_MASK) != 0;
    m.ctrl = (state & GDK_CONTROL_MASK) != 0;
    m.alt = (state & GDK_MOD1_MASK) != 0;
    return m;
}

} // namespace kesta::platform
