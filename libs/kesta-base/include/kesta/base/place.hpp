#pragma once
// Giving a finished temporary file its final name without ever replacing a file: the one
// placement every copy into the user's folders uses.
#include <filesystem>
#include <functional>
#include <system_error>

#include "kesta/base/result.hpp"

namespace kesta {

// The two calls that publish a finished copy, as link(2) and renameat2(2) with RENAME_NOREPLACE
// would answer them (0, or -1 with errno set). Replaceable so tests reach the paths of file
// systems without hard links.
struct PublishOps {
    std::function<int(const char* from, const char* to)> link;
    std::function<int(const char* from, const char* to)> rename_noreplace;
    static const PublishOps& system();
};

// Gives `tmp` the name `dest`: a hard link, else renameat2 with RENAME_NOREPLACE, else (file
// systems that refuse the flag) a rename after checking the name is free. A taken name is EEXIST.
// `tmp` may remain (after a link); the caller removes it.
Result<void, std::error_code> place_noreplace(const std::filesystem::path& tmp,
                                              const std::filesystem::path& dest, const PublishOps& ops);

} // namespace kesta
