#include "gtk/menu_model.hpp"
#include "road/emitters.hpp"
#include "road/event_bus.hpp"
#include "road/menu_commands.hpp"
#include "shell_test_support.hpp"
#include "web-host/families.hpp"

#include "kesta/app/app.hpp"
#include "kesta/app/windows.hpp"
#include "kesta/base/json_value.hpp"
#include "library/applock.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace app = kesta::app;
namespace gtk = kesta::app::gtk;
namespace json = kesta::json;

namespace {

// One menu item's attributes as text; an attribute the item lacks is an empty string.
struct Item {
    std::string label, action, target, accel;
};

// The lookup fails when the attribute is missing or is not a string, and both give an empty result
// here. On success GLib hands over a newly allocated string, which is copied and then freed.
std::string str_attr(GMenuModel* m, int i, const char* name) {
    gchar* s = nullptr;
    if (!g_menu_model_get_item_attribute(m, i, name, "s", &s))
        return {};
    std::string out(s);
    g_free(s);
    return out;
}

// The items of a submenu, one list per section.
std::vector<std::vector<Item>> sections_of(GMenuModel* sub) {
    std::vector<std::vector<Item>> out;
    for (int s = 0; s < g_menu_model_get_n_items(sub); ++s) {
        // The link comes back as a new reference, which is why it is released once its items are
        // copied out.
        GMenuModel* section = g_menu_model_get_item_link(sub, s, G_MENU_LINK_SECTION);
        EXPECT_NE(section, nullptr);
        std::vector<Item> items;
        for (int i = 0; i < g_menu_model_get_n_items(section); ++i) {
            Item it{str_attr(section, i, G_MENU_ATTRIBUTE_LABEL),
                    str_attr(section, i, G_MENU_ATTRIBUTE_ACTION),
                    str_attr(section, i, G_MENU_ATTRIBUTE_TARGET), str_attr(section, i, "accel")};
            items.push_back(it);
        }
        g_object_unref(section);
        out.push_back(std::move(items));
    }
    return out;
}

// `titles` and `menus` run in parallel, and an item is reached as menus[menu][section][item]. So
// menus[0][2][0] is the first item in the third section of the first menu.
struct Bar {
    std::vector<std::string> titles;
    std::vector<std::vector<std::vector<Item>>> menus;
};

Bar bar_of(GMenu* menu) {
    Bar b;
    GMenuModel* m = G_MENU_MODEL(menu);
    for (int i = 0; i < g_menu_model_get_n_items(m); ++i) {
        b.titles.push_back(str_attr(m, i, G_MENU_ATTRIBUTE_LABEL));
        GMenuModel* sub = g_menu_model_get_item_link(m, i, G_MENU_LINK_SUBMENU);
        b.menus.push_back(sections_of(sub));
        g_object_unref(sub);
    }
    return b;
}

// Flattens the sections into one list, so a separator that moved would not show in it; the tests
// check section counts apart from the labels.
std::vector<std::string> labels(const std::vector<std::vector<Item>>& sections) {
    std::vector<std::string> out;
    for (const auto& s : sections)
        for (const auto& i : s)
            out.push_back(i.label);
    return out;
}

// Gives the first item with this target, or null. The pointer leads into `b`, so it is valid only
// while that Bar lives unchanged.
const Item* find(const Bar& b, std::string_view target) {
    for (const auto& m : b.menus)
        for (const auto& s : m)
            for (const auto& i : s)
                if (i.target == target)
                    return &i;
    return nullptr;
}

} // namespace

TEST(Menu, Tables) {
    auto vi = gtk::build_app_menu_model(false);
    auto en = gtk::build_app_menu_model(true);
    // The bars hold copies of the texts, so the checks below no longer touch the GTK models.
    Bar v = bar_of(vi.get()), e = bar_of(en.get());

    EXPECT_EQ(v.titles,
              (std::vector<std::string>{"Zelvik Ateln", "Tệp", "Sửa", "Xem", "Cửa sổ", "Trợ giúp"}));
    EXPECT_EQ(e.titles, (std::vector<std::string>{"Zelvik Ateln", "File", "Edit", "View", "Window", "Help"}));

    // Services, Hide and Hide Others have no counterpart here: their sections are gone.
    ASSERT_EQ(v.menus[0].size(), 3u);
    EXPECT_EQ(labels(v.menus[0]), (std::vector<std::string>{"Giới thiệu về Zelvik Ateln", "Tuỳ chọn…",
                                                            "Khoá ngay", "Thoát Zelvik Ateln"}));
    EXPECT_EQ(labels(e.menus[0]), (std::vector<std::string>{"About Zelvik Ateln", "Preferences…", "Lock Now",
                                                            "Quit Zelvik Ateln"}));
    EXPECT_EQ(labels(v.menus[1]), (std::vector<std::string>{"Chép thẻ…", "Đóng cửa sổ"}));
    EXPECT_EQ(labels(e.menus[2]),
              (std::vector<std::string>{"Undo", "Redo", "Cut", "Copy", "Paste", "Select All"}));
    // Two sections are drawn with one separator between them, so the number of separators is one
    // less than the number of sections.
    EXPECT_EQ(v.menus[2].size(), 2u); // one separator in Edit
    EXPECT_EQ(labels(v.menus[3]),
              (std::vector<std::string>{"Phóng to", "Ẩn/Hiện thanh bên", "Ẩn/Hiện Bảng thông tin",
                                        "Đảo hai bên", "Bảng thông tin: cột bên", "Bảng thông tin: phía dưới",
                                        "Đến thư viện…", "Bật/tắt toàn màn hình"}));
    EXPECT_EQ(v.menus[3].size(), 5u);
    EXPECT_EQ(labels(e.menus[4]), (std::vector<std::string>{"Minimize", "Zoom", "Close Window"}));
    EXPECT_EQ(labels(v.menus[5]),
              (std::vector<std::string>{"Hướng dẫn & tin mới…", "Hỗ trợ qua Zalo…", "Mở thư mục nhật ký"}));
    EXPECT_EQ(labels(e.menus[5]), (std::vector<std::string>{"Guides & What's New", "Contact Support on Zalo…",
                                                            "Open Log Folder"}));

    // Custom items carry their id on "app.menu" and their accelerator in GTK notation.
    struct Case {
        std::string_view id, accel;
    } cases[] = {
        {"app_preferences", "<Primary>comma"},
        {"app_lock_now", "<Primary><Alt>l"},
        {"ingest_open", "<Primary><Shift>i"},
        {"edit_undo", "<Primary>z"},
        {"edit_redo", "<Primary><Shift>z"},
        {"select_all", "<Primary>a"},
        {"zoom_in", "<Primary>equal"},
        {"view_sidebar", "<Primary><Shift>t"},
        {"view_inspector", "<Primary><Shift>b"},
        {"view_swap", "<Primary><Alt><Shift>t"},
        {"view_goto", "<Primary>j"},
        {"view_ins_side", ""},
        {"view_ins_bottom", ""},
        {"help_guides", ""},
        {"help_support", ""},
        {"help_logs", ""},
    };
    for (const auto& c : cases) {
        const Item* it = find(e, c.id);
        // Has to stop the test, since the checks below read through the pointer.
        ASSERT_NE(it, nullptr) << c.id;
        EXPECT_EQ(it->action, "app.menu") << c.id;
        EXPECT_EQ(it->accel, c.accel) << c.id;
    }
    // Quit has an action of its own instead of sharing "app.menu", so it is reached by its
    // position and not by an id.
    EXPECT_EQ(e.menus[0][2][0].action, "app.quit");
    EXPECT_EQ(e.menus[0][2][0].accel, "<Primary>q");

    // The tray's two items.
    auto tray_vi = gtk::build_tray_menu_model(false);
    auto tray_en = gtk::build_tray_menu_model(true);
    // The tray model has no row of titled submenus on top: its sections are read directly, without
    // bar_of.
    auto tv = sections_of(G_MENU_MODEL(tray_vi.get()));
    auto te = sections_of(G_MENU_MODEL(tray_en.get()));
    EXPECT_EQ(labels(tv), (std::vector<std::string>{"Mở Zelvik Ateln", "Thoát Zelvik Ateln"}));
    EXPECT_EQ(labels(te), (std::vector<std::string>{"Show Zelvik Ateln", "Quit Zelvik Ateln"}));
    EXPECT_EQ(te[0][0].action, "tray.item");
    EXPECT_EQ(te[0][1].target, "tray_quit");
    EXPECT_EQ(te[0][0].accel, "");

    // Accelerators read as the framework wrote them; texts it cannot read give none.
    struct Acc {
        std::string_view in;
        std::optional<std::string> out;
    } accs[] = {
        {"CmdOrCtrl++", "<Primary>plus"},
        {"Ctrl+Shift+F5", "<Control><Shift>F5"},
        {"", std::nullopt},
        {"CmdOrCtrl+", std::nullopt},
        {"Hyper+K", std::nullopt},
        {"CmdOrCtrl+KeyK", std::nullopt},
        {"Shift", std::nullopt},
        {"Alt+Shift+/", "<Alt><Shift>slash"},
    };
    // The text is split at plus signs, but a plus in last place can itself be the key:
    // "CmdOrCtrl++" gives "<Primary>plus", while "CmdOrCtrl+" has no key left and gives none. A
    // modifier alone, as in "Shift", gives none either. "CmdOrCtrl" becomes Primary, whereas a
    // plain "Ctrl" becomes Control.
    for (const auto& a : accs)
        EXPECT_EQ(gtk::gtk_accel(a.in), a.out) << a.in;
}

namespace {

// Stands in for the real menu bar and tray and keeps the labels it was handed. The two fail flags
// make a call return its error before anything is recorded, so `installed` and `tray` still show
// the state before the failure.
struct FakeBackend : gtk::MenuBackend {
    std::vector<std::vector<std::string>> installed; // the App menu's labels per install
    std::optional<std::vector<std::string>> tray;
    int tray_creates = 0, tray_sets = 0;
    bool fail_install = false, fail_tray = false;

    kesta::Result<void, std::string> install_app_menu(GMenuModel* menu) override {
        if (fail_install)
            return kesta::fail(std::string("no menu"));
        // Item 0 of the bar is the App menu; its first label is enough to tell which language was
        // installed.
        GMenuModel* sub = g_menu_model_get_item_link(menu, 0, G_MENU_LINK_SUBMENU);
        installed.push_back(labels(sections_of(sub)));
        g_object_unref(sub);
        return {};
    }
    bool tray_exists() override { return tray.has_value(); }
    kesta::Result<void, std::string> create_tray(GMenuModel* menu) override {
        if (fail_tray)
            return kesta::fail(std::string("no tray"));
        ++tray_creates;
        tray = labels(sections_of(menu));
        return {};
    }
    // Creating and replacing are counted apart, so a test can tell a second tray from a new menu
    // on the existing one.
    kesta::Result<void, std::string> set_tray_menu(GMenuModel* menu) override {
        if (fail_tray)
            return kesta::fail(std::string("no tray"));
        ++tray_sets;
        tray = labels(sections_of(menu));
        return {};
    }
    void remove_tray() override { tray.reset(); }
    void restart() override {}
};

} // namespace

// The steps build on each other: each starts from the language and tray the one before left
// behind, so their order matters.
TEST(Menu, LangSwitch) {
    auto lang = std::make_shared<gtk::MenuLanguage>();
    FakeBackend b;
    // The language object is shared with the test, which reads the flag directly, and the backend
    // is passed as a plain object, so it has to outlive `menus`.
    gtk::ShellMenus menus(lang, b);

    ASSERT_TRUE(menus.build_app_menu());
    EXPECT_EQ(b.installed.back()[0], "Giới thiệu về Zelvik Ateln");

    // English without a tray: the menu is rebuilt, no tray appears.
    ASSERT_TRUE(menus.set_menu_language(true));
    EXPECT_TRUE(lang->english);
    ASSERT_EQ(b.installed.size(), 2u);
    EXPECT_EQ(b.installed.back()[0], "About Zelvik Ateln");
    EXPECT_FALSE(b.tray);
    // The same language again rebuilds nothing.
    ASSERT_TRUE(menus.set_menu_language(true));
    EXPECT_EQ(b.installed.size(), 2u);

    // The tray speaks the current language; showing it twice leaves one.
    ASSERT_TRUE(menus.set_tray_icon(true));
    ASSERT_TRUE(menus.set_tray_icon(true));
    // The count stays at 1 after two calls, so the second found the existing tray and created
    // none.
    EXPECT_EQ(b.tray_creates, 1);
    EXPECT_EQ(*b.tray, (std::vector<std::string>{"Show Zelvik Ateln", "Quit Zelvik Ateln"}));

    // Back to Vietnamese: menu and tray follow.
    ASSERT_TRUE(menus.set_menu_language(false));
    EXPECT_EQ(b.installed.back()[0], "Giới thiệu về Zelvik Ateln");
    EXPECT_EQ(*b.tray, (std::vector<std::string>{"Mở Zelvik Ateln", "Thoát Zelvik Ateln"}));

    // A failed rebuild answers its text; the flag keeps the new value, the old menu stays.
    b.fail_install = true;
    auto r = menus.set_menu_language(true);
    // The error text is the fake's own, passed on unchanged.
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), "no menu");
    EXPECT_TRUE(lang->english);
    EXPECT_EQ(b.installed.back()[0], "Giới thiệu về Zelvik Ateln");
    b.fail_install = false;

    // A tray that cannot be rebuilt keeps its items.
    ASSERT_TRUE(menus.set_menu_language(false));
    b.fail_tray = true;
    // The language was put back to Vietnamese just above, so this is a real change that has to
    // reach the tray, where the fake refuses it.
    EXPECT_FALSE(menus.set_menu_language(true));
    EXPECT_EQ(*b.tray, (std::vector<std::string>{"Mở Zelvik Ateln", "Thoát Zelvik Ateln"}));
    b.fail_tray = false;

    // Hiding removes it; hiding again succeeds without effect.
    ASSERT_TRUE(menus.set_tray_icon(false));
    EXPECT_FALSE(b.tray);
    ASSERT_TRUE(menus.set_tray_icon(false));
    // A tray that cannot be built answers the error and none exists.
    b.fail_tray = true;
    // The tray was hidden above, so this has to create one from nothing, and the failure must
    // leave none behind.
    EXPECT_FALSE(menus.set_tray_icon(true));
    EXPECT_FALSE(b.tray);
}

namespace {

// A window host whose focused window the test sets by hand. Scripts are kept with the label of the
// window they were meant for, in the order they came, and are not run.
struct FakeHost : app::WindowHost {
    std::optional<std::string> focused;
    std::vector<std::pair<std::string, std::string>> scripts;
    kesta::Result<void, std::string> open_window(const app::WindowSpec&) override { return {}; }
    void float_on_all_spaces(std::string_view) override {}
    void set_window_opacity(std::string_view, double) override {}
    std::optional<std::string> focused_single_view_window() override { return focused; }
    void evaluate(std::string_view label, std::string script) override {
        scripts.emplace_back(std::string(label), std::move(script));
    }
};

// `home` is declared first, so it is set up before the app and torn down after it. The two event
// lists show separately what the main window and one item window hear.
struct MenuApp {
    app::testing::ScopedHome home;
    std::shared_ptr<app::RecordingServices> services = std::make_shared<app::RecordingServices>();
    app::App app{std::make_shared<app::QueueLoop>(), services};
    std::shared_ptr<app::EventBus> bus = std::make_shared<app::EventBus>();
    std::vector<std::string> main_events, item_events;

    MenuApp() {
        std::filesystem::create_directories(home.data());
        // This constructor writes no app-lock.json, so the app starts without a password, and the
        // lock-now case relies on that.
        app.manage(app::AppLock::load(home.data() / "app-lock.json"));
        app.manage(bus);
        app::register_menu_hooks(app);
        // The sinks hold `this`, so a MenuApp must stay where it was built. An event is stored as
        // its name, a space and its payload as JSON: a zoom step reads "menu-zoom 1", and an event
        // without a payload ends in "null".
        bus->add_sink("main", "main", [this](std::string_view n, const json::Value& p) {
            main_events.push_back(std::string(n) + " " + json::write_value(p));
        });
        bus->add_sink("item-1", "item-1", [this](std::string_view n, const json::Value& p) {
            item_events.push_back(std::string(n) + " " + json::write_value(p));
        });
    }
    void clear() {
        main_events.clear();
        item_events.clear();
    }
};

} // namespace

// `every` marks the events that the item window must hear as well; the others go to the main
// window alone. No window host is registered here, so the editing commands take the event path
// too.
TEST(MenuCommands, EventsOfTable) {
    MenuApp m;
    struct Case {
        std::string_view id;
        std::string main_event;
        bool every;
    } cases[] = {
        {"view_sidebar", "menu-panel \"sidebar\"", false},
        {"view_inspector", "menu-panel \"inspector\"", false},
        {"view_swap", "menu-panel \"swap\"", false},
        {"view_ins_side", "menu-panel \"ins-side\"", false},
        {"view_ins_bottom", "menu-panel \"ins-bottom\"", false},
        {"view_goto", "menu-goto null", false},
        {"app_preferences", "menu-preferences null", false},
        {"zoom_in", "menu-zoom 1", true},
        {"ingest_open", "ingest-open null", true},
        {"help_guides", "menu-guides null", true},
        {"edit_undo", "menu-undo null", false},
        {"edit_redo", "menu-redo null", false},
        {"select_all", "menu-select-all null", false},
        // Without a password, lock-now only tells the main window.
        {"app_lock_now", "app-lock-none null", false},
    };
    for (const auto& c : cases) {
        m.clear();
        app::on_app_menu_event(m.app, c.id);
        // Comparing with a list of one also rules out a second event or a repeated one.
        EXPECT_EQ(m.main_events, std::vector<std::string>{c.main_event}) << c.id;
        EXPECT_EQ(m.item_events.size(), c.every ? 1u : 0u) << c.id;
    }
    // Identifiers of the tray and of standard items do nothing here.
    m.clear();
    // Ids the handler does not know must be ignored quietly. Even "tray_quit" does nothing when it
    // arrives through the App menu, and the empty list of service calls below confirms it.
    for (auto id : {"tray_show", "tray_quit", "about", ""})
        app::on_app_menu_event(m.app, id);
    EXPECT_TRUE(m.main_events.empty());
    EXPECT_TRUE(m.services->calls().empty());
}

TEST(MenuCommands, EditingRuleFollowsTheFocusedWindow) {
    MenuApp m;
    auto host = std::make_shared<FakeHost>();
    // The explicit type registers the fake under the interface instead of its own class.
    m.app.manage<app::WindowHost>(host);

    host->focused = "item-1";
    app::on_app_menu_event(m.app, "edit_undo");
    app::on_app_menu_event(m.app, "select_all");
    // With an item window in front, undo must act there. The main window hears nothing, and the
    // focused window gets an editing script instead.
    EXPECT_TRUE(m.main_events.empty());
    EXPECT_EQ(host->scripts, (std::vector<std::pair<std::string, std::string>>{
                                 {"item-1", "document.execCommand('undo')"},
                                 {"item-1", "document.execCommand('selectAll')"}}));

    // The main window, or no window, focused: the main window's interface gets the event.
    host->scripts.clear();
    host->focused = "main";
    app::on_app_menu_event(m.app, "edit_redo");
    // An empty focus stands for no single-view window in front and is treated like "main".
    host->focused.reset();
    app::on_app_menu_event(m.app, "select_all");
    EXPECT_TRUE(host->scripts.empty());
    EXPECT_EQ(m.main_events, (std::vector<std::string>{"menu-redo null", "menu-select-all null"}));
}

TEST(MenuCommands, PluginPagesHearEventsThroughTheirHook) {
    MenuApp m;
    // Without windows (serve mode) there is nobody to tell, and nothing fails.
    app::send_plugin_event(m.app, "plugin:com_x", "libraryChanged", json::Value());
    // The host arrives after the first call, and that call's event is missing from the list below:
    // four events are sent but three scripts appear, so nothing is stored for a host that comes
    // later.
    auto host = std::make_shared<FakeHost>();
    m.app.manage<app::WindowHost>(host);
    json::Object ids;
    ids["ids"] = json::Value(json::Array{json::Value(std::int64_t{1}), json::Value(std::int64_t{2})});
    app::send_plugin_event(m.app, "plugin:com_x", "libraryChanged", json::Value());
    app::send_plugin_event(m.app, "plugin-insp:com_x", "selectionChanged", json::Value(std::move(ids)));
    // A quote in the name has to be escaped, or it would end the string early inside the script.
    app::send_plugin_event(m.app, "plugin:com_x", "a\"b</script>", json::Value());
    // The script tests for the hook before calling it, so a page that has not defined it ignores
    // the event without an error. The name and payload travel as one JSON object.
    EXPECT_EQ(
        host->scripts,
        (std::vector<std::pair<std::string, std::string>>{
            {"plugin:com_x",
             R"(window.__kestaEvent&&window.__kestaEvent({"name":"libraryChanged","payload":null}))"},
            {"plugin-insp:com_x",
             R"(window.__kestaEvent&&window.__kestaEvent({"name":"selectionChanged","payload":{"ids":[1,2]}}))"},
            {"plugin:com_x",
             R"(window.__kestaEvent&&window.__kestaEvent({"name":"a\"b</script>","payload":null}))"},
        }));
    // The main window's channel hears none of it.
    EXPECT_TRUE(m.main_events.empty());
}

TEST(MenuCommands, SupportLinkAndLogFolder) {
    MenuApp m;
    app::on_app_menu_event(m.app, "help_support");
    auto opened = m.services->calls("open_url");
    ASSERT_EQ(opened.size(), 1u);
    // Searches the recorded arguments as text, so the check does not depend on how the call packs
    // them.
    EXPECT_NE(json::write_value(opened[0]).find(std::string(app::kSupportLink)), std::string::npos);

    // A link that is no web address is never opened.
    app::open_support_link(m.app, "file:///etc/passwd");
    app::open_support_link(m.app, "javascript:alert(1)");
    // The count is still the one from the menu click above, so neither address was passed on.
    EXPECT_EQ(m.services->calls("open_url").size(), 1u);

    // The log folder is made before it is opened.
    app::on_app_menu_event(m.app, "help_logs");
    // The folder lies below the test's own home directory, which keeps the user's real state
    // untouched.
    EXPECT_TRUE(std::filesystem::is_directory(m.home.root() / "state" / "com.zelvik.kesta"));
    EXPECT_EQ(m.services->calls("open_path").size(), 1u);
}

// Finite values are clamped to 0.2 through 1.0, so 0.1 becomes 0.2 and 1.5 becomes 1.0. Values
// that are not finite give 1.0, even minus infinity, which a clamp alone would turn into 0.2.
TEST(MenuCommands, PinOpacity) {
    struct Case {
        double in, out;
    } cases[] = {{0.5, 0.5},
                 {0.1, 0.2},
                 {1.5, 1.0},
                 {0.2, 0.2},
                 {std::numeric_limits<double>::quiet_NaN(), 1.0},
                 {-std::numeric_limits<double>::infinity(), 1.0},
                 {std::numeric_limits<double>::infinity(), 1.0}};
    for (const auto& c : cases)
        EXPECT_DOUBLE_EQ(app::pin::opacity_for(c.in), c.out) << c.in;
}
