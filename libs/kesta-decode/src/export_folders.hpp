#pragma once
// The destination checks shared by exports and contact sheets.
#include "kesta/base/result.hpp"
#include "kesta/decode/error.hpp"

#include <filesystem>
#include <string>

namespace kesta::decode::detail {

// The destination's canonical path, used only to compare folders. Io when its status or
// canonical form cannot be read; Unsupported `not_folder` when it is not a folder.
Result<std::filesystem::path, DecodeError> canonical_folder(const std::filesystem::path& destination,
                                                            const std::string& not_folder);

// Whether the file's parent folder (the working folder for a bare name) resolves to `folder`; an
// unresolvable parent is not.
bool parent_is(const std::filesystem::path& file, const std::filesystem::path& folder);

} // namespace kesta::decode::detail
