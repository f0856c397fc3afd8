/*
 * Keeps a shared total of reserved amounts within a budget: reserve and grow add to it through
 * take, and the permit hands its share back on release.
 */
#include "kesta/collect/download.hpp"

#include <limits>

namespace kesta::collect {

namespace {

// Adds `amount` when the total stays within `budget`, and answers whether it did: a
// compare-and-swap, so what fits is never refused because another reservation raced it.
bool take(DownloadLimiter& limiter, std::uint64_t budget, std::uint64_t amount) {
    std::uint64_t held = limiter.held.load();
    for (;;) {
        // A sum that would wrap is pinned to the maximum, so it still exceeds any lower budget.
        // With a budget of 100 and 70 held, 30 is taken and 31 refused.
        const std::uint64_t total = held > std::numeric_limits<std::uint64_t>::max() - amount
                                        ? std::numeric_limits<std::uint64_t>::max()
                                        : held + amount;
        if (total > budget)
            return false;
        // A failed exchange reloads `held`, so the next round judges the budget against the
        // current total.
        if (limiter.held.compare_exchange_weak(held, total))
            return true;
    }
}

} // namespace

Result<LimiterPermit, std::string> DownloadLimiter::reserve(const std::shared_ptr<DownloadLimiter>& limiter,
                                                            std::uint64_t budget, std::uint64_t amount) {
    if (!limiter || !take(*limiter, budget, amount))
        return fail(std::string(kBudgetText));
    return LimiterPermit(limiter, budget, amount);
}

LimiterPermit& LimiterPermit::operator=(LimiterPermit&& o) noexcept {
    if (this != &o) {
        // The old reservation goes back before its limiter and amount are overwritten, or it would
        // stay counted. The source ends with 0 reserved, so only one permit returns the amount.
        release();
        limiter_ = std::move(o.limiter_);
        budget_ = o.budget_;
        reserved_ = std::exchange(o.reserved_, 0);
    }
    return *this;
}

Result<void, std::string> LimiterPermit::grow(std::uint64_t n) {
    if (!limiter_ || !take(*limiter_, budget_, n))
        return fail(std::string(kBudgetText));
    reserved_ += n;
    return {};
}

void LimiterPermit::release() {
    if (limiter_ && reserved_ > 0)
        limiter_->held.fetch_sub(reserved_);
    reserved_ = 0;
}

} // namespace kesta::collect
