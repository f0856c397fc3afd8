#include "pin/pin.hpp"

#include "kesta/app/shell_services.hpp"
#include "kesta/core/library.hpp"
#include "kesta/core/library/locks.hpp"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>

namespace kesta::app::pin {

namespace {

bool file_gone(const std::filesystem::path& path) {
    struct stat st{};
    // Only "does not exist" counts: an unreadable drive or folder keeps its pins.
    return ::stat(path.c_str(), &st) != 0 && errno == ENOENT;
}

// The window of that label when it holds only the web view of that label.
bool single_view_window(ShellServices& services, const std::string& label) {
    const auto views = services.web_views();
    const bool has =
        std::ranges::any_of(views, [&](const auto& v) { return v.label == label && v.window == label; });
    const auto in_window = std::ranges::count_if(views, [&](const auto& v) { return v.window == label; });
    return has && in_window == 1;
}

} // namespace

bool watch_once(ShellServices& services, Pins& pins) {
    auto entries = pins.paths_or_stop_watching();
    if (!entries)
        return false;
    // Without the mutex: closing runs the window-event handler, which forgets the entry itself.
    for (const auto& [label, path] : *entries) {
        if (!file_gone(path))
            continue;
        pins.forget(label);
        if (single_view_window(services, label))
            (void)services.window_op(label, WindowOp::Close);
    }
    return true;
}

void close_locked(Pins& pins, ShellServices& services, core::Library& lib) {
    for (const auto& [label, item] : pins.items()) {
        auto locked = lib.locks().item_locked(item);
        if (!locked || !*locked)
            continue;
        pins.forget(label);
        if (single_view_window(services, label))
            (void)services.window_op(label, WindowOp::Close);
    }
}

} // namespace kesta::app::pin
