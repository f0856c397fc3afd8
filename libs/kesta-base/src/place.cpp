#include "kesta/base/place.hpp"

#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

namespace kesta {

const PublishOps& PublishOps::system() {
    static const PublishOps ops{
        [](const char* from, const char* to) { return ::link(from, to); },
        [](const char* from, const char* to) {
            return ::renameat2(AT_FDCWD, from, AT_FDCWD, to, RENAME_NOREPLACE);
        },
    };
    return ops;
}

Result<void, std::error_code> place_noreplace(const std::filesystem::path& tmp,
                                              const std::filesystem::path& dest, const PublishOps& ops) {
    const auto last = [] { return std::error_code(errno, std::system_category()); };
    const std::error_code exists(EEXIST, std::system_category());
    if (ops.link(tmp.c_str(), dest.c_str()) == 0)
        return {};
    if (errno == EEXIST)
        return fail(exists);
    // No hard links here (a memory card, some network shares): a rename that refuses a target.
    if (ops.rename_noreplace(tmp.c_str(), dest.c_str()) == 0)
        return {};
    if (errno == EEXIST)
        return fail(exists);
    if (errno != EINVAL)
        return fail(last());
    // The file system refuses the flag as well: check, then rename. A file created at `dest`
    // between the two calls would be replaced; no call closes that window on such a file system.
    struct stat st{};
    if (::lstat(dest.c_str(), &st) == 0)
        return fail(exists);
    if (::rename(tmp.c_str(), dest.c_str()) != 0)
        return fail(last());
    return {};
}

} // namespace kesta
