/*
 * Scans a card root, answers with the figures the import view shows and keeps the scan in the
 * shared state under the root's path key. scan_and_keep runs the scan, loads the stored record and
 * lets make_view fill the view, with sample_file choosing the example photo. The scan is moved
 * into the cache last, once the view has been built from it.
 */
#include "ingest/view.hpp"

#include "ingest/state.hpp"

#include <algorithm>

namespace kesta::app::ingest {

namespace card = ::kesta::ingest::card;
namespace store = ::kesta::ingest::store;

const card::CardFile* sample_file(const card::CardInfo& info) {
    auto photo = std::find_if(info.files.begin(), info.files.end(),
                              [](const card::CardFile& f) { return f.kind == card::CardFileKind::Photo; });
    if (photo != info.files.end())
        return &*photo;
    return info.files.empty() ? nullptr : &info.files.front();
}

CardView make_view(const card::CardInfo& info, const store::CardStatus& status) {
    CardView v;
    v.root = info.root;
    v.label = info.label;
    v.fingerprint = info.fingerprint;
    v.bus = card::bus_text(info.volume.bus);
    v.protocol = info.volume.protocol;
    v.usb_link_mbps = info.volume.usb_link_mbps;
    v.capacity = info.volume.total_size;
    v.photos = info.photos;
    v.videos = info.videos;
    v.skipped_other = info.skipped_other;
    v.files = info.files.size();
    v.bytes = info.bytes;
    v.first_ms = info.first_ms;
    v.last_ms = info.last_ms;
    v.cameras = info.cameras;
    v.workers = info.workers;
    v.status = status;
    // An empty card leaves the sample name empty and its time 0.
    if (const card::CardFile* sample = sample_file(info)) {
        const auto slash = sample->rel.rfind('/');
        // "DCIM/100/A.JPG" gives "A.JPG"; a path without a slash is taken whole.
        v.sample_name = slash == std::string::npos ? sample->rel : sample->rel.substr(slash + 1);
        v.sample_ms = sample->shot_ms;
    }
    return v;
}

Result<CardView, std::string> scan_and_keep(IngestState& state, const std::string& root) {
    auto scanned = card::scan_card(root, *state.volumes);
    if (!scanned)
        return fail(root + ": " + scanned.error().text);
    const store::CardRecord record = state.store.load(*scanned);
    CardView view = make_view(*scanned, store::card_status(*scanned, record, *state.volumes));
    const auto key = path_key(root);
    // The mark goes before the new scan comes in: the other way round, a reader between the two
    // locks could meet the new scan beside the old mark.
    state.ratings_read.lock()->erase(key);
    state.scans.lock()->insert_or_assign(key, std::move(*scanned));
    return view;
}

} // namespace kesta::app::ingest
