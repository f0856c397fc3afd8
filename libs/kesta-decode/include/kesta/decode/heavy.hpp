#pragma once
// The process-wide limit on heavy decodes (whole-file reads of large files, full-resolution
// decodes, tile grids, system decoder calls): at most two at once, whatever the number of threads.
#include <cstddef>

namespace kesta::decode {

class Permit {
public:
    static constexpr unsigned kLimit = 2;

    // Blocks until a slot is free. Permits do not nest: a thread holding one that asks for
    // another takes a second slot, and two such threads deadlock each other, so debug builds
    // stop on it. Drop a permit on the thread that acquired it.
    static Permit acquire();

    Permit(Permit&& o) noexcept : held_(o.held_) { o.held_ = false; }
    Permit& operator=(Permit&& o) noexcept;
    Permit(const Permit&) = delete;
    Permit& operator=(const Permit&) = delete;
    ~Permit() { release(); }

    // Permits held by the calling thread.
    static unsigned held_by_this_thread();

    struct Stats {
        unsigned outstanding; // permits held in the process
        unsigned waiting;     // threads blocked in acquire
    };
    static Stats stats();

    // Permits acquired in the process so far; tests read it to tell whether a call took one.
    static unsigned long long acquisitions();
    // Permits asked for by a thread that already held one: each is a deadlock waiting to happen,
    // so tests assert it stays 0 (release builds compile the nesting check out).
    static unsigned long long nested_requests();

private:
    Permit() = default;
    void release() noexcept;

    bool held_ = false;
};

} // namespace kesta::decode
