/*
 * Reads and switches one on/off option through two commands, both answering with a plain boolean.
 */
#include "commands/iptc_tags.hpp"

#include "iptc/iptc_tags.hpp"
#include "kesta/base/clock.hpp"
#include "shell-core/router.hpp"

namespace kesta::app {

namespace {

void cmd_iptc_tags_get(CommandCall& call) {
    // Without an application the option reads as off, so this query still gets an answer instead
    // of an error.
    const bool on = call.app ? iptc_tags::load_config(*call.app).on : false;
    call.responder.ok(json::Value(on));
}

void cmd_iptc_tags_set(CommandCall& call) {
    bool on = false;
    if (!take(call, "on", on))
        return;
    if (!call.app)
        return call.responder.error_text(app_not_ready_text);
    auto r = iptc_tags::set_option(*call.app, on, now_ms());
    if (!r)
        return call.responder.error_text(r.error());
    // Answers the value set_option returned, not the `on` that was asked for.
    call.responder.ok(json::Value(*r));
}

} // namespace

Result<void, std::string> register_iptc_tags_commands(CommandRouter& router) {
    // Both handlers take only the call, so no context is bound here.
    return router.register_family(Owner::Sidecars, {
                                                       {"iptc_tags_get", cmd_iptc_tags_get},
                                                       {"iptc_tags_set", cmd_iptc_tags_set},
                                                   });
}

} // namespace kesta::app
