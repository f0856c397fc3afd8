/*
 * Runs connection handlers on worker threads until the busy and queued ones reach the limit, and
 * hands the surplus to one refusing thread. enqueue picks the queue, work and refuse drain them,
 * and a thread-local slot tells the static calls made inside a handler which pool and state their
 * thread has. One mutex guards the queues and counters and is let go while a handler runs.
 * shut_accepted_reads works apart from the pool, on the process's open descriptors.
 */
#include "serve/request_pool.hpp"

#include "kesta/base/pool.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <charconv>
#include <filesystem>
#include <string_view>

namespace kesta::app {

namespace {

struct Slot {
    // Stays null outside the workers, the refusing thread included, so release_current does
    // nothing there.
    RequestPool* pool = nullptr;
    bool counted = false;
    bool refusing = false;
};
thread_local Slot tl_slot;

} // namespace

RequestPool::RequestPool(std::size_t request_threads, std::string name, std::function<void()> wake)
    : limit_(request_threads == 0 ? 1 : request_threads), name_(std::move(name)), wake_(std::move(wake)) {
    refuser_ = std::thread([this] { refuse(); });
}

RequestPool::~RequestPool() {
    shutdown();
}

void RequestPool::enqueue(std::function<void()> fn) {
    std::unique_lock lk(mu_);
    if (shutdown_)
        return;
    // Queued connections count too: a full pool never lets a new one wait behind the busy ones.
    if (busy_ + jobs_.size() >= limit_) {
        refusals_.push_back(std::move(fn));
        refuse_cv_.notify_one();
        return;
    }
    jobs_.push_back(std::move(fn));
    // A woken thread stays in idle_ until it holds the lock again, so the test is against the
    // whole queue: with one idle thread and a second job just queued, 1 >= 2 fails and a new
    // thread starts. That thread checks the queue before it waits, so it needs no notify.
    if (idle_ >= jobs_.size()) {
        cv_.notify_one();
        return;
    }
    // Threads are made as they are needed: released streams keep theirs until they end.
    threads_.emplace_back([this] { work(); });
}

void RequestPool::shutdown() {
    std::vector<std::thread> threads;
    std::function<void()> wake;
    {
        std::lock_guard lk(mu_);
        shutdown_ = true;
        // Taken out under the lock, so a second call, such as the destructor's, finds nothing to
        // wake or join. The joins come after the lock is released, since the workers need it to
        // finish.
        threads.swap(threads_);
        wake.swap(wake_);
    }
    if (wake)
        wake();
    cv_.notify_all();
    refuse_cv_.notify_all();
    for (auto& t : threads)
        t.join();
    if (refuser_.joinable())
        refuser_.join();
}

void RequestPool::release_current() {
    Slot& s = tl_slot;
    if (!s.pool || !s.counted)
        return;
    std::lock_guard lk(s.pool->mu_);
    s.counted = false;
    --s.pool->busy_;
}

bool RequestPool::refusing() {
    return tl_slot.refusing;
}

std::size_t RequestPool::busy() const {
    std::lock_guard lk(mu_);
    return busy_;
}

void RequestPool::work() {
    set_thread_name(name_);
    tl_slot.pool = this;
    std::unique_lock lk(mu_);
    for (;;) {
        ++idle_;
        cv_.wait(lk, [&] { return shutdown_ || !jobs_.empty(); });
        --idle_;
        if (jobs_.empty())
            return; // shut down with nothing left
        auto fn = std::move(jobs_.front());
        jobs_.pop_front();
        ++busy_;
        tl_slot.counted = true;
        lk.unlock();
        fn();
        lk.lock();
        // A released connection has already left busy_; taking it off again would make the
        // unsigned count wrap when it is 0.
        if (tl_slot.counted)
            --busy_;
        tl_slot.counted = false;
    }
}

void RequestPool::refuse() {
    set_thread_name(name_ + "-full");
    tl_slot.refusing = true;
    std::unique_lock lk(mu_);
    for (;;) {
        refuse_cv_.wait(lk, [&] { return shutdown_ || !refusals_.empty(); });
        if (refusals_.empty())
            return;
        auto fn = std::move(refusals_.front());
        refusals_.pop_front();
        lk.unlock();
        fn();
        lk.lock();
    }
}

namespace {

// A socket accepted on 127.0.0.1:port: its own address is that one and it has a peer (the
// listener has none; a connection this process made to the port has another local port).
bool accepted_on(int fd, std::uint16_t port) {
    sockaddr_in self{};
    socklen_t len = sizeof self;
    if (::getsockname(fd, reinterpret_cast<sockaddr*>(&self), &len) != 0 || len != sizeof self ||
        self.sin_family != AF_INET || ntohs(self.sin_port) != port ||
        ntohl(self.sin_addr.s_addr) != INADDR_LOOPBACK)
        return false;
    sockaddr_in peer{};
    len = sizeof peer;
    return ::getpeername(fd, reinterpret_cast<sockaddr*>(&peer), &len) == 0;
}

} // namespace

void shut_accepted_reads(std::uint16_t port) {
    std::error_code ec;
    for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd", ec)) {
        const std::string name = entry.path().filename().string();
        int fd = -1;
        auto [end, err] = std::from_chars(name.data(), name.data() + name.size(), fd);
        // The whole name must be a number: "12" passes, "12a" leaves end short of the name's end.
        if (err != std::errc() || end != name.data() + name.size())
            continue;
        if (accepted_on(fd, port))
            (void)::shutdown(fd, SHUT_RD);
    }
}

} // namespace kesta::app
