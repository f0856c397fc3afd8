#pragma once
// What copy_into_library and transfer_items share: their throttled "copy-progress" and the two
// seams tests replace (the clock of the throttle, the trash of a move).
#include "background/library_context.hpp"
#include "road/event_bus.hpp"

#include "kesta/core/transfer.hpp"
#include "library/state.hpp"

#include <cstdint>
#include <functional>
#include <memory>

namespace kesta::app {

// The context's seams, or the system's own (steady_ms, trash_one).
MonoClock copy_clock(const LibraryContext& c);
core::TrashOp copy_trash(const LibraryContext& c);

// The progress callback of one copy or transfer job: "copy-progress" {done, total} at most once per
// 150 ms, counted from the job's start, and always the final report (done == total); only while
// the job's library is current. A report the current-library rule silences still counts as sent.
class CopyProgress {
public:
    static constexpr std::int64_t interval_ms = 150;

    // Reads the clock: the job starts now.
    CopyProgress(const CurrentLibrary& library, std::shared_ptr<LibCtx> ctx, MonoClock clock);
    void operator()(std::uint64_t done, std::uint64_t total);
    // For the library operations; refers to this object, which must outlive the call.
    std::function<void(std::uint64_t, std::uint64_t)> callback() {
        return [this](std::uint64_t done, std::uint64_t total) { (*this)(done, total); };
    }

private:
    const CurrentLibrary& library_;
    std::shared_ptr<LibCtx> ctx_;
    MonoClock clock_;
    std::int64_t last_ms_;
};

} // namespace kesta::app
