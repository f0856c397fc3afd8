/*
 * Carries one plug-in call from the label of the calling web view to its answer. plugin_call takes
 * the plug-in's id from that label and checks its listing in the registry. It then either runs a
 * window method at once or takes a counted slot and runs job against the open library. job answers
 * files.read with raw bytes and gives other methods to the shared dispatcher. The checks come
 * before the slot, so a refused call or a window method takes no place among the calls in flight.
 */
#include "plugins/call.hpp"
#include "plugins/events.hpp"

#include "library/state.hpp"
#include "plugins/app_ui.hpp"
#include "plugins/feature.hpp"
#include "plugins/host.hpp"
#include "plugins/labels.hpp"
#include "schemes/plugins.hpp"

#include "kesta/app/shell_services.hpp"
#include "kesta/base/try.hpp"
#include "kesta/base/utf8.hpp"
#include "kesta/plugins/args.hpp"
#include "kesta/plugins/dispatch.hpp"

#include <algorithm>
#include <exception>

namespace kesta::app::plugins {

namespace {

namespace plugin = kesta::plugin;

// Counted in code points, not bytes: a title of 200 three-byte characters is kept whole at 600
// bytes.
constexpr std::size_t kMaxTitleChars = 200;

// files.read(id, offset, length): an array of at least three integers, the offset and length not
// negative; a fraction or a text anywhere is refused.
struct ReadArgs {
    std::int64_t id = 0;
    std::uint64_t offset = 0;
    std::uint64_t length = 0;
};

// Whichever argument fails, the answer is the same usage text; the argument's own error is
// dropped. [7, 0, 4096] reads as id 7, offset 0, length 4096, while [7, 0] is refused for its
// size. Elements after the third are ignored.
Result<ReadArgs, PluginError> read_args(const json::Value& args) {
    const auto bad = [] { return PluginError::invalid("files.read(id, offset, length)"); };
    const json::Array* a = args.as_array();
    if (!a || a->size() < 3)
        return fail(bad());
    auto id = plugin::arg<plugin::arg_kind::Id>(*a, 0, "id");
    auto offset = plugin::arg<plugin::arg_kind::Unsigned>(*a, 1, "offset");
    auto length = plugin::arg<plugin::arg_kind::Unsigned>(*a, 2, "length");
    if (!id || !offset || !length)
        return fail(bad());
    return ReadArgs{*id, *offset, *length};
}

// The job on the library. It keeps the context it took for its whole run, so a library switch
// meanwhile does not disturb it.
Result<CallAnswer, PluginError> job(PluginsFeature& feature, const std::string& id, std::string_view method,
                                    const json::Value& args) {
    auto host = feature.plugin_host();
    if (!host)
        return fail(PluginError::invalid("plugins unavailable"));
    auto state = feature.app_state();
    // A missing application state and a state without an open library both end as a null context,
    // so the page gets one message for the two.
    std::shared_ptr<LibCtx> ctx = state ? state->ctx() : nullptr;
    if (!ctx)
        return fail(PluginError::invalid("library not open"));
    // Handled apart from the dispatcher because its answer is bytes, not a JSON value.
    if (method == "files.read") {
        KESTA_TRY(r, read_args(args));
        KESTA_TRY(bytes, plugin::read_file(*ctx->lib, host->registry(), id, r.id, r.offset, r.length));
        return CallAnswer(RawBytes{std::move(bytes)});
    }
    // The selection passed here is a copy taken under the host's lock, so a change of selection
    // during the dispatch does not alter it.
    AppPluginUi ui(feature, host->selection(), ctx->key);
    KESTA_TRY(value,
              plugin::dispatch(*ctx->lib, host->registry(), ui, id, method, args, plugin::bridge_methods()));
    return CallAnswer(std::move(value));
}

// The page event of a window method, pushed into the calling page only.
void push(const PluginsFeature& feature, const CallContext& caller, std::string_view name) {
    push_event(feature, caller.webview_label, name, json::Value(nullptr));
}

} // namespace

std::string clean_title(std::string_view title) {
    std::string out;
    std::size_t kept = 0, pos = 0;
    while (kept < kMaxTitleChars) {
        auto cp = utf8::next(title, pos);
        if (!cp)
            break;
        // Skipped characters do not raise the count, so the limit applies to what is kept: "A", a
        // line feed and "B" give "AB" with a count of 2.
        if (*cp <= 0x1F || (*cp >= 0x7F && *cp <= 0x9F))
            continue;
        utf8::append(out, *cp);
        ++kept;
    }
    return out;
}

Result<json::Value, PluginError> run_window_method(PluginsFeature& feature, const CallContext& caller,
                                                   std::string_view method, const json::Value& args) {
    ShellServices& shell = feature.desktop();
    const auto labels = shell.window_labels();
    // The window is looked up before the method name is read, so a caller whose window is gone
    // hears "window not found" even for an unknown method.
    if (std::ranges::find(labels, caller.window_label) == labels.end())
        return fail(PluginError::invalid("window not found"));
    const auto shell_err = [](const std::string& text) { return PluginError::invalid(text); };
    const std::string& window = caller.window_label;
    if (method == "window.show" || method == "window.hide") {
        const bool show = method == "window.show";
        if (auto r = shell.window_op(window, show ? WindowOp::Show : WindowOp::Hide); !r)
            return fail(shell_err(r.error()));
        // Pushed after the shell has done the operation; a failed show or hide returns above and
        // the page hears nothing.
        push(feature, caller, show ? "pluginShow" : "pluginHide");
    } else if (method == "window.close") {
        // The page hears of its end while it can still act on it.
        push(feature, caller, "beforeExit");
        if (auto r = shell.window_op(window, WindowOp::Close); !r)
            return fail(shell_err(r.error()));
    } else if (method == "window.setTitle") {
        const json::Array* a = args.as_array();
        // A value that is no array, an empty array and a first element that is no text all leave
        // this null and are refused below. An empty text is accepted as a title.
        const std::string* title = a && !a->empty() ? (*a)[0].as_string() : nullptr;
        if (!title)
            return fail(PluginError::invalid("setTitle(title)"));
        if (auto r = shell.window_set_title(window, clean_title(*title)); !r)
            return fail(shell_err(r.error()));
    } else {
        return fail(PluginError::invalid("unknown window method"));
    }
    return json::Value(nullptr);
}

Result<CallAnswer, PluginError> plugin_call(PluginsFeature& feature, const CallContext& caller,
                                            std::string_view method, const json::Value& args) {
    const std::string_view label = caller.webview_label;
    auto id = id_from_label(label);
    if (!id)
        return fail(PluginError::invalid("not a plugin window"));
    auto host = feature.plugin_host();
    if (!host)
        return fail(PluginError::invalid("plugins unavailable"));
    auto listing = host->registry().get(*id);
    // A plug-in that is missing, failed to load, is not granted or is switched off gets the same
    // refusal. The listing is read anew for each call, so disabling a plug-in takes effect from
    // its next call.
    if (!listing || listing->error || !listing->granted || !listing->enabled)
        return fail(PluginError::permission_denied("plugin is not enabled"));
    const bool inspector = label.starts_with("plugin-insp:");
    if (inspector && !inspector_may_call(method))
        return fail(
            PluginError::permission_denied(std::string(method) + " is not available in the Inspector"));
    // Window methods return here without a slot and without the library, so they work while no
    // library is open. An inspector view skips this branch whatever the method, since it has no
    // window of its own to act on.
    if (!inspector && method.starts_with("window.")) {
        KESTA_TRY(done, run_window_method(feature, caller, method, args));
        return CallAnswer(std::move(done));
    }
    const bool write = plugin::is_write_method(method);
    // The slot keeps a bare pointer to the host. The shared pointer above is declared first and so
    // destroyed last, which keeps the host alive until the slot is gone.
    KESTA_TRY(slot, host->begin_call(*id));
    // Starts as a failure because the catch-all handler below sets nothing: an exception not
    // derived from std::exception leaves this text as the answer.
    Result<CallAnswer, PluginError> answer = fail(PluginError::invalid("task: unknown failure"));
    try {
        answer = job(feature, *id, method, args);
    } catch (const std::exception& e) {
        answer = fail(PluginError::invalid(std::string("task: ") + e.what()));
    } catch (...) {
    }
    if (write && answer)
        feature.library().changed();
    {
        // Moving the slot into this block ends it at the closing brace, which lowers the count
        // before the answer is returned. The slot left behind holds a null host, so its own
        // destructor releases nothing a second time.
        [[maybe_unused]] auto release = std::move(slot);
    }
    return answer;
}

} // namespace kesta::app::plugins
