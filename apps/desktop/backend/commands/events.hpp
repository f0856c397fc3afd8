#pragma once
// The events of the library's own command families, declared once here with their payloads and
// sent only through these handles (road/emitters.hpp's send): a library switch, the app lock's
// changes and a merge's end. The composition declares them on the router (web-host/families.cpp),
// so the page's contract module lists them.
#include "commands/merge.hpp"
#include "road/events.hpp"

#include "kesta/base/json_record.hpp"

#include <array>
#include <string>

namespace kesta::app {

// "library-switched": the library now open.
struct LibrarySwitched {
    std::string key;
    std::string name;
    std::string path;
};

// "app-lock-changed".
struct AppLockChanged {
    bool locked = false;
};

namespace command_events {
inline constexpr EventType<LibrarySwitched> library_switched{"library-switched"};
inline constexpr EventType<AppLockChanged> app_lock_changed{"app-lock-changed", Target::Main};
// Lock-now while no password is set.
inline constexpr EventType<void> app_lock_none{"app-lock-none", Target::Main};
inline constexpr EventType<MergeDone> merge_done{"merge-done"};

inline constexpr std::array all{library_switched.decl(), app_lock_changed.decl(), app_lock_none.decl(),
                                merge_done.decl()};
} // namespace command_events

} // namespace kesta::app

template <>
struct kesta::json::Record<kesta::app::LibrarySwitched> {
    using T = kesta::app::LibrarySwitched;
    static constexpr std::string_view name = "LibrarySwitched";
    static constexpr auto fields =
        StaticList{req("key", &T::key), req("name", &T::name), req("path", &T::path)};
};

template <>
struct kesta::json::Record<kesta::app::AppLockChanged> {
    using T = kesta::app::AppLockChanged;
    static constexpr std::string_view name = "AppLockChanged";
    static constexpr auto fields = StaticList{req("locked", &T::locked)};
};
