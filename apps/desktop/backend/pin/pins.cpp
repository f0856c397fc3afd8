// pin_items runs on the blocking pool (the road's asynchronous arm): the lookup, then one window
// after another through the window host, which waits for the loop thread. pin_info and
// pin_set_opacity run on the loop thread and check their caller's label again, whatever the
// permission table let through.
#include "pin/pins.hpp"

#include "pin/pin.hpp"
#include "road/arg_records.hpp"
#include "road/binder.hpp"
#include "road/contract.hpp"
#include "road/frame.hpp"

#include "kesta/app/pins_records.hpp"
#include "kesta/app/windows.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cstdint>
#include <span>
#include <string>

namespace kesta::app {

namespace pins_args {
struct Opacity {
    double value = 1.0;
    static constexpr auto keys() { return StaticList{cmd::key("value", &Opacity::value)}; }
};
} // namespace pins_args

namespace {

constexpr std::string_view kNotAPinWindow = "not a pin window";

void cmd_pin_items(CommandCall& call) {
    cmd::LibArgs a;
    cmd::args::Ids rec;
    if (!cmd::take_lib_args(call, a) || !cmd::take_record(call, rec))
        return;
    auto ctx = cmd::checked_ctx(call, a);
    if (!ctx)
        return;
    const std::span<const std::int64_t> ids(rec.ids.data(), std::min(rec.ids.size(), pin::kMaxPins));
    auto found = pin::lookup(*ctx->lib, ids);
    if (!found) {
        call.responder.error_text(found.error());
        return;
    }
    if (found->empty()) {
        call.responder.error_text(std::string(pin::kNoPicture));
        return;
    }
    App& app = *call.app;
    auto pins = app.state<Pins>();
    if (!pins) {
        call.responder.error_text("pins unavailable");
        return;
    }
    const ScreenArea screen = pin::screen_of(app);
    std::uint64_t opened = 0;
    for (auto& p : *found) {
        const std::uint64_t n = pins->next.fetch_add(1) + 1;
        std::string label = fmt::format("pin-{}", n);
        const pin::Placement at = pin::place(p.width, p.height, screen, n);
        WindowSpec spec = pin::window_spec(label, p.name, at);
        // In place before the window exists: the page's first pin_info and picture request find it.
        pins->insert(label, std::move(p));
        if (auto r = pin::open_window(app, spec); !r) {
            pins->forget(label);
            call.responder.error_text(r.error());
            return;
        }
        ++opened;
    }
    pin::start_watch(app);
    answer(call.responder, Result<std::uint64_t, std::string>(opened));
}

void cmd_pin_info(CommandCall& call) {
    auto pins = call.app->state<Pins>();
    auto pin = pins ? pins->get(call.context.webview_label) : std::nullopt;
    if (!pin) {
        call.responder.error_text(std::string(kNotAPinWindow));
        return;
    }
    PinInfo info{pin->name, pin->width, pin->height, pin->orientation,
                 std::holds_alternative<Pin::Embedded>(pin->source)};
    answer(call.responder, Result<PinInfo, std::string>(std::move(info)));
}

void cmd_pin_set_opacity(CommandCall& call) {
    pins_args::Opacity rec;
    if (!cmd::take_record(call, rec))
        return;
    const std::string& label = call.context.window_label;
    if (!label.starts_with("pin-")) {
        call.responder.error_text(std::string(kNotAPinWindow));
        return;
    }
    bool shown = true;
    // Without a window host nothing changes and the page is told the window took it.
    if (auto host = call.app->state<WindowHost>()) {
        host->set_window_opacity(label, pin::opacity_for(rec.value));
        shown = host->translucent_windows();
    }
    answer(call.responder, Result<bool, std::string>(shown));
}

constexpr CommandContract kPinContracts[] = {
    contract<cmd::args::Ids, std::uint64_t>("pin_items"),
    contract<NoArgs, PinInfo>("pin_info"),
    contract<pins_args::Opacity, bool>("pin_set_opacity"),
};

} // namespace

Result<void, std::string> register_pin_commands(CommandRouter& router) {
    if (auto r = router.declare_contracts(Owner::Pins, kPinContracts); !r)
        return r;
    return router.register_family(Owner::Pins, {
                                                   {"pin_items", cmd_pin_items},
                                                   {"pin_info", cmd_pin_info},
                                                   {"pin_set_opacity", cmd_pin_set_opacity},
                                               });
}

} // namespace kesta::app
