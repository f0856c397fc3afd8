#pragma once
// Events as declared, typed handles. An event is declared once, with its payload's type and the
// windows it goes to; the page's contract module lists every declared event with its payload's
// TypeScript (web-host/contract_module), and the page's `on…` members come from that list.
//
//   class ConvertFeature ... {
//       Event<ProgressEvent> progress_;
//   };
//   Result<void, std::string> ConvertFeature::declare(CommandRouter& router) {
//       progress_ = router.event<ProgressEvent>("convert-progress");
//       ...
//   }
//   progress_.emit(ProgressEvent{...});   // the only way to send it
//
// A feature emits only through its handles: it is handed no bus. The road's own events
// (road/road_events.def) are declared by every router. The levels below the features, which hold
// the App, declare theirs as EventType constants (background/events.def, commands/events.def,
// web-host/file_drop.hpp, serve/page_windows.hpp) and send them typed (road/emitters.hpp); the
// composition declares those on the router.
#include "road/event_bus.hpp"

#include "kesta/base/json.hpp"
#include "kesta/base/json_type.hpp"

#include <functional>
#include <memory>
#include <string_view>
#include <type_traits>
#include <utility>

namespace kesta::app {

class CommandRouter;

// One declared event as the contract module prints it.
struct EventDecl {
    std::string_view name;
    json::TypeRef payload = nullptr; // void: the payload is null
    Target target = Target::Every;
};

// An event's name, its payload's type and the windows it goes to, without anywhere to send it.
template <class P>
struct EventType {
    std::string_view name;
    Target target = Target::Every;

    constexpr EventDecl decl() const { return EventDecl{name, json::type_ref<P>(), target}; }
};

// Where events go: the application's bus, looked up when an event is sent (a shell may register
// it after the router exists); nowhere without one.
class EventSink {
public:
    EventSink() = default;
    explicit EventSink(std::function<std::shared_ptr<EventBus>()> bus) : bus_(std::move(bus)) {}

    // A payload that cannot be written is dropped like any undeliverable event.
    template <class P>
    void send(const EventType<P>& type, const std::type_identity_t<P>& payload) const {
        if constexpr (std::is_same_v<P, json::Value>) {
            send_value(type.name, payload, type.target);
        } else if (auto v = json::to_value(payload)) {
            send_value(type.name, *v, type.target);
        }
    }
    void send(const EventType<void>& type) const { send_value(type.name, json::Value(), type.target); }

    explicit operator bool() const { return static_cast<bool>(bus_); }

private:
    void send_value(std::string_view name, const json::Value& payload, Target target) const;

    std::function<std::shared_ptr<EventBus>()> bus_;
};

// A declared event: the only way to send it. Made by CommandRouter::event; one made by default
// (a feature not declared on any router) sends nothing.
template <class P>
class Event {
public:
    Event() = default;

    std::string_view name() const { return type_.name; }

    template <class Q = P>
        requires(!std::is_void_v<Q>)
    void emit(const std::type_identity_t<Q>& payload) const {
        sink_.send(type_, payload);
    }
    template <class Q = P>
        requires std::is_void_v<Q>
    void emit() const {
        sink_.send(type_);
    }

private:
    friend class CommandRouter;
    Event(EventType<P> type, EventSink sink) : type_(type), sink_(std::move(sink)) {}

    EventType<P> type_{};
    EventSink sink_;
};

} // namespace kesta::app
