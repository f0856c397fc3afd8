/*
 * Sorts shots by time and cuts the sequence wherever two neighbours do not continue each other,
 * keeping runs of at least kMinMembers. Sorting and grouping work on indices into the caller's
 * span, so the input stays as it was. A shot is compared only with the one before it, so a run may
 * last far longer than kMaxGapMs.
 */
#include "kesta/ingest/burst.hpp"

#include <algorithm>
#include <cmath>
#include <numeric>

namespace kesta::ingest::burst {

namespace {

bool continues(const Shot& prev, const Shot& next, const Similarity& similarity) {
    if (next.time_ms - prev.time_ms > kMaxGapMs)
        return false;
    // An aspect of zero or less skips this test instead of splitting the run.
    if (prev.aspect > 0 && next.aspect > 0 && std::fabs(prev.aspect - next.aspect) > kMaxAspectDiff)
        return false;
    if (!prev.hash || !next.hash)
        return false;
    return !(similarity(*prev.hash, *next.hash) < kMinSimilarity);
}

} // namespace

std::vector<std::vector<Member>> group(std::span<const std::pair<std::string, Shot>> shots,
                                       const Similarity& similarity) {
    std::vector<std::size_t> order(shots.size());
    std::iota(order.begin(), order.end(), std::size_t{0});
    std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) {
        return shots[a].second.time_ms < shots[b].second.time_ms;
    });

    std::vector<std::vector<Member>> out;
    std::vector<std::size_t> current;
    auto close = [&] {
        if (current.size() >= kMinMembers) {
            std::vector<Member> members;
            members.reserve(current.size());
            for (auto i : current)
                members.push_back({shots[i].first, shots[i].second.time_ms});
            out.push_back(std::move(members));
        }
        current.clear();
    };
    for (auto i : order) {
        if (!current.empty() && !continues(shots[current.back()].second, shots[i].second, similarity))
            close();
        current.push_back(i);
    }
    // The last run has no later shot to end it.
    close();
    return out;
}

} // namespace kesta::ingest::burst
