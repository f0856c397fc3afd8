/*
 * Maps each command family to a fixed lowercase name; the views point at string literals, so they
 * stay valid for the whole run.
 */
#include "road/commands_table.hpp"

namespace kesta::app {

std::string_view owner_name(Owner owner) {
    // No default case, so a compiler that warns about unhandled enumerators can flag a family
    // missing here.
    switch (owner) {
    case Owner::Shell:
        return "shell";
    case Owner::Library:
        return "library";
    case Owner::Items:
        return "items";
    case Owner::Tags:
        return "tags";
    case Owner::Actions:
        return "actions";
    case Owner::Convert:
        return "convert";
    case Owner::Capture:
        return "capture";
    case Owner::Iptc:
        return "iptc";
    case Owner::Ingest:
        return "ingest";
    case Owner::Cull:
        return "cull";
    case Owner::Dorsk:
        return "dorsk";
    case Owner::Drive:
        return "drive";
    case Owner::Collect:
        return "collect";
    case Owner::Plugins:
        return "plugins";
    case Owner::Locks:
        return "locks";
    case Owner::Pins:
        return "pins";
    case Owner::Pinterest:
        return "pinterest";
    case Owner::Ai:
        return "ai";
    }
    // Reached only by a value outside the enumerators, such as a cast integer.
    return "?";
}

} // namespace kesta::app
