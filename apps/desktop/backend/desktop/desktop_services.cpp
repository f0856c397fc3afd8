/*
 * Answers the shell's requests in a process that has no window: dialogs and the clipboard give
 * fixed replies, while opening, revealing, trash, launching and autostart go to the platform
 * layer, whose result is handed back. Notifications take a longer path: notify() queues the text
 * under mu_ and notifier_main() shows it on a thread started by the first accepted call. The
 * destructor sets stopping_, wakes that thread and joins it.
 */
#include "desktop/desktop_services.hpp"

#include "desktop/shell_helpers.hpp"
#include "kesta/base/diag.hpp"
#include "kesta/base/pool.hpp"
#include "kesta/platform/autostart.hpp"
#include "kesta/platform/desktop.hpp"
#include "kesta/platform/launch.hpp"
#include "kesta/platform/notify.hpp"
#include "kesta/platform/paths.hpp"

#include <cstdlib>
#include <memory>

namespace kesta::app {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kNoClipboard = "there is no clipboard without a display";

} // namespace

DesktopServices::~DesktopServices() {
    {
        // The lock must be released before the join below, because the worker needs mu_ to wake
        // and see stopping_.
        std::lock_guard lk(mu_);
        stopping_ = true;
    }
    cv_.notify_all();
    // Not joinable when no notification was ever queued. The join comes before the members go,
    // since the worker uses them through `this`.
    if (notifier_.joinable())
        notifier_.join();
}

void DesktopServices::message_box(const MessageBox& box) {
    diag("message", "{}: {}", box.title, box.text);
}

bool DesktopServices::confirm(const MessageBox& box) {
    diag("message", "{}: {} (answered no: there is no window)", box.title, box.text);
    return false;
}

std::vector<fs::path> DesktopServices::open_dialog(const FileDialog&) {
    return {};
}

std::optional<fs::path> DesktopServices::save_dialog(const FileDialog&) {
    return std::nullopt;
}

Result<void, std::string> DesktopServices::clipboard_set_text(std::string_view) {
    return fail(std::string(kNoClipboard));
}
Result<void, std::string> DesktopServices::clipboard_set_image(std::span<const std::uint8_t>) {
    return fail(std::string(kNoClipboard));
}
Result<void, std::string> DesktopServices::clipboard_set_files(std::span<const fs::path>) {
    return fail(std::string(kNoClipboard));
}
// There is no error text to return here, so a missing clipboard looks the same as an empty one.
std::optional<std::string> DesktopServices::clipboard_text() {
    return std::nullopt;
}

Result<void, std::string> DesktopServices::notify(std::string_view title, std::string_view body) {
    if (!platform::session_bus_available()) {
        diag("notify", "no desktop session bus: \"{}\" not shown", title);
        return fail(std::string("no desktop session bus"));
    }
    // Held over the stop check, the push and the thread start, so two first calls at once still
    // start a single worker.
    std::lock_guard lk(mu_);
    if (stopping_)
        return fail(std::string("notifications stopped"));
    pending_.emplace_back(std::string(title), std::string(body));
    // The notification service is a D-Bus round trip: never on the caller's thread.
    if (!notifier_.joinable())
        notifier_ = std::thread([this] { notifier_main(); });
    // A worker that is not waiting yet misses this signal but loses nothing: its wait tests the
    // queue before it sleeps.
    cv_.notify_one();
    return {};
}

void DesktopServices::notifier_main() {
    set_thread_name("notify");
    std::unique_lock lk(mu_);
    for (;;) {
        cv_.wait(lk, [&] { return stopping_ || !pending_.empty(); });
        // Stopping is tested before the queue: with three entries pending at exit none of them is
        // shown, and the destructor waits at most for the one in progress.
        if (stopping_)
            return;
        // Moved out so the strings stay valid once the entry is popped and the lock released.
        auto [title, body] = std::move(pending_.front());
        pending_.pop_front();
        // Showing may block, so it runs unlocked and notify() can go on queueing meanwhile.
        lk.unlock();
        if (auto r = platform::show_notification(title, body); !r)
            diag("notify", "{}", r.error());
        lk.lock();
    }
}

Result<bool, std::string> DesktopServices::autostart_enabled() {
    return platform::autostart_enabled();
}

Result<void, std::string> DesktopServices::set_autostart(bool enabled) {
    // Needed for switching off as well: if the path is unknown, the setting is left untouched
    // either way.
    auto self = platform::executable_path();
    if (!self)
        return fail(self.error().message());
    return platform::set_autostart(enabled, *self);
}

Result<void, std::string> DesktopServices::open_path(const fs::path& path) {
    return platform::open_default(path);
}

Result<void, std::string> DesktopServices::open_url(std::string_view url) {
    if (!valid_web_url(url))
        return fail(std::string("Chỉ mở được link http/https"));
    return platform::open_uri(url);
}

Result<void, std::string> DesktopServices::reveal(const fs::path& path) {
    return platform::reveal(path);
}

Result<void, std::string> DesktopServices::launch_with(const fs::path& app, std::span<const fs::path> files) {
    // `app` carries an application id in a path type, not the location of a program.
    auto found = platform::app_by_id(app.string());
    if (!found)
        return fail(std::move(found).error());
    return platform::launch(*found, files);
}

Result<void, std::string> DesktopServices::trash(const fs::path& path) {
    return platform::trash(path);
}

std::vector<std::string> DesktopServices::window_labels() {
    return {"main"};
}

Result<void, std::string> DesktopServices::window_op(std::string_view label, WindowOp) {
    if (label != "main")
        return fail(std::string("window not found"));
    return {};
}

Result<void, std::string> DesktopServices::window_set_title(std::string_view label, std::string_view) {
    if (label != "main")
        return fail(std::string("window not found"));
    return {};
}

} // namespace kesta::app
