#include "web-host/pending_events.hpp"

#include "road/router.hpp"

namespace kesta::app {

namespace pending_payloads {
namespace {
// Inside the namespace, so that its records hide the senders' types of the same names.
// The list may be empty.
void declare_each([[maybe_unused]] CommandRouter& router) {
#define KESTA_PENDING_EVENT(name, type, target)                                                              \
    router.declare_event(EventType<type>{name, Target::target}.decl());
#include "road/pending_events.def"
#undef KESTA_PENDING_EVENT
}
} // namespace
} // namespace pending_payloads

void declare_pending_events(CommandRouter& router) {
    pending_payloads::declare_each(router);
}

} // namespace kesta::app
