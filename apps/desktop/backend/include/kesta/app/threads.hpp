#pragma once
// Owned background threads. Every thread the application starts belongs to a ThreadGroup: a
// library's runtime (its scans, watchers and start), or the App's own (services, sidecar and
// Dorsk jobs, child reapers). A group hands each thread one stop token, asks them all to stop at
// once and joins them against a deadline; a thread still running then is named, never waited for.
#include "kesta/base/clock.hpp"
#include "kesta/base/result.hpp"

#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <mutex>
#include <stop_token>
#include <string>
#include <vector>

namespace kesta::app {

class App;

using StopBody = std::function<void(std::stop_token)>;
using Deadline = std::chrono::steady_clock::time_point;

// How long the exit and a library switch wait for threads to stop.
inline constexpr std::chrono::seconds kStopBudget{5};

class ThreadGroup {
public:
    ThreadGroup();
    ThreadGroup(const ThreadGroup&) = delete;
    ThreadGroup& operator=(const ThreadGroup&) = delete;
    // Asks every thread to stop and joins them, however long that takes (a thread of the group
    // dropping the group's last owner only lets itself go).
    ~ThreadGroup();

    // Starts `body` on a thread named `name` (cut to the 15 bytes the system keeps). Refused once
    // the group is stopping, or when the system has no thread to give (its text).
    Result<void, std::string> start(std::string name, StopBody body);

    std::stop_token token() const;
    void request_stop();
    bool stop_requested() const;

    // Joins, newest first, every thread that ends by `deadline`; answers the names of those still
    // running, which stay owned by the group. Does not ask for the stop itself.
    std::vector<std::string> join_until(Deadline deadline);
    // request_stop, then join_until.
    std::vector<std::string> stop_and_join(Deadline deadline);
    // Gives up on the threads still running (after a join that timed out): their handles are
    // never joined, so neither this group's end nor the process's exit waits for them.
    void abandon();

    // The names of the threads that have not ended yet, oldest first.
    std::vector<std::string> running() const;

    struct Shared;

private:
    std::shared_ptr<Shared> shared_;
};

using ::kesta::sleep_unless_stopped;

// The App's own threads, and the stop steps of what the App owns besides threads (pools), run at
// exit newest first.
class AppThreads {
public:
    AppThreads() = default;
    AppThreads(const AppThreads&) = delete;
    AppThreads& operator=(const AppThreads&) = delete;

    using StopStep = std::function<std::vector<std::string>(Deadline)>;

    ThreadGroup& threads() { return threads_; }
    void on_exit(StopStep step);
    // The stop steps newest first, then the App's threads; the names of the threads still running
    // at the deadline.
    std::vector<std::string> stop_all(Deadline deadline);

private:
    ThreadGroup threads_;
    std::mutex mu_;
    std::vector<StopStep> steps_;
};

// app.threads().
AppThreads& app_threads(const App& app);

} // namespace kesta::app
