#pragma once
// The one thread on which the shell's synchronous work runs: setup, menu and window events,
// synchronous commands, message boxes. The GTK shell drives it with the GLib main loop; serve mode
// and the tests use QueueLoop, a plain task queue.
#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <optional>
#include <thread>

namespace kesta::app {

// The exit status of a process that failed: setup, the context thread or an uncaught exception.
inline constexpr int kFailureExit = 101;

class MainLoop {
public:
    using Task = std::function<void()>;

    virtual ~MainLoop() = default;
    // Queues a task for the loop thread, from any thread. False (and the task is dropped) once the
    // loop has ended.
    virtual bool post(Task task) = 0;
    // Runs `ready`, then the queued tasks, on the calling thread until quit(); answers the exit
    // code. An exception that leaves a task ends the loop with kFailureExit.
    virtual int run(Task ready) = 0;
    // Ends the loop with `code` once the task running now returns. The first request wins.
    virtual void quit(int code) = 0;
    virtual bool is_loop_thread() const = 0;
};

class QueueLoop final : public MainLoop {
public:
    bool post(Task task) override;
    int run(Task ready) override;
    void quit(int code) override;
    bool is_loop_thread() const override;

    // Runs the tasks queued so far on the calling thread without entering the loop (tests and
    // headless callers before run()); answers how many ran. Exceptions pass to the caller.
    std::size_t drain();

private:
    std::optional<Task> next();

    mutable std::mutex mu_;
    std::condition_variable cv_;
    std::deque<Task> tasks_;
    std::optional<int> exit_code_;
    bool ended_ = false;
    std::thread::id loop_thread_;
};

} // namespace kesta::app
