/*
 * Ties the card ingest parts to the application's life cycle: declare makes the events and
 * commands, start opens the state and launches background threads, and stop joins them. One mutex
 * guards the state pointer and the started flag, while threads and callers hold their own shared
 * reference to the state. Automatic import and newly added source folders pass through optional
 * host callbacks, with the feature's own importer as the fallback.
 */
#include "ingest/feature.hpp"

#include "ingest/ingest_commands.hpp"
#include "ingest/run.hpp"
#include "ingest/watcher.hpp"
#include "library/state.hpp"
#include "road/router.hpp"

#include "kesta/base/diag.hpp"
#include "kesta/core/library/scan.hpp"

#include <exception>
#include <system_error>
#include <utility>

namespace kesta::app::ingest {

IngestEvents IngestEvents::declare(CommandRouter& router) {
    IngestEvents e;
    e.card = router.event<CardEntry>(kCardEvent);
    e.card_removed = router.event<CardEntry>(kCardRemovedEvent);
    e.progress = router.event<ProgressEvent>("ingest-progress");
    e.error = router.event<ErrorEvent>("ingest-error");
    e.card_done = router.event<CardDoneEvent>("ingest-card-done");
    e.thumb = router.event<ThumbEvent>("ingest-thumb");
    e.done = router.event<DoneEvent>("ingest-done");
    e.bursts = router.event<BurstsEvent>("ingest-bursts");
    e.auto_import_added = router.event<auto_import::Added>("auto-import-added");
    e.auto_import_changed = router.event<core::AutoImportSettings>("auto-import-changed");
    return e;
}

IngestFeature::IngestFeature(const FeatureContext& context, IngestHost host, IngestSeams seams)
    : library_(context.library), desktop_(context.desktop), host_(std::move(host)),
      volumes_(seams.volumes ? std::move(seams.volumes) : system_card_volumes()), threads_(context.app_stop) {
}

Result<void, std::string> IngestFeature::declare(CommandRouter& router) {
    // Replaces the silent default handles. It has to happen before start, because the watcher
    // thread uses events_ and announce copies a handle out of it.
    events_ = IngestEvents::declare(router);
    return register_ingest_commands(router, *this);
}

void IngestFeature::start() {
    // Called before mu_ is taken: the host receives the feature and may call state() or
    // open_state(), which lock the same non-recursive mutex.
    if (host_.install_auto_import)
        host_.install_auto_import(*this);
    std::lock_guard lock(mu_);
    if (watching_)
        return;
    // Set before the work below, so a start that throws halfway is not tried again by a later
    // call.
    watching_ = true;
    // Whatever the state's opening throws ends this start only, as it does every service's.
    try {
        const auto& app_state = library_.state();
        // Without an application state the path stays empty, the folder becomes the relative
        // "ingest", and the absolute check leaves the state unopened.
        const std::filesystem::path data = app_state ? app_state->data_dir : std::filesystem::path();
        const std::filesystem::path folder = data / "ingest";
        if (!state_ && folder.is_absolute())
            state_ = std::make_shared<IngestState>(folder, volumes_);
        // A thread the system refuses leaves the watcher out, without a word.
        (void)threads_.start("ingest-cards", [this, state = state_](std::stop_token stop) {
            // The thread owns a reference to the state, which may be null, but reaches events_
            // through the raw this, so it must end before the feature is destroyed.
            watch_cards(events_, state, std::move(stop));
        });
        // The copies of runs whose hand-off an earlier exit cut short become items now.
        if (state_ && app_state && has_kept_handoffs(*state_))
            (void)threads_.start("ingest-handoff", [this, state = state_](std::stop_token) {
                // The library context is looked up when the thread runs, not when it is created.
                // The stop token is ignored, so a stop request does not reach the import through
                // it.
                import_kept_handoffs(library_, *state, library_.ctx());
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
    // The caller gets its own reference and can use the state after the lock is released.
    return state_;
}

void IngestFeature::register_destination(const std::shared_ptr<LibCtx>& ctx,
                                         const std::filesystem::path& dest) const {
    std::error_code ec;
    // The error_code overload turns an unreadable destination into a quiet return instead of an
    // exception.
    if (!ctx || !std::filesystem::is_directory(dest, ec))
        return;
    auto ensured = ctx->lib->scan().ensure_source(dest);
    if (!ensured) {
        diag("ingest", "add source {}: {}", dest.string(), ensured.error().text());
        return;
    }
    // A folder that was already a source causes no announcement and no second scan.
    if (!ensured->added)
        return;
    library_.changed_if_current(ctx);
    if (host_.source_added)
        host_.source_added(ctx, ensured->folder);
}

Result<void, std::string> IngestFeature::apply_auto_import(const std::shared_ptr<LibCtx>& ctx,
                                                           auto_import::Env env) const {
    // Only an empty callback is filled in, and on the by-value copy; an empty spawner or clock
    // gets its default inside apply.
    if (!env.source_added)
        env.source_added = host_.source_added;
    return auto_import::apply(announce(), ctx, env);
}

Result<void, std::string> IngestFeature::restart_auto_import(const std::shared_ptr<LibCtx>& ctx) {
    // The host gets the feature itself, so it can come back through apply_auto_import with its own
    // Env.
    if (host_.restart_auto_import)
        return host_.restart_auto_import(*this, ctx);
    return apply_auto_import(ctx, {});
}

auto_import::Announce IngestFeature::announce() const {
    // Captures a copy of the event handle rather than this, since the importer thread keeps its
    // copy of the Announce.
    return auto_import::Announce{library_, [event = events_.auto_import_added](
                                               const auto_import::Added& added) { event.emit(added); }};
}

} // namespace kesta::app::ingest
