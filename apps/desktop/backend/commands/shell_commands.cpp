#include "commands/shell_commands.hpp"

#include "road/binder.hpp"

#include "desktop/menu_language.hpp"
#include "desktop/shell_helpers.hpp"
#include "log/file_log.hpp"
#include "road/contract.hpp"
#include "road/router.hpp"
#include "road/transparency.hpp"

#include "kesta/app/app.hpp"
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

template <>
struct kesta::json::Record<kesta::app::shell_args::Transparency> {
    using T = kesta::app::shell_args::Transparency;
    static constexpr std::string_view name = "Transparency";
    static constexpr auto fields = StaticList{req("supported", &T::supported), req("on", &T::on)};
};

namespace kesta::app {

std::string clean_notification_text(std::string_view text, std::size_t max_chars) {
    std::string out;
    out.reserve(std::min(text.size(), max_chars * 4));
    std::size_t pos = 0, kept = 0;
    while (kept < max_chars) {
        auto cp = utf8::next(text, pos);
        if (!cp)
            break;
        if (*cp < 0x20 || (*cp >= 0x7F && *cp <= 0x9F))
            continue;
        utf8::append(out, *cp);
        ++kept;
    }
    return out;
}

Result<void, std::string> clipboard_set_text(App& app, std::string_view text) {
    if (auto r = app.services().clipboard_set_text(text); !r)
        return fail("không chép được: " + r.error());
    return {};
}

std::string media_folder_name(const fs::path& dir) {
    const fs::path name = dir.filename();
    if (name.empty() || name == "." || name == "..")
        return "Zelvik";
    return core::lossy_utf8(name.native());
}

namespace {

void answer_void(CommandCall& call, const Result<void, std::string>& r) {
    if (r)
        call.responder.ok(json::Value());
    else
        call.responder.error_text(r.error());
}

void cmd_open_log_folder(CommandCall& call) {
    answer_void(call, open_log_dir(*call.app));
}

void cmd_log_viewer(CommandCall& call) {
    shell_args::Msg a;
    if (!cmd::take_record(call, a))
        return;
    log::info("viewer", "ui {}", clean_notification_text(a.msg, 300));
    call.responder.ok(json::Value());
}

void cmd_app_folder_name(CommandCall& call) {
    auto dir = media_dir();
    if (!dir)
        return call.responder.error_text(dir.error());
    call.responder.ok(json::Value(media_folder_name(*dir)));
}

void cmd_show_notification(CommandCall& call) {
    shell_args::Notification a;
    if (!cmd::take_record(call, a))
        return;
    auto shown = call.app->services().notify(clean_notification_text(a.title, 80),
                                             clean_notification_text(a.body, 200));
    if (!shown)
        return call.responder.error_text(shown.error());
    call.responder.ok(json::Value());
}

void cmd_restart_app(CommandCall& call) {
    if (auto controls = call.app->state<ShellControls>())
        controls->restart(std::move(call.responder));
}

void cmd_set_menu_lang(CommandCall& call) {
    shell_args::Lang a;
    if (!cmd::take_record(call, a))
        return;
    const bool english = a.lang == "en";
    menu_language(*call.app)->english.store(english);
    auto controls = call.app->state<ShellControls>();
    answer_void(call, controls ? controls->set_menu_language(english) : Result<void, std::string>());
}

void cmd_set_menu_icon(CommandCall& call) {
    shell_args::Show a;
    if (!cmd::take_record(call, a))
        return;
    auto controls = call.app->state<ShellControls>();
    answer_void(call, controls ? controls->set_tray_icon(a.show) : Result<void, std::string>());
}

void answer_autostart(CommandCall& call) {
    auto on = call.app->services().autostart_enabled();
    if (!on)
        return call.responder.error_text(on.error());
    call.responder.ok(json::Value(*on));
}

void cmd_autostart_set(CommandCall& call) {
    shell_args::On a;
    if (!cmd::take_record(call, a))
        return;
    if (auto r = call.app->services().set_autostart(a.on); !r)
        return call.responder.error_text(r.error());
    answer_autostart(call);
}

void cmd_autostart_get(CommandCall& call) {
    answer_autostart(call);
}

void cmd_transparency_set(CommandCall& call) {
    shell_args::On a;
    if (!cmd::take_record(call, a))
        return;
    if (auto r = store_transparency(*call.app, a.on); !r)
        return call.responder.error_text(r.error());
    call.responder.ok(json::Value(a.on));
}

void cmd_transparency_get(CommandCall& call) {
    answer(call.responder, Result<shell_args::Transparency, std::string>(
                               shell_args::Transparency{.on = load_transparency(*call.app)}));
}

void cmd_copy_to_clipboard(CommandCall& call) {
    shell_args::Text a;
    if (!cmd::take_record(call, a))
        return;
    if (a.text.empty() || a.text.size() > kClipboardMaxBytes)
        return call.responder.error_text(kClipboardInvalidText);
    answer_void(call, clipboard_set_text(*call.app, a.text));
}

using namespace shell_args;

// screenshot_shortcut_set's wrapper is the road's own; its contract is the family's.
constexpr CommandContract kShellContracts[] = {
    contract<NoArgs, std::string>("app_folder_name"),
    contract<NoArgs, bool>("autostart_get"),
    contract<On, bool>("autostart_set"),
    contract<Text, void>("copy_to_clipboard"),
    contract<Msg, void>("log_viewer"),
    contract<NoArgs, void>("open_log_folder"),
    // A shell that restarts drops the call as it goes.
    contract<NoArgs, void>("restart_app", refusals<RefusalCode::cancelled>),
    contract<On, bool>("screenshot_shortcut_set"),
    contract<Show, void>("set_menu_icon"),
    contract<Lang, void>("set_menu_lang"),
    contract<Notification, void>("show_notification"),
    contract<NoArgs, Transparency>("transparency_get"),
    contract<On, bool>("transparency_set"),
};

} // namespace

Result<void, std::string> register_shell_commands(CommandRouter& router) {
    if (auto r = router.declare_contracts(Owner::Shell, kShellContracts); !r)
        return r;
    return router.register_family(Owner::Shell, {
                                                    {"open_log_folder", cmd_open_log_folder},
                                                    {"log_viewer", cmd_log_viewer},
                                                    {"app_folder_name", cmd_app_folder_name},
                                                    {"show_notification", cmd_show_notification},
                                                    {"restart_app", cmd_restart_app},
                                                    {"set_menu_lang", cmd_set_menu_lang},
                                                    {"set_menu_icon", cmd_set_menu_icon},
                                                    {"autostart_set", cmd_autostart_set},
                                                    {"autostart_get", cmd_autostart_get},
                                                    {"transparency_set", cmd_transparency_set},
                                                    {"transparency_get", cmd_transparency_get},
                                                    {"copy_to_clipboard", cmd_copy_to_clipboard},
                                                });
}

} // namespace kesta::app
