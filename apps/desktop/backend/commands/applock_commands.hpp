#pragma once
// The application password's commands and lock-now: status, enable, change, disable, unlock and
// lock now, with the hiding of the secondary windows around a lock.
#include "background/library_context.hpp"

#include "kesta/base/result.hpp"

#include <string>

namespace kesta::app {

class CommandRouter;

// Registers app_lock_status, app_lock_now, app_unlock, app_lock_enable, app_lock_change and
// app_lock_disable.
Result<void, std::string> register_applock_commands(CommandRouter& router, LibraryContextPtr c);

namespace applock {

// Locks the application when a password is set; says "app-lock-none" to the main window when
// none is. Only the change from unlocked to locked hides windows and sends an event. Also run by
// the menu's Lock Now item, which works while locked. Does nothing without a lock file.
void lock_now(const LibraryContext& c);

// Hides the windows other than "main" (locking) or shows again those the last lock hid, in their
// order (unlocking), then tells the main window "app-lock-changed" with `locked`.
void apply_lock_state(const LibraryContext& c, bool locked);

} // namespace applock
} // namespace kesta::app
