#pragma once
// The culling feature's flags: a culling run and a pack job (install or removal) each run at most
// once at a time, and a pack install can be cancelled from the loop while it runs on the blocking
// pool. The run's cancel flag is the feature's CullCancel, which the road's keep-going test reads.
#include "cull/engine.hpp"
#include "cull/run.hpp"
#include "road/event_bus.hpp"

#include <atomic>
#include <filesystem>
#include <memory>
#include <string>
#include <utility>

namespace kesta::app {

struct CullState {
    std::atomic<bool> cull_busy{false};
    std::atomic<bool> pack_busy{false};
    std::atomic<bool> pack_cancel{false};
    // Where pack files are fetched from; empty when this build names no pack server.
    std::string pack_base = configured_pack_base();
    // The clock of the install's progress throttle.
    MonoClock clock = steady_ms;
    // Where a culling run looks for the helper program: the running program's folder.
    std::filesystem::path helper_dir = executable_dir();
    // The run's measuring and storing; tests put their own here.
    CullRunHooks run_hooks;

    // The build's KESTA_CULL_PACK_URL, or the ZELVIK_CULL_PACK_URL switch when set; read once.
    static const std::string& configured_pack_base();
};

// Holds a flag taken by atomic exchange; clears it on every way out, exceptions included.
class FlagGuard {
public:
    // An empty guard when the flag was taken already: the holder's flag stays set.
    static FlagGuard take(std::atomic<bool>& flag) {
        return FlagGuard(flag.exchange(true) ? nullptr : &flag);
    }
    FlagGuard(FlagGuard&& o) noexcept : flag_(std::exchange(o.flag_, nullptr)) {}
    FlagGuard& operator=(FlagGuard&&) = delete;
    ~FlagGuard() { release(); }
    explicit operator bool() const { return flag_ != nullptr; }
    void release() {
        if (flag_)
            std::exchange(flag_, nullptr)->store(false);
    }

private:
    explicit FlagGuard(std::atomic<bool>* flag) : flag_(flag) {}
    std::atomic<bool>* flag_;
};

} // namespace kesta::app
