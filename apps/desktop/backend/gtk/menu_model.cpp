/*
 * Turns the menu tables into GMenu models and a matching list of accelerators, and keeps the
 * installed menus in step with the language flag. Entries go through build_submenu, which groups
 * them into sections, and add_item, which gives each a label, an action and a shortcut; gtk_accel
 * translates the shortcut texts of custom entries. menu_accels walks the application table again
 * under the same availability test, so its bindings match the items in the menu. ShellMenus builds
 * a fresh model for each change and lends it to the backend for the length of the call.
 */
#include "gtk/menu_model.hpp"

#include "kesta/app/app.hpp"
#include "kesta/base/ascii.hpp"

#include <cctype>

namespace kesta::app::gtk {

namespace {

using R = Role;

// Gives the toolkit's name for one key: "L" becomes "l" and "," becomes "comma". A key outside
// these cases gives nullopt, which makes gtk_accel refuse the whole shortcut.
std::optional<std::string> key_name(std::string_view key) {
    if (key.size() == 1) {
        // std::isalnum is undefined for negative values, and a plain char may be negative for a
        // non-ASCII byte.
        unsigned char c = static_cast<unsigned char>(key[0]);
        if (std::isalnum(c))
            return std::string(1, ascii_lower(static_cast<char>(c)));
        switch (c) {
        case ',':
            return "comma";
        case '=':
            return "equal";
        case '-':
            return "minus";
        case '.':
            return "period";
        case '/':
            return "slash";
        case ';':
            return "semicolon";
        case '[':
            return "bracketleft";
        case ']':
            return "bracketright";
        }
        return std::nullopt;
    }
    if (key == "Plus")
        return "plus";
    if (key == "Space")
        return "space";
    if (key == "Escape" || key == "Esc")
        return "Escape";
    // The length test leaves one or two digits after the 'F', so n cannot overflow. "F12" gives n
    // = 12 and passes, while "F0" and "F25" fall outside 1 to 24.
    if (key.size() >= 2 && key.size() <= 3 && key[0] == 'F') {
        int n = 0;
        for (char c : key.substr(1)) {
            if (c < '0' || c > '9')
                return std::nullopt;
            n = n * 10 + (c - '0');
        }
        if (n >= 1 && n <= 24)
            return std::string(key);
    }
    return std::nullopt;
}

void add_item(GMenu* section, const MenuEntry& e, bool english, std::string_view action_ns) {
    std::string label = entry_label(e, english);
    GMenuItem* item = g_menu_item_new(label.c_str(), nullptr);
    if (e.role == R::Custom) {
        std::string action = std::string(action_ns);
        // The new variant has a floating reference, which the item takes over, so there is nothing
        // to release here.
        g_menu_item_set_action_and_target_value(item, action.c_str(),
                                                g_variant_new_string(std::string(e.id).c_str()));
        if (auto accel = gtk_accel(e.accel))
            g_menu_item_set_attribute(item, "accel", "s", accel->c_str());
    } else {
        g_menu_item_set_action_and_target_value(item, std::string(role_action(e.role)).c_str(), nullptr);
        if (auto accel = role_accel(e.role); !accel.empty())
            g_menu_item_set_attribute(item, "accel", "s", std::string(accel).c_str());
    }
    // The menu copies the item's attributes on append, so they must be set before this and the
    // item can be released right after.
    g_menu_append_item(section, item);
    g_object_unref(item);
}

// Entries between separators become sections; sections left empty are dropped.
GMenu* build_submenu(std::span<const MenuEntry> entries, bool english, std::string_view action_ns) {
    GMenu* menu = g_menu_new();
    GMenu* section = g_menu_new();
    // Closes the current section and always opens a new one, so the unref after the loop has a
    // section to release. The entries A, separator, separator, B give the sections [A] and [B];
    // the empty one between them is not appended.
    auto flush = [&] {
        if (g_menu_model_get_n_items(G_MENU_MODEL(section)) > 0)
            g_menu_append_section(menu, nullptr, G_MENU_MODEL(section));
        g_object_unref(section);
        section = g_menu_new();
    };
    for (const auto& e : entries) {
        if (e.role == R::Separator) {
            flush();
            continue;
        }
        if (!role_available(e.role))
            continue;
        add_item(section, e, english, action_ns);
    }
    flush();
    g_object_unref(section);
    return menu;
}

} // namespace

std::string_view role_action(Role role) {
    switch (role) {
    case R::Custom:
        return "app.menu";
    case R::About:
        return "app.about";
    case R::Quit:
        return "app.quit";
    case R::CloseWindow:
        return "app.close-window";
    case R::Cut:
        return "app.cut";
    case R::Copy:
        return "app.copy";
    case R::Paste:
        return "app.paste";
    case R::FullScreen:
        return "app.fullscreen";
    case R::Minimize:
        return "app.minimize";
    case R::Zoom:
        return "app.zoom";
    // These roles have no action and give an empty name. They are listed instead of covered by a
    // default, so that the compiler can warn when a Role is added.
    case R::Separator:
    case R::Services:
    case R::Hide:
    case R::HideOthers:
        break;
    }
    return {};
}

std::string_view role_accel(Role role) {
    // Cut, copy and paste keep their keys in the web view, which handles them itself.
    switch (role) {
    case R::Quit:
        return "<Primary>q";
    case R::CloseWindow:
        return "<Primary>w";
    case R::Minimize:
        return "<Primary>m";
    case R::FullScreen:
        return "F11";
    default:
        return {};
    }
}

// Splits off the key after the last '+', then translates the modifiers from left to right:
// "Ctrl+Shift+F5" gives the key "F5", the rest "Ctrl+Shift" and the result "<Control><Shift>F5".
// An empty text has no key and gives nullopt, so an entry without a shortcut gets no accelerator.
std::optional<std::string> gtk_accel(std::string_view accel) {
    std::string_view rest = accel;
    std::string_view last;
    // Tested before the search for the last '+', which would find the key itself and leave an
    // empty key name.
    if (rest.ends_with("++")) {
        last = "Plus"; // "CmdOrCtrl++": the key is '+'
        rest.remove_suffix(2);
    } else if (auto p = rest.rfind('+'); p != std::string_view::npos) {
        last = rest.substr(p + 1);
        rest = rest.substr(0, p);
    } else {
        last = rest;
        rest = {};
    }
    auto key = key_name(last);
    if (!key)
        return std::nullopt;
    std::string mods;
    while (!rest.empty()) {
        auto p = rest.find('+');
        std::string_view part = rest.substr(0, p);
        // When no '+' is left, p is npos and p + 1 wraps to 0; substr would return the same text
        // and the loop would not end.
        rest = p == std::string_view::npos ? std::string_view{} : rest.substr(p + 1);
        if (part == "CmdOrCtrl" || part == "CommandOrControl" || part == "Cmd" || part == "Command" ||
            part == "Super")
            mods += "<Primary>"; // the Command key is Ctrl here
        else if (part == "Ctrl" || part == "Control")
            mods += "<Control>";
        else if (part == "Alt" || part == "Option")
            mods += "<Alt>";
        else if (part == "Shift")
            mods += "<Shift>";
        else
            return std::nullopt;
        // For "Ctrl++L" the modifier text is "Ctrl+". After "Ctrl" nothing remains although a '+'
        // was found, and without this test the loop would end and accept it.
        if (p != std::string_view::npos && rest.empty())
            return std::nullopt; // a trailing '+' with nothing after it
    }
    return mods + *key;
}

MenuPtr build_app_menu_model(bool english) {
    MenuPtr bar(g_menu_new());
    for (const auto& sub : app_menu_table()) {
        GMenu* menu = build_submenu(sub.entries, english, "app.menu");
        std::string title(english ? sub.en : sub.vi);
        g_menu_append_submenu(bar.get(), title.c_str(), G_MENU_MODEL(menu));
        // The bar holds its own reference to the submenu, so the one from build_submenu is given
        // up here.
        g_object_unref(menu);
    }
    return bar;
}

MenuPtr build_tray_menu_model(bool english) {
    return MenuPtr(build_submenu(tray_menu_table(), english, "tray.item"));
}

std::vector<AccelBinding> menu_accels() {
    std::vector<AccelBinding> out;
    for (const auto& sub : app_menu_table()) {
        for (const auto& e : sub.entries) {
            if (e.role == R::Separator || !role_available(e.role))
                continue;
            if (e.role == R::Custom) {
                // What follows "::" is read as a string target, which matches the string variant
                // that add_item sets on the same entry.
                if (auto a = gtk_accel(e.accel))
                    out.push_back({"app.menu::" + std::string(e.id), *a});
            } else if (auto a = role_accel(e.role); !a.empty()) {
                std::string action(role_action(e.role));
                // A standard role may stand in more than one submenu, but its action is the same
                // each time, so the first binding is enough. Custom entries differ by their id and
                // are not checked.
                bool seen = false;
                for (const auto& b : out)
                    seen = seen || b.detailed_action == action;
                if (!seen)
                    out.push_back({action, std::string(a)});
            }
        }
    }
    return out;
}

bool menu_in_english(const App& app) {
    auto lang = app.state<MenuLanguage>();
    return lang && lang->english.load();
}

// The model is released when this returns, so a backend that keeps it must hold a reference of its
// own.
Result<void, std::string> ShellMenus::build_app_menu() {
    MenuPtr menu = build_app_menu_model(language_->english.load());
    return backend_.install_app_menu(G_MENU_MODEL(menu.get()));
}

// The flag is exchanged before anything is built because build_app_menu reads it; asking for the
// current language ends there. The tray menu is replaced only if a tray exists, since
// set_tray_icon reads the flag when it creates one later.
Result<void, std::string> ShellMenus::set_menu_language(bool english) {
    // The platform's preferred-language setting has no counterpart here; the flag is the record.
    if (language_->english.exchange(english) == english)
        return {};
    if (auto r = build_app_menu(); !r)
        return r;
    if (!backend_.tray_exists())
        return {};
    MenuPtr tray = build_tray_menu_model(english);
    return backend_.set_tray_menu(G_MENU_MODEL(tray.get()));
}

Result<void, std::string> ShellMenus::set_tray_icon(bool show) {
    bool exists = backend_.tray_exists();
    if (show == exists)
        return {};
    if (!show) {
        backend_.remove_tray();
        return {};
    }
    MenuPtr tray = build_tray_menu_model(language_->english.load());
    return backend_.create_tray(G_MENU_MODEL(tray.get()));
}

} // namespace kesta::app::gtk
