#pragma once
// The store's error kinds as refusal codes: the table of every command whose job fails with a
// CoreError.
#include "library/applock.hpp"
#include "library/state.hpp"
#include "road/refusal.hpp"

#include "kesta/core/error.hpp"

#include <optional>
#include <string_view>

namespace kesta::app {

std::optional<RefusalCode> core_refusal(const core::CoreError& e);

// A store error as a job's failure: its text after `prefix` (e.g. "item 7: "), its code by kind.
Failure failure_of(const core::CoreError& e, std::string_view prefix = {});

// A password refusal of the application and folder locks: its word, and the code of the three the
// page tells apart.
Failure failure_of(AppLockError e);

// An item's file that cannot be handed over: an unknown or locked item is not_found.
Failure failure_of(const ItemFileError& e);

} // namespace kesta::app
