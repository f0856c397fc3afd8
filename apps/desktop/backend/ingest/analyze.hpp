#pragma once
// ingest_analyze: the stars, protected photos and segments of a scanned card for the show being
// typed, and the clock offset stored for its camera. Reads the card's ratings once per scan.
#include "kesta/base/json.hpp"
#include "kesta/base/result.hpp"
#include "kesta/ingest/segments.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace kesta::app::ingest {

struct IngestState;

inline constexpr std::string_view kNotScannedText = "Thẻ chưa được đọc";

struct AnalyzeRequest {
    std::string root;
    std::int64_t clock_offset_s = 0;
    std::uint32_t gap_min = 0;
    std::string show;
    std::optional<bool> resplit;
};

struct IngestAnalysis {
    std::uint64_t rated = 0;
    std::uint64_t locked = 0;
    std::vector<::kesta::ingest::segments::SegmentSummary> segments;
    bool from_show = false;
    std::optional<std::int64_t> saved_offset;
};

// After the state lookup: "Thẻ chưa được đọc" for a root without a kept scan (roots compare as
// paths, so a trailing slash does not matter). No lock is held while ratings or settings are read.
Result<IngestAnalysis, std::string> analyze(IngestState& state, const AnalyzeRequest& request);

} // namespace kesta::app::ingest

template <>
struct kesta::json::Record<kesta::app::ingest::IngestAnalysis> {
    using A = kesta::app::ingest::IngestAnalysis;
    static constexpr std::string_view name = "IngestAnalysis";
    static constexpr auto fields = StaticList{
        req("rated", &A::rated),
        req("locked", &A::locked),
        req("segments", &A::segments),
        req("fromShow", &A::from_show),
        opt("savedOffset", &A::saved_offset),
    };
};
