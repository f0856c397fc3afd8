/*
 * Answers the shell's own commands. A handler reads its argument record if it has one, calls the
 * desktop services, the shell controls or a settings store, and replies through the call's
 * responder. When take_record fails, the handler returns at once and does nothing further. Text
 * from the interface is cleaned and cut before it reaches the log or a notification. The
 * registration at the end ties each handler to its command name, argument record and answer type,
 * and these must agree.
 */
#include "commands/shell_commands.hpp"

#include "road/binder.hpp"

#include "commands/family.hpp"
#include "desktop/menu_language.hpp"
#include "desktop/shell_helpers.hpp"
#include "log/file_log.hpp"
#include "road/capture_shortcut.hpp"
#include "road/contract.hpp"
#include "road/router.hpp"
#include "road/transparency.hpp"

#include "kesta/base/log.hpp"
#include "kesta/base/utf8.hpp"
#include "kesta/core/text.hpp"
#include "library/state.hpp"

namespace kesta::app {
namespace fs = std::filesystem;

namespace shell_args {

using cmd::key;

struct Msg {
    std::string msg;
    static constexpr auto keys() { return StaticList{key("msg", &Msg::msg)}; }
};
struct Notification {
    std::string title, body;
    static constexpr auto keys() {
        return StaticList{key("title", &Notification::title), key("body", &Notification::body)};
    }
};
struct Lang {
    std::string lang;
    static constexpr auto keys() { return StaticList{key("lang", &Lang::lang)}; }
};
struct Show {
    bool show = false;
    static constexpr auto keys() { return StaticList{key("show", &Show::show)}; }
};
// Shared by autostart_set, transparency_set and screenshot_shortcut_set, so a new key here changes
// the arguments of all three.
struct On {
    bool on = false;
    static constexpr auto keys() { return StaticList{key("on", &On::on)}; }
};
struct Text {
    std::string text;
    static constexpr auto keys() { return StaticList{key("text", &Text::text)}; }
};

// The window's transparency: this shell always supports it.
struct Transparency {
    bool supported = true;
    bool on = false;
};

} // namespace shell_args
} // namespace kesta::app

// A specialization of kesta::json::Record cannot be declared inside kesta::app, so that namespace
// is closed above and opened again below.
template <>
struct kesta::json::Record<kesta::app::shell_args::Transparency> {
    using T = kesta::app::shell_args::Transparency;
    static constexpr std::string_view name = "Transparency";
    static constexpr auto fields = StaticList{req("supported", &T::supported), req("on", &T::on)};
};

namespace kesta::app {

std::string clean_notification_text(std::string_view text, std::size_t max_chars) {
    std::string out;
    // A code point takes at most four bytes in UTF-8, so a title held to 80 characters reserves
    // 320 bytes at most, and a shorter text only its own size.
    out.reserve(std::min(text.size(), max_chars * 4));
    std::size_t pos = 0, kept = 0;
    // Counts the characters kept, not those read, so dropped controls use up none of the limit:
    // with max_chars 3, "a", tab, "bcd" gives "abc".
    while (kept < max_chars) {
        auto cp = utf8::next(text, pos);
        if (!cp)
            break;
        // Tested on decoded code points, not on bytes: UTF-8 continuation bytes run from 0x80 to
        // 0xBF, so a bytewise test would tear letters such as "é" apart. DEL (0x7F) is dropped
        // along with C1.
        if (*cp < 0x20 || (*cp >= 0x7F && *cp <= 0x9F))
            continue;
        utf8::append(out, *cp);
        ++kept;
    }
    return out;
}

Result<void, std::string> clipboard_set_text(ShellServices& desktop, std::string_view text) {
    if (auto r = desktop.clipboard_set_text(text); !r)
        return fail("không chép được: " + r.error());
    return {};
}

std::string media_folder_name(const fs::path& dir) {
    // filename() is empty for a bare root and for a path that ends in a separator; these take the
    // fallback, as "." and ".." do.
    const fs::path name = dir.filename();
    if (name.empty() || name == "." || name == "..")
        return "Zelvik";
    // A native file name need not be valid UTF-8, but the answer travels as a JSON string.
    return core::lossy_utf8(name.native());
}

namespace {

// Replies exactly once, with an empty value or the error text, so a handler must not touch the
// responder after calling it.
void answer_void(CommandCall& call, const Result<void, std::string>& r) {
    if (r)
        call.responder.ok(json::Value());
    else
        call.responder.error_text(r.error());
}

void cmd_open_log_folder(const LibraryContext& c, CommandCall& call) {
    answer_void(call, open_log_dir(*c.desktop));
}

void cmd_log_viewer(CommandCall& call) {
    shell_args::Msg a;
    if (!cmd::take_record(call, a))
        return;
    // Line breaks are controls and are dropped, so a message cannot start a new log line of its
    // own. It is passed as an argument, not as the format, so braces in it stay plain text.
    log::info("viewer", "ui {}", clean_notification_text(a.msg, 300));
    call.responder.ok(json::Value());
}

void cmd_app_folder_name(CommandCall& call) {
    auto dir = media_dir();
    if (!dir)
        return call.responder.error_text(dir.error());
    call.responder.ok(json::Value(media_folder_name(*dir)));
}

void cmd_show_notification(const LibraryContext& c, CommandCall& call) {
    shell_args::Notification a;
    if (!cmd::take_record(call, a))
        return;
    // Cleaning removes line breaks without putting a space in their place: a body of "one", line
    // feed, "two" shows as "onetwo".
    auto shown =
        c.desktop->notify(clean_notification_text(a.title, 80), clean_notification_text(a.body, 200));
    if (!shown)
        return call.responder.error_text(shown.error());
    call.responder.ok(json::Value());
}

void cmd_restart_app(const LibraryContext& c, CommandCall& call) {
    // The responder moves into restart, which owns the reply from then on; call.responder must not
    // be used after this.
    if (auto controls = c.controls())
        controls->restart(std::move(call.responder));
}

void cmd_set_menu_lang(const LibraryContext& c, CommandCall& call) {
    shell_args::Lang a;
    if (!cmd::take_record(call, a))
        return;
    // Only the exact text "en" selects English; "en-US" or an empty string stores false.
    const bool english = a.lang == "en";
    // Stored before the controls are asked and whether or not there are any, so the choice stands
    // even when the menu cannot be changed now.
    c.menu_language->english.store(english);
    auto controls = c.controls();
    // Without controls the default result counts as success.
    answer_void(call, controls ? controls->set_menu_language(english) : Result<void, std::string>());
}

void cmd_set_menu_icon(const LibraryContext& c, CommandCall& call) {
    shell_args::Show a;
    if (!cmd::take_record(call, a))
        return;
    auto controls = c.controls();
    answer_void(call, controls ? controls->set_tray_icon(a.show) : Result<void, std::string>());
}

// Replies with the state the desktop reports, not the one requested. After a set, a failed read
// here is answered as an error although the change itself went through.
void answer_autostart(const LibraryContext& c, CommandCall& call) {
    auto on = c.desktop->autostart_enabled();
    if (!on)
        return call.responder.error_text(on.error());
    call.responder.ok(json::Value(*on));
}

void cmd_autostart_set(const LibraryContext& c, CommandCall& call) {
    shell_args::On a;
    if (!cmd::take_record(call, a))
        return;
    if (auto r = c.desktop->set_autostart(a.on); !r)
        return call.responder.error_text(r.error());
    answer_autostart(c, call);
}

void cmd_autostart_get(const LibraryContext& c, CommandCall& call) {
    answer_autostart(c, call);
}

void cmd_transparency_set(const LibraryContext& c, CommandCall& call) {
    shell_args::On a;
    if (!cmd::take_record(call, a))
        return;
    if (auto r = store_transparency(*c.transparency, c.library.state().get(), a.on); !r)
        return call.responder.error_text(r.error());
    // Echoes the requested value once it is stored; unlike autostart_set, nothing is read back.
    call.responder.ok(json::Value(a.on));
}

void cmd_transparency_get(const LibraryContext& c, CommandCall& call) {
    // Only `on` is named, so `supported` keeps its default of true.
    answer(call.responder, Result<shell_args::Transparency, std::string>(shell_args::Transparency{
                               .on = load_transparency(*c.transparency, c.library.state().get())}));
}

// The shortcut service is looked up at the call: the library's start registers it.
void cmd_screenshot_shortcut_set(const LibraryContext& c, CommandCall& call) {
    // Held in a local so that the service stays alive while its raw pointer is in use below. It is
    // null when no lookup is set, and the call is still passed on.
    const auto hotkey = c.capture_hotkey ? c.capture_hotkey() : nullptr;
    screenshot_shortcut_set(call, c.library.state().get(), *c.capture_setting, hotkey.get());
}

void cmd_copy_to_clipboard(const LibraryContext& c, CommandCall& call) {
    shell_args::Text a;
    if (!cmd::take_record(call, a))
        return;
    // The limit counts bytes, not characters: 65'536 bytes pass and one more is refused, so text
    // in three-byte letters ends at 21'845 of them. Empty text is refused instead of clearing the
    // clipboard.
    if (a.text.empty() || a.text.size() > kClipboardMaxBytes)
        return call.responder.error_text(kClipboardInvalidText);
    answer_void(call, clipboard_set_text(*c.desktop, a.text));
}

using namespace shell_args;

} // namespace

// log_viewer and app_folder_name need no context and are registered bare.
Result<void, std::string> register_shell_commands(CommandRouter& router, LibraryContextPtr c) {
    return router.declare(
        Owner::Shell,
        {
            command<NoArgs, void>("open_log_folder", with_context(c, cmd_open_log_folder)),
            command<Msg, void>("log_viewer", cmd_log_viewer),
            command<NoArgs, std::string>("app_folder_name", cmd_app_folder_name),
            command<Notification, void>("show_notification", with_context(c, cmd_show_notification)),
            command<NoArgs, void, refusals<RefusalCode::cancelled>>("restart_app",
                                                                    with_context(c, cmd_restart_app)),
            command<Lang, void>("set_menu_lang", with_context(c, cmd_set_menu_lang)),
            command<On, bool>("screenshot_shortcut_set", with_context(c, cmd_screenshot_shortcut_set)),
            command<Show, void>("set_menu_icon", with_context(c, cmd_set_menu_icon)),
            command<On, bool>("autostart_set", with_context(c, cmd_autostart_set)),
            command<NoArgs, bool>("autostart_get", with_context(c, cmd_autostart_get)),
            command<On, bool>("transparency_set", with_context(c, cmd_transparency_set)),
            command<NoArgs, Transparency>("transparency_get", with_context(c, cmd_transparency_get)),
            command<Text, void>("copy_to_clipboard", with_context(c, cmd_copy_to_clipboard)),
        });
}

} // namespace kesta::app
