#pragma once
// Whole-file and positioned reads that keep the system's error (ENOENT tells a missing file from a
// broken one).
#include "kesta/base/result.hpp"

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <limits>
#include <string>
#include <system_error>

namespace kesta {

// Reads at most `limit` bytes; `truncated` says whether more followed.
Result<std::string, std::error_code>
read_file_text(const std::filesystem::path& path, std::size_t limit = std::numeric_limits<std::size_t>::max(),
               bool* truncated = nullptr);

// Up to `n` bytes from `offset` into `out`, read again after an interruption and after a short
// read, until all are in or the file ends: how many were read (fewer only at the end of the file),
// or the system's error. An offset past what off_t holds is EOVERFLOW.
Result<std::size_t, std::error_code> pread_full(int fd, void* out, std::size_t n, std::uint64_t offset);

} // namespace kesta
