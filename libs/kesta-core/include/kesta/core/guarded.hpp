#pragma once
// Ranked locks: every lock of a library has a rank, and a thread may only take a lock ranked above
// every lock it already holds. The order is checked on each acquisition with a per-thread set of
// held ranks, in every build: a lock taken out of order aborts at once, naming both ranks, instead
// of deadlocking one day under load. Guards belong to the thread that took them: one let go on
// another thread aborts too, since it would leave the rank marked on the thread that took it.
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <thread>
#include <type_traits>
#include <utility>

namespace kesta::core {

// Every lock's rank, outermost first: the library's own, with the application's around them. The
// application holds its registry locks while it opens or makes a library; its runtime tables come
// last and take no other lock while held.
enum class LockRank : std::uint8_t {
    library_switch,  // the application's library switch, from the open to the exchange
    registry,        // the application's registry of libraries, libraries.json
    bookmark,        // from the lookup of a URL to the storing of its bookmark
    auto_import_run, // a restart of automatic import, from emptying its slot to filling it again
    folder_ops,      // scans, folder removal, imports, transfers, merges, XMP folder syncs
    xmp,             // a whole sidecar write
    writer,          // the write connection
    online,          // the online flags of folders
    probe,           // the volume probe
    readers,         // the idle reader connections
    scan_queue,      // the running folder scans of an open library
    watchers,        // the file watchers of its source folders
    auto_import,     // the watcher of its automatic-import folders
    pinterest,       // the pictures saved from the Pinterest window
};

namespace lock_order {

// Marks `rank` held by this thread; aborts when this thread holds it or a lock ranked after it.
void acquire(LockRank rank);
void release(LockRank rank) noexcept;
// Whether this thread holds a lock of `rank`.
bool holds(LockRank rank) noexcept;
// Aborts, naming the rank: a guard that another thread took is let go on this one.
[[noreturn]] void released_elsewhere(LockRank rank);

// Runs `f` so that the data-parallel work it starts and waits for is its own: while this thread
// waits, it runs only tasks of that work, never a job another thread handed to the pool because
// the pool was full. Under a held lock that job might take the same lock on this thread.
void isolated(const std::function<void()>& f);

// The mark and the mutex taken together: a lock that throws leaves no mark behind.
template <LockRank R>
std::unique_lock<std::mutex> take(std::mutex& m) {
    acquire(R);
    try {
        return std::unique_lock<std::mutex>(m);
    } catch (...) {
        release(R);
        throw;
    }
}

} // namespace lock_order

// A mutex of one rank, locked through its guard only.
template <LockRank R>
class RankedMutex {
public:
    class Guard {
    public:
        Guard(Guard&& o) noexcept : lock_(std::move(o.lock_)), owner_(o.owner_) {}
        Guard& operator=(Guard&&) = delete;
        ~Guard() { unlock(); }

        // Lets go before the scope ends, on the thread that took it.
        void unlock() {
            if (lock_.owns_lock()) {
                if (owner_ != std::this_thread::get_id())
                    lock_order::released_elsewhere(R);
                lock_.unlock();
                lock_order::release(R);
            }
        }

    private:
        friend class RankedMutex;
        explicit Guard(std::mutex& m) : lock_(lock_order::take<R>(m)), owner_(std::this_thread::get_id()) {}
        std::unique_lock<std::mutex> lock_;
        std::thread::id owner_;
    };

    Guard lock() { return Guard(mutex_); }

    // Runs `f` holding the lock, its waits for data-parallel work isolated (lock_order::isolated):
    // the form for a lock held across work that may fan out.
    template <class F>
    std::invoke_result_t<F&> with(F&& f) {
        using Out = std::invoke_result_t<F&>;
        Guard held = lock();
        if constexpr (std::is_void_v<Out>) {
            lock_order::isolated([&] { f(); });
        } else {
            std::optional<Out> out;
            lock_order::isolated([&] { out.emplace(f()); });
            return std::move(*out);
        }
    }

private:
    std::mutex mutex_;
};

// A value that can only be reached while its ranked mutex is held.
template <class T, LockRank R>
class Guarded {
public:
    class Guard {
    public:
        Guard(Guard&& o) noexcept
            : lock_(std::move(o.lock_)), value_(std::exchange(o.value_, nullptr)), owner_(o.owner_) {}
        Guard& operator=(Guard&&) = delete;
        ~Guard() {
            if (lock_.owns_lock()) {
                if (owner_ != std::this_thread::get_id())
                    lock_order::released_elsewhere(R);
                lock_.unlock();
                lock_order::release(R);
            }
        }

        T& operator*() const { return *value_; }
        T* operator->() const { return value_; }

    private:
        friend class Guarded;
        Guard(std::mutex& m, T& v)
            : lock_(lock_order::take<R>(m)), value_(&v), owner_(std::this_thread::get_id()) {}
        std::unique_lock<std::mutex> lock_;
        T* value_;
        std::thread::id owner_;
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
