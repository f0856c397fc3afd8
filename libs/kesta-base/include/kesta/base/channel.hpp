#pragma once
// Channels between threads. An unbounded multi-producer, single-consumer channel. Senders are copied freely
// (one per producer thread); the receiver is unique. Sending never blocks. Once every sender is gone the
// receiver drains what is queued and then reads "closed"; once the receiver is gone, sends fail
// and the value is dropped. A bounded variant below holds at most its capacity: a sender either
// offers without waiting or waits for room.
#include "kesta/base/result.hpp"

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <memory>
#include <mutex>
#include <utility>

namespace kesta {

enum class RecvError { Timeout, Closed };

namespace detail {
template <class T>
struct ChannelState {
    std::mutex mu;
    std::condition_variable cv;
    std::deque<T> queue;
    std::size_t senders = 1;
    bool receiver = true;
};
} // namespace detail

template <class T>
class Receiver;

template <class T>
class Sender {
public:
    Sender(const Sender& o) : state_(o.state_) {
        if (state_) {
            std::lock_guard lock(state_->mu);
            ++state_->senders;
        }
    }
    Sender(Sender&& o) noexcept : state_(std::move(o.state_)) {}
    Sender& operator=(Sender o) noexcept {
        std::swap(state_, o.state_);
        return *this;
    }
    ~Sender() { release(); }

    // False when the receiver is gone; the value is dropped then.
    bool send(T value) const {
        if (!state_)
            return false;
        {
            std::lock_guard lock(state_->mu);
            if (!state_->receiver)
                return false;
            state_->queue.push_back(std::move(value));
        }
        state_->cv.notify_one();
        return true;
    }

private:
    template <class U>
    friend std::pair<Sender<U>, Receiver<U>> channel();
    explicit Sender(std::shared_ptr<detail::ChannelState<T>> s) : state_(std::move(s)) {}
    void release() {
        if (!state_)
            return;
        bool last = false;
        {
            std::lock_guard lock(state_->mu);
            last = --state_->senders == 0;
        }
        if (last)
            state_->cv.notify_all();
        state_.reset();
    }

    std::shared_ptr<detail::ChannelState<T>> state_;
};

template <class T>
class Receiver {
public:
    Receiver(Receiver&& o) noexcept : state_(std::move(o.state_)) {}
    Receiver& operator=(Receiver&& o) noexcept {
        if (this != &o) {
            release();
            state_ = std::move(o.state_);
        }
        return *this;
    }
    Receiver(const Receiver&) = delete;
    Receiver& operator=(const Receiver&) = delete;
    ~Receiver() { release(); }

    // Blocks for the next value; Closed once every sender is gone and nothing is queued.
    Result<T, RecvError> recv() { return recv_until_impl(nullptr); }

    // Waits at most `timeout`; Timeout when nothing arrived in time.
    template <class Rep, class Period>
    Result<T, RecvError> recv_for(std::chrono::duration<Rep, Period> timeout) {
        auto deadline = std::chrono::steady_clock::now() + timeout;
        return recv_until_impl(&deadline);
    }

    // A queued value without waiting; Timeout when none is queued and senders remain.
    Result<T, RecvError> try_recv() {
        auto now = std::chrono::steady_clock::now();
        return recv_until_impl(&now);
    }

private:
    template <class U>
    friend std::pair<Sender<U>, Receiver<U>> channel();
    explicit Receiver(std::shared_ptr<detail::ChannelState<T>> s) : state_(std::move(s)) {}

    Result<T, RecvError> recv_until_impl(const std::chrono::steady_clock::time_point* deadline) {
        if (!state_)
            return fail(RecvError::Closed);
        std::unique_lock lock(state_->mu);
        auto ready = [&] { return !state_->queue.empty() || state_->senders == 0; };
        if (deadline) {
            if (!state_->cv.wait_until(lock, *deadline, ready))
                return fail(RecvError::Timeout);
        } else {
            state_->cv.wait(lock, ready);
        }
        if (state_->queue.empty())
            return fail(RecvError::Closed);
        T value = std::move(state_->queue.front());
        state_->queue.pop_front();
        return value;
    }

    void release() {
        if (!state_)
            return;
        std::deque<T> dropped;
        {
            std::lock_guard lock(state_->mu);
            state_->receiver = false;
            dropped.swap(state_->queue);
        }
        state_.reset();
    }

    std::shared_ptr<detail::ChannelState<T>> state_;
};

template <class T>
std::pair<Sender<T>, Receiver<T>> channel() {
    auto state = std::make_shared<detail::ChannelState<T>>();
    return {Sender<T>(state), Receiver<T>(std::move(state))};
}

// ---- Bounded ----------------------------------------------------------------------------------

enum class TrySend { Sent, Full, Closed };

namespace detail {
template <class T>
struct BoundedState {
    explicit BoundedState(std::size_t cap) : capacity(cap == 0 ? 1 : cap) {}
    std::mutex mu;
    std::condition_variable readable;
    std::condition_variable writable;
    std::deque<T> queue;
    std::size_t capacity;
    std::size_t senders = 1;
    bool receiver = true;
};
} // namespace detail

template <class T>
class BoundedReceiver;

template <class T>
class BoundedSender {
public:
    // Connected to nothing: every send fails as Closed.
    BoundedSender() = default;
    BoundedSender(const BoundedSender& o) : state_(o.state_) {
        if (state_) {
            std::lock_guard lock(state_->mu);
            ++state_->senders;
        }
    }
    BoundedSender(BoundedSender&& o) noexcept : state_(std::move(o.state_)) {}
    BoundedSender& operator=(BoundedSender o) noexcept {
        std::swap(state_, o.state_);
        return *this;
    }
    ~BoundedSender() { close(); }

    // Queues the value when there is room; on Full or Closed the value stays with the caller.
    TrySend try_send(T& value) const {
        if (!state_)
            return TrySend::Closed;
        {
            std::lock_guard lock(state_->mu);
            if (!state_->receiver)
                return TrySend::Closed;
            if (state_->queue.size() >= state_->capacity)
                return TrySend::Full;
            state_->queue.push_back(std::move(value));
        }
        state_->readable.notify_one();
        return TrySend::Sent;
    }

    // Waits for room; false (the value dropped) when the receiver is gone, also while waiting.
    bool send(T value) const {
        if (!state_)
            return false;
        {
            std::unique_lock lock(state_->mu);
            state_->writable.wait(
                lock, [&] { return !state_->receiver || state_->queue.size() < state_->capacity; });
            if (!state_->receiver)
                return false;
            state_->queue.push_back(std::move(value));
        }
        state_->readable.notify_one();
        return true;
    }

    // This sender's end, before it is destroyed.
    void close() {
        if (!state_)
            return;
        bool last = false;
        {
            std::lock_guard lock(state_->mu);
            last = --state_->senders == 0;
        }
        if (last)
            state_->readable.notify_all();
        state_.reset();
    }

private:
    template <class U>
    friend std::pair<BoundedSender<U>, BoundedReceiver<U>> bounded_channel(std::size_t);
    explicit BoundedSender(std::shared_ptr<detail::BoundedState<T>> s) : state_(std::move(s)) {}
    std::shared_ptr<detail::BoundedState<T>> state_;
};

template <class T>
class BoundedReceiver {
public:
    BoundedReceiver(BoundedReceiver&& o) noexcept : state_(std::move(o.state_)) {}
    BoundedReceiver& operator=(BoundedReceiver&& o) noexcept {
        if (this != &o) {
            close();
            state_ = std::move(o.state_);
        }
        return *this;
    }
    BoundedReceiver(const BoundedReceiver&) = delete;
    BoundedReceiver& operator=(const BoundedReceiver&) = delete;
    ~BoundedReceiver() { close(); }

    // Blocks for the next value; Closed once every sender is gone and nothing is queued.
    Result<T, RecvError> recv() {
        if (!state_)
            return fail(RecvError::Closed);
        std::unique_lock lock(state_->mu);
        state_->readable.wait(lock, [&] { return !state_->queue.empty() || state_->senders == 0; });
        return take(lock);
    }

    // A queued value without waiting; Timeout when none is queued and senders remain.
    Result<T, RecvError> try_recv() {
        if (!state_)
            return fail(RecvError::Closed);
        std::unique_lock lock(state_->mu);
        if (state_->queue.empty())
            return fail(state_->senders == 0 ? RecvError::Closed : RecvError::Timeout);
        return take(lock);
    }

    // Senders fail from now on, waiting ones too; what was queued is dropped.
    void close() {
        if (!state_)
            return;
        std::deque<T> dropped;
        {
            std::lock_guard lock(state_->mu);
            state_->receiver = false;
            dropped.swap(state_->queue);
        }
        state_->writable.notify_all();
        state_.reset();
    }

private:
    template <class U>
    friend std::pair<BoundedSender<U>, BoundedReceiver<U>> bounded_channel(std::size_t);
    explicit BoundedReceiver(std::shared_ptr<detail::BoundedState<T>> s) : state_(std::move(s)) {}

    Result<T, RecvError> take(std::unique_lock<std::mutex>& lock) {
        if (state_->queue.empty())
            return fail(RecvError::Closed);
        T value = std::move(state_->queue.front());
        state_->queue.pop_front();
        lock.unlock();
        state_->writable.notify_one();
        return value;
    }

    std::shared_ptr<detail::BoundedState<T>> state_;
};

// At most `capacity` values queued (0 counts as 1).
template <class T>
std::pair<BoundedSender<T>, BoundedReceiver<T>> bounded_channel(std::size_t capacity) {
    auto state = std::make_shared<detail::BoundedState<T>>(capacity);
    return {BoundedSender<T>(state), BoundedReceiver<T>(std::move(state))};
}

} // namespace kesta
