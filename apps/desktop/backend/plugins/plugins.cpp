// plugin_call and plugin_call_frame answer a refusal as the plug-in error object, never a text, so
// that the page's promise is rejected with the same shape whatever failed. The window commands of
// the main window (run, stop, selection, inspector placing) answer plain texts.
#include "plugins/plugins.hpp"

#include "plugins/call.hpp"
#include "plugins/errors.hpp"
#include "plugins/events.hpp"
#include "plugins/feature.hpp"
#include "plugins/host.hpp"
#include "plugins/inspector.hpp"
#include "plugins/windows.hpp"
#include "road/binder.hpp"
#include "road/contract.hpp"

#include "kesta/base/static_list.hpp"

#include <cstdint>
#include <string>
#include <vector>

namespace kesta::app {

namespace plugins_args {
// `args` stays a plain JSON value here, because its shape depends on the method; whoever runs the
// method judges it.
struct Call {
    std::string method;
    json::Value args;
    static constexpr auto keys() {
        return StaticList{cmd::key("method", &Call::method), cmd::key("args", &Call::args)};
    }
};
// The record is read even though the command is refused each time, so a call that lacks a key gets
// the argument reader's text and not the refusal object.
struct Frame {
    std::string plugin_id;
    std::string method;
    json::Value args;
    static constexpr auto keys() {
        return StaticList{cmd::key("pluginId", &Frame::plugin_id), cmd::key("method", &Frame::method),
                          cmd::key("args", &Frame::args)};
    }
};
struct Id {
    std::string id;
    static constexpr auto keys() { return StaticList{cmd::key("id", &Id::id)}; }
};
struct Selection {
    std::vector<std::int64_t> ids;
    static constexpr auto keys() { return StaticList{cmd::key("ids", &Selection::ids)}; }
};
// The page sends the rectangle as flat keys; the handler folds the last five into an
// InspectorBounds. Nothing here checks their range.
struct Bounds {
    std::string plugin_id;
    double x = 0;
    double y = 0;
    double w = 0;
    double h = 0;
    bool visible = false;
    static constexpr auto keys() {
        return StaticList{cmd::key("pluginId", &Bounds::plugin_id),
                          cmd::key("x", &Bounds::x),
                          cmd::key("y", &Bounds::y),
                          cmd::key("w", &Bounds::w),
                          cmd::key("h", &Bounds::h),
                          cmd::key("visible", &Bounds::visible)};
    }
};
} // namespace plugins_args

namespace {

// When take_record returns false it has already answered the call, so the handler just leaves; a
// second answer must not follow. The other handlers here rely on the same rule.
void cmd_plugin_call(plugins::PluginsFeature& f, CommandCall& call) {
    plugins_args::Call rec;
    if (!cmd::take_record(call, rec))
        return;
    // The plug-in is told by the calling web view's context, not by anything the page writes in
    // its arguments.
    auto answer = plugins::plugin_call(f, call.context, rec.method, rec.args);
    if (!answer)
        return call.responder.error(plugins::err_json(answer.error()));
    // An answer is either raw bytes or a JSON value. Bytes are copied into the responder's own
    // vector type; whatever is left is taken as json::Value, and std::get would throw if a third
    // kind were ever added.
    if (auto* raw = std::get_if<plugins::RawBytes>(&*answer))
        return call.responder.bytes(std::vector<std::uint8_t>(raw->data.begin(), raw->data.end()));
    call.responder.ok(std::move(std::get<json::Value>(*answer)));
}

void cmd_plugin_call_frame(CommandCall& call) {
    plugins_args::Frame rec;
    if (!cmd::take_record(call, rec))
        return;
    call.responder.error(plugins::inspector_disabled());
}

// Turns a plain result into a reply: the error as text, or JSON null for success.
void answer(CommandCall& call, const Result<void, std::string>& r) {
    if (!r)
        return call.responder.error_text(r.error());
    call.responder.ok(json::Value(nullptr));
}

// Three refusals come in order, each with its own text: no host, a plug-in that is not usable, and
// a window that could not be opened.
void cmd_run_plugin(plugins::PluginsFeature& f, CommandCall& call) {
    plugins_args::Id rec;
    if (!cmd::take_record(call, rec))
        return;
    auto host = f.plugin_host();
    if (!host)
        return call.responder.error_text("Hệ plugin chưa mở được");
    auto entry = host->registry().get(rec.id);
    // `entry` may be empty for an id the registry does not hold, so it is dereferenced below only
    // once usable has accepted it.
    if (!plugins::usable(entry))
        return call.responder.error_text("Plugin chưa bật hoặc chưa được duyệt quyền");
    auto opened = plugins::open_window(f, *entry);
    if (!opened)
        return call.responder.error_text(opened.error());
    call.responder.ok(json::Value(nullptr));
}

// Neither the host nor the registry is asked, and closing reports nothing back: the reply is null
// whatever id was sent.
void cmd_stop_plugin(plugins::PluginsFeature& f, CommandCall& call) {
    plugins_args::Id rec;
    if (!cmd::take_record(call, rec))
        return;
    plugins::close_plugin_windows(f, rec.id);
    call.responder.ok(json::Value(nullptr));
}

void cmd_plugin_selection_changed(plugins::PluginsFeature& f, CommandCall& call) {
    plugins_args::Selection rec;
    if (!cmd::take_record(call, rec))
        return;
    answer(call, plugins::selection_changed(f, std::move(rec.ids)));
}

void cmd_set_inspector_plugin_bounds(plugins::PluginsFeature& f, CommandCall& call) {
    plugins_args::Bounds rec;
    if (!cmd::take_record(call, rec))
        return;
    // The caller's context goes along because the view is placed for the web view that asked.
    answer(call, plugins::place_inspector(f, call.context, rec.plugin_id,
                                          plugins::InspectorBounds{rec.x, rec.y, rec.w, rec.h, rec.visible}));
}

} // namespace

// The handlers keep a bare pointer to `feature`, so it has to outlive the router's use of them.
Result<void, std::string> register_plugin_commands(CommandRouter& router, plugins::PluginsFeature& feature) {
    // plugin_call answers JSON for every method but files.read, whose bytes come raw: the page
    // reads the answer by the method it called.
    plugins::PluginsFeature* f = &feature;
    // How a command is declared has to match how its handler refuses: the first two answer error
    // objects, the rest answer texts. A handler that changes its kind of error needs its
    // declaration changed with it.
    return router.declare(
        Owner::Plugins,
        {
            command_with_error_objects<plugins_args::Call, json::Value>(
                "plugin_call", [f](CommandCall& c) { cmd_plugin_call(*f, c); }),
            command_with_error_objects<plugins_args::Frame, void>("plugin_call_frame", cmd_plugin_call_frame),
            command<plugins_args::Id, void>("run_plugin", [f](CommandCall& c) { cmd_run_plugin(*f, c); }),
            command<plugins_args::Id, void>("stop_plugin", [f](CommandCall& c) { cmd_stop_plugin(*f, c); }),
            command<plugins_args::Selection, void>(
                "plugin_selection_changed", [f](CommandCall& c) { cmd_plugin_selection_changed(*f, c); }),
            command<plugins_args::Bounds, void>(
                "set_inspector_plugin_bounds",
                [f](CommandCall& c) { cmd_set_inspector_plugin_bounds(*f, c); }),
        });
}

} // namespace kesta::app
