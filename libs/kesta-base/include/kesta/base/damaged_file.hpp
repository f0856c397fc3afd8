#pragma once
// A file that could not be read is kept aside, never deleted, before it is written over.
#include "kesta/base/result.hpp"

#include <filesystem>
#include <system_error>

namespace kesta {

// "<name>.bad" beside `file`: where set_aside_damaged keeps it.
std::filesystem::path damaged_path(const std::filesystem::path& file);
// Renames a file that could not be read to damaged_path (replacing an older one), so what it held
// outlives the write that replaces it. True when a file was moved; no file there is no failure.
Result<bool, std::error_code> set_aside_damaged(const std::filesystem::path& file);

} // namespace kesta
