#pragma once
// The pool that runs command jobs: file, database and network work that blocks. It starts a thread
// when a job finds no idle one, up to a bound, and threads that stay idle for the keep-alive time
// end; past the bound, jobs wait in order.
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <list>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace kesta::app {

class BlockingPool {
public:
    using Job = std::move_only_function<void()>;

    struct Options {
        std::size_t max_threads = 512;
        std::chrono::milliseconds keep_alive{10'000};
        std::string thread_name = "kesta-blocking";
    };

    BlockingPool() : BlockingPool(Options{}) {}
    explicit BlockingPool(Options options);
    BlockingPool(const BlockingPool&) = delete;
    BlockingPool& operator=(const BlockingPool&) = delete;
    // Lets every queued job run, then joins the threads. Never called from a job.
    ~BlockingPool();

    // Queues a job. An exception leaving it is reported on stderr ("[pool]"); the thread goes on.
    // When no thread can be started and none is running, the job is dropped (its captures are
    // destroyed, which answers a captured responder).
    void spawn(Job job);

    std::size_t threads() const;
    std::size_t idle_threads() const;
    std::size_t queued() const;

private:
    using Worker = std::list<std::thread>::iterator;
    void work(Worker self);
    void join_exited(std::unique_lock<std::mutex>& lk);

    const Options options_;
    mutable std::mutex mu_;
    std::condition_variable cv_;      // jobs or stop
    std::condition_variable cv_done_; // a thread ended
    std::deque<Job> queue_;
    std::list<std::thread> workers_;  // running threads
    std::vector<std::thread> exited_; // ended, not yet joined
    std::size_t idle_ = 0;
    bool stopping_ = false;
};

} // namespace kesta::app
