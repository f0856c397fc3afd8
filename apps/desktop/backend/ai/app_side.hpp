#pragma once
// The application's side of the AI bridge: every edit an assistant sends waits here for the user's
// answer in the main window, and only an allowed edit reaches the library. One card waits at a
// time, in the pending slot that the bridge handler fills and the main window's two commands read
// and answer; the exit declines it before the server stops.

#include "kesta/ai/bridge.hpp"
#include "kesta/ai/edit.hpp"
#include "kesta/base/channel.hpp"
#include "kesta/base/result.hpp"

#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kesta::app {

class LibCtx;

namespace ai_bridge {

class AiFeature;

// The edit that waits for the user: its card, and the sending end of the one channel its
// request waits on. Dropping it closes that channel.
struct Pending {
    Sender<bool> reply;
    ::kesta::ai::Pending card;
};

// At most one Pending. Its lock is held only for a copy, a swap or a send, so neither the waiting
// request nor the main thread ever waits on the other.
class PendingSlot {
public:
    // Puts `next` in; a card already there is dropped, which ends its request's wait.
    void put(Pending next);
    // A copy of the card, without its channel.
    std::optional<::kesta::ai::Pending> card() const;
    // Sends `approve` to the card numbered `id` when that is the one waiting; anything else is
    // an old answer and is dropped.
    void answer(std::uint64_t id, bool approve) const;
    // Empties the slot when it still holds the card numbered `id`.
    void clear(std::uint64_t id);
    // Empties the slot; whatever it held.
    std::optional<Pending> take();
    // Empties the slot for good: a card put from now on is dropped at once.
    std::optional<Pending> close();

private:
    mutable std::mutex mu_;
    std::optional<Pending> held_;
    bool closed_ = false;
};

// The two clocks of a card: the monotonic one that the deadline lies on, and the wall clock that
// the page counts down against. Tests give their own.
struct Clocks {
    std::function<std::chrono::steady_clock::time_point()> mono = [] {
        return std::chrono::steady_clock::now();
    };
    std::function<std::chrono::system_clock::time_point()> wall = [] {
        return std::chrono::system_clock::now();
    };
};

// The bridge's handler. The feature outlives it: the server that holds it is stopped at exit.
class AppSide final : public ::kesta::ai::bridge::Handler {
public:
    explicit AppSide(AiFeature& feature, Clocks clocks = {});

    // Checks the lock and the open library, examines the edit, shows its card to the main window
    // and waits for the answer until `deadline`; applies an allowed edit. Every path ends in one
    // reply, and nothing is written unless the user allowed it.
    ::kesta::ai::bridge::Reply handle(std::string_view library, const ::kesta::ai::EditRequest& request,
                                      std::chrono::steady_clock::time_point deadline) override;

    const AiFeature& feature() const { return feature_; }
    const std::shared_ptr<PendingSlot>& pending() const;

private:
    AiFeature& feature_;
    // Card ids run 1, 2, 3 … within a run; only a request that reaches the user takes one.
    std::atomic<std::uint64_t> next_id_{0};
    const Clocks clocks_;
};

// What the user's own edits get as well, after every applied edit (also one that changed
// nothing), for the context the edit was applied to: Dorsk stars for a rating, the sidecars,
// "detail-changed" and "library-changed".
void after_write(const AppSide& side, const std::shared_ptr<LibCtx>& ctx, ::kesta::ai::EditOp op,
                 std::vector<std::int64_t> ids);

// The bridge as the feature keeps it: the slot and the running server, once it started.
class AiBridgeState final {
public:
    AiBridgeState(std::shared_ptr<PendingSlot> pending, std::optional<::kesta::ai::bridge::Server> server);

    // Keeps `server` as the running one.
    void run(::kesta::ai::bridge::Server server);
    // Takes the edit waiting for confirmation out of its slot, if any: its request hears "the user
    // pressed Decline". The slot stays closed, so a request that reaches it later hears no answer
    // at once instead of holding the server's stop.
    void decline_pending();
    // Takes the server out of its slot and stops it outside the lock; it accepts nothing
    // afterwards, and later calls find nothing.
    void stop_server();
    bool server_running() const;

    const std::shared_ptr<PendingSlot> pending;

private:
    mutable std::mutex server_mu_;
    std::optional<::kesta::ai::bridge::Server> server_;
};

} // namespace ai_bridge
} // namespace kesta::app
