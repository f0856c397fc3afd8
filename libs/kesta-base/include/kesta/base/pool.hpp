#pragma once
// A small pool of named worker threads over one unbounded queue: the application's data-parallel
// pools ("warm-0" ... "warm-3", "warm-net"). Thread names are cut to the 15 bytes Linux keeps.
#include "kesta/base/result.hpp"

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <pthread.h>
#include <string>
#include <string_view>
#include <system_error>
#include <thread>
#include <vector>

namespace kesta {

class ThreadPool {
    struct Private {};

public:
    using Job = std::function<void()>;
    using NameFn = std::function<std::string(std::size_t index)>;

    // How the workers stand against the process's other threads for the processors.
    enum class Priority {
        Normal,
        // Niced (kBackgroundNice): work nobody waits on yields to the threads serving the
        // screen, yet runs at full speed on processors they leave idle.
        Background,
    };
    static constexpr int kBackgroundNice = 10;

    // Starts `threads` workers (at least one), worker i named name(i). When a thread cannot be
    // started the ones already running are stopped and the system's error is returned.
    static Result<std::shared_ptr<ThreadPool>, std::error_code> start(std::size_t threads, const NameFn& name,
                                                                      Priority priority = Priority::Normal);

    explicit ThreadPool(Private) {}
    ThreadPool(const ThreadPool&) = delete;
    ThreadPool& operator=(const ThreadPool&) = delete;
    // Lets the queued jobs finish, then joins the workers. Never called from a worker.
    ~ThreadPool();

    // Queues a job for some worker. An exception leaving a job is reported on stderr ("[pool]")
    // and the worker goes on.
    void spawn(Job job);

    // Calls fn(0) ... fn(count - 1) on the workers and returns once all calls have ended; the
    // first exception is rethrown here. Called from a worker of this pool, that worker joins in,
    // so nested use cannot wait on itself.
    void parallel_for(std::size_t count, const std::function<void(std::size_t)>& fn);

    std::size_t size() const { return workers_.size(); }
    // True on a worker thread of this pool.
    bool is_worker() const;

private:
    void work(std::string name, Priority priority);

    std::mutex mu_;
    std::condition_variable cv_;
    std::deque<Job> queue_;
    bool stopping_ = false;
    std::vector<std::thread> workers_;
};

// Names the calling thread, cut to at most 15 bytes without splitting a UTF-8 sequence.
void set_thread_name(std::string_view name);

// Runs `entry(arg)` on a new thread with a stack of `stack_bytes`: detached, or joinable with its
// handle answered. On failure, the system's text, and `entry` never runs.
Result<pthread_t, std::string> start_thread(std::size_t stack_bytes, bool detached, void* (*entry)(void*),
                                            void* arg);

} // namespace kesta
