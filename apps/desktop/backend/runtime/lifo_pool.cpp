#include "runtime/lifo_pool.hpp"

#include "kesta/base/diag.hpp"
#include "kesta/base/pool.hpp"
#include "runtime/thread_keeper.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <exception>
#include <system_error>
#include <thread>
#include <vector>

namespace kesta::app {

namespace {

// A job that throws must not take the process down with it (an exception leaving a thread's body
// terminates); its captures are destroyed, and a captured responder answers for it.
void run_job(LifoPool::Job& job, bool superseded) {
    try {
        job(superseded);
    } catch (const std::exception& e) {
        diag("view", "job failed: {}", e.what());
    } catch (...) {
        diag("view", "job failed");
    }
}

void lifo_worker(const std::shared_ptr<LifoPool::Inner>& inner) {
    for (;;) {
        LifoPool::Job job;
        {
            std::unique_lock lk(inner->mu);
            inner->ready.wait(lk, [&] { return inner->stopping || !inner->queue.empty(); });
            if (inner->stopping)
                return;
            job = std::move(inner->queue.back());
            inner->queue.pop_back();
        }
        run_job(job, false);
    }
}

} // namespace

LifoPool::LifoPool(std::size_t workers, std::size_t max_waiting, std::string name)
    : inner_(std::make_shared<Inner>(max_waiting)), name_(std::move(name)) {
    workers = std::max<std::size_t>(workers, 1);
    workers_.reserve(workers);
    for (std::size_t i = 0; i < workers; ++i) {
        std::string thread_name = fmt::format("{}-{}", name_, i);
        try {
            workers_.emplace_back([inner = inner_, thread_name] {
                set_thread_name(thread_name);
                lifo_worker(inner);
            });
        } catch (const std::system_error& e) {
            stop();
            throw std::system_error(e.code(), "spawn lifo worker");
        }
    }
}

LifoPool::~LifoPool() {
    stop();
    // A job's last reference to the pool can end it on one of its own workers, which is ending
    // too and cannot join itself.
    const auto self = std::this_thread::get_id();
    for (auto& t : workers_)
        if (t.get_id() == self)
            keep_unjoined(std::move(t));
}

void LifoPool::stop() {
    std::deque<Job> left;
    {
        std::lock_guard lk(inner_->mu);
        inner_->stopping = true;
        left.swap(inner_->queue);
    }
    inner_->ready.notify_all();
    // The jobs nobody will serve now still run once, as pushed out, so each answers its caller.
    for (Job& job : left)
        run_job(job, true);
    const auto self = std::this_thread::get_id();
    for (auto& t : workers_)
        if (t.joinable() && t.get_id() != self)
            t.join();
}

void LifoPool::submit(Job job) {
    std::vector<Job> pushed_out;
    {
        std::lock_guard lk(inner_->mu);
        if (inner_->stopping) {
            pushed_out.push_back(std::move(job));
        } else {
            inner_->queue.push_back(std::move(job));
        }
        while (inner_->queue.size() > inner_->max_waiting) {
            pushed_out.push_back(std::move(inner_->queue.front()));
            inner_->queue.pop_front();
        }
    }
    inner_->ready.notify_one();
    for (Job& old : pushed_out)
        run_job(old, true);
}

std::size_t LifoPool::waiting() const {
    std::lock_guard lk(inner_->mu);
    return inner_->queue.size();
}

std::size_t view_workers(unsigned processors) {
    return std::clamp<std::size_t>(processors, 2, 8);
}

ViewPools make_view_pools(unsigned processors) {
    return ViewPools{std::make_shared<LifoPool>(view_workers(processors), kViewWaiting, "view"),
                     std::make_shared<LifoPool>(kViewNetWorkers, kViewNetWaiting, "view-net")};
}

} // namespace kesta::app
