#include "kesta/collect/download.hpp"

#include <limits>

namespace kesta::collect {

namespace {

// Adds `amount` and answers whether the total stayed within `budget`; a refused amount is taken
// back at once, so the counter only ever holds what permits hold.
bool take(DownloadLimiter& limiter, std::uint64_t budget, std::uint64_t amount) {
    const std::uint64_t previous = limiter.held.fetch_add(amount);
    const std::uint64_t total = previous > std::numeric_limits<std::uint64_t>::max() - amount
                                    ? std::numeric_limits<std::uint64_t>::max()
                                    : previous + amount;
    if (total <= budget)
        return true;
    limiter.held.fetch_sub(amount);
    return false;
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
