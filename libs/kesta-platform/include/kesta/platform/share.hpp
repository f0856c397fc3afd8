#pragma once
// Handing files to the desktop's sharing service: a new e-mail with the files attached, composed
// through the desktop portal on the session bus.
#include "kesta/base/result.hpp"

#include <filesystem>
#include <span>
#include <string>

namespace kesta::platform {

// Opens every file read-only and asks the portal to compose an e-mail with them attached. Files
// that cannot be opened are left out; fails with the reason when none is left, when there is no
// session bus or portal, or when the portal refuses.
Result<void, std::string> share_by_email(std::span<const std::filesystem::path> files);

} // namespace kesta::platform
