#pragma once
// A set of row ids built once and asked once per row of a pass: a bit per id when the ids lie
// close together, as the row ids of a library mostly do, else a sorted list.
#include <algorithm>
#include <bit>
#include <cstdint>
#include <vector>

namespace kesta::core {

class IdSet {
public:
    IdSet() = default;
    // Any order, repeats allowed.
    explicit IdSet(std::vector<std::int64_t> ids) {
        if (ids.empty())
            return;
        const auto [lo, hi] = std::minmax_element(ids.begin(), ids.end());
        low_ = *lo;
        // The span in unsigned arithmetic: ids may lie anywhere in the signed range.
        const std::uint64_t span = static_cast<std::uint64_t>(*hi) - static_cast<std::uint64_t>(low_);
        // Bits while they take at most eight bytes per id held, or 128 KiB: a library of a
        // million items fits whatever the set's size.
        if (span <= 64 * static_cast<std::uint64_t>(ids.size()) + (std::uint64_t{1} << 20)) {
            bits_.assign(static_cast<std::size_t>(span / 64 + 1), 0);
            for (const std::int64_t id : ids) {
                const std::uint64_t at = static_cast<std::uint64_t>(id) - static_cast<std::uint64_t>(low_);
                bits_[static_cast<std::size_t>(at / 64)] |= std::uint64_t{1} << (at % 64);
            }
            for (const std::uint64_t w : bits_)
                size_ += static_cast<std::size_t>(std::popcount(w));
            return;
        }
        std::sort(ids.begin(), ids.end());
        ids.erase(std::unique(ids.begin(), ids.end()), ids.end());
        size_ = ids.size();
        sorted_ = std::move(ids);
    }

    bool contains(std::int64_t id) const {
        if (!bits_.empty()) {
            if (id < low_)
                return false;
            const std::uint64_t at = static_cast<std::uint64_t>(id) - static_cast<std::uint64_t>(low_);
            const std::uint64_t word = at / 64;
            return word < bits_.size() && (bits_[static_cast<std::size_t>(word)] >> (at % 64) & 1) != 0;
        }
        return std::binary_search(sorted_.begin(), sorted_.end(), id);
    }

    // Calls `f` with each id, in ascending order.
    template <class F>
    void each(F&& f) const {
        if (bits_.empty()) {
            for (const std::int64_t id : sorted_)
                f(id);
            return;
        }
        for (std::size_t w = 0; w < bits_.size(); ++w)
            for (std::uint64_t b = bits_[w]; b; b &= b - 1)
                f(static_cast<std::int64_t>(static_cast<std::uint64_t>(low_) + w * 64 +
                                            static_cast<std::uint64_t>(std::countr_zero(b))));
    }

    bool empty() const { return size_ == 0; }
    std::size_t size() const { return size_; }

private:
    std::int64_t low_ = 0;
    std::vector<std::uint64_t> bits_;
    std::vector<std::int64_t> sorted_;
    std::size_t size_ = 0;
};

} // namespace kesta::core
