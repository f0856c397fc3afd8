// pinterest_open runs on the blocking pool: the lookup, the list's change in one piece, then the
// window, brought forward when it exists (its page keeps the texts it was made with).
#include "commands/pinterest.hpp"

#include "commands/binder.hpp"
#include "commands/frame.hpp"
#include "pinterest/entries.hpp"
#include "pinterest/open.hpp"
#include "road/contract.hpp"

#include "kesta/app/pins_records.hpp"
#include "kesta/app/shell_services.hpp"
#include "kesta/app/windows.hpp"

#include <algorithm>
#include <span>

namespace kesta::app {

namespace pinterest_args {
// The items to add, and the page's texts for the window, which are used only when the window has
// to be made.
struct Open {
    std::vector<std::int64_t> ids;
    WebLabels labels;
    static constexpr auto keys() {
        return std::tuple(cmd::key("ids", &Open::ids), cmd::key("labels", &Open::labels));
    }
};
} // namespace pinterest_args

namespace {

// The && makes this do nothing in a page that has not defined the function yet, where a bare call
// would throw.
constexpr std::string_view kReloadSide = "window.__zvPinterestReload&&window.__zvPinterestReload()";

// Answers null both when the window was there and when it was made. Errors before add_entries
// leave the list as it was; later ones leave the new entries in it.
void cmd_pinterest_open(CommandCall& call) {
    cmd::LibArgs a;
    pinterest_args::Open rec;
    if (!cmd::take_lib_args(call, a) || !cmd::take_record(call, rec))
        return;
    auto ctx = cmd::checked_ctx(call, a);
    if (!ctx)
        return;
    // A view of the first kMaxEntries ids without a copy, so `rec` has to outlive it. Further ids
    // are ignored without an error.
    const std::span<const std::int64_t> ids(rec.ids.data(), std::min(rec.ids.size(), pinterest::kMaxEntries));
    auto found = pinterest::lookup(*ctx->lib, ids);
    if (!found) {
        call.responder.error_text(found.error());
        return;
    }
    App& app = *call.app;
    auto state = app.state<Pinterest>();
    if (!state) {
        call.responder.error_text("pinterest unavailable");
        return;
    }
    // Comes before any window work, so that a new page or a reloaded one finds the entries already
    // in the list.
    pinterest::add_entries(*state, std::move(*found));
    auto& services = app.services();
    const auto labels = services.window_labels();
    if (std::ranges::find(labels, "pinterest") != labels.end()) {
        // Restored and shown first, focused last, as a hidden or minimized window may not take the
        // focus. The results are dropped: the entries are stored, and the call still succeeds.
        for (auto op : {WindowOp::Unminimize, WindowOp::Show, WindowOp::Focus})
            (void)services.window_op("pinterest", op);
        // The existing page has to be told to read the list again. Without a host this step is
        // skipped, while making a window below requires one.
        if (auto host = app.state<WindowHost>())
            host->evaluate("pinterest-side", std::string(kReloadSide));
        call.responder.ok(json::Value());
        return;
    }
    auto host = app.state<WindowHost>();
    if (!host) {
        call.responder.error_text("windows are not available");
        return;
    }
    // The title is built from the cleaned labels, so it and the page use the same texts.
    const WebLabels clean = pinterest::clean(std::move(rec.labels));
    if (auto r = host->open_pinterest_window(pinterest::window_title(clean), clean); !r) {
        call.responder.error_text(r.error());
        return;
    }
    call.responder.ok(json::Value());
}

constexpr CommandContract kPinterestContracts[] = {
    contract<pinterest_args::Open, void>("pinterest_open"),
};

} // namespace

// The contract is declared before the handler is registered, and a failed declaration returns
// early with no handler in place.
Result<void, std::string> register_pinterest_commands(CommandRouter& router) {
    if (auto r = router.declare_contracts(Owner::Pins, kPinterestContracts); !r)
        return r;
    return router.register_family(Owner::Pins, {{"pinterest_open", cmd_pinterest_open}});
}

} // namespace kesta::app
