#pragma once
// Who makes an edit: a per-thread actor text that event rows carry. Outside any scope the actor is
// "local", the user's own edits; bridges wrap the work they dispatch in a scope of their own.
#include <optional>
#include <string>
#include <string_view>
#include <utility>

namespace kesta::core {

// The calling thread's actor, or "local" when no scope is active.
std::string current_actor();

class ActorScope {
public:
    // Runs `work()` on the calling thread with `actor` (trimmed of Unicode White_Space; "local"
    // when nothing is left) as the thread's actor; the previous actor is back afterwards, also
    // when the work fails or throws. Scopes nest.
    template <class F>
    static decltype(auto) run(std::string_view actor, F&& work) {
        Restore restore(enter(actor));
        return std::forward<F>(work)();
    }

private:
    // Puts the trimmed actor into the thread's slot and returns what the slot held before.
    static std::optional<std::string> enter(std::string_view actor);

    class Restore {
    public:
        explicit Restore(std::optional<std::string> previous) : previous_(std::move(previous)) {}
        Restore(const Restore&) = delete;
        Restore& operator=(const Restore&) = delete;
        ~Restore();

    private:
        std::optional<std::string> previous_;
    };
};

} // namespace kesta::core
