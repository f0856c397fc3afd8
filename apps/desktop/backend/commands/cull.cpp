// The pack commands answer a pack failure by its code ("cull-pack-offline" ...), which the page
// turns into its own words; the display text goes to the log. Async rows run on the blocking
// pool already, so each handler body is the job.
#include "commands/cull.hpp"

#include "cull/engine.hpp"
#include "cull/state.hpp"
#include "library/state.hpp"
#include "road/contract.hpp"
#include "road/emitters.hpp"
#include "road/router.hpp"

#include "kesta/app/app.hpp"
#include "kesta/base/debug_text.hpp"
#include "kesta/base/log.hpp"
#include "kesta/cull/pack.hpp"
#include "kesta/cull/pack_install.hpp"

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <stdexcept>

namespace kesta::app {

namespace {

std::filesystem::path cull_pack_folder(const App& app) {
    auto state = app.state<AppState>();
    if (!state)
        throw std::runtime_error("no application state");
    return state->data_dir / "cull-pack";
}

// A pack job's answer. It is sent once the job's flags are down, so that a page holding the
// answer may start the next job at once.
using Outcome = Result<json::Value, std::string>;

void send(Responder& r, Outcome o) {
    if (o)
        r.ok(std::move(*o));
    else
        r.error_text(o.error());
}

// Every pack failure reaches the page through here: logged unless it was a cancel, answered by code.
Outcome cull_pack_err(const cull::pack::PackError& e) {
    return fail(pack_err(e));
}

Outcome pack_status_of(const std::filesystem::path& folder) {
    auto status = cull::pack::status(folder);
    if (!status)
        return cull_pack_err(status.error());
    auto v = json::to_value(*status);
    if (!v)
        return fail(task_failed_text(v.error().text()));
    return std::move(*v);
}

void cmd_pack_status(CommandCall& call) {
    send(call.responder, pack_status_of(cull_pack_folder(*call.app)));
}

Outcome install_pack(App& app) {
    auto state = cull_state(app);
    auto busy = FlagGuard::take(state->pack_busy);
    if (!busy)
        return fail(std::string("cull-pack-busy"));
    state->pack_cancel = false;
    const auto start = std::chrono::steady_clock::now();
    const auto folder = cull_pack_folder(app);
    if (state->pack_base.empty()) {
        // The page only says the files could not be saved; the log says why.
        log::warn(kCullLog, "cull: pack: no download address configured");
        return fail(std::string("cull-pack-failed"));
    }
    auto progress = cull_pack_progress(app, state->clock);
    auto installed =
        cull::pack::install(state->pack_base, folder, state->pack_cancel,
                            [&](const cull::pack::PackProgress& p) { progress(p.file, p.done, p.total); });
    if (!installed)
        return cull_pack_err(installed.error());
    log::info(kCullLog, "cull: pack installed in {}",
              debug_duration(std::chrono::steady_clock::now() - start));
    return pack_status_of(folder);
}

void cmd_pack_install(CommandCall& call) {
    send(call.responder, install_pack(*call.app));
}

void cmd_pack_cancel(CommandCall& call) {
    cull_state(*call.app)->pack_cancel = true;
    call.responder.ok(json::Value());
}

Outcome remove_pack(App& app) {
    auto state = cull_state(app);
    auto pack_busy = FlagGuard::take(state->pack_busy);
    if (!pack_busy)
        return fail(std::string("cull-pack-busy"));
    // A culling run reads the pack: no removal under it.
    auto cull_busy = FlagGuard::take(state->cull_busy);
    if (!cull_busy)
        return fail(std::string("cull-busy"));
    auto freed = cull::pack::remove(cull_pack_folder(app));
    if (!freed)
        return cull_pack_err(freed.error());
    return json::Value(std::uint64_t{*freed});
}

void cmd_pack_remove(CommandCall& call) {
    send(call.responder, remove_pack(*call.app));
}

// The pack failures answer their own codes ("cull-pack-offline" ...), which are no refusal codes.
constexpr CommandContract kCullContracts[] = {
    contract<NoArgs, cull::PackStatus>("cull_pack_status"),
    contract<NoArgs, cull::PackStatus>("cull_pack_install"),
    contract<NoArgs, void>("cull_pack_cancel"),
    contract<NoArgs, std::uint64_t>("cull_pack_remove"),
};

} // namespace

Result<void, std::string> register_cull_commands(CommandRouter& router) {
    if (auto r = router.declare_contracts(Owner::Cull, kCullContracts); !r)
        return r;
    return router.register_family(Owner::Cull, {{"cull_pack_status", cmd_pack_status},
                                                {"cull_pack_install", cmd_pack_install},
                                                {"cull_pack_cancel", cmd_pack_cancel},
                                                {"cull_pack_remove", cmd_pack_remove}});
}

} // namespace kesta::app
