// Async rows run on the blocking pool already, so each handler body does its file work in place.
#include "commands/ingest.hpp"

#include "commands/binder.hpp"
#include "ingest/settings.hpp"
#include "ingest/state.hpp"
#include "road/contract.hpp"
#include "road/router.hpp"

#include "kesta/app/app.hpp"

#include <memory>
#include <tuple>

namespace kesta::app {

namespace {

namespace ingest_cmd {

struct SettingsArgs {
    ingest::IngestSettings settings;
    static constexpr auto keys() { return std::tuple(cmd::key("settings", &SettingsArgs::settings)); }
};

} // namespace ingest_cmd

// The state, or null after answering "ingest not ready".
std::shared_ptr<ingest::IngestState> ingest_state_of(CommandCall& call) {
    auto state = call.app->state<ingest::IngestState>();
    if (!state)
        call.responder.error_text(ingest::not_ready_text);
    return state;
}

void cmd_get_settings(CommandCall& call) {
    auto state = ingest_state_of(call);
    if (!state)
        return;
    answer(call.responder,
           Result<ingest::IngestSettings, std::string>(ingest::settings_or_defaults(state->folder())));
}

// The argument is read before the state is looked up, so a bad record is refused as such.
void cmd_set_settings(CommandCall& call) {
    ingest_cmd::SettingsArgs args;
    if (!cmd::take_record(call, args))
        return;
    auto state = ingest_state_of(call);
    if (!state)
        return;
    answer(call.responder, ingest::replace_settings(*state, args.settings));
}

constexpr CommandContract kIngestContracts[] = {
    contract<NoArgs, ingest::IngestSettings>("ingest_get_settings"),
    contract<ingest_cmd::SettingsArgs, void>("ingest_set_settings"),
};

} // namespace

Result<void, std::string> register_ingest_commands(CommandRouter& router) {
    if (auto r = router.declare_contracts(Owner::Ingest, kIngestContracts); !r)
        return r;
    return router.register_family(Owner::Ingest, {{"ingest_get_settings", cmd_get_settings},
                                                  {"ingest_set_settings", cmd_set_settings}});
}

} // namespace kesta::app
