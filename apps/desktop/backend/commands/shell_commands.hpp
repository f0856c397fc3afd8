#pragma once
// The shell's own commands (all synchronous, none takes `lib`): the log folder and interface log
// lines, the media folder's name, notifications, restart, menu language and tray icon, launch at
// login, window transparency and the clipboard.
#include "background/library_context.hpp"

#include "road/shell_controls.hpp"

#include "kesta/base/json_value.hpp"
#include "kesta/base/result.hpp"

#include <cstddef>
#include <filesystem>
#include <string>
#include <string_view>

namespace kesta::app {

class ShellServices;
class CommandRouter;

inline constexpr std::size_t kClipboardMaxBytes = 65'536;
inline constexpr std::string_view kClipboardInvalidText = "nội dung chép không hợp lệ";

// Drops C0 and C1 controls (tab and line breaks included) and keeps at most `max_chars`
// characters of the rest.
std::string clean_notification_text(std::string_view text, std::size_t max_chars);

// Puts the text on the clipboard; errors read "không chép được: {}".
Result<void, std::string> clipboard_set_text(ShellServices& desktop, std::string_view text);

// The last component of the media folder, "Zelvik" when it has none.
std::string media_folder_name(const std::filesystem::path& dir);

// Registers the shell's commands, screenshot_shortcut_set among them (road/capture_shortcut.hpp).
Result<void, std::string> register_shell_commands(CommandRouter& router, LibraryContextPtr c);

} // namespace kesta::app
