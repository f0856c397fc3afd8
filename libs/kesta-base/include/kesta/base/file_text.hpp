#pragma once
// Whole-file reads that keep the system's error (ENOENT tells a missing file from a broken one).
#include "kesta/base/result.hpp"

#include <cstddef>
#include <filesystem>
#include <limits>
#include <string>
#include <system_error>

namespace kesta {

// Reads at most `limit` bytes; `truncated` says whether more followed.
Result<std::string, std::error_code>
read_file_text(const std::filesystem::path& path, std::size_t limit = std::numeric_limits<std::size_t>::max(),
               bool* truncated = nullptr);

} // namespace kesta
