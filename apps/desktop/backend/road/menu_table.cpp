/*
 * Holds the menu bar and the tray menu as constant tables and derives labels and the page's menu
 * from them. Custom entries carry an id and both labels, while standard ones carry a role and a
 * Vietnamese label and take their English text from role_english. page_menu_bar walks the submenus
 * in order, drops the roles that role_available refuses, and returns strings of its own. The other
 * lookups hand out spans, views or pointers into the tables.
 */
#include "road/menu_table.hpp"

#include "road/commands_table.hpp"

#include "kesta/base/product.hpp"

#include <array>

namespace kesta::app::menu {

namespace {

using R = Role;

constexpr MenuEntry kSep{R::Separator, {}, {}, {}, {}};

// The words around the product's name in the labels that carry it.
constexpr std::string_view kAboutVi = "Giới thiệu về ", kHideVi = "Ẩn ", kQuitVi = "Thoát ", kShowVi = "Mở ";
// About, Hide and Quit feed role_english; Show and Quit feed the tray entries, which are custom
// and so need their English in the table.
constexpr std::string_view kAboutEn = "About ", kHideEn = "Hide ", kQuitEn = "Quit ", kShowEn = "Show ";

// The fields run role, id, Vietnamese label, English label, accelerator; the English slot stays
// empty for a standard role.
constexpr std::array kAppEntries{
    MenuEntry{R::About, {}, joined<kAboutVi, kProductName>, {}, {}},
    kSep,
    MenuEntry{R::Custom, "app_preferences", "Tuỳ chọn…", "Preferences…", "CmdOrCtrl+,"},
    // Named after the command the item runs, which the lock gate lets through.
    MenuEntry{R::Custom, command_names::app_lock_now, "Khoá ngay", "Lock Now", "CmdOrCtrl+Alt+L"},
    kSep,
    MenuEntry{R::Services, {}, "Dịch vụ", {}, {}},
    kSep,
    MenuEntry{R::Hide, {}, joined<kHideVi, kProductName>, {}, {}},
    MenuEntry{R::HideOthers, {}, "Ẩn ứng dụng khác", {}, {}},
    kSep,
    MenuEntry{R::Quit, {}, joined<kQuitVi, kProductName>, {}, {}},
};

// A custom id has to equal the one on_app_menu_event compares with, or choosing the item does
// nothing.
constexpr std::array kFileEntries{
    MenuEntry{R::Custom, "ingest_open", "Chép thẻ…", "Import from Card…", "CmdOrCtrl+Shift+I"},
    MenuEntry{R::CloseWindow, {}, "Đóng cửa sổ", {}, {}},
};

// Undo, redo and select all are custom, so they reach on_app_menu_event and its choice of target
// window; cut, copy and paste are standard roles and do not.
constexpr std::array kEditEntries{
    MenuEntry{R::Custom, "edit_undo", "Hoàn tác", "Undo", "CmdOrCtrl+Z"},
    MenuEntry{R::Custom, "edit_redo", "Làm lại", "Redo", "CmdOrCtrl+Shift+Z"},
    kSep,
    MenuEntry{R::Cut, {}, "Cắt", {}, {}},
    MenuEntry{R::Copy, {}, "Sao chép", {}, {}},
    MenuEntry{R::Paste, {}, "Dán", {}, {}},
    MenuEntry{R::Custom, "select_all", "Chọn tất cả", "Select All", "CmdOrCtrl+A"},
};

constexpr std::array kViewEntries{
    MenuEntry{R::Custom, "zoom_in", "Phóng to", "Zoom In", "CmdOrCtrl+="},
    kSep,
    MenuEntry{R::Custom, "view_sidebar", "Ẩn/Hiện thanh bên", "Show/Hide Sidebar", "CmdOrCtrl+Shift+T"},
    MenuEntry{R::Custom, "view_inspector", "Ẩn/Hiện Bảng thông tin", "Show/Hide Inspector",
              "CmdOrCtrl+Shift+B"},
    kSep,
    MenuEntry{R::Custom, "view_swap", "Đảo hai bên", "Swap Sides", "CmdOrCtrl+Alt+Shift+T"},
    MenuEntry{R::Custom, "view_ins_side", "Bảng thông tin: cột bên", "Inspector on the Side", {}},
    MenuEntry{R::Custom, "view_ins_bottom", "Bảng thông tin: phía dưới", "Inspector at the Bottom", {}},
    kSep,
    MenuEntry{R::Custom, "view_goto", "Đến thư viện…", "Go to Folder…", "CmdOrCtrl+J"},
    kSep,
    MenuEntry{R::FullScreen, {}, "Bật/tắt toàn màn hình", {}, {}},
};

// Zoom here is the standard window role, unlike the View menu's custom zoom_in, which sends an
// event with the step 1.
constexpr std::array kWindowEntries{
    MenuEntry{R::Minimize, {}, "Thu nhỏ cửa sổ", {}, {}},
    MenuEntry{R::Zoom, {}, "Phóng to cửa sổ", {}, {}},
    kSep,
    MenuEntry{R::CloseWindow, {}, "Đóng cửa sổ", {}, {}},
};

constexpr std::array kHelpEntries{
    MenuEntry{R::Custom, "help_guides", "Hướng dẫn & tin mới…", "Guides & What's New", {}},
    MenuEntry{R::Custom, "help_support", "Hỗ trợ qua Zalo…", "Contact Support on Zalo…", {}},
    kSep,
    MenuEntry{R::Custom, "help_logs", "Mở thư mục nhật ký", "Open Log Folder", {}},
};

// The size is written out, so adding a submenu means raising the 6 as well. Each span points at a
// static array above, which outlives it.
const std::array<Submenu, 6> kMenus{{
    {kProductName, kProductName, kAppEntries},
    {"Tệp", "File", kFileEntries},
    {"Sửa", "Edit", kEditEntries},
    {"Xem", "View", kViewEntries},
    {"Cửa sổ", "Window", kWindowEntries},
    {"Trợ giúp", "Help", kHelpEntries},
}};

// These entries are outside kMenus, so custom_entry does not find tray_show or tray_quit.
constexpr std::array kTrayEntries{
    MenuEntry{R::Custom, "tray_show", joined<kShowVi, kProductName>, joined<kShowEn, kProductName>, {}},
    MenuEntry{R::Custom, "tray_quit", joined<kQuitVi, kProductName>, joined<kQuitEn, kProductName>, {}},
};

// The labels the desktop conventionally gives the standard items in English.
std::string_view role_english(Role role) {
    switch (role) {
    case R::About:
        return joined<kAboutEn, kProductName>;
    case R::Services:
        return "Services";
    case R::Hide:
        return joined<kHideEn, kProductName>;
    case R::HideOthers:
        return "Hide Others";
    case R::Quit:
        return joined<kQuitEn, kProductName>;
    case R::CloseWindow:
        return "Close Window";
    case R::Cut:
        return "Cut";
    case R::Copy:
        return "Copy";
    case R::Paste:
        return "Paste";
    case R::FullScreen:
        return "Toggle Full Screen";
    case R::Minimize:
        return "Minimize";
    case R::Zoom:
        return "Zoom";
    case R::Custom:
    case R::Separator:
        break;
    }
    return {};
}

} // namespace

std::span<const Submenu> app_menu_table() {
    return kMenus;
}

std::span<const MenuEntry> tray_menu_table() {
    return kTrayEntries;
}

bool role_available(Role role) {
    // This is a list of exclusions, so a role added to the enum counts as available unless it is
    // named here too.
    return role != R::Services && role != R::Hide && role != R::HideOthers;
}

std::string entry_label(const MenuEntry& entry, bool english) {
    // Vietnamese always comes from the entry; only English depends on the role. Cut, for example,
    // has an empty en field and gets its text from role_english.
    if (!english)
        return std::string(entry.vi);
    if (entry.role == R::Custom)
        return std::string(entry.en);
    return std::string(role_english(entry.role));
}

std::string_view role_name(Role role) {
    // These strings become the role field sent to the page, so renaming one also changes what the
    // page has to recognise.
    switch (role) {
    case R::Custom:
        return "custom";
    case R::Separator:
        return "separator";
    case R::About:
        return "about";
    case R::Services:
        return "services";
    case R::Hide:
        return "hide";
    case R::HideOthers:
        return "hideOthers";
    case R::Quit:
        return "quit";
    case R::CloseWindow:
        return "closeWindow";
    case R::Cut:
        return "cut";
    case R::Copy:
        return "copy";
    case R::Paste:
        return "paste";
    case R::FullScreen:
        return "fullScreen";
    case R::Minimize:
        return "minimize";
    case R::Zoom:
        return "zoom";
    }
    return {};
}

const MenuEntry* custom_entry(std::string_view id) {
    // The role test matters for an empty id, which would otherwise match the first standard item.
    // The result points into the static table and is not the caller's to free.
    for (const auto& sub : kMenus)
        for (const auto& e : sub.entries)
            if (e.role == R::Custom && e.id == id)
                return &e;
    return nullptr;
}

std::vector<PageMenu> page_menu_bar() {
    std::vector<PageMenu> out;
    for (const auto& sub : kMenus) {
        PageMenu menu{std::string(sub.vi), std::string(sub.en), {}};
        for (const auto& e : sub.entries) {
            if (!role_available(e.role))
                continue;
            PageMenuEntry entry{
                std::string(role_name(e.role)), std::string(e.id), {}, {}, std::string(e.accel)};
            // A separator goes out with only its role set; the label fields keep their empty
            // strings.
            if (e.role != R::Separator) {
                entry.vi = entry_label(e, false);
                entry.en = entry_label(e, true);
            }
            menu.entries.push_back(std::move(entry));
        }
        out.push_back(std::move(menu));
    }
    return out;
}

} // namespace kesta::app::menu
