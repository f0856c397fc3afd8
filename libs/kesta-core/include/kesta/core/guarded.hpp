#pragma once
// A value that can only be reached while its mutex is held.
#include <mutex>
#include <utility>

namespace kesta::core {

template <class T>
class Guarded {
public:
    class Guard {
    public:
        T& operator*() const { return *value_; }
        T* operator->() const { return value_; }

    private:
        friend class Guarded;
        Guard(std::mutex& m, T& v) : lock_(m), value_(&v) {}
        std::unique_lock<std::mutex> lock_;
        T* value_;
    };

    Guarded() = default;
    template <class... A>
    explicit Guarded(std::in_place_t, A&&... args) : value_(std::forward<A>(args)...) {}

    Guard lock() { return Guard(mutex_, value_); }

private:
    std::mutex mutex_;
    T value_;
};

} // namespace kesta::core
