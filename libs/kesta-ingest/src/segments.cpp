// Show segments.
#include <kesta/ingest/segments.hpp>

#include <algorithm>
#include <array>
#include <string_view>

#include <fmt/format.h>

#include <kesta/base/utf8.hpp>

#include "saturate.hpp"

namespace kesta::ingest::segments {
namespace {

// Default names by position, in the order the segments follow each other.
constexpr std::array<std::string_view, 4> kNames = {"Gia tiên", "Rước dâu", "Lễ", "Tiệc"};

using detail::saturating_add;

std::int64_t offset_ms(std::int64_t offset_s) {
    return detail::seconds_to_ms(offset_s);
}

} // namespace

std::string default_name(std::size_t position) {
    if (position < kNames.size())
        return std::string(kNames[position]);
    // Positions count from 0 and names from 1, so position 4, the first past the table, becomes
    // "Đoạn 5".
    return fmt::format("Đoạn {}", position + 1);
}

std::optional<std::int64_t> shot_time(const card::CardFile& file, std::int64_t offset_s) {
    // Other kinds of file have no shot time, which keeps them out of both the splitting and the
    // counts.
    if (file.kind != card::CardFileKind::Photo && file.kind != card::CardFileKind::Video)
        return std::nullopt;
    return saturating_add(file.shot_ms, offset_ms(offset_s));
}

std::vector<SegmentDef> split(const card::CardInfo& card, std::int64_t offset_s, std::uint32_t gap_minutes) {
    // A gap of 0 is treated as one minute. Widening before the product keeps even the largest
    // 32-bit value from wrapping.
    const std::uint64_t gap = std::uint64_t{std::max<std::uint32_t>(gap_minutes, 1)} * 60'000;
    std::vector<std::int64_t> times;
    for (const auto& f : card.files)
        if (auto t = shot_time(f, offset_s))
            times.push_back(*t);
    std::vector<SegmentDef> out;
    if (times.empty())
        return out;
    std::sort(times.begin(), times.end());
    out.push_back({times[0], default_name(0)});
    for (std::size_t i = 1; i < times.size(); ++i) {
        // Unsigned: the distance of two sorted i64 values always fits.
        const auto diff = static_cast<std::uint64_t>(times[i]) - static_cast<std::uint64_t>(times[i - 1]);
        // Only a longer pause splits: at 30 minutes, exactly 1,800,000 ms stays in one segment.
        // out.size() is the new segment's position.
        if (diff > gap)
            out.push_back({times[i], default_name(out.size())});
    }
    return out;
}

std::vector<SegmentDef> normalize(std::vector<SegmentDef> segments) {
    // Stable, so among segments with equal starts the one given first survives `unique`.
    std::stable_sort(segments.begin(), segments.end(),
                     [](const SegmentDef& a, const SegmentDef& b) { return a.start_ms < b.start_ms; });
    segments.erase(
        std::unique(segments.begin(), segments.end(),
                    [](const SegmentDef& a, const SegmentDef& b) { return a.start_ms == b.start_ms; }),
        segments.end());
    // Named after sorting and removal, when positions are final.
    for (std::size_t i = 0; i < segments.size(); ++i) {
        const std::string_view trimmed = utf8::trim(segments[i].name);
        segments[i].name = trimmed.empty() ? default_name(i) : std::string(trimmed);
    }
    return segments;
}

std::optional<std::size_t> segment_of(const std::vector<SegmentDef>& segments, std::int64_t time_ms) {
    if (segments.empty())
        return std::nullopt;
    // Needs segments sorted by start. With starts 100 and 200, time 150 gives 0 and 200 gives 1; a
    // time before the first start, such as 50, also falls to 0.
    std::size_t found = 0;
    for (std::size_t i = 0; i < segments.size(); ++i)
        if (segments[i].start_ms <= time_ms)
            found = i;
    return found;
}

std::vector<SegmentSummary> describe(const card::CardInfo& card, std::int64_t offset_s,
                                     const std::vector<SegmentDef>& segments) {
    std::vector<SegmentSummary> out;
    out.reserve(segments.size());
    for (const auto& s : segments)
        out.push_back({s.start_ms, s.start_ms, s.name, 0});
    for (const auto& f : card.files) {
        const auto t = shot_time(f, offset_s);
        if (!t)
            continue;
        const auto i = segment_of(segments, *t);
        // Empty only when there are no segments at all, so no later file could match either.
        if (!i)
            break;
        SegmentSummary& s = out[*i];
        ++s.count;
        // A file earlier than the first segment moves that summary's start back; a segment without
        // files keeps its own start as both ends and a count of 0.
        s.start_ms = std::min(s.start_ms, *t);
        s.end_ms = std::max(s.end_ms, *t);
    }
    return out;
}

} // namespace kesta::ingest::segments
