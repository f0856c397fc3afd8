#pragma once
// The one door from the shell core to the desktop: message boxes and file dialogs, the clipboard,
// notifications, launch at login, opening, revealing and trashing files, and window operations.
// The GTK shell implements it for real; RecordingServices answers headless (serve mode, tests).
// Dialogs are called on the loop thread.
#include "kesta/base/json_value.hpp"
#include "kesta/base/result.hpp"

#include <cstdint>
#include <deque>
#include <filesystem>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace kesta::app {

enum class MessageKind { Info, Warning, Error };

struct MessageBox {
    MessageKind kind = MessageKind::Info;
    std::string title;
    std::string text;
    friend bool operator==(const MessageBox&, const MessageBox&) = default;
};

struct FileFilter {
    std::string name;
    std::vector<std::string> extensions; // without the dot
};

struct FileDialog {
    std::string title;
    std::optional<std::filesystem::path> start_dir;
    std::vector<FileFilter> filters;
    bool folders = false;  // pick folders instead of files
    bool multiple = false; // more than one may be picked
    std::string file_name; // suggested name of a save dialog
};

// Destroy removes the window at once, without a close request.
enum class WindowOp { Show, Hide, Focus, Close, Minimize, Unminimize, Destroy };

// A web view and the window that holds it: the same label for a window of one web view, the
// holding window's label for a web view placed inside another window.
struct WebViewInfo {
    std::string label;
    std::string window;
    friend bool operator==(const WebViewInfo&, const WebViewInfo&) = default;
};

// How clipboard_set_image fails for bytes that make no picture.
inline constexpr std::string_view kNotAPicture = "Không đọc được ảnh";
// How copy_image answers a clipboard that did not take the picture.
inline constexpr std::string_view kClipboardRefused = "Không ghi được vào bộ nhớ tạm";

class ShellServices {
public:
    virtual ~ShellServices() = default;

    // Queued: the caller never waits for the user.
    virtual void message_box(const MessageBox& box) = 0;
    // A page's message: returns once the user has closed it. By default the queued box.
    virtual void message(const MessageBox& box) { message_box(box); }
    // OK and Cancel; true exactly when OK was chosen.
    virtual bool confirm(const MessageBox& box) = 0;
    // The chosen files or folders; empty when cancelled.
    virtual std::vector<std::filesystem::path> open_dialog(const FileDialog& dialog) = 0;
    virtual std::optional<std::filesystem::path> save_dialog(const FileDialog& dialog) = 0;

    virtual Result<void, std::string> clipboard_set_text(std::string_view text) = 0;
    virtual Result<void, std::string> clipboard_set_image(std::span<const std::uint8_t> png) = 0;
    virtual Result<void, std::string> clipboard_set_files(std::span<const std::filesystem::path> files) = 0;
    virtual std::optional<std::string> clipboard_text() = 0;

    // Fails with the notification service's text when the notification cannot be shown.
    virtual Result<void, std::string> notify(std::string_view title, std::string_view body) = 0;

    virtual Result<bool, std::string> autostart_enabled() = 0;
    virtual Result<void, std::string> set_autostart(bool enabled) = 0;

    virtual Result<void, std::string> open_path(const std::filesystem::path& path) = 0;
    virtual Result<void, std::string> open_url(std::string_view url) = 0;
    virtual Result<void, std::string> reveal(const std::filesystem::path& path) = 0;
    // Starts the application `app` (its desktop entry's id or file) once with all the files.
    virtual Result<void, std::string> launch_with(const std::filesystem::path& app,
                                                  std::span<const std::filesystem::path> files) = 0;
    virtual Result<void, std::string> trash(const std::filesystem::path& path) = 0;

    virtual std::vector<std::string> window_labels() = 0;
    // The operation on the window of that label or, when no window has it, on the web view of
    // that label (Show and Hide). Fails "window not found" for a label that names neither.
    virtual Result<void, std::string> window_op(std::string_view label, WindowOp op) = 0;
    // Every web view with its window. By default each window holds one web view of its label.
    virtual std::vector<WebViewInfo> web_views();
    // Whether the window (else the web view) of that label is shown. By default every window is.
    virtual Result<bool, std::string> is_visible(std::string_view label);
    // Asks the desktop to draw the user's eye to that window, once; callers ignore a failure. By
    // default there is no window to mark and nothing happens.
    virtual Result<void, std::string> request_attention(std::string_view label);
    // Keeps the window of that label above other windows, or lets it go. Fails "window not found";
    // by default there is no such window.
    virtual Result<void, std::string> set_keep_above(std::string_view label, bool on);
    // Loads the address in the web view of that label. Fails "window not found"; by default there
    // is no such web view.
    virtual Result<void, std::string> load_address(std::string_view web_view, std::string_view address);
    // Sets the title of the window of that label. Fails "window not found"; by default there is no
    // such window.
    virtual Result<void, std::string> window_set_title(std::string_view label, std::string_view title);
};

// Encoded picture bytes on the clipboard as an image: kNotAPicture when they make no picture,
// kClipboardRefused for any other failure of the clipboard.
Result<void, std::string> copy_image(ShellServices& services, std::span<const std::uint8_t> bytes);

// Headless services: every call is recorded as {op, args}; dialogs answer from a queue fed by the
// caller (a path or list of paths, true/false, null for cancel; an empty queue cancels); windows
// and web views are labels that are shown or hidden. Safe from any thread.
class RecordingServices final : public ShellServices {
public:
    struct Call {
        std::string op;
        json::Value args;
        friend bool operator==(const Call&, const Call&) = default;
    };

    void message_box(const MessageBox& box) override;
    void message(const MessageBox& box) override;
    bool confirm(const MessageBox& box) override;
    std::vector<std::filesystem::path> open_dialog(const FileDialog& dialog) override;
    std::optional<std::filesystem::path> save_dialog(const FileDialog& dialog) override;
    Result<void, std::string> clipboard_set_text(std::string_view text) override;
    Result<void, std::string> clipboard_set_image(std::span<const std::uint8_t> png) override;
    Result<void, std::string> clipboard_set_files(std::span<const std::filesystem::path> files) override;
    std::optional<std::string> clipboard_text() override;
    Result<void, std::string> notify(std::string_view title, std::string_view body) override;
    Result<bool, std::string> autostart_enabled() override;
    Result<void, std::string> set_autostart(bool enabled) override;
    Result<void, std::string> open_path(const std::filesystem::path& path) override;
    Result<void, std::string> open_url(std::string_view url) override;
    Result<void, std::string> reveal(const std::filesystem::path& path) override;
    // Recorded as {"app", "files"}.
    Result<void, std::string> launch_with(const std::filesystem::path& app,
                                          std::span<const std::filesystem::path> files) override;
    Result<void, std::string> trash(const std::filesystem::path& path) override;
    std::vector<std::string> window_labels() override;
    Result<void, std::string> window_op(std::string_view label, WindowOp op) override;
    std::vector<WebViewInfo> web_views() override;
    Result<bool, std::string> is_visible(std::string_view label) override;
    // Recorded as {"label"}.
    Result<void, std::string> request_attention(std::string_view label) override;
    // Recorded as {"label", "on"} for a window there is.
    Result<void, std::string> set_keep_above(std::string_view label, bool on) override;
    // Recorded as {"label", "address"} for a web view there is.
    Result<void, std::string> load_address(std::string_view web_view, std::string_view address) override;
    // Recorded as {"label", "title"} for a window there is.
    Result<void, std::string> window_set_title(std::string_view label, std::string_view title) override;

    // The answer the next dialog takes.
    void feed(json::Value answer);
    // A shown window holding one web view of the same label.
    void add_window(std::string label);
    // A web view inside `window` (the window is added, shown, when it is new).
    void add_web_view(std::string label, std::string window);
    // Takes a web view out of its window; the window stays. Nothing for a label no view has.
    void remove_web_view(std::string_view label);
    // Every call, each under the name of the service it asked for, in order.
    std::vector<Call> calls() const;
    // The calls of one operation, in order.
    std::vector<json::Value> calls(std::string_view op) const;
    // What open_url and open_path were asked to open, the links and the paths in call order.
    std::vector<json::Value> opened() const;
    // Told every operation on a window it holds once it took effect (Close and Destroy once the
    // window is gone), and every title it is given.
    void on_window_op(std::function<void(std::string_view label, WindowOp op)> fn);
    void on_window_title(std::function<void(std::string_view label, std::string_view title)> fn);

    // Records a call of the shell that stands outside these services (serve mode's restart).
    void record(std::string op, json::Value args);

private:
    json::Value take_answer();

    mutable std::mutex mu_;
    std::vector<Call> calls_;
    std::vector<json::Value> opened_;
    std::deque<json::Value> answers_;
    std::map<std::string, bool, std::less<>> windows_; // label -> shown
    std::map<std::string, WebViewInfo, std::less<>> views_;
    std::set<std::string, std::less<>> hidden_views_;
    std::optional<std::string> clipboard_;
    bool autostart_ = false;
    std::function<void(std::string_view, WindowOp)> window_op_;
    std::function<void(std::string_view, std::string_view)> window_title_;
};

} // namespace kesta::app
