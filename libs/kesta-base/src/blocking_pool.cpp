#include "kesta/base/blocking_pool.hpp"

#include "kesta/base/diag.hpp"
#include "kesta/base/pool.hpp"

#include <exception>
#include <system_error>

namespace kesta {

BlockingPool::BlockingPool(Options options) : options_(std::move(options)) {
    if (options_.stop.stop_possible())
        owner_stop_.emplace(options_.stop, std::function<void()>([this] { drop_queue(); }));
}

BlockingPool::~BlockingPool() {
    // The owner's token must not call into a pool that is going.
    owner_stop_.reset();
    std::unique_lock lk(mu_);
    stopping_ = true;
    cv_.notify_all();
    cv_done_.wait(lk, [&] { return workers_.empty(); });
    join_exited(lk);
}

void BlockingPool::join_exited(std::unique_lock<std::mutex>& lk) {
    if (exited_.empty())
        return;
    auto done = std::move(exited_);
    exited_.clear();
    lk.unlock();
    for (auto& t : done)
        t.join(); // these threads have left work() already
    lk.lock();
}

void BlockingPool::spawn(PlainJob job) {
    spawn(Job([job = std::move(job)](std::stop_token) mutable { job(); }));
}

void BlockingPool::spawn(Job job) {
    std::unique_lock lk(mu_);
    if (dropping_) {
        lk.unlock(); // the job's captures may answer a caller as they go
        job = nullptr;
        return;
    }
    join_exited(lk);
    queue_.push_back(std::move(job));
    if (idle_ >= queue_.size()) {
        cv_.notify_one();
        return;
    }
    if (workers_.size() >= options_.max_threads)
        return; // a running thread takes it later
    auto self = workers_.emplace(workers_.end());
    try {
        *self = std::thread([this, self] { work(self); });
    } catch (const std::system_error& e) {
        workers_.erase(self);
        diag("pool", "cannot start a blocking thread: {}", e.what());
        if (workers_.empty()) {
            Job dropped = std::move(queue_.back());
            queue_.pop_back();
            lk.unlock(); // the job's captures may answer a caller as they go
        }
    }
}

void BlockingPool::work(Worker self) {
    set_thread_name(options_.thread_name);
    std::unique_lock lk(mu_);
    for (;;) {
        ++idle_;
        bool has_job = cv_.wait_for(lk, options_.keep_alive, [&] { return stopping_ || !queue_.empty(); });
        --idle_;
        if (queue_.empty()) {
            if (!has_job || stopping_)
                break;
            continue;
        }
        Job job = std::move(queue_.front());
        queue_.pop_front();
        lk.unlock();
        try {
            job(stop_.get_token());
        } catch (const std::exception& e) {
            diag("pool", "blocking job failed: {}", e.what());
        } catch (...) {
            diag("pool", "blocking job failed: unknown exception");
        }
        job = nullptr; // release captures outside the lock
        lk.lock();
    }
    exited_.push_back(std::move(*self));
    workers_.erase(self);
    cv_done_.notify_all();
}

void BlockingPool::drop_queue() {
    std::deque<Job> dropped;
    {
        std::lock_guard lk(mu_);
        dropping_ = true;
        dropped.swap(queue_);
    }
    stop_.request_stop();
    dropped.clear(); // answers their responders, outside the lock
}

std::vector<std::string> BlockingPool::stop(Deadline deadline) {
    drop_queue();
    std::unique_lock lk(mu_);
    stopping_ = true;
    cv_.notify_all();
    if (deadline == Deadline::max())
        cv_done_.wait(lk, [&] { return workers_.empty(); });
    else
        cv_done_.wait_until(lk, deadline, [&] { return workers_.empty(); });
    join_exited(lk);
    return std::vector<std::string>(workers_.size(), options_.thread_name);
}

std::size_t BlockingPool::threads() const {
    std::lock_guard lk(mu_);
    return workers_.size();
}

std::size_t BlockingPool::idle_threads() const {
    std::lock_guard lk(mu_);
    return idle_;
}

std::size_t BlockingPool::queued() const {
    std::lock_guard lk(mu_);
    return queue_.size();
}

} // namespace kesta
