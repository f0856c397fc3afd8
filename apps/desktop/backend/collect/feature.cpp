/*
 * Ties the collection's parts to the application's life cycle: it builds the shared state,
 * declares events and commands, starts the server and shuts it down. declare() must come before
 * anything is emitted, since it gives the events their channels. A server that fails to start is
 * only logged, and the commands then work without a port.
 */
#include "collect/feature.hpp"

#include "collect/collect.hpp"
#include "collect/sink.hpp"
#include "desktop/menu_language.hpp"
#include "desktop/shell_helpers.hpp"
#include "library/applock.hpp"
#include "library/state.hpp"
#include "road/router.hpp"

#include "kesta/base/diag.hpp"

#include <exception>

#include <utility>

namespace kesta::app::collect {

// The gate is given the feature while it is still being built; `gate_` is declared last, so the
// other members are ready by then.
CollectFeature::CollectFeature(const FeatureContext& context, CollectHost host, CollectSeams seams)
    : host_(std::move(host)), library_(context.library), desktop_(context.desktop), lock_(context.lock),
      language_(context.menu_language), dirs_(std::make_shared<DirsState>()),
      server_(std::make_shared<CollectServer>()), ui_origins_(std::make_shared<CollectUiOrigins>()),
      gate_(std::make_shared<SinkGate>(*this)) {
    if (seams.media_dir)
        dirs_->media_dir = std::move(seams.media_dir);
    else
        dirs_->media_dir = [] { return app::media_dir(); };
}

void CollectEvents::declare(CommandRouter& router) {
    dir_auto = router.event<DirAuto>("collect-dir-auto");
    pairing = router.event<PairingEvent>("collect-pairing");
    pairing_done = router.event<void>("collect-pairing-done");
    batch = router.event<BatchEvent>("collect-batch");
    reveal = router.event<RevealEvent>("collect-reveal");
    added = router.event<std::int64_t>("collect-added");
}

Result<void, std::string> CollectFeature::declare(CommandRouter& router) {
    events_.declare(router);
    return register_collect_commands(router, *this);
}

void CollectFeature::start() {
    // Without library state the server is started with an empty data path.
    const auto& state = library_.state();
    try {
        auto port = start_collect(*this, state ? state->data_dir : std::filesystem::path());
        if (port)
            diag("collect", "127.0.0.1:{}", *port);
        else
            diag("collect", "{}", port.error());
    } catch (const std::exception& e) {
        // The rest of the start goes on without the server.
        diag("collect", "{}", e.what());
    }
}

std::vector<std::string> CollectFeature::stop(Deadline) {
    // The gate goes first, so calls into the sink have ended before closing the slot joins the
    // server's threads.
    gate_->close();
    server_->close();
    return {};
}

// Without a lock the application counts as unlocked.
bool CollectFeature::locked() const {
    return lock_ && lock_->is_locked();
}

std::shared_ptr<LibCtx> CollectFeature::current() const {
    return library_.ctx();
}

// With no menu language the answer is false, so the default folder takes its Vietnamese name.
bool CollectFeature::english() const {
    return language_ && language_->english.load();
}

} // namespace kesta::app::collect
