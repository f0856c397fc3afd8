#pragma once
// Screen capture into the current library: the system's capture tool writes a PNG into the folder
// "Ảnh chụp màn hình" of the media folder, which becomes a source folder of the library when none
// covers it yet, and the file is imported. The captures themselves run in the feature
// (capture/feature.hpp), for the commands and the global shortcut.
#include "kesta/base/result.hpp"

#include <ctime>
#include <filesystem>
#include <string>
#include <string_view>
#include <system_error>

namespace kesta::app::capture {

inline constexpr std::string_view kCaptureFolder = "Ảnh chụp màn hình";
inline constexpr int kMaxNumber = 999;

// "cannot create {dir}: {error}".
std::string capture_dir_error(const std::filesystem::path& dir, const std::error_code& ec);

// Local time as "2025-03-14 at 09.41.07"; whole seconds since 1970 when formatting gives nothing.
std::string stamp(std::time_t t);

// "Screenshot {stamp}.png" for n = 1, else "Screenshot {stamp} ({n}).png".
std::string file_name(std::string_view stamp, int n);

} // namespace kesta::app::capture
