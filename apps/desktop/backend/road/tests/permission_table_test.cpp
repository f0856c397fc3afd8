/*
 * Checks who may call what: first the glob matcher, then the built-in permission table. A caller
 * is a window label, a web view label and whether its page is local, and allowed() weighs these
 * against a command or window operation. The last test compares the table with the command
 * registry and pins two totals, so a changed grant or a new command may need its number updated
 * here.
 */
#include "road/commands_table.hpp"
#include "road/permissions.hpp"

#include <gtest/gtest.h>

#include <string>

using namespace kesta::app;

namespace {

// A star stands for any run of characters, the empty one included. Everything else must match
// exactly, case too, and the pattern must cover the whole text.
TEST(PermissionTable, GlobMatching) {
    struct Case {
        std::string_view pattern, text;
        bool match;
    };
    // In `abcbc` the second star has to take `cb`; a matcher that settles for the first `c` would
    // leave `bc` over and fail.
    const Case cases[] = {
        {"item-*", "item-3", true},
        {"item-*", "item-", true},
        {"item-*", "item", false},
        {"item-*", "Item-3", false},
        {"item-*", "xitem-3", false},
        {"main", "main", true},
        {"main", "Main", false},
        {"main", "main2", false},
        {"main", "", false},
        {"*", "", true},
        {"a*b*c", "aXXbYYc", true},
        {"a*b*c", "abcbc", true},
        {"a*b*c", "aXXbYY", false},
        {"*-svc:*", "plugin-svc:x", true},
        {"plugin:*", "plugin-svc:x", false},
        {"**", "anything", true},
        {"", "", true},
        {"", "a", false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(glob_match(c.pattern, c.text), c.match) << c.pattern << " ~ " << c.text;
}

// The callers with `local` false carry labels that fit a granted group, so their refusals rest on
// that flag.
struct Caller {
    std::string window, webview;
    bool local = true;
};

TEST(PermissionTable, GroupsGrantTheirOwnCalls) {
    const auto& t = PermissionTable::builtin();
    const Caller main{"main", "main"};
    const Caller item{"item-3", "item-3"};
    const Caller pin{"pin-1", "pin-1"};
    const Caller side{"pinterest", "pinterest-side"};
    const Caller outside{"pinterest", "pinterest-web", false};
    const Caller plugin_win{"plugin:com_acme_x", "plugin:com_acme_x"};
    const Caller plugin_svc{"plugin-svc:com_acme_x", "plugin-svc:com_acme_x"};
    // Sits inside the main window under its own web view label. It is refused `query_items` but
    // granted the plugin call, so the window's label alone does not bring main's rights.
    const Caller inspector{"main", "plugin-insp:com_acme_x"};
    const Caller foreign_main{"main", "main", false};
    const Caller capital{"Main", "Main"};

    // The feature windows' own commands, named from the table as the permission table does.
    namespace cmd = command_names;
    struct Case {
        std::string_view name;
        // A reference, so the callers must be declared before the cases and outlive them.
        const Caller& who;
        bool granted;
    };
    const Case cases[] = {
        {"query_items", main, true},
        {"query_items", item, false},
        {"query_items", foreign_main, false},
        {"query_items", capital, false},
        {"query_items", inspector, false},
        {cmd::pinterest_items, main, false},
        {cmd::pinterest_items, side, true},
        {cmd::pinterest_open, main, true},
        {cmd::pinterest_open, side, false},
        {"item_window_info", main, false},
        {"item_window_info", item, true},
        {cmd::pin_info, pin, true},
        {cmd::pin_set_opacity, pin, true},
        {cmd::pin_set_opacity, item, false},
        {cmd::plugin_call, plugin_win, true},
        {cmd::plugin_call, plugin_svc, true},
        {cmd::plugin_call, inspector, true},
        {cmd::plugin_call, main, false},
        {cmd::list_plugins, plugin_win, false},
        {"cull_apply", main, false},
        {"dorsk_final_target", main, false},
        {"Query_items", main, false},
        {"no_such_command", main, false},
        {cmd::pinterest_items, outside, false},
        // Window operations.
        {window_op::listen, main, true},
        {window_op::listen, item, false},
        {window_op::open_dialog, main, true},
        {window_op::close, item, true},
        {window_op::close, pin, true},
        {window_op::close, main, false},
        {window_op::set_size, pin, true},
        {window_op::set_size, main, false},
        {window_op::set_size, item, false},
        {window_op::start_dragging, main, true},
        {window_op::start_dragging, item, true},
        {window_op::start_dragging, pin, true},
        {window_op::start_dragging, side, false},
        {window_op::set_zoom, plugin_win, false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(t.allowed(c.name, c.who.window, c.who.webview, c.who.local), c.granted)
            << c.name << " from " << c.who.window << "/" << c.who.webview;
}

TEST(PermissionTable, MainWindowHasAllButNineCommandsAndNoneOfTheUngranted) {
    const auto& t = PermissionTable::builtin();
    std::size_t main_count = 0;
    // allowed() gives a bool, which adds 0 or 1 to the count.
    for (const auto& row : commands)
        main_count += t.allowed(row.name, "main", "main", true);
    EXPECT_EQ(main_count, 253u);

    // Every registered command is granted to some page, and nothing beyond the catalogue is.
    std::size_t declared_commands = 0;
    // Commands and window operations are declared in one list; a dot in the name tells them apart.
    for (const auto& d : t.declared()) {
        if (d.name.find('.') != std::string_view::npos)
            continue; // a window operation
        ++declared_commands;
        bool registered = find_command(d.name).has_value();
        // Fails both ways: for a registered command with no grant, and for a grant on a name that
        // is not registered.
        EXPECT_EQ(!d.entries.empty(), registered) << d.name;
    }
    EXPECT_EQ(declared_commands, 264u);
}

} // namespace
