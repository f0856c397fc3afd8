#pragma once
// Hidden temporary files beside the user's files: an unpredictable name in a recognisable form,
// created exclusively, with the mode an ordinary new file would get.
#include "kesta/base/atomic_file.hpp"
#include "kesta/base/handles.hpp"
#include "kesta/base/result.hpp"
#include "kesta/core/error.hpp"

#include <sys/types.h>

#include <filesystem>
#include <functional>
#include <string_view>

namespace kesta::core {

using kesta::process_umask;

struct TempFile {
    UniqueFd fd;
    std::filesystem::path path;
};

// Creates `dir`/`prefix` + six random characters + `suffix` (mkstemps, or `make` given the
// template and the suffix length) with mode 0666 less the umask.
Result<TempFile, IoError> create_temp(const std::filesystem::path& dir, std::string_view prefix,
                                      std::string_view suffix,
                                      const std::function<int(char*, int)>& make = {});

} // namespace kesta::core
