#include "ingest/feature.hpp"

#include "ingest/ingest_commands.hpp"
#include "ingest/run.hpp"
#include "ingest/watcher.hpp"

#include "kesta/app/app.hpp"
#include "kesta/base/diag.hpp"

#include <exception>
#include <utility>

namespace kesta::app::ingest {

IngestFeature::IngestFeature(App& host, std::shared_ptr<AppState> app_state, IngestSeams seams)
    : host_(host), app_state_(std::move(app_state)),
      volumes_(seams.volumes ? std::move(seams.volumes) : system_card_volumes()), threads_(host) {}

Result<void, std::string> IngestFeature::declare(CommandRouter& router) {
    return register_ingest_commands(router, *this);
}

void IngestFeature::start() {
    install_auto_import(host_);
    std::lock_guard lock(mu_);
    if (watching_)
        return;
    watching_ = true;
    // Whatever the state's opening throws ends this start only, as it does every service's.
    try {
        const std::filesystem::path data = app_state_ ? app_state_->data_dir : std::filesystem::path();
        const std::filesystem::path folder = data / "ingest";
        if (!state_ && folder.is_absolute())
            state_ = std::make_shared<IngestState>(folder, volumes_);
        // A thread the system refuses leaves the watcher out, without a word.
        (void)threads_.start("ingest-cards", [this, state = state_](std::stop_token stop) {
            watch_cards(host_, state, std::move(stop));
        });
        // The copies of runs whose hand-off an earlier exit cut short become items now.
        if (state_ && app_state_ && has_kept_handoffs(*state_))
            (void)threads_.start("ingest-handoff", [this, state = state_](std::stop_token) {
                import_kept_handoffs(host_, *state, app_state_->ctx());
            });
    } catch (const std::exception& e) {
        diag("ingest", "{}", e.what());
    } catch (...) {
        diag("ingest", "unknown exception");
    }
}

std::vector<std::string> IngestFeature::stop(Deadline deadline) {
    return threads_.stop_and_join(deadline);
}

void IngestFeature::open_state(const std::filesystem::path& folder) {
    if (!folder.is_absolute())
        return;
    std::lock_guard lock(mu_);
    if (!state_)
        state_ = std::make_shared<IngestState>(folder, volumes_);
}

std::shared_ptr<IngestState> IngestFeature::state() const {
    std::lock_guard lock(mu_);
    return state_;
}

} // namespace kesta::app::ingest
