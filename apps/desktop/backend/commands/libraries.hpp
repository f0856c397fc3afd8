#pragma once
// The library registry commands: list_libraries, create_library, delete_library,
// switch_library and set_library_icon; and third_party_notices, the open-source notices that the
// program carries inside itself.
#include "background/library_context.hpp"

#include "kesta/base/result.hpp"

#include <cstddef>
#include <string>
#include <string_view>

namespace kesta::app {

class CommandRouter;

Result<void, std::string> register_library_commands(CommandRouter& router, LibraryContextPtr c);

// The notices text as the build embedded it (resources/third-party-notices.txt).
std::string_view third_party_notices_resource();

inline constexpr std::size_t kMaxNoticesBytes = 16 * 1024 * 1024;

// The notices as the command answers them: at most 16 MiB ("THIRD_PARTY_NOTICES.txt too large"
// above) of valid UTF-8 (the I/O error's text otherwise).
Result<std::string, std::string> notices_text(std::string_view bytes);

} // namespace kesta::app
