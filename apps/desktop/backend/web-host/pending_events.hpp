#pragma once
// The payload types of the events still sent by name (road/pending_events.def), so that the page's
// contract module lists them too: a record here describes what the sender writes. Each leaves this
// file when its sender declares the event as a handle.
#include "kesta/base/json_record.hpp"

namespace kesta::app {

class CommandRouter;

// Where the records of the list's types go (web-host/pending_events.cpp declares inside it).
namespace pending_payloads {} // namespace pending_payloads

// Declares every event of road/pending_events.def on `router`, with its type.
void declare_pending_events(CommandRouter& router);

} // namespace kesta::app
