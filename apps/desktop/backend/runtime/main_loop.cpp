/*
 * Runs posted tasks one after another on the thread that calls run(), until quit() sets an exit
 * code. One mutex guards the queue, the code and the loop's state, and tasks run outside it, so
 * they may post or quit themselves. The first exit code stays. A task that throws ends the loop.
 */
#include "kesta/app/main_loop.hpp"

#include "kesta/base/diag.hpp"
#include "kesta/base/log.hpp"
#include "log/crash_hook.hpp"

#include <exception>

namespace kesta::app {

namespace {
void report_panic(std::string_view what) {
    diag("panic", "main loop: {}", what);
    log::error("panic", "{}", panic_message("main", "?", what, capture_backtrace()));
}
} // namespace

bool QueueLoop::post(Task task) {
    {
        std::lock_guard lk(mu_);
        if (ended_)
            return false;
        tasks_.push_back(std::move(task));
    }
    cv_.notify_one();
    return true;
}

void QueueLoop::quit(int code) {
    {
        std::lock_guard lk(mu_);
        if (!exit_code_)
            exit_code_ = code;
    }
    cv_.notify_all();
}

bool QueueLoop::is_loop_thread() const {
    std::lock_guard lk(mu_);
    return loop_thread_ == std::this_thread::get_id();
}

std::optional<MainLoop::Task> QueueLoop::next() {
    std::unique_lock lk(mu_);
    cv_.wait(lk, [&] { return exit_code_.has_value() || !tasks_.empty(); });
    // Checked before the queue, so after a quit the waiting tasks are dropped rather than run.
    if (exit_code_)
        return std::nullopt;
    Task t = std::move(tasks_.front());
    tasks_.pop_front();
    return t;
}

int QueueLoop::run(Task ready) {
    {
        std::lock_guard lk(mu_);
        loop_thread_ = std::this_thread::get_id();
    }
    try {
        if (ready)
            ready();
        while (auto task = next())
            (*task)();
    } catch (const std::exception& e) {
        report_panic(e.what());
    } catch (...) {
        report_panic("unknown exception");
    }
    quit(kFailureExit); // no effect when the loop ended normally
    std::deque<Task> dropped;
    int code;
    {
        std::lock_guard lk(mu_);
        ended_ = true;
        dropped.swap(tasks_);
        code = *exit_code_;
    }
    return code; // `dropped` goes away outside the lock: its captures may post in their destructors
}

// Runs what is queued at this moment; tasks posted meanwhile wait for the next call and are not
// counted.
std::size_t QueueLoop::drain() {
    std::deque<Task> batch;
    {
        std::lock_guard lk(mu_);
        batch.swap(tasks_);
    }
    for (auto& t : batch)
        t();
    return batch.size();
}

} // namespace kesta::app
