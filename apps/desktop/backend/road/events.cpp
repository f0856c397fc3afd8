/*
 * Looks the bus up at each send; without one, the event is dropped.
 */
#include "road/events.hpp"

namespace kesta::app {

void EventSink::send_value(std::string_view name, const json::Value& payload, Target target) const {
    if (!bus_)
        return;
    if (auto bus = bus_())
        bus->emit(name, payload, target);
}

} // namespace kesta::app
