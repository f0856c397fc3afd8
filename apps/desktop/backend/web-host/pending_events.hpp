#pragma once
// The payload types of the events still sent by name (road/pending_events.def), so that the page's
// contract module lists them too: a record here describes what the sender writes. Each leaves this
// file when its sender declares the event as a handle.
#include "kesta/base/json_record.hpp"

#include <optional>
#include <string>

namespace kesta::app {

class CommandRouter;

namespace pending_payloads {

// `visible` comes with "open" only.
struct PluginWindow {
    std::string label;
    std::string op;
    std::optional<bool> visible;
};

} // namespace pending_payloads

// Declares every event of road/pending_events.def on `router`, with its type.
void declare_pending_events(CommandRouter& router);

} // namespace kesta::app

namespace kesta::json {

template <>
struct Record<app::pending_payloads::PluginWindow> {
    using T = app::pending_payloads::PluginWindow;
    static constexpr std::string_view name = "PluginWindowEvent";
    static constexpr auto fields =
        StaticList{req("label", &T::label), req("op", &T::op), opt("visible", &T::visible).omit_none()};
};

} // namespace kesta::json
