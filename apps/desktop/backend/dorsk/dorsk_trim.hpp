#pragma once
// Trimming the picks of albums whose client picked more photos than the package allows: the keep
// score of a picked photo, the plan that marks lesser copies of similar shots and the least
// valuable picks for dropping, and the commands dorsk_trim_preview, dorsk_trim_apply and
// dorsk_trim_undo, which move photos between the picked tag and a trim tag.
#include "kesta/base/result.hpp"

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace kesta::app {
class CommandRouter;
namespace dorsk {
class DorskFeature;
}
} // namespace kesta::app

namespace kesta::app::dorsk_trim {

// The trim tags, one per interface language; both are recognised whichever wrote them.
inline constexpr std::string_view kTrimmedVi = "Loại bớt";
inline constexpr std::string_view kTrimmedEn = "Trimmed";
inline constexpr std::string_view kLiked = "Khách thích";

// One picked photo, by the item that carries the picked tag.
struct TrimItem {
    std::int64_t item_id = 0;
    std::string file_name;
    std::int64_t rating = 0;
    bool liked = false;
    bool noted = false;
    std::optional<std::int64_t> dup_of; // the best candidate of a similar group it belongs to
    bool drop = false;
    friend bool operator==(const TrimItem&, const TrimItem&) = default;
};

// What dorsk_trim_preview answers.
struct TrimPreview {
    std::optional<std::int64_t> target; // the package's included count, when the service told it
    std::optional<std::string> tier_name;
    std::int64_t picked = 0;
    std::int64_t over = 0;
    std::string picked_tag;
    std::int64_t trimmed = 0; // photos of which some item carries a trim tag
    std::vector<TrimItem> items;
};

// 100 per star, 60 for a client note, 30 for a like, -500 for a lesser copy: one star outweighs a
// note and a like together.
std::int64_t keep_score(const TrimItem& item);

// The candidates with `dup_of` set from the groups (best: highest rating, then smallest id; a
// later group overwrites), stably sorted by keep score, the first `drop_count` marked `drop`.
std::vector<TrimItem> plan_trim(std::vector<TrimItem> candidates,
                                std::span<const std::vector<std::int64_t>> groups, std::int64_t drop_count);

// Declares and registers the three commands in the Dorsk family (register_dorsk_commands calls it).
Result<void, std::string> register_dorsk_trim_commands(CommandRouter& router, dorsk::DorskFeature& feature);

} // namespace kesta::app::dorsk_trim
