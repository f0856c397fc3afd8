#pragma once
// Atomic replacement of a file: the content goes to an unpredictably named sibling (mkstemps),
// is flushed to disk, and then renamed over the target; the folder is synced after the rename.
// A failure at any step leaves the old file untouched and removes the temporary.
#include "kesta/base/result.hpp"

#include <sys/types.h>

#include <cstddef>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <system_error>

namespace kesta {

// Writes the temporary file's content through the given descriptor.
using FillFn = std::function<std::error_code(int fd)>;

struct AtomicWrite {
    mode_t mode = 0644;
    // The temporary's name: `prefix`, six random characters, `suffix`; an empty prefix means
    // "." and the target's name and ".". A recognisable form lets a clean-up find leftovers.
    std::string prefix{};
    std::string suffix{};
    // Flush the content and the folder entry. Off only where a file lost to a crash costs
    // nothing but its making again (a cache).
    bool sync = true;
    // Makes the temporary from the template and the suffix's length, as mkostemps does; tests
    // hand in a failing one.
    std::function<int(char* name_template, int suffix_len)> make{};
    // Sees the written temporary just before the rename (the time of its own bytes, which another
    // program's write could change once it bears the target's name).
    std::function<void(int fd)> before_rename{};
};

Result<void, std::error_code> write_file_atomic(const std::filesystem::path& target, std::string_view content,
                                                mode_t mode = 0644);
Result<void, std::error_code> write_file_atomic(const std::filesystem::path& target, const FillFn& fill,
                                                mode_t mode = 0644);
Result<void, std::error_code> write_file_atomic(const std::filesystem::path& target, std::string_view content,
                                                const AtomicWrite& how);
Result<void, std::error_code> write_file_atomic(const std::filesystem::path& target, const FillFn& fill,
                                                const AtomicWrite& how);

// Writes all of `data` to `fd`, retrying on short writes and EINTR. A write that takes nothing
// of a non-empty rest fails with EIO: retrying it could spin for ever.
std::error_code write_all(int fd, std::string_view data);

// The system call write_all goes through; tests hand in a faulty one.
using WriteCall = ssize_t (*)(int fd, const void* buf, std::size_t count);
std::error_code write_all(int fd, std::string_view data, WriteCall write_call);

// The process's file-creation mask, read without changing it.
mode_t process_umask();

} // namespace kesta
