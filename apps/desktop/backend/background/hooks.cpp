#include "background/hooks.hpp"

#include "background/scan_pass.hpp"
#include "kesta/base/pool.hpp"

#include <thread>

namespace kesta::app {

namespace {

class SteadyClock final : public Clock {
public:
    time_point now() const override { return std::chrono::steady_clock::now(); }
    void sleep_for(std::chrono::milliseconds d) override { std::this_thread::sleep_for(d); }
    bool wait_until(std::unique_lock<std::mutex>& lk, std::condition_variable& cv, time_point deadline,
                    const std::function<bool()>& ready) override {
        return cv.wait_until(lk, deadline, ready);
    }
};

struct Start {
    std::string name;
    ThreadBody body;
};

void* thread_main(void* arg) {
    std::unique_ptr<Start> start(static_cast<Start*>(arg));
    set_thread_name(start->name);
    start->body();
    return nullptr;
}

} // namespace

std::shared_ptr<Clock> steady_clock() {
    static const auto clock = std::make_shared<SteadyClock>();
    return clock;
}

Result<void, std::string> spawn_detached(std::string name, ThreadBody body) {
    auto start = std::make_unique<Start>(Start{std::move(name), std::move(body)});
    if (auto t = start_thread(kBackgroundStackBytes, true, thread_main, start.get()); !t)
        return fail(std::move(t).error());
    start.release(); // the thread owns it now
    return {};
}

std::shared_ptr<BackgroundHooks> hooks_of(const App& app) {
    if (auto hooks = app.state<BackgroundHooks>())
        return hooks;
    // Never destroyed: detached threads may still ask for it while the process exits.
    static const auto* defaults = [] {
        auto hooks = std::make_shared<BackgroundHooks>();
        use_folder_hooks(*hooks);
        return new std::shared_ptr<BackgroundHooks>(std::move(hooks));
    }();
    return *defaults;
}

} // namespace kesta::app
