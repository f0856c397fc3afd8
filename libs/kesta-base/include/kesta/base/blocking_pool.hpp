#pragma once
// The pool for work that blocks (files, databases, the network): the desktop app's command jobs and
// the assistant server's tool bodies. It starts a thread
// when a job finds no idle one, up to a bound, and threads that stay idle for the keep-alive time
// end; past the bound, jobs wait in order. Every job gets the pool's stop token, which is asked
// for when the owner's token is (the App's, at exit) or when the pool stops; from then on queued
// and later jobs are dropped, not run, so a thread freed by a stopping job takes none of them.
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <list>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>
#include <thread>
#include <vector>

namespace kesta {

class BlockingPool {
public:
    using Job = std::move_only_function<void(std::stop_token)>;
    using PlainJob = std::move_only_function<void()>;
    using Deadline = std::chrono::steady_clock::time_point;

    struct Options {
        std::size_t max_threads = 512;
        std::chrono::milliseconds keep_alive{10'000};
        std::string thread_name = "kesta-blocking";
        // The owner's stop (the App's token): a stop asked for there reaches every job.
        std::stop_token stop{};
    };

    BlockingPool() : BlockingPool(Options{}) {}
    explicit BlockingPool(Options options);
    BlockingPool(const BlockingPool&) = delete;
    BlockingPool& operator=(const BlockingPool&) = delete;
    // Without an earlier stop(): lets every queued job run, then joins the threads. After a stop()
    // that left threads running it waits for them. Never called from a job.
    ~BlockingPool();

    // Queues a job. An exception leaving it is reported on stderr ("[pool]"); the thread goes on.
    // A job is dropped (its captures are destroyed, which answers a captured responder "task:
    // cancelled") when no thread can be started and none is running, and once the pool stops.
    void spawn(Job job);
    void spawn(PlainJob job);

    // The exit: drops every queued job (its captures go outside the lock), asks the running ones to
    // stop through their token and waits for them until `deadline`. Later jobs are dropped at
    // once. Answers the thread name once for each job still running at the deadline.
    std::vector<std::string> stop(Deadline deadline);

    std::size_t threads() const;
    std::size_t idle_threads() const;
    std::size_t queued() const;

private:
    using Worker = std::list<std::thread>::iterator;
    void work(Worker self);
    void join_exited(std::unique_lock<std::mutex>& lk);
    // Drops the queue and every later job, and asks the running jobs to stop.
    void drop_queue();

    const Options options_;
    mutable std::mutex mu_;
    std::condition_variable cv_;      // jobs or stop
    std::condition_variable cv_done_; // a thread ended
    std::deque<Job> queue_;
    std::list<std::thread> workers_;  // running threads
    std::vector<std::thread> exited_; // ended, not yet joined
    std::size_t idle_ = 0;
    bool stopping_ = false;
    bool dropping_ = false; // stop() was called: the queue is dropped, not run
    std::stop_source stop_;
    std::optional<std::stop_callback<std::function<void()>>> owner_stop_;
};

} // namespace kesta
