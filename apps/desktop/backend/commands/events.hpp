#pragma once
// The events of the library's own command families, with their payloads: the app lock's changes
// and a merge's end (a library switch is the road's own, road/road_events.hpp). Each is one row of
// commands/events.def, and is sent only through its handle (road/emitters.hpp's send); the composition
// declares `all` on the router (web-host/families.cpp), so the page's contract module lists them.
#include "commands/merge.hpp"
#include "road/events.hpp"

#include "kesta/base/json_record.hpp"

#include <array>
#include <string>

namespace kesta::app {

// "app-lock-changed".
struct AppLockChanged {
    bool locked = false;
};

namespace command_events {
#define KESTA_LEVEL_EVENTS "commands/events.def"
#include "road/level_events.inc"
} // namespace command_events

} // namespace kesta::app

template <>
struct kesta::json::Record<kesta::app::AppLockChanged> {
    using T = kesta::app::AppLockChanged;
    static constexpr std::string_view name = "AppLockChanged";
    static constexpr auto fields = StaticList{req("locked", &T::locked)};
};
