#include "kesta/base/damaged_file.hpp"

#include "kesta/base/os_error.hpp"

#include <cerrno>
#include <cstdio>

namespace kesta {

std::filesystem::path damaged_path(const std::filesystem::path& file) {
    std::filesystem::path bad = file;
    bad += ".bad";
    return bad;
}

Result<bool, std::error_code> set_aside_damaged(const std::filesystem::path& file) {
    if (::rename(file.c_str(), damaged_path(file).c_str()) == 0)
        return true;
    if (errno == ENOENT)
        return false;
    return fail(last_os_error());
}

} // namespace kesta
