#include "ingest/preview.hpp"

#include "ingest/state.hpp"
#include "ingest/view.hpp"

#include "kesta/base/utf8.hpp"
#include "kesta/ingest/template.hpp"

#include <algorithm>
#include <limits>

namespace kesta::app::ingest {

namespace card = ::kesta::ingest::card;
namespace naming = ::kesta::ingest::naming;
namespace segments = ::kesta::ingest::segments;

namespace {

constexpr std::int64_t kMax = std::numeric_limits<std::int64_t>::max();
constexpr std::int64_t kMin = std::numeric_limits<std::int64_t>::min();

// Huge offsets stop at the ends of the range rather than wrap.
std::int64_t saturating_ms(std::int64_t seconds) {
    std::int64_t out = 0;
    // 9223372036854776 seconds is the first positive value whose product no longer fits, and it
    // gives kMax.
    if (__builtin_mul_overflow(seconds, std::int64_t{1000}, &out))
        return seconds < 0 ? kMin : kMax;
    return out;
}

std::int64_t saturating_add(std::int64_t a, std::int64_t b) {
    std::int64_t out = 0;
    // A sum overflows only when both have the same sign, so the sign of `b` alone tells which end
    // was passed.
    if (__builtin_add_overflow(a, b, &out))
        return b < 0 ? kMin : kMax;
    return out;
}

// The defaults serve when there is no scan or the card has no sample file.
struct Sample {
    std::string stem = "DSC00001";
    std::string ext = "ARW";
    std::int64_t shot_ms = 0;
};

Sample sample_of(const card::CardInfo& info) {
    Sample s;
    const card::CardFile* f = sample_file(info);
    if (!f)
        return s;
    // "DCIM/100/DSC00042.ARW" gives the stem "DSC00042" and the extension "ARW"; the last dot
    // counts.
    const auto slash = f->rel.rfind('/');
    const std::string name = slash == std::string::npos ? f->rel : f->rel.substr(slash + 1);
    const auto dot = name.rfind('.');
    s.stem = dot == std::string::npos ? name : name.substr(0, dot);
    s.ext = dot == std::string::npos ? std::string() : name.substr(dot + 1);
    s.shot_ms = f->shot_ms;
    return s;
}

std::optional<card::CardInfo> kept_scan(IngestState& state, const std::optional<std::string>& root) {
    auto scans = state.scans.lock();
    if (!root)
        return scans->empty() ? std::nullopt : std::optional(scans->begin()->second);
    // A root without a kept scan gives none and does not fall back to another card.
    auto it = scans->find(path_key(*root));
    return it == scans->end() ? std::nullopt : std::optional(it->second);
}

} // namespace

NamePreview preview_name(IngestState& state, const PreviewRequest& request) {
    const std::optional<card::CardInfo> scan = kept_scan(state, request.root);
    const std::int64_t offset = saturating_ms(request.clock_offset_s.value_or(0));
    const auto defs = segments::normalize(request.segments.value_or(std::vector<segments::SegmentDef>{}));
    const Sample sample = scan ? sample_of(*scan) : Sample{};

    naming::NameCtx ctx;
    ctx.show = request.show;
    ctx.client = request.client;
    ctx.card = scan ? scan->label : "CARD";
    ctx.camera = scan && !scan->cameras.empty() ? scan->cameras.front() : "";
    ctx.original = sample.stem;
    ctx.shot_ms = saturating_add(sample.shot_ms, offset);
    ctx.show_ms = saturating_add(scan ? scan->first_ms.value_or(0) : 0, offset);
    ctx.seq = 1;
    // Uses the corrected time. The index counts from 0, `segno` from 1.
    if (auto at = segments::segment_of(defs, ctx.shot_ms)) {
        ctx.segment = defs[*at].name;
        ctx.segno = *at + 1;
    }

    const std::string folder = naming::render_folder(request.folder_template, ctx).generic_string();
    std::string file = naming::render_stem(request.file_template, ctx);
    // Without an extension no dot is left at the end.
    if (!sample.ext.empty())
        file += "." + sample.ext;

    NamePreview out;
    out.path = utf8::lossy(folder.empty() ? file : folder + "/" + file);
    out.unknown = naming::unknown_tokens(request.folder_template);
    // Folder tokens come first, and a name in both templates is listed once: a, b and b, c give a,
    // b, c.
    for (auto& name : naming::unknown_tokens(request.file_template))
        if (std::find(out.unknown.begin(), out.unknown.end(), name) == out.unknown.end())
            out.unknown.push_back(std::move(name));
    return out;
}

} // namespace kesta::app::ingest
