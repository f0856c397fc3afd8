#include "commands/shell_commands.hpp"

#include "desktop/shell_helpers.hpp"
#include "log/file_log.hpp"
#include "road/router.hpp"
#include "road/transparency.hpp"

#include "kesta/app/app.hpp"
#include "kesta/base/log.hpp"
#include "kesta/base/utf8.hpp"
#include "kesta/core/text.hpp"
#include "library/state.hpp"

namespace kesta::app {
namespace fs = std::filesystem;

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
    std::string msg;
    if (!take(call, "msg", msg))
        return;
    log::info("viewer", "ui {}", clean_notification_text(msg, 300));
    call.responder.ok(json::Value());
}

void cmd_app_folder_name(CommandCall& call) {
    auto dir = media_dir();
    if (!dir)
        return call.responder.error_text(dir.error());
    call.responder.ok(json::Value(media_folder_name(*dir)));
}

void cmd_show_notification(CommandCall& call) {
    std::string title, body;
    if (!take(call, "title", title) || !take(call, "body", body))
        return;
    auto shown =
        call.app->services().notify(clean_notification_text(title, 80), clean_notification_text(body, 200));
    if (!shown)
        return call.responder.error_text(shown.error());
    call.responder.ok(json::Value());
}

void cmd_restart_app(CommandCall& call) {
    if (auto controls = call.app->state<ShellControls>())
        controls->restart(std::move(call.responder));
}

void cmd_set_menu_lang(CommandCall& call) {
    std::string lang;
    if (!take(call, "lang", lang))
        return;
    auto controls = call.app->state<ShellControls>();
    answer_void(call, controls ? controls->set_menu_language(lang == "en") : Result<void, std::string>());
}

void cmd_set_menu_icon(CommandCall& call) {
    bool show = false;
    if (!take(call, "show", show))
        return;
    auto controls = call.app->state<ShellControls>();
    answer_void(call, controls ? controls->set_tray_icon(show) : Result<void, std::string>());
}

void answer_autostart(CommandCall& call) {
    auto on = call.app->services().autostart_enabled();
    if (!on)
        return call.responder.error_text(on.error());
    call.responder.ok(json::Value(*on));
}

void cmd_autostart_set(CommandCall& call) {
    bool on = false;
    if (!take(call, "on", on))
        return;
    if (auto r = call.app->services().set_autostart(on); !r)
        return call.responder.error_text(r.error());
    answer_autostart(call);
}

void cmd_autostart_get(CommandCall& call) {
    answer_autostart(call);
}

void cmd_transparency_set(CommandCall& call) {
    bool on = false;
    if (!take(call, "on", on))
        return;
    if (auto r = store_transparency(*call.app, on); !r)
        return call.responder.error_text(r.error());
    call.responder.ok(json::Value(on));
}

void cmd_transparency_get(CommandCall& call) {
    json::Value out;
    out["supported"] = json::Value(true);
    out["on"] = json::Value(load_transparency(*call.app));
    call.responder.ok(std::move(out));
}

void cmd_copy_to_clipboard(CommandCall& call) {
    std::string text;
    if (!take(call, "text", text))
        return;
    if (text.empty() || text.size() > kClipboardMaxBytes)
        return call.responder.error_text(kClipboardInvalidText);
    answer_void(call, clipboard_set_text(*call.app, text));
}

} // namespace

Result<void, std::string> register_shell_commands(CommandRouter& router) {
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
