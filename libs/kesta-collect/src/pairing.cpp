/*
 * Pairs a client by a short code and hands it a lasting token. pair_start creates the one active
 * pairing, shows its code through the sink and starts a timer thread; pair_confirm checks the
 * code, ends the pairing and stores an entry for the new token. A pairing that expires or uses up
 * its attempts counts as a failure, and enough failures close together lock out both requests for
 * a while. `mu` covers the pairing, the failures and the lock, while `timers_mu_` covers the timer
 * list and its stop and release signals. The sink is called with neither held.
 */
#include "kesta/collect/pairing.hpp"

#include "kesta/base/base64.hpp"
#include "kesta/base/clock.hpp"
#include "kesta/base/constant_time.hpp"
#include "kesta/base/json.hpp"
#include "kesta/base/os_error.hpp"
#include "kesta/base/pool.hpp"
#include "kesta/base/random.hpp"
#include "kesta/base/utf8.hpp"

#include <fmt/core.h>

#include <algorithm>
#include <array>
#include <cstring>

namespace kesta::collect {

namespace {

constexpr std::uint32_t kMaxAttempts = 5;
constexpr std::size_t kNameChars = 64;
// The expiry thread wakes this long after the code's end, so the code is surely past it.
constexpr std::chrono::milliseconds kTimerSlack{20};
constexpr std::size_t kTimerStack = 1024 * 1024;

// 429 when the lock still holds; a lock that has passed is cleared. `mu` held.
std::optional<Reply> lock_refusal(Pairing& p, Clock::time_point now) {
    if (!p.locked_until)
        return std::nullopt;
    if (now >= *p.locked_until) {
        p.locked_until.reset();
        return std::nullopt;
    }
    const auto left = std::chrono::duration_cast<std::chrono::seconds>(*p.locked_until - now).count();
    // The cast drops fractions, so with 400 ms left the count would be 0; the client is told at
    // least 1.
    const auto secs = static_cast<std::uint64_t>(std::max<std::int64_t>(left, 1));
    json::Object o;
    o.emplace("error", fmt::format("too many failed pairings, try again in {} s", secs));
    o.emplace("retryAfterSecs", secs);
    return Reply{429, json::Value(std::move(o))};
}

void tell_finished(const Ctx& ctx) {
    if (ctx.sink)
        ctx.sink->pairing_finished();
}

} // namespace

// Drops control characters and keeps at most 64 others, counted as code points and not bytes.
// Reading stops at the first one that cannot be decoded. Trimming comes last, so a name of nothing
// but spaces or controls becomes the default.
std::string clean_client_name(std::string_view raw) {
    std::string kept;
    std::size_t chars = 0;
    std::size_t pos = 0;
    while (pos < raw.size() && chars < kNameChars) {
        const auto cp = utf8::next(raw, pos);
        if (!cp)
            break;
        if (*cp <= 0x1F || (*cp >= 0x7F && *cp <= 0x9F))
            continue;
        utf8::append(kept, *cp);
        ++chars;
    }
    const auto trimmed = utf8::trim(kept);
    return trimmed.empty() ? std::string(kDefaultClientName) : std::string(trimmed);
}

// Handed to the timer thread, which owns and frees it. The raw `pairing` pointer holds because the
// destructor joins the threads, and `timer` stays valid because list nodes do not move when others
// come or go.
struct Pairing::TimerArg {
    Pairing* pairing;
    Timer* timer;
    std::string id;
    std::shared_ptr<CollectSink> sink;
    std::uint64_t generation;
};

Pairing::Pairing(SteadyClock clock, RandomFill random, PairingTimes t)
    : times(t), clock_(std::move(clock)), random_(std::move(random)) {}

Pairing::~Pairing() {
    stop_timers();
}

Result<void, std::error_code> Pairing::draw(std::span<unsigned char> out) const {
    return random_ ? random_(out) : fill_random(out);
}

// The caller holds `mu`. Failures older than the window are dropped first, so only three within
// one window set the lock. The list is then emptied, and after the lockout it again takes three.
void Pairing::note_failure(Clock::time_point now) {
    failures.push_back(now);
    while (!failures.empty() && now - failures.front() > times.failure_window)
        failures.pop_front();
    if (failures.size() >= 3) {
        failures.clear();
        locked_until = now + times.lockout;
    }
}

// Ends the pairing if its time is up and answers whether this call did so, so that just one caller
// reports the end. With an id, only that pairing is ended: a late timer cannot remove a newer one.
bool Pairing::expire(std::optional<std::string_view> id) {
    const auto t = now();
    std::lock_guard lk(mu);
    if (!active || active->expires > t || (id && *id != active->id))
        return false;
    active.reset();
    note_failure(t);
    return true;
}

void* Pairing::timer_entry(void* raw) {
    std::unique_ptr<TimerArg> arg(static_cast<TimerArg*>(raw));
    set_thread_name("kesta-collect-pair-timer");
    Pairing& p = *arg->pairing;
    bool stopped = false;
    {
        // The sleep is in real time whatever clock the pairing reads: it wakes no earlier than
        // the code's end plus the slack, unless the server stops or a test releases it.
        const auto wake = std::chrono::steady_clock::now() + p.times.ttl + kTimerSlack;
        std::unique_lock lk(p.timers_mu_);
        p.timers_cv_.wait_until(lk, wake, [&] {
            return p.timers_stopping_ || p.release_generation_ != arg->generation ||
                   std::chrono::steady_clock::now() >= wake;
        });
        stopped = p.timers_stopping_;
    }
    // Waking proves nothing by itself: expire checks the pairing's own clock, and finds nothing to
    // do when the pairing was already confirmed or cancelled.
    if (!stopped && p.expire(arg->id) && arg->sink)
        arg->sink->pairing_finished();
    auto* timer = arg->timer;
    // The argument, and with it the hold on the sink, is gone before the timer counts as done.
    arg.reset();
    std::lock_guard lk(p.timers_mu_);
    timer->done = true;
    return nullptr;
}

void Pairing::reap_timers() {
    std::vector<pthread_t> ended;
    {
        std::lock_guard lk(timers_mu_);
        for (auto it = timers_.begin(); it != timers_.end();) {
            // A quick thread can be done before start_timer has stored its handle; until `started`
            // is set there is nothing to join.
            if (it->started && it->done) {
                ended.push_back(it->thread);
                it = timers_.erase(it);
            } else {
                ++it;
            }
        }
    }
    for (auto t : ended)
        (void)pthread_join(t, nullptr);
}

void Pairing::start_timer(std::string id, std::shared_ptr<CollectSink> sink) {
    reap_timers();
    std::list<Timer>::iterator timer;
    std::uint64_t generation = 0;
    {
        std::lock_guard lk(timers_mu_);
        // Once stopping has begun no new thread may start, since stop_timers would not know to
        // join it.
        if (timers_stopping_)
            return;
        timer = timers_.emplace(timers_.end());
        generation = release_generation_;
    }
    auto* arg = new TimerArg{this, &*timer, std::move(id), std::move(sink), generation};
    auto thread = start_thread(kTimerStack, false, &Pairing::timer_entry, arg);
    std::lock_guard lk(timers_mu_);
    if (!thread) {
        // The pairing then ends when a later start or confirm finds it expired.
        timers_.erase(timer);
        delete arg;
        return;
    }
    timer->thread = *thread;
    timer->started = true;
}

std::size_t Pairing::timers_running() const {
    std::lock_guard lk(timers_mu_);
    return static_cast<std::size_t>(std::ranges::count_if(timers_, [](const Timer& t) { return !t.done; }));
}

// Wakes the timers that are sleeping now. Each compares the generation it started with, so a timer
// started afterwards carries the new number and sleeps on.
void Pairing::release_timers() {
    {
        std::lock_guard lk(timers_mu_);
        ++release_generation_;
    }
    timers_cv_.notify_all();
}

void Pairing::stop_timers() {
    std::vector<pthread_t> running;
    {
        std::lock_guard lk(timers_mu_);
        timers_stopping_ = true;
        for (const auto& t : timers_)
            if (t.started)
                running.push_back(t.thread);
    }
    timers_cv_.notify_all();
    // Joined without `timers_mu_`, because each thread needs it to leave its wait and to mark
    // itself done; holding it here would deadlock.
    for (auto t : running)
        (void)pthread_join(t, nullptr);
    std::lock_guard lk(timers_mu_);
    timers_.clear();
}

Reply pair_start(Ctx& ctx, Request& request) {
    request.body_timeout = std::min(request.body_timeout, ctx.limits.pair_body);
    auto body = read_record<PairBody>(request);
    if (!body)
        return std::move(body.error());
    const auto name = clean_client_name(body->clientName);
    Pairing& p = *ctx.pairing;
    // Clears a pairing whose time has passed but whose timer has not run. This must come before
    // `mu` is taken below, as expire locks it itself. The failure it records may be the third, in
    // which case this same request gets the 429.
    if (p.expire(std::nullopt))
        tell_finished(ctx);

    std::string id;
    std::string code;
    {
        const auto now = p.now();
        std::lock_guard lk(p.mu);
        if (auto refused = lock_refusal(p, now))
            return std::move(*refused);
        if (p.active)
            return error_reply(409, "another pairing is in progress");
        std::array<unsigned char, 4> code_bytes{};
        std::array<unsigned char, 16> id_bytes{};
        // Both draws come before `active` is set, so a failure leaves no half-made pairing behind.
        auto drawn = p.draw(code_bytes);
        if (drawn)
            drawn = p.draw(id_bytes);
        if (!drawn)
            return error_reply(500, "random: " + os_error_text(drawn.error()));
        std::uint32_t n = 0;
        std::memcpy(&n, code_bytes.data(), sizeof n);
        // Padded to six digits: 1000007 gives "000007".
        code = fmt::format("{:06}", n % 1'000'000);
        id = base64url_encode(id_bytes);
        p.active = ActivePairing{id, code, name, now + p.times.ttl, 0};
    }
    if (ctx.sink)
        ctx.sink->show_pairing_code(name, code);
    // Started after the code is shown, so the timer cannot report the end before the sink has seen
    // the beginning.
    p.start_timer(id, ctx.sink);

    json::Object o;
    o.emplace("expiresInSecs", static_cast<std::uint64_t>(
                                   std::chrono::duration_cast<std::chrono::seconds>(p.times.ttl).count()));
    // The reply carries the id but not the code, which goes to the sink alone; the person has to
    // carry it over.
    o.emplace("pairingId", std::move(id));
    return Reply{200, json::Value(std::move(o))};
}

Reply pair_confirm(Ctx& ctx, Request& request) {
    request.body_timeout = std::min(request.body_timeout, ctx.limits.pair_body);
    auto body = read_record<ConfirmBody>(request);
    if (!body)
        return std::move(body.error());
    Pairing& p = *ctx.pairing;

    std::string name;
    {
        const auto now = p.now();
        std::unique_lock lk(p.mu);
        if (auto refused = lock_refusal(p, now))
            return std::move(*refused);
        // The id is checked before expiry and code, so a request with a wrong id can neither use
        // up an attempt nor end the pairing.
        if (!p.active || !constant_time_equal(body->pairingId, p.active->id))
            return error_reply(404, "no such pairing (finished, expired or cancelled)");
        if (p.active->expires <= now) {
            p.active.reset();
            p.note_failure(now);
            lk.unlock();
            tell_finished(ctx);
            return error_reply(410, "the code expired, press Connect again");
        }
        if (!constant_time_equal(utf8::trim(body->code), p.active->code)) {
            // The first wrong code leaves 4 attempts and the fourth leaves 1. The fifth cancels
            // the pairing and counts as one failure towards the lockout.
            const auto attempts = ++p.active->attempts;
            if (attempts >= kMaxAttempts) {
                p.active.reset();
                p.note_failure(now);
                lk.unlock();
                tell_finished(ctx);
                return error_reply(403, "wrong code 5 times, pairing cancelled");
            }
            json::Object o;
            o.emplace("attemptsLeft", static_cast<std::uint64_t>(kMaxAttempts - attempts));
            o.emplace("error", "wrong code");
            return Reply{403, json::Value(std::move(o))};
        }
        // The code is spent here, before the token exists: a second confirm gets 404, and an error
        // further down means pairing again.
        name = std::move(p.active->clientName);
        p.active.reset();
    }
    tell_finished(ctx);

    std::array<unsigned char, 32> token_bytes{};
    if (auto drawn = p.draw(token_bytes); !drawn)
        return error_reply(500, "random: " + os_error_text(drawn.error()));
    const auto token = base64url_encode(token_bytes);
    const auto created = now_ms();
    {
        std::lock_guard lk(ctx.tokens.mu);
        // The new list is built and saved as a copy, and replaces the one in memory only after the
        // save succeeded, so a failed write leaves the known tokens as they were. The entry holds
        // token_hash(token); the token itself goes out in the reply.
        auto next = ctx.tokens.entries;
        next.push_back(Entry{token_hash(token), name, created});
        if (auto saved = save_tokens(ctx.tokens.path, next); !saved)
            return error_reply(500, std::move(saved.error()));
        ctx.tokens.entries = std::move(next);
    }
    json::Object o;
    o.emplace("clientName", std::move(name));
    o.emplace("token", token);
    return Reply{200, json::Value(std::move(o))};
}

} // namespace kesta::collect
