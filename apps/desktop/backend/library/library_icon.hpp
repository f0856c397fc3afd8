#pragma once
// Library icons: a square PNG of at most 256×256 pixels beside the library file, at the library
// path with its extension replaced by "icon.png". The registry's listing reads it back (infos).
#include "kesta/base/result.hpp"
#include "library/library_registry.hpp"

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace kesta::app {
class AppState;
} // namespace kesta::app

namespace kesta::app::libraries {

inline constexpr std::uint32_t kIconSide = 256;
// Pictures that do not go to a raster decoder of their own are decoded no larger than this.
inline constexpr std::uint32_t kIconDecodeSide = 768;

std::filesystem::path icon_path(const std::filesystem::path& library);

// Makes the icon from a picture: PNG, GIF and WebP (by the name's extension, any letter case) go
// to the decoder of that format, which must accept the content; everything else goes to the
// library's general picture decoder at most 768 pixels large. The centre square, shrunk with
// Lanczos3 to 256 pixels when larger, replaces the icon in one step. On any failure the old
// icon stays; the error's display text is returned.
Result<void, std::string> set_icon(const std::filesystem::path& library, const std::filesystem::path& source);

// Removes the icon; no icon is no error.
Result<void, std::string> clear_icon(const std::filesystem::path& library);

// The work of the set_library_icon command under the registry lock: finds the registered library
// at `library` ("library not found"), sets its icon from `source` or clears it when there is
// none, and lists every library with its icon. A failure is logged as "library icon: {}" and its
// text returned.
Result<std::vector<LibraryInfo>, std::string>
set_library_icon(AppState& state, const std::filesystem::path& library,
                 const std::optional<std::filesystem::path>& source);

} // namespace kesta::app::libraries
