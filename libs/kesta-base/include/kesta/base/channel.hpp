#pragma once
// An unbounded multi-producer, single-consumer channel. Senders are copied freely (one per
// producer thread); the receiver is unique. Sending never blocks. Once every sender is gone the
// receiver drains what is queued and then reads "closed"; once the receiver is gone, sends fail
// and the value is dropped.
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

} // namespace kesta
