#pragma once
// Show segments: the named stages of a show (a wedding's "Gia tiên", "Rước dâu", ...), proposed by
// cutting a card's shots at long pauses, normalised after the user edits them, and summarised
// against a card. Only Photo and Video shots take part; a shot's time is its shot_ms plus the
// camera clock offset (whole seconds). All pure.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <kesta/base/json.hpp>
#include <kesta/ingest/card.hpp>

namespace kesta::ingest::segments {

struct SegmentDef {
    std::int64_t start_ms = 0;
    std::string name;
    friend bool operator==(const SegmentDef&, const SegmentDef&) = default;
};

struct SegmentSummary {
    std::int64_t start_ms = 0; // widened to the earliest shot
    std::int64_t end_ms = 0;   // widened to the latest shot
    std::string name;
    std::uint64_t count = 0;
    friend bool operator==(const SegmentSummary&, const SegmentSummary&) = default;
};

// "Gia tiên", "Rước dâu", "Lễ", "Tiệc", then "Đoạn 5", "Đoạn 6", ... by position from 0.
std::string default_name(std::size_t position);

// A shot's time on the segments' scale, or nothing for a file that is no shot (audio, sidecar).
std::optional<std::int64_t> shot_time(const card::CardFile& file, std::int64_t offset_s);

// A new segment wherever a shot follows the one before it by more than the gap (0 minutes count
// as 1); sorted, default names.
std::vector<SegmentDef> split(const card::CardInfo& card, std::int64_t offset_s, std::uint32_t gap_minutes);
// Sorted by start (stable), the first of equal starts kept, names trimmed, blank names defaulted.
std::vector<SegmentDef> normalize(std::vector<SegmentDef> segments);
// One summary per segment, in list order.
std::vector<SegmentSummary> describe(const card::CardInfo& card, std::int64_t offset_s,
                                     const std::vector<SegmentDef>& segments);

// The segment a shot belongs to: the last in list order whose start is not later than the shot;
// a shot earlier than all goes to the first. Nothing for an empty list. The copy plan and the
// name preview use it too, so every caller places a shot alike.
std::optional<std::size_t> segment_of(const std::vector<SegmentDef>& segments, std::int64_t time_ms);

} // namespace kesta::ingest::segments

template <>
struct kesta::json::Record<kesta::ingest::segments::SegmentDef> {
    using S = kesta::ingest::segments::SegmentDef;
    static constexpr std::string_view name = "SegmentDef";
    static constexpr auto fields = StaticList{req("startMs", &S::start_ms), req("name", &S::name)};
};

template <>
struct kesta::json::Record<kesta::ingest::segments::SegmentSummary> {
    using S = kesta::ingest::segments::SegmentSummary;
    static constexpr std::string_view name = "SegmentSummary";
    static constexpr auto fields = StaticList{req("startMs", &S::start_ms), req("endMs", &S::end_ms),
                                              req("name", &S::name), req("count", &S::count)};
};
