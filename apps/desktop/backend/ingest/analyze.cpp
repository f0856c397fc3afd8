#include "ingest/analyze.hpp"

#include "ingest/settings.hpp"
#include "ingest/state.hpp"

#include "kesta/base/utf8.hpp"
#include "kesta/ingest/rating.hpp"

namespace kesta::app::ingest {

namespace fs = std::filesystem;
namespace card = ::kesta::ingest::card;
namespace segments = ::kesta::ingest::segments;

namespace {

// The kept scan of `root` with its ratings: read from the card once per scan, on a copy, with
// no lock held; the copy then replaces the kept scan and the root is marked. A scan kept anew
// while the ratings were read stays: it is newer than the copy, and its ratings are read next time.
std::optional<card::CardInfo> rated_scan(IngestState& state, const fs::path& root) {
    const fs::path key = path_key(root);
    std::optional<card::CardInfo> info;
    {
        auto scans = state.scans.lock();
        auto it = scans->find(key);
        if (it == scans->end())
            return std::nullopt;
        info = it->second;
    }
    if (state.ratings_read.lock()->contains(key))
        return info;
    const std::vector<card::CardFile> unrated = info->files;
    ::kesta::ingest::rating::read_ratings(*info);
    {
        auto scans = state.scans.lock();
        auto it = scans->find(key);
        if (it == scans->end() || it->second.fingerprint != info->fingerprint || it->second.files != unrated)
            return info;
        it->second = *info;
    }
    state.ratings_read.lock()->insert(key);
    return info;
}

} // namespace

Result<IngestAnalysis, std::string> analyze(IngestState& state, const AnalyzeRequest& request) {
    auto info = rated_scan(state, request.root);
    if (!info)
        return fail(std::string(kNotScannedText));
    const IngestSettings settings = settings_or_defaults(state.folder());

    IngestAnalysis out;
    std::vector<segments::SegmentDef> defs;
    auto saved = settings.show_segments.find(std::string(utf8::trim(request.show)));
    if (saved != settings.show_segments.end() && !saved->second.empty() && request.resplit != true) {
        defs = saved->second;
        out.from_show = true;
    } else {
        defs = segments::split(*info, request.clock_offset_s, request.gap_min);
    }
    for (const auto& f : info->files) {
        if (f.kind != card::CardFileKind::Photo)
            continue;
        out.rated += f.rating > 0 ? 1 : 0;
        out.locked += f.locked ? 1 : 0;
    }
    if (!info->cameras.empty())
        if (auto it = settings.clock_offsets.find(info->cameras.front()); it != settings.clock_offsets.end())
            out.saved_offset = it->second;
    out.segments = segments::describe(*info, request.clock_offset_s, defs);
    return out;
}

} // namespace kesta::app::ingest
