#include "commands/copy_progress.hpp"

#include "desktop/shell_helpers.hpp"
#include "road/emitters.hpp"

#include <utility>

namespace kesta::app {

MonoClock copy_clock(const App& app) {
    if (auto seams = app.state<CopySeams>(); seams && seams->clock)
        return seams->clock;
    return steady_ms;
}

core::TrashOp copy_trash(const App& app) {
    if (auto seams = app.state<CopySeams>(); seams && seams->trash)
        return seams->trash;
    return trash_one;
}

CopyProgress::CopyProgress(const App& app, std::shared_ptr<LibCtx> ctx, MonoClock clock)
    : app_(app), ctx_(std::move(ctx)), clock_(std::move(clock)), last_ms_(clock_()) {}

void CopyProgress::operator()(std::uint64_t done, std::uint64_t total) {
    const std::int64_t now = clock_();
    // A clock that went backwards cannot say how long it has been; the final report goes anyway.
    if (done != total && (now < last_ms_ || now - last_ms_ < interval_ms))
        return;
    last_ms_ = now;
    emit_copy_progress_if_current(app_, ctx_, done, total);
}

} // namespace kesta::app
