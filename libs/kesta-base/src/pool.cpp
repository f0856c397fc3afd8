/*
 * Runs queued jobs on a fixed set of threads and spreads index loops over them. start() launches
 * the workers, spawn() appends a job, and the workers take jobs from the front of the queue; mu_
 * guards the queue and stopping_, and cv_ wakes the sleepers. The destructor lets the queue run
 * empty before it joins. parallel_for() is built on spawn() and blocks until its whole range has
 * run.
 */
#include "kesta/base/pool.hpp"

#include "kesta/base/diag.hpp"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <exception>
#include <pthread.h>
#include <sys/resource.h>
#include <unistd.h>

namespace kesta {

namespace {
// Set by each worker in work() and nullptr on other threads, so is_worker() also tells the workers
// of two pools apart.
thread_local const ThreadPool* current_pool = nullptr;

std::string describe(std::exception_ptr e) {
    try {
        std::rethrow_exception(e);
    } catch (const std::exception& x) {
        return x.what();
    } catch (...) {
        return "unknown exception";
    }
}
} // namespace

void set_thread_name(std::string_view name) {
    // Linux limits a thread name to 15 bytes and a terminating zero, and refuses longer ones.
    std::size_t n = std::min<std::size_t>(name.size(), 15);
    // Back off to a character boundary: continuation bytes are 10xxxxxx.
    while (n > 0 && n < name.size() && (static_cast<unsigned char>(name[n]) & 0xC0) == 0x80)
        --n;
    std::string cut(name.substr(0, n));
    pthread_setname_np(pthread_self(), cut.c_str());
}

Result<pthread_t, std::string> start_thread(std::size_t stack_bytes, bool detached, void* (*entry)(void*),
                                            void* arg) {
    pthread_attr_t attr;
    if (int rc = pthread_attr_init(&attr); rc != 0)
        return fail(std::string(std::strerror(rc)));
    // Destroys the attributes on every return path below; a started thread no longer needs them.
    struct AttrGuard {
        pthread_attr_t* a;
        ~AttrGuard() { pthread_attr_destroy(a); }
    } guard{&attr};
    if (int rc = pthread_attr_setstacksize(&attr, stack_bytes); rc != 0)
        return fail(std::string(std::strerror(rc)));
    if (detached)
        if (int rc = pthread_attr_setdetachstate(&attr, PTHREAD_CREATE_DETACHED); rc != 0)
            return fail(std::string(std::strerror(rc)));
    pthread_t thread;
    if (int rc = pthread_create(&thread, &attr, entry, arg); rc != 0)
        return fail(std::string(std::strerror(rc)));
    return thread;
}

Result<std::shared_ptr<ThreadPool>, std::error_code>
ThreadPool::start(std::size_t threads, const NameFn& name, Priority priority) {
    auto pool = std::make_shared<ThreadPool>(Private{});
    if (threads == 0)
        threads = 1;
    pool->workers_.reserve(threads);
    for (std::size_t i = 0; i < threads; ++i) {
        try {
            // The worker holds a plain pointer: a shared_ptr would keep the pool alive from its
            // own threads, and the destructor that stops them would not run.
            pool->workers_.emplace_back(
                [p = pool.get(), n = name ? name(i) : std::string(), priority] { p->work(n, priority); });
        } catch (const std::system_error& e) {
            return fail(e.code()); // the destructor stops and joins the started ones
        }
    }
    return pool;
}

ThreadPool::~ThreadPool() {
    {
        std::lock_guard lk(mu_);
        // Set under the lock, so a worker between testing the condition and falling asleep cannot
        // miss the wake-up.
        stopping_ = true;
    }
    cv_.notify_all();
    for (auto& t : workers_)
        if (t.joinable())
            t.join();
}

bool ThreadPool::is_worker() const {
    return current_pool == this;
}

void ThreadPool::work(std::string name, Priority priority) {
    if (!name.empty())
        set_thread_name(name);
    // Linux keeps the nice value per thread (and threads started from here inherit it). The step
    // is relative, so a program started niced still puts its background work below its own; a
    // refusal leaves the worker at the normal priority, which is only slower for others.
    if (priority == Priority::Background) {
        const auto tid = static_cast<id_t>(::gettid());
        // -1 is a valid nice value as well as the error return, so only errno, cleared first,
        // tells them apart.
        errno = 0;
        const int base = ::getpriority(PRIO_PROCESS, tid);
        const int target = errno == 0 ? std::min(base + kBackgroundNice, 19) : kBackgroundNice;
        if (::setpriority(PRIO_PROCESS, tid, target) != 0)
            diag("pool", "{}: could not lower the priority", name);
    }
    current_pool = this;
    for (;;) {
        Job job;
        {
            std::unique_lock lk(mu_);
            cv_.wait(lk, [&] { return stopping_ || !queue_.empty(); });
            if (queue_.empty())
                return; // stopping, and nothing left to run
            job = std::move(queue_.front());
            queue_.pop_front();
        }
        // An exception that left the thread function would end the program, so a failed job is
        // logged and the worker goes on.
        try {
            job();
        } catch (...) {
            diag("pool", "job on {} failed: {}", name, describe(std::current_exception()));
        }
    }
}

void ThreadPool::spawn(Job job) {
    {
        std::lock_guard lk(mu_);
        queue_.push_back(std::move(job));
    }
    cv_.notify_one();
}

void ThreadPool::parallel_for(std::size_t count, const std::function<void(std::size_t)>& fn) {
    if (count == 0)
        return;
    // Shared with helper jobs that may start after this call has returned; they then find no
    // index left and end without touching `fn`.
    struct Loop {
        std::atomic<std::size_t> next{0};
        std::size_t count = 0;
        std::mutex mu;
        std::condition_variable cv;
        std::size_t done = 0;
        std::exception_ptr error;
        const std::function<void(std::size_t)>* fn = nullptr;

        void run() {
            for (;;) {
                // Each index is handed out once, to whichever thread asks next, so a slow item
                // does not hold up the others.
                std::size_t i = next.fetch_add(1);
                if (i >= count)
                    return;
                std::exception_ptr e;
                try {
                    (*fn)(i);
                } catch (...) {
                    e = std::current_exception();
                }
                std::lock_guard lk(mu);
                // The first exception is kept for the caller. The remaining indices still run,
                // since the wait below needs `done` to reach `count`.
                if (e && !error)
                    error = e;
                if (++done == count)
                    cv.notify_all();
            }
        }
    };
    auto loop = std::make_shared<Loop>();
    loop->count = count;
    loop->fn = &fn;

    // A worker that calls this takes part itself: if all workers only waited, nobody would be left
    // to run the helpers. With size() at 4 and 10 items it spawns 3 helpers and acts as the
    // fourth, while an outside caller spawns 4 and waits.
    bool inside = is_worker();
    std::size_t helpers = std::min(count, size()) - (inside ? 1 : 0);
    for (std::size_t h = 0; h < helpers; ++h)
        spawn([loop] { loop->run(); });
    if (inside)
        loop->run();
    // `fn` belongs to the caller, so returning before the last index is done would leave the
    // helpers a dangling pointer.
    std::unique_lock lk(loop->mu);
    loop->cv.wait(lk, [&] { return loop->done == count; });
    if (loop->error)
        std::rethrow_exception(loop->error);
}

} // namespace kesta
