#pragma once
// Pairing the browser companion: one pairing at a time, a six-digit code that lives 120 s and
// takes four wrong tries, a lock of 300 s after three failed pairings within 60 s, and a long
// random token of which only the hash is kept, in collect-tokens.json (0600).
#include "kesta/base/result.hpp"
#include "kesta/collect/http.hpp"
#include "kesta/collect/records.hpp"
#include "kesta/collect/server.hpp"

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <list>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include <pthread.h>

namespace kesta::collect {

inline constexpr std::string_view kDefaultClientName = "Tiện ích trình duyệt";

// Control characters (U+0000 to U+001F, U+007F to U+009F) removed, the first 64 characters kept,
// white space trimmed; the default name when nothing is left.
std::string clean_client_name(std::string_view raw);

struct PairBody {
    std::string clientName;
};

struct ConfirmBody {
    std::string pairingId;
    std::string code;
};

struct ActivePairing {
    std::string id;
    std::string code;
    std::string clientName;
    Clock::time_point expires{};
    std::uint32_t attempts = 0;
};

struct PairingTimes {
    std::chrono::milliseconds ttl{120'000};
    std::chrono::milliseconds failure_window{60'000};
    std::chrono::milliseconds lockout{300'000};
};

// The pairing state of one server. Its mutex is never held together with the token list's, and
// the sink is never called with it held.
class Pairing {
public:
    Pairing(SteadyClock clock, RandomFill random, PairingTimes times = {});
    Pairing(const Pairing&) = delete;
    Pairing& operator=(const Pairing&) = delete;
    // Stops and joins the expiry threads.
    ~Pairing();

    // Ends the pairing under way when its code has expired and, given an id, only when it is that
    // pairing's; true when it did (the failure is counted).
    bool expire(std::optional<std::string_view> id);

    // Starts the expiry thread of the pairing `id`; a thread that cannot start is left out.
    void start_timer(std::string id, std::shared_ptr<CollectSink> sink);
    // Wakes every expiry thread as if its sleep were over (tests, with a fake clock).
    void release_timers();
    // Expiry threads that have not ended yet.
    std::size_t timers_running() const;
    // Ends the sleeps without expiring anything and joins the threads; no timer starts afterwards.
    void stop_timers();

    Clock::time_point now() const { return clock_ ? clock_() : Clock::now(); }
    Result<void, std::error_code> draw(std::span<unsigned char> out) const;

    const PairingTimes times;
    std::mutex mu;
    std::optional<ActivePairing> active;
    std::deque<Clock::time_point> failures;
    std::optional<Clock::time_point> locked_until;

    // Records one ended pairing; the third within the window locks pairing. `mu` must be held.
    void note_failure(Clock::time_point now);

private:
    struct Timer {
        pthread_t thread{};
        bool started = false;
        bool done = false;
    };
    struct TimerArg;
    static void* timer_entry(void* raw);
    void reap_timers();

    SteadyClock clock_;
    RandomFill random_;
    mutable std::mutex timers_mu_;
    std::condition_variable timers_cv_;
    std::list<Timer> timers_;
    bool timers_stopping_ = false;
    std::uint64_t release_generation_ = 0;
};

// POST /api/v1/pair and POST /api/v1/pair/confirm.
Reply pair_start(Ctx& ctx, Request& request);
Reply pair_confirm(Ctx& ctx, Request& request);

// The token file's text: the pretty layout, keys version, tokens; hash, clientName, createdMs.
std::string token_file_text(std::span<const Entry> entries);

// Writes the token file through an unpredictably named temporary beside it (0600, synced, renamed
// over it); the failure's text.
Result<void, std::string> save_tokens(const std::filesystem::path& file, std::span<const Entry> entries);

} // namespace kesta::collect

template <>
struct kesta::json::Record<kesta::collect::PairBody> {
    static constexpr std::string_view name = "PairBody";
    static constexpr auto fields = StaticList{dflt("clientName", &kesta::collect::PairBody::clientName)};
};

template <>
struct kesta::json::Record<kesta::collect::ConfirmBody> {
    static constexpr std::string_view name = "ConfirmBody";
    static constexpr auto fields = StaticList{
        req("pairingId", &kesta::collect::ConfirmBody::pairingId),
        req("code", &kesta::collect::ConfirmBody::code),
    };
};
