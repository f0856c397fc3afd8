#include "kesta/core/library/hashes.hpp"
#include "kesta/core/text.hpp"

namespace kesta::core {

std::optional<HashOps::QuickHashCandidate>
HashOps::find_by_quick_hash(std::span<const QuickHashCandidate> candidates, std::string_view hash) {
    for (const auto& candidate : candidates) {
        // A file that cannot be read now is simply not the copy.
        auto h = quick_hash(candidate.second);
        if (h && *h == hash)
            return candidate;
    }
    return std::nullopt;
}

} // namespace kesta::core
