#pragma once
// A small fixed pool that serves the newest job first and pushes the oldest waiting jobs out when
// more than `max_waiting` wait: under gallery scrolling the old requests are for pictures that
// have left the screen. Every job runs exactly once, with superseded = false on a worker or true
// on the thread whose submit pushed it out (or, after the stop, on the thread that stops the pool
// or submits). The pool owns its workers and joins them when it stops.
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace kesta::app {

class LifoPool {
public:
    using Job = std::move_only_function<void(bool superseded)>;

    // Starts `workers` (at least 1) threads named "{name}-{i}". A thread that cannot be started
    // throws std::system_error ("spawn lifo worker"), which ends the start-up.
    LifoPool(std::size_t workers, std::size_t max_waiting, std::string name);
    LifoPool(const LifoPool&) = delete;
    LifoPool& operator=(const LifoPool&) = delete;
    ~LifoPool();

    // Runs the waiting jobs as pushed out, lets the running ones end and joins the workers. Later
    // submits run their job at once as pushed out.
    void stop();

    // Queues the job, then runs the jobs it pushed out, oldest first, on this thread. Exactly one
    // worker is woken per call.
    void submit(Job job);

    std::size_t waiting() const;
    const std::string& name() const { return name_; }
    std::size_t max_waiting() const { return inner_->max_waiting; }

    struct Inner {
        explicit Inner(std::size_t max) : max_waiting(max) {}
        mutable std::mutex mu;
        std::condition_variable ready;
        std::deque<Job> queue; // oldest at the front
        const std::size_t max_waiting;
        bool stopping = false;
    };

private:
    std::shared_ptr<Inner> inner_;
    std::string name_;
    std::vector<std::jthread> workers_;
};

inline constexpr std::size_t kViewWaiting = 192;
inline constexpr std::size_t kViewNetWaiting = 96;
inline constexpr std::size_t kViewNetWorkers = 4;

// Workers of "view": the processor count held to 2..8.
std::size_t view_workers(unsigned processors);
// The two picture pools, "view" and "view-net".
struct ViewPools {
    std::shared_ptr<LifoPool> view;
    std::shared_ptr<LifoPool> view_net;
};

// "view" and "view-net", as the setup step builds them.
ViewPools make_view_pools(unsigned processors);

} // namespace kesta::app
