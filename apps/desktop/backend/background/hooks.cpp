/*
 * Supplies the real clock, the plain thread starter and the fallback hook set that background
 * threads use when the App has registered none.
 */
#include "background/hooks.hpp"

#include "background/scan_pass.hpp"

#include <thread>

namespace kesta::app {

namespace {

class SteadyClock final : public Clock {
public:
    time_point now() const override { return std::chrono::steady_clock::now(); }
    void sleep_for(std::chrono::milliseconds d) override { std::this_thread::sleep_for(d); }
    // The base version sleeps all of `d` before it looks at the stop again; this one hands the
    // token to the wait itself.
    bool pause(std::chrono::milliseconds d, std::stop_token stop) override {
        return sleep_unless_stopped(std::move(stop), d);
    }
    bool wait_until(std::unique_lock<std::mutex>& lk, std::condition_variable& cv, time_point deadline,
                    const std::function<bool()>& ready) override {
        // The predicate form tests ready() before waiting and after each wake-up, so spurious
        // wake-ups do not end the wait.
        return cv.wait_until(lk, deadline, ready);
    }
};

} // namespace

std::shared_ptr<Clock> steady_clock() {
    static const auto clock = std::make_shared<SteadyClock>();
    return clock;
}

Result<void, std::string> start_owned(ThreadGroup& owner, std::string name, StopBody body) {
    return owner.start(std::move(name), std::move(body));
}

std::shared_ptr<BackgroundHooks> hooks_of(const App& app) {
    if (auto hooks = app.state<BackgroundHooks>())
        return hooks;
    // Built once, on first use, and shared by all later callers, so a change made through the
    // returned pointer reaches them all.
    static const auto defaults = [] {
        auto hooks = std::make_shared<BackgroundHooks>();
        use_folder_hooks(*hooks);
        return hooks;
    }();
    return defaults;
}

} // namespace kesta::app
