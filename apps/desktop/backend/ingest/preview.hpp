#pragma once
// ingest_preview_name: the relative path a copy run would give the sample file of a card under
// the templates being edited, and the template tokens the renderer does not know. Writes nothing.
#include "kesta/base/json.hpp"
#include "kesta/ingest/segments.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace kesta::app::ingest {

struct IngestState;

struct PreviewRequest {
    std::optional<std::string> root; // none: the first kept scan in path order
    std::string folder_template;
    std::string file_template;
    std::string show;
    std::string client;
    std::optional<std::int64_t> clock_offset_s;
    std::optional<std::vector<::kesta::ingest::segments::SegmentDef>> segments;
};

struct NamePreview {
    std::string path;
    std::vector<std::string> unknown;
};

// Holds the scan lock only while it copies one scan; the rest runs without a lock.
NamePreview preview_name(IngestState& state, const PreviewRequest& request);

} // namespace kesta::app::ingest

template <>
struct kesta::json::Record<kesta::app::ingest::NamePreview> {
    using P = kesta::app::ingest::NamePreview;
    static constexpr std::string_view name = "NamePreview";
    static constexpr auto fields = StaticList{req("path", &P::path), req("unknown", &P::unknown)};
};
