/*
 * Thins out download progress and ties the feature's events to the library they concern. Declaring
 * the commands also fills the two event members, which the later progress calls emit through. A
 * run whose library has been replaced is told to stop, and its progress is dropped.
 */
#include "cull/feature.hpp"

#include "cull/cull.hpp"
#include "library/state.hpp"
#include "road/router.hpp"

#include <utility>

namespace kesta::app {

CullPackProgress::CullPackProgress(Send send, MonoClock clock)
    : send_(std::move(send)), clock_(std::move(clock)) {}

void CullPackProgress::operator()(std::string_view file, std::uint64_t done, std::uint64_t total) {
    std::int64_t now = clock_();
    // The first report passes whatever the clock reads, because sent_ is still false. Unfinished
    // reports at 0, 100 and 260 ms send the first and the third.
    if (sent_ && now - last_ms_ < interval_ms && done != total)
        return;
    sent_ = true;
    last_ms_ = now;
    if (send_)
        send_(PackProgressEvent{std::string(file), done, total});
}

CullFeature::CullFeature(const FeatureContext& context, std::shared_ptr<CullState> state)
    : library_(context.library), state_(std::move(state)) {}

Result<void, std::string> CullFeature::declare(CommandRouter& router) {
    progress_ = router.event<Progress>("cull-progress");
    pack_progress_ = router.event<PackProgressEvent>("cull-pack-progress");
    return register_cull_commands(router, *this);
}

bool CullFeature::keep_going(const std::shared_ptr<LibCtx>& ctx) const {
    if (cancel_.flag.load())
        return false;
    return library_.is_current(ctx);
}

void CullFeature::progress(const std::shared_ptr<LibCtx>& ctx, std::uint64_t done,
                           std::uint64_t total) const {
    if (library_.is_current(ctx))
        progress_.emit(Progress{done, total});
}

CullPackProgress CullFeature::pack_progress() const {
    // The callback holds its own copy of the event, so it does not reach back into the feature.
    return CullPackProgress([event = pack_progress_](const PackProgressEvent& p) { event.emit(p); },
                            state_->clock);
}

} // namespace kesta::app
