#pragma once
// Copies into the user's folders that never replace a file: the bytes go into a hidden temporary
// beside the final name (copy loop, carried modification time, flush), which claim_free_name then
// places. Shared by the copy-in of dropped files and the transfer.
#include "kesta/base/result.hpp"
#include "kesta/core/drop_in.hpp"
#include "kesta/core/error.hpp"
#include "temp_files.hpp"

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string_view>

#include <time.h>

namespace kesta::core {

inline constexpr std::size_t kCopyBuffer = 8 * 1024;

// EEXIST with the text "file already exists".
IoError already_exists();

// Copies what is left of `from` into `to` through an 8 KiB buffer; interrupted calls are
// retried and a write that writes nothing fails.
Result<void, IoError> copy_bytes(int from, int to);

// Writes all of `in` into a new temporary in `dir` named `prefix` + six random characters +
// ".zkpart" (mode 0666 less the umask), sets `mtime` as its modification time when given (the
// access time is left alone) and flushes it to stable storage; the file stays open. Nothing is
// left behind on failure.
Result<TempFile, IoError> write_temp_copy(int in, const std::filesystem::path& dir, std::string_view prefix,
                                          std::optional<struct timespec> mtime);

// Unlinks the path when it goes out of scope; errors are ignored.
class RemoveOnExit {
public:
    explicit RemoveOnExit(std::filesystem::path path) : path_(std::move(path)) {}
    RemoveOnExit(const RemoveOnExit&) = delete;
    RemoveOnExit& operator=(const RemoveOnExit&) = delete;
    ~RemoveOnExit();

private:
    std::filesystem::path path_;
};

} // namespace kesta::core
