#pragma once
// What copy_into_library and transfer_items share: their throttled "copy-progress" and the two
// seams tests replace (the clock of the throttle, the trash of a move).
#include "road/event_bus.hpp"

#include "kesta/app/app.hpp"
#include "kesta/core/transfer.hpp"
#include "library/state.hpp"

#include <cstdint>
#include <functional>
#include <memory>

namespace kesta::app {

// Managed on the App by tests; an empty member means the system's own (steady_ms, trash_one).
struct CopySeams {
    MonoClock clock;
    core::TrashOp trash;
};

MonoClock copy_clock(const App& app);
core::TrashOp copy_trash(const App& app);

// The progress callback of one copy or transfer job: "copy-progress" {done, total} at most once per
// 150 ms, counted from the job's start, and always the final report (done == total); only while
// the job's library is current. A report the current-library rule silences still counts as sent.
class CopyProgress {
public:
    static constexpr std::int64_t interval_ms = 150;

    // Reads the clock: the job starts now.
    CopyProgress(const App& app, std::shared_ptr<LibCtx> ctx, MonoClock clock);
    void operator()(std::uint64_t done, std::uint64_t total);
    // For the library operations; refers to this object, which must outlive the call.
    std::function<void(std::uint64_t, std::uint64_t)> callback() {
        return [this](std::uint64_t done, std::uint64_t total) { (*this)(done, total); };
    }

private:
    const App& app_;
    std::shared_ptr<LibCtx> ctx_;
    MonoClock clock_;
    std::int64_t last_ms_;
};

} // namespace kesta::app
