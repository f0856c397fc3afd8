#pragma once
// The store's path comparison under the names the application's code uses.
#include "kesta/core/path_parts.hpp"

namespace kesta::app {
using core::path_starts_with;
using core::PathParts;
using core::same_path;
using core::split_path;
} // namespace kesta::app
