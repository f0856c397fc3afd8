/*
 * Decides whether a page may call a named command or window operation, and refuses unless a grant
 * is found. The built-in table pairs each command with the entry command_entry picks, then adds
 * the ungranted names and the window operations. The constructor sorts the names so that grants
 * can find one by binary search, after which glob_match tests the caller's labels. The built-in
 * entries are pointers to constants in this namespace, so they stay valid while the program runs.
 */
#include "road/permissions.hpp"

#include "road/commands_table.hpp"

#include <algorithm>
#include <array>

namespace kesta::app {

bool glob_match(std::string_view pattern, std::string_view text) {
    // Greedy match with one backtrack point: the position after the last '*' seen.
    std::size_t p = 0, t = 0;
    std::size_t star = std::string_view::npos, resume = 0;
    while (t < text.size()) {
        if (p < pattern.size() && pattern[p] == '*') {
            star = p++;
            resume = t;
        } else if (p < pattern.size() && pattern[p] == text[t]) {
            ++p;
            ++t;
        } else if (star != std::string_view::npos) {
            // The last star takes one more character and matching restarts after it. With a*bc and
            // abbc, the first b fits but c fails on the second, so the star takes the first b and
            // bc then matches.
            p = star + 1;
            t = ++resume;
        } else {
            return false;
        }
    }
    // Leftover stars match nothing, so item-* also accepts the bare label item-.
    while (p < pattern.size() && pattern[p] == '*')
        ++p;
    return p == pattern.size();
}

namespace {

constexpr std::array<std::string_view, 1> main_views{"main"};
constexpr std::array<std::string_view, 1> item_views{"item-*"};
constexpr std::array<std::string_view, 1> pin_views{"pin-*"};
constexpr std::array<std::string_view, 1> pinterest_views{"pinterest-side"};
// The colon is literal, so plugin:* covers neither plugin-svc: nor plugin-insp: labels.
constexpr std::array<std::string_view, 2> plugin_windows{"plugin:*", "plugin-svc:*"};
constexpr std::array<std::string_view, 1> plugin_views{"plugin-insp:*"};

// The main window is matched on its web view only: a plug-in inspector frame inside it (window
// "main", web view "plugin-insp:…") must not inherit the main window's grants.
const GrantEntry main_entry{Group::Main, {}, main_views};
const GrantEntry item_entry{Group::ItemWindows, {}, item_views};
const GrantEntry pin_entry{Group::PinWindows, {}, pin_views};
const GrantEntry pinterest_entry{Group::PinterestSide, {}, pinterest_views};
const GrantEntry plugin_entry{Group::Plugins, plugin_windows, plugin_views};

// Declared in the catalogue, handled by nobody and granted to nobody.
constexpr std::array<std::string_view, 2> ungranted_commands{"cull_apply", "dorsk_final_target"};

const GrantEntry* command_entry(std::string_view name) {
    namespace c = command_names;
    if (name == c::item_window_info)
        return &item_entry;
    if (name == c::pin_info || name == c::pin_set_opacity)
        return &pin_entry;
    if (name == c::pinterest_copy || name == c::pinterest_home || name == c::pinterest_items ||
        name == c::pinterest_on_top || name == c::pinterest_remove)
        return &pinterest_entry;
    if (name == c::plugin_call)
        return &plugin_entry;
    // A command not named above goes to the main window, so one meant for another kind of page
    // must be added here.
    return &main_entry;
}

std::vector<PermissionTable::Declared> builtin_names() {
    std::vector<PermissionTable::Declared> out;
    for (const auto& row : commands)
        out.push_back({row.name, {command_entry(row.name)}});
    // With no entries, the name is found but grants still returns null.
    for (auto name : ungranted_commands)
        out.push_back({name, {}});
    using namespace window_op;
    for (auto op : {open_dialog, save_dialog, listen, unlisten, set_zoom, toggle_maximize, is_fullscreen,
                    set_fullscreen, set_always_on_top})
        out.push_back({op, {&main_entry}});
    out.push_back({start_dragging, {&main_entry, &item_entry, &pin_entry}});
    out.push_back({close, {&item_entry, &pin_entry}});
    out.push_back({set_size, {&pin_entry}});
    return out;
}

} // namespace

const PermissionTable& PermissionTable::builtin() {
    // Built on the first call; the language runs this initialisation once even when threads arrive
    // together.
    static const PermissionTable table(builtin_names());
    return table;
}

PermissionTable::PermissionTable(std::vector<Declared> names) : names_(std::move(names)) {
    // The binary search in grants depends on this order. Names should be unique, as a lookup reads
    // the entries of one element only.
    std::sort(names_.begin(), names_.end(),
              [](const Declared& a, const Declared& b) { return a.name < b.name; });
}

const GrantEntry* PermissionTable::grants(std::string_view name, std::string_view window_label,
                                          std::string_view webview_label, bool origin_local) const {
    if (!origin_local)
        return nullptr;
    auto it = std::lower_bound(names_.begin(), names_.end(), name,
                               [](const Declared& d, std::string_view k) { return d.name < k; });
    if (it == names_.end() || it->name != name)
        return nullptr;
    // One matching entry is enough. For close, web view pin-2 in window pin-2 fails item-* and
    // then matches pin-*, so pin_entry is returned.
    for (const GrantEntry* e : it->entries) {
        for (auto p : e->webviews)
            if (glob_match(p, webview_label))
                return e;
        for (auto p : e->windows)
            if (glob_match(p, window_label))
                return e;
    }
    return nullptr;
}

} // namespace kesta::app
