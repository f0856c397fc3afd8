/*
 * Limits how many heavy decodes run at once through one process-wide counter. acquire blocks until
 * fewer than kLimit permits are out; release returns the slot and wakes one waiter. A separate
 * per-thread count exists to detect nested requests.
 */
#include "kesta/decode/heavy.hpp"

#include <cassert>
#include <condition_variable>
#include <mutex>

namespace kesta::decode {
namespace {

struct Counter {
    std::mutex mu;
    std::condition_variable cv;
    unsigned outstanding = 0;
    unsigned waiting = 0;
    unsigned long long acquisitions = 0;
    unsigned long long nested = 0;
};

Counter& counter() {
    static Counter c;
    return c;
}

thread_local unsigned t_held = 0;

} // namespace

Permit Permit::acquire() {
    // With a limit of two, two threads that each hold a permit and ask for another wait forever.
    assert(t_held == 0 && "heavy-decode permits do not nest");
    auto& c = counter();
    std::unique_lock lock(c.mu);
    if (t_held > 0)
        ++c.nested;
    ++c.waiting;
    c.cv.wait(lock, [&] { return c.outstanding < kLimit; });
    --c.waiting;
    ++c.outstanding;
    ++c.acquisitions;
    lock.unlock();
    ++t_held;
    Permit p;
    p.held_ = true;
    return p;
}

Permit& Permit::operator=(Permit&& o) noexcept {
    if (this != &o) {
        // The permit held so far goes back first, or its slot would stay taken for good; clearing
        // o.held_ then keeps the moved slot from being returned twice.
        release();
        held_ = o.held_;
        o.held_ = false;
    }
    return *this;
}

void Permit::release() noexcept {
    if (!held_)
        return;
    held_ = false;
    // Keeps the unsigned count from wrapping when a permit is released on a thread that did not
    // acquire it.
    if (t_held > 0)
        --t_held;
    auto& c = counter();
    {
        std::lock_guard lock(c.mu);
        if (c.outstanding > 0)
            --c.outstanding;
    }
    c.cv.notify_one();
}

unsigned Permit::held_by_this_thread() {
    return t_held;
}

Permit::Stats Permit::stats() {
    auto& c = counter();
    std::lock_guard lock(c.mu);
    return {c.outstanding, c.waiting};
}

unsigned long long Permit::acquisitions() {
    auto& c = counter();
    std::lock_guard lock(c.mu);
    return c.acquisitions;
}

unsigned long long Permit::nested_requests() {
    auto& c = counter();
    std::lock_guard lock(c.mu);
    return c.nested;
}

} // namespace kesta::decode
