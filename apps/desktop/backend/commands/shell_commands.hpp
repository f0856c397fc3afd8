#pragma once
// The shell's own commands (all synchronous, none takes `lib`): the log folder and interface log
// lines, the media folder's name, notifications, restart, menu language and tray icon, launch at
// login, window transparency and the clipboard.
#include "road/responder.hpp"

#include "kesta/base/json_value.hpp"
#include "kesta/base/result.hpp"

#include <cstddef>
#include <filesystem>
#include <string>
#include <string_view>

namespace kesta::app {

class App;
class CommandRouter;

inline constexpr std::size_t kClipboardMaxBytes = 65'536;
inline constexpr std::string_view kClipboardInvalidText = "nội dung chép không hợp lệ";

// Drops C0 and C1 controls (tab and line breaks included) and keeps at most `max_chars`
// characters of the rest.
std::string clean_notification_text(std::string_view text, std::size_t max_chars);

// The menu and tray of the desktop shell, registered with the App by the shell that has them.
// Without it the menu language and tray icon commands change nothing and answer null.
class ShellControls {
public:
    virtual ~ShellControls() = default;
    // Switches the menus to English or Vietnamese and rebuilds them when the language changed.
    virtual Result<void, std::string> set_menu_language(bool english) = 0;
    // Creates or removes the tray icon "kesta-tray".
    virtual Result<void, std::string> set_tray_icon(bool show) = 0;
    // Runs the exit clean-up and starts the program again. The call is never answered: a shell
    // that restarts keeps it until the program is replaced (or drops it, which answers "task:
    // cancelled" to a page that is going anyway); one that only records the restart answers null.
    virtual void restart(Responder call) = 0;
};

// Puts the text on the clipboard; errors read "không chép được: {}".
Result<void, std::string> clipboard_set_text(App& app, std::string_view text);

// The last component of the media folder, "Zelvik" when it has none.
std::string media_folder_name(const std::filesystem::path& dir);

// Registers the shell's commands except screenshot_shortcut_set, which the road runs itself.
Result<void, std::string> register_shell_commands(CommandRouter& router);

} // namespace kesta::app
