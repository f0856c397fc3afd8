#include "commands/copy_progress.hpp"

#include "desktop/shell_helpers.hpp"
#include "road/road_events.hpp"

#include <utility>

namespace kesta::app {

MonoClock copy_clock(const LibraryContext& c) {
    return c.seams.copy_clock ? c.seams.copy_clock : MonoClock(steady_ms);
}

core::TrashOp copy_trash(const LibraryContext& c) {
    return c.seams.copy_trash ? c.seams.copy_trash : core::TrashOp(trash_one);
}

CopyProgress::CopyProgress(const CurrentLibrary& library, std::shared_ptr<LibCtx> ctx, MonoClock clock)
    : library_(library), ctx_(std::move(ctx)), clock_(std::move(clock)), last_ms_(clock_()) {}

void CopyProgress::operator()(std::uint64_t done, std::uint64_t total) {
    const std::int64_t now = clock_();
    // A clock that went backwards cannot say how long it has been; the final report goes anyway.
    if (done != total && (now < last_ms_ || now - last_ms_ < interval_ms))
        return;
    last_ms_ = now;
    library_.send_if_current(ctx_, road_events::copy_progress, Progress{done, total});
}

} // namespace kesta::app
