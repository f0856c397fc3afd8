/*
 * Turns the engine's events for one run into interface events and into notes the run thread reads
 * afterwards. The handler is picked by event type: progress and file errors are passed straight
 * on, a finished file is filed under the copied paths, the star groups and the thumbnail queue,
 * and a finished card may be ejected before its event goes out. The collections sit behind locks
 * because events can arrive on several threads at once. The run thread takes them out once the
 * engine has returned.
 */
#include "ingest/relay.hpp"

#include "ingest/events.hpp"
#include "ingest/records.hpp"

#include "kesta/ingest/card.hpp"

#include <algorithm>
#include <type_traits>
#include <variant>

namespace kesta::app::ingest {

namespace engine = ::kesta::ingest::engine;
using ::kesta::ingest::card::CardFileKind;

namespace {

void on_file_done(RelayContext& ctx, const engine::FileDone& f) {
    if (f.dests.empty())
        return;
    const std::filesystem::path first = f.dests.front();
    const bool photo = f.kind == CardFileKind::Photo;
    // This stands before the skipped test, so a skipped photo or video still reaches the library
    // import and the media count; the star rating leaves it out.
    if (photo || f.kind == CardFileKind::Video)
        ctx.copied.lock()->insert(first);
    if (!f.skipped && f.stars != 0 && photo) {
        auto groups = ctx.stars.lock();
        auto& group = (*groups)[f.stars];
        // Paths are compared by their key, so a photo reported twice is rated once.
        const auto key = path_key(first);
        if (std::none_of(group.begin(), group.end(), [&](const auto& p) { return path_key(p) == key; }))
            group.push_back(first);
    }
    // The engine marks the first photo of each stem group; only those get a thumbnail.
    if (f.xmp && photo) {
        auto slot = ctx.thumbs.lock();
        if (*slot)
            (void)(*slot)->send(ThumbRequest{f.rel, first, f.stars, f.time_ms});
    }
}

void on_card_done(RelayContext& ctx, const engine::CardDone& done) {
    EjectOutcome outcome;
    const bool cancelled = ctx.cancel && ctx.cancel->load();
    // Needs a complete copy without errors: with 199 of 200 files copied the outcome stays empty,
    // which the run thread reads as "not tried" and may still eject at the end.
    if (done.errors == 0 && ctx.eject && done.status.copied == done.status.total && !cancelled && ctx.volumes)
        outcome = try_eject(ctx.card_root, *ctx.volumes);
    *ctx.eject_outcome.lock() = outcome;
    if (ctx.events)
        ctx.events->card_done.emit(CardDoneEvent{ctx.root, ctx.label, done.status, done.errors,
                                                 done.backup_files, outcome.ejected, outcome.error,
                                                 outcome.kind, done.card_removed});
}

} // namespace

ProgressEvent progress_event(std::string root, const engine::Progress& p) {
    return ProgressEvent{std::move(root),
                         p.bytes_done,
                         p.bytes_total,
                         p.files_done,
                         p.files_total,
                         p.skipped,
                         p.errors,
                         p.mbps,
                         p.eta_s,
                         p.current,
                         p.slow,
                         p.verify_pending,
                         p.backup ? RunPhase::Backup : RunPhase::Card,
                         p.repaired};
}

void relay(RelayContext& ctx, const engine::RunEvent& event) {
    std::visit(
        [&](const auto& e) {
            using E = std::decay_t<decltype(e)>;
            if constexpr (std::is_same_v<E, engine::Progress>) {
                if (ctx.events)
                    ctx.events->progress.emit(progress_event(ctx.root, e));
            } else if constexpr (std::is_same_v<E, engine::FileDone>) {
                on_file_done(ctx, e);
            } else if constexpr (std::is_same_v<E, engine::FileError>) {
                if (ctx.events)
                    ctx.events->error.emit(ErrorEvent{ctx.root, e.error});
            } else {
                // The last branch has no type test: a new event type would land here and fail to
                // compile unless it converts to CardDone.
                on_card_done(ctx, e);
            }
        },
        event);
}

EjectOutcome try_eject(const std::filesystem::path& root, platform::CardVolumes& volumes) {
    auto r = ::kesta::ingest::card::eject(root, volumes);
    if (r)
        return {true, std::nullopt, std::nullopt};
    // A folder used as a card is refused before the system is asked; that is no failed eject.
    if (::kesta::ingest::card::is_card_mount_point(root, volumes))
        return {false, std::move(r.error().text), r.error().kind};
    return {};
}

} // namespace kesta::app::ingest
