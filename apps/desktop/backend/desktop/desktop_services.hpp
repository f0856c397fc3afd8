#pragma once
// The desktop's services that work without a window: opening and revealing through GIO, the
// freedesktop Trash, notifications over the session bus and launch at login. Serve mode uses them
// as its services (the page draws its own dialogs, there is no clipboard and one window, the
// browser tab "main"); the GTK shell takes its opening, revealing, trash, notifications and launch
// at login from here too. A failure answers the service's own text: nothing is claimed that did
// not happen.
#include "kesta/app/shell_services.hpp"

#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>
#include <utility>

namespace kesta::app {

class DesktopServices : public ShellServices {
public:
    DesktopServices() = default;
    ~DesktopServices() override;
    DesktopServices(const DesktopServices&) = delete;
    DesktopServices& operator=(const DesktopServices&) = delete;

    // Without a window a message goes to standard error; a question is answered "no".
    void message_box(const MessageBox& box) override;
    bool confirm(const MessageBox& box) override;
    // Without a window no chooser opens: cancelled.
    std::vector<std::filesystem::path> open_dialog(const FileDialog& dialog) override;
    std::optional<std::filesystem::path> save_dialog(const FileDialog& dialog) override;
    Result<void, std::string> clipboard_set_text(std::string_view text) override;
    Result<void, std::string> clipboard_set_image(std::span<const std::uint8_t> png) override;
    Result<void, std::string> clipboard_set_files(std::span<const std::filesystem::path> files) override;
    std::optional<std::string> clipboard_text() override;
    // Shown by libnotify on a thread of these services when a session bus exists. Without one it
    // fails at once; a failure of the service itself comes later and is written to standard error.
    Result<void, std::string> notify(std::string_view title, std::string_view body) override;
    Result<bool, std::string> autostart_enabled() override;
    Result<void, std::string> set_autostart(bool enabled) override;
    Result<void, std::string> open_path(const std::filesystem::path& path) override;
    Result<void, std::string> open_url(std::string_view url) override;
    // The file manager's ShowItems over D-Bus, else the folder that holds the file.
    Result<void, std::string> reveal(const std::filesystem::path& path) override;
    Result<void, std::string> launch_with(const std::filesystem::path& app,
                                          std::span<const std::filesystem::path> files) override;
    Result<void, std::string> trash(const std::filesystem::path& path) override;
    // One window: "main", the browser tab, which the application can neither hide nor show.
    std::vector<std::string> window_labels() override;
    Result<void, std::string> window_op(std::string_view label, WindowOp op) override;
    // The tab keeps the page's own title; like the other operations this only checks the label.
    Result<void, std::string> window_set_title(std::string_view label, std::string_view title) override;
    // A browser tab cannot be marked from here: nothing happens.
    Result<void, std::string> request_attention(std::string_view) override { return {}; }

private:
    void notifier_main();

    std::mutex mu_;
    std::condition_variable cv_;
    std::deque<std::pair<std::string, std::string>> pending_;
    bool stopping_ = false;
    std::thread notifier_;
};

} // namespace kesta::app
