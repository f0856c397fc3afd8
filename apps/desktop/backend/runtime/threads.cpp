#include "kesta/app/threads.hpp"

#include "kesta/app/app.hpp"
#include "kesta/base/diag.hpp"
#include "kesta/base/pool.hpp"
#include "runtime/thread_keeper.hpp"

#include <algorithm>
#include <condition_variable>
#include <exception>
#include <list>
#include <system_error>
#include <thread>

#include <sys/syscall.h>
#include <unistd.h>

namespace kesta::app {

void keep_unjoined(std::jthread thread) {
    static auto* kept = new std::vector<std::jthread>;
    static std::mutex mu;
    std::lock_guard lk(mu);
    kept->push_back(std::move(thread));
}

namespace {

// A joined thread's task can stay listed under /proc/self/task for a moment after the join has
// returned (the kernel wakes the joiner before it lets the task go); waiting for it keeps "joined"
// meaning "gone" for whoever looks next.
void await_task_gone(pid_t tid) {
    const pid_t pid = ::getpid();
    for (int i = 0; tid > 0 && i < 1000 && ::syscall(SYS_tgkill, pid, tid, 0) == 0; ++i)
        std::this_thread::sleep_for(std::chrono::microseconds(100));
}

// A thread that has ended, joined when this goes.
struct EndedThread {
    std::jthread thread;
    pid_t tid = 0;

    EndedThread(std::jthread t, pid_t id) : thread(std::move(t)), tid(id) {}
    EndedThread(EndedThread&&) = default;
    EndedThread& operator=(EndedThread&&) = default;
    ~EndedThread() {
        if (!thread.joinable())
            return;
        thread.join();
        await_task_gone(tid);
    }
};

} // namespace

struct ThreadGroup::Shared {
    struct Entry {
        std::string name;
        std::jthread thread;
        pid_t tid = 0; // set by the thread itself before it runs its body
        bool ended = false;
        // Its handle was given up on; the node stays until the thread ends, since it marks it.
        bool abandoned = false;
    };

    std::mutex mu;
    std::condition_variable cv;
    std::stop_source stop;
    std::list<Entry> entries; // oldest first; a node stays put while its thread runs

    // With `mu` held: takes out the entries whose threads have ended, newest first.
    std::vector<EndedThread> take_ended() {
        std::vector<EndedThread> out;
        for (auto it = entries.end(); it != entries.begin();) {
            --it;
            if (it->ended) {
                out.emplace_back(std::move(it->thread), it->tid);
                it = entries.erase(it);
            }
        }
        return out;
    }
    // With `mu` held: whether every thread but the caller's has ended.
    bool others_ended() const {
        const auto self = std::this_thread::get_id();
        return std::all_of(entries.begin(), entries.end(), [&](const Entry& e) {
            return e.ended || e.abandoned || e.thread.get_id() == self;
        });
    }
    // With `mu` held: gives up on the threads that have not ended.
    void abandon_running() {
        for (auto& e : entries) {
            if (e.ended || e.abandoned)
                continue;
            e.abandoned = true;
            keep_unjoined(std::move(e.thread));
        }
    }
};

ThreadGroup::ThreadGroup() : shared_(std::make_shared<Shared>()) {}

ThreadGroup::~ThreadGroup() {
    request_stop();
    std::vector<EndedThread> ended;
    {
        std::unique_lock lk(shared_->mu);
        shared_->cv.wait(lk, [&] { return shared_->others_ended(); });
        ended = shared_->take_ended();
        // Only the caller's own thread can be left: it is ending, and cannot join itself.
        shared_->abandon_running();
    }
    ended.clear();
}

Result<void, std::string> ThreadGroup::start(std::string name, StopBody body) {
    std::vector<EndedThread> ended;
    std::lock_guard lk(shared_->mu);
    if (shared_->stop.stop_requested())
        return fail(std::string("stopping"));
    // Threads that have ended since the last start are joined here, so a long-lived group stays
    // small.
    ended = shared_->take_ended();
    auto& entry = shared_->entries.emplace_back();
    entry.name = std::move(name);
    try {
        entry.thread = std::jthread([shared = shared_, entry = &entry, body = std::move(body)]() mutable {
            set_thread_name(entry->name);
            {
                std::lock_guard started(shared->mu);
                entry->tid = ::gettid();
            }
            try {
                // The body and its captures go before the thread counts as ended: a joiner may
                // free what they point to as soon as it has.
                auto run = std::move(body);
                run(shared->stop.get_token());
            } catch (const std::exception& e) {
                diag("thread", "{}: {}", entry->name, e.what());
            } catch (...) {
                diag("thread", "{}: unknown exception", entry->name);
            }
            {
                std::lock_guard done(shared->mu);
                entry->ended = true;
            }
            shared->cv.notify_all();
        });
    } catch (const std::system_error& e) {
        shared_->entries.pop_back();
        return fail(std::string(e.code().message()));
    }
    return {};
}

std::stop_token ThreadGroup::token() const {
    return shared_->stop.get_token();
}

void ThreadGroup::request_stop() {
    shared_->stop.request_stop();
}

bool ThreadGroup::stop_requested() const {
    return shared_->stop.stop_requested();
}

std::vector<std::string> ThreadGroup::join_until(Deadline deadline) {
    std::vector<EndedThread> ended;
    std::vector<std::string> left;
    {
        std::unique_lock lk(shared_->mu);
        if (deadline == Deadline::max())
            shared_->cv.wait(lk, [&] { return shared_->others_ended(); });
        else
            shared_->cv.wait_until(lk, deadline, [&] { return shared_->others_ended(); });
        ended = shared_->take_ended();
        for (const auto& e : shared_->entries)
            if (!e.abandoned && e.thread.get_id() != std::this_thread::get_id())
                left.push_back(e.name);
    }
    ended.clear(); // joins, newest first
    return left;
}

std::vector<std::string> ThreadGroup::stop_and_join(Deadline deadline) {
    request_stop();
    return join_until(deadline);
}

void ThreadGroup::abandon() {
    std::lock_guard lk(shared_->mu);
    shared_->abandon_running();
}

std::vector<std::string> ThreadGroup::running() const {
    std::lock_guard lk(shared_->mu);
    std::vector<std::string> names;
    for (const auto& e : shared_->entries)
        if (!e.ended)
            names.push_back(e.name);
    return names;
}

void AppThreads::on_exit(StopStep step) {
    std::lock_guard lk(mu_);
    steps_.push_back(std::move(step));
}

std::vector<std::string> AppThreads::stop_all(Deadline deadline) {
    threads_.request_stop();
    std::vector<StopStep> steps;
    {
        std::lock_guard lk(mu_);
        steps.swap(steps_);
    }
    std::vector<std::string> left;
    for (auto it = steps.rbegin(); it != steps.rend(); ++it) {
        auto names = (*it)(deadline);
        left.insert(left.end(), names.begin(), names.end());
    }
    auto names = threads_.join_until(deadline);
    left.insert(left.end(), names.begin(), names.end());
    return left;
}

AppThreads& app_threads(const App& app) {
    return app.threads();
}

} // namespace kesta::app
