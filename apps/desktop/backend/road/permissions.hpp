#pragma once
// What each kind of page may call. The table is fixed at build time and read without a lock:
// the main window gets nearly every command, item, pin and Pinterest-side views a handful, plug-in
// views only the plug-in bridge. There is no deny list; anything not granted is refused. Pages not
// served from our own origin match no entry at all.
#include <cstddef>
#include <span>
#include <string_view>
#include <vector>

namespace kesta::app {

// Case-sensitive wildcard match: '*' stands for any run of characters (also none), every other
// character for itself.
bool glob_match(std::string_view pattern, std::string_view text);

// Operations of the window layer that pages reach over the same bridge as commands. They do not
// pass the lock gate or the command table; the transport asks the permission table and runs them.
namespace window_op {
inline constexpr std::string_view open_dialog = "dialog.open";
inline constexpr std::string_view save_dialog = "dialog.save";
inline constexpr std::string_view listen = "event.listen";
inline constexpr std::string_view unlisten = "event.unlisten";
inline constexpr std::string_view set_zoom = "webview.set_zoom";
inline constexpr std::string_view toggle_maximize = "window.toggle_maximize";
inline constexpr std::string_view is_fullscreen = "window.is_fullscreen";
inline constexpr std::string_view set_fullscreen = "window.set_fullscreen";
inline constexpr std::string_view set_always_on_top = "window.set_always_on_top";
inline constexpr std::string_view start_dragging = "window.start_dragging";
inline constexpr std::string_view close = "window.close";
inline constexpr std::string_view set_size = "window.set_size";
} // namespace window_op

enum class Group { Main, ItemWindows, PinWindows, PinterestSide, Plugins };

// One grant: the caller's web view label matches one of `webviews`, or its window label one of
// `windows`. Every grant is for pages of our own origin.
struct GrantEntry {
    Group group;
    std::span<const std::string_view> windows;
    std::span<const std::string_view> webviews;
};

class PermissionTable {
public:
    struct Declared {
        std::string_view name;
        std::vector<const GrantEntry*> entries; // empty: declared but granted to nobody
    };

    // The application's own table.
    static const PermissionTable& builtin();

    explicit PermissionTable(std::vector<Declared> names);

    // The first grant entry of `name` that covers the caller, or nullptr (refused).
    const GrantEntry* grants(std::string_view name, std::string_view window_label,
                             std::string_view webview_label, bool origin_local) const;
    bool allowed(std::string_view name, std::string_view window_label, std::string_view webview_label,
                 bool origin_local) const {
        return grants(name, window_label, webview_label, origin_local) != nullptr;
    }

    // The declared names in byte order, window operations included.
    std::span<const Declared> declared() const { return names_; }

private:
    std::vector<Declared> names_; // sorted by name
};

} // namespace kesta::app
