#pragma once
// Screen capture into the current library: the system's capture tool writes a PNG into the folder
// "Ảnh chụp màn hình" of the media folder, which becomes a source folder of the library when none
// covers it yet, and the file is imported. Used by the commands and the global shortcut.
#include "road/refusal.hpp"

#include "kesta/app/app.hpp"
#include "kesta/base/result.hpp"
#include "kesta/platform/screen_capture.hpp"

#include <atomic>
#include <cstdint>
#include <ctime>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>

namespace kesta::app::capture {

inline constexpr std::string_view kCaptureFolder = "Ảnh chụp màn hình";
inline constexpr int kMaxNumber = 999;

// True while a capture runs; a capture that finds it set ends at once without effect.
extern std::atomic<bool> CAPTURING;

// What a capture uses of the desktop, managed on the App by tests; an empty slot (or no
// CaptureHooks at all) takes the desktop's own.
struct CaptureHooks {
    std::function<std::shared_ptr<platform::CaptureProvider>()> provider;
    std::function<std::time_t()> now;
    std::function<Result<std::filesystem::path, std::string>()> media_dir;
};

// The capture method, or null when this desktop has none.
std::shared_ptr<platform::CaptureProvider> provider_of(const App& app);
// The media folder joined with "Ảnh chụp màn hình".
Result<std::filesystem::path, std::string> capture_dir(const App& app);

// Whether the global shortcut is on (screenshot.json, cached once per process).
bool load_cfg(App& app);

// "cannot create {dir}: {error}".
std::string capture_dir_error(const std::filesystem::path& dir, const std::error_code& ec);

// Local time as "2025-03-14 at 09.41.07"; whole seconds since 1970 when formatting gives nothing.
std::string stamp(std::time_t t);

// "Screenshot {stamp}.png" for n = 1, else "Screenshot {stamp} ({n}).png".
std::string file_name(std::string_view stamp, int n);

// One capture in `mode` ("full", "window", otherwise an area): the new item's id, none when the
// user cancelled or another capture runs, or the error text.
Result<std::optional<std::int64_t>, Failure> capture(App& app, std::string_view mode);

// The shortcut's press: a capture of an area on a thread of the App's own; an error becomes
// "screenshot-failed" with its text.
void on_shortcut(App& app);

} // namespace kesta::app::capture
