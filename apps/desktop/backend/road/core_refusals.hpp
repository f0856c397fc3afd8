#pragma once
// The store's error kinds as refusal codes: the table of every command whose job fails with a
// CoreError.
#include "road/refusal.hpp"

#include "kesta/core/error.hpp"

#include <optional>

namespace kesta::app {

std::optional<RefusalCode> core_refusal(const core::CoreError& e);

} // namespace kesta::app
