#pragma once
// Burst grouping: photos shot in quick succession that look alike, found from the small previews
// the ingest thumbnail pass measures. The hash comparison is handed in, so this library needs no
// knowledge of how the application compares perceptual hashes.
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

namespace kesta::ingest::burst {

// One measured photo.
struct Shot {
    std::optional<std::uint64_t> hash; // none: the hash could not be computed
    std::int64_t time_ms = 0;          // capture time
    float aspect = 0;                  // width / height of the preview; 0 when unknown
};

struct Member {
    std::string path;
    std::int64_t time_ms = 0;
    friend bool operator==(const Member&, const Member&) = default;
};

inline constexpr std::int64_t kMaxGapMs = 2000;
inline constexpr float kMaxAspectDiff = 0.1f;
inline constexpr float kMinSimilarity = 0.875f;
inline constexpr std::size_t kMinMembers = 3;

using Similarity = std::function<float(std::uint64_t, std::uint64_t)>;

// The bursts among `shots`: ordered by capture time (stable), each shot compared with the last
// member of the group being built; a group ends on a gap above 2 s, aspects (both known) apart by
// more than 0.1, a missing hash on either side, or a similarity below 0.875. Groups of at least
// three members, in the order they ended, members in time order.
std::vector<std::vector<Member>> group(std::span<const std::pair<std::string, Shot>> shots,
                                       const Similarity& similarity);

} // namespace kesta::ingest::burst
