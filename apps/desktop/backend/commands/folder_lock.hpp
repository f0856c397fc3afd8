#pragma once
// Password locks of virtual folders: list them, set or change a folder's password and hint,
// unlock a folder while its library stays open, lock it again, remove the lock. The rows live in
// the library itself; this module keeps nothing in memory but the wait of a wrong answer.
#include "background/library_context.hpp"
#include "library/state.hpp"
#include "road/refusal.hpp"

#include "kesta/base/result.hpp"

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <utility>

namespace kesta::app {

class CommandRouter;
namespace pin {
class PinFeature;
}
namespace pinterest {
class PinterestFeature;
}

// The windows that show one picture each, which a lock that closes hides its items from: the pin
// windows close and the Pinterest side panel lists them no more. Either may be null. The item
// windows, which the App itself records, close too.
struct LockedWindows {
    std::shared_ptr<pin::PinFeature> pins;
    std::shared_ptr<pinterest::PinterestFeature> pinterest;
};

// Registers vfolder_locks, vfolder_lock_set, vfolder_unlock, vfolder_lock_remove and
// vfolder_lock_now.
Result<void, std::string> register_folder_lock_commands(CommandRouter& router, LibraryContextPtr c,
                                                        LockedWindows windows);

namespace folder_lock {

// A wrong password is answered this long after its verification, while ONE_AT_A_TIME is held,
// so the process answers at most one wrong folder password per delay.
inline constexpr std::chrono::milliseconds kWrongDelay{800};

// Runs one password operation while no other runs in the process, for every folder and library.
// The guard lets go when `op` ends, by return or by exception.
template <class Op>
auto one(AppState& state, Op&& op) {
    std::lock_guard hold(state.folder_lock_one);
    return std::forward<Op>(op)();
}

// Whether `password` opens folder `id` of `ctx`'s library: "notOn" at once without a lock row, a
// database failure's display text, or "wrong" after the delay, spent by the context's seam (tests
// record and hold it) or else by a sleep that resumes after a signal until the whole delay has
// passed. Run only inside one().
Result<void, Failure> check(const LibraryContext& c, LibCtx& ctx, std::int64_t id, std::string_view password);

} // namespace folder_lock
} // namespace kesta::app
