// pin_items runs on the blocking pool (the road's asynchronous arm): the lookup, then one window
// after another through the window host, which waits for the loop thread. pin_info and
// pin_set_opacity run on the loop thread and check their caller's label again, whatever the
// permission table let through.
#include "pin/pins.hpp"

#include "pin/feature.hpp"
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

void cmd_pin_items(pin::PinFeature& feature, CommandCall& call) {
    cmd::LibArgs a;
    cmd::args::Ids rec;
    if (!cmd::take_lib_args(call, feature.library(), a) || !cmd::take_record(call, rec))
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
    Pins& pins = feature.pins();
    const ScreenArea screen = feature.screen();
    std::uint64_t opened = 0;
    for (auto& p : *found) {
        const std::uint64_t n = pins.next.fetch_add(1) + 1;
        std::string label = fmt::format("pin-{}", n);
        const pin::Placement at = pin::place(p.width, p.height, screen, n);
        WindowSpec spec = pin::window_spec(label, p.name, at);
        // In place before the window exists: the page's first pin_info and picture request find it.
        pins.insert(label, std::move(p));
        if (auto r = feature.open_window(spec); !r) {
            pins.forget(label);
            call.responder.error_text(r.error());
            return;
        }
        ++opened;
    }
    feature.start_watch();
    answer(call.responder, Result<std::uint64_t, std::string>(opened));
}

void cmd_pin_info(const pin::PinFeature& feature, CommandCall& call) {
    auto pin = feature.pins().get(call.context.webview_label);
    if (!pin) {
        call.responder.error_text(std::string(kNotAPinWindow));
        return;
    }
    PinInfo info{pin->name, pin->width, pin->height, pin->orientation,
                 std::holds_alternative<Pin::Embedded>(pin->source)};
    answer(call.responder, Result<PinInfo, std::string>(std::move(info)));
}

void cmd_pin_set_opacity(const pin::PinFeature& feature, CommandCall& call) {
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
    if (auto host = feature.windows()) {
        host->set_window_opacity(label, pin::opacity_for(rec.value));
        shown = host->translucent_windows();
    }
    answer(call.responder, Result<bool, std::string>(shown));
}

} // namespace

Result<void, std::string> pin::register_pin_commands(CommandRouter& router, PinFeature& feature) {
    auto& f = feature;
    return router.declare(
        Owner::Pins, {
                         command<cmd::args::Ids, std::uint64_t>(
                             "pin_items", [&f](CommandCall& c) { cmd_pin_items(f, c); }),
                         command<NoArgs, PinInfo>("pin_info", [&f](CommandCall& c) { cmd_pin_info(f, c); }),
                         command<pins_args::Opacity, bool>(
                             "pin_set_opacity", [&f](CommandCall& c) { cmd_pin_set_opacity(f, c); }),
                     });
}

} // namespace kesta::app
