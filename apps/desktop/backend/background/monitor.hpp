#pragma once
// The two loops that run for the life of the App on whatever library is current: the cache
// janitor ("cache-trim", every 60 s) keeps the preview cache `large` under a ceiling that grows
// with the library, and the volume monitor ("volumes", every 5 s) follows drives that come and go
// through a short-lived probe thread ("volume-check") it waits for at most 3 s, so a hung network
// mount never stalls it.
//
// The thumbnail cache `thumbs` is not trimmed: it grows with the library (about 50 KB per
// 512-pixel thumbnail).
#include "background/hooks.hpp"

#include "kesta/app/app.hpp"
#include "kesta/base/result.hpp"
#include "kesta/core/error.hpp"

#include <chrono>
#include <cstdint>

namespace kesta::app {

inline constexpr std::chrono::milliseconds kJanitorPeriod{60'000};
inline constexpr std::uint64_t kCacheFloorBytes = 128ull * 1024 * 1024;
inline constexpr std::chrono::milliseconds kVolumePeriod{5'000};
inline constexpr std::chrono::milliseconds kVolumeWait{3'000};
// Network folders are rescanned on every cycle whose number is a multiple of this.
inline constexpr std::uint32_t kNetworkRescanEvery = 9;

// 0.15 % of the library's bytes, at least 128 MiB; 128 MiB when the total cannot be read.
std::uint64_t cache_ceiling(const Result<std::int64_t, core::CoreError>& total_bytes);

// One janitor pass over the current library: the ceiling, then the trim of `large`.
void janitor_pass(App& app);
// Starts "cache-trim" among the App's threads: sleep a minute, one pass, until stopped. Silently
// absent when it cannot start.
void spawn_cache_janitor(App& app);

class VolumeMonitor {
public:
    explicit VolumeMonitor(App& app) : app_(app) {}

    // One cycle without its sleep; the cycle counter counts every cycle, skipped ones too.
    void cycle();
    // Until stopped: sleep 5 s, one cycle.
    void run(std::stop_token stop);

    std::uint32_t cycles() const { return counter_; }

private:
    App& app_;
    std::uint32_t counter_ = 0;
};

// Starts "volumes" running a VolumeMonitor among the App's threads. Silently absent when it cannot
// start. Its "volume-check" probes belong to the App too: a probe hung on a network mount is
// named at exit.
void spawn_volume_monitor(App& app);

} // namespace kesta::app
