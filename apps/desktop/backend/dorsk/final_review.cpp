/*
 * Carries review data between the service client, the library and the record the page receives.
 * The local album id is first turned into the service's id by album_remote; the fetch and the
 * delivery record both address the album by that id, and the review that sync_final hands back has
 * the type final_dto reshapes. Once a review is fetched, a library refusal becomes a warning, so
 * the caller still gets the review. The one piece of shared state is the sending flag, taken and
 * released through SendingClaim.
 */
#include "dorsk/final_review.hpp"

#include "dorsk/errors.hpp"
#include "dorsk/feature.hpp"
#include "dorsk/refusals.hpp"
#include "dorsk/state.hpp"

#include "kesta/app/app.hpp"
#include "kesta/base/log.hpp"
#include "kesta/cloud/dorsk_client.hpp"
#include "kesta/core/library_core.hpp"
#include "kesta/dorsk/store.hpp"

#include <sys/stat.h>

#include <vector>

namespace kesta::app::dorsk {

using core::dorsk_final::FinalFile;
using core::dorsk_final::FinalFileState;

// ---- The one send at a time -------------------------------------------------------------------

std::optional<SendingClaim> SendingClaim::try_claim(std::shared_ptr<Dorsk> state) {
    // A null state is refused before any flag is touched. The exchange sets the flag and returns
    // its old value in one step, so of two callers racing here only one reads false; a separate
    // load and store could let both through. Acquire pairs with the release in the destructor.
    if (!state || state->sending.exchange(true, std::memory_order_acq_rel))
        return std::nullopt;
    return SendingClaim(std::move(state));
}

SendingClaim::~SendingClaim() {
    // A moved-from claim has a null state_ and must leave the flag alone: try_claim hands its
    // claim out by a move, and the emptied temporary would otherwise free the flag at once.
    if (state_)
        state_->sending.store(false, std::memory_order_release);
}

// ---- Lookup and read back ---------------------------------------------------------------------

void warn_final(std::string_view message, std::int64_t album_id) {
    log::Fields f;
    f.text("message", message);
    f.debug("album", std::to_string(album_id));
    log::write(log::Level::Warn, kFinalTarget, f);
}

namespace {

// Any other state is left out photo by photo in sync_final, so one unfamiliar value does not hold
// back the rest of the reply.
bool known_state(std::string_view state) {
    return state == "ok" || state == "changes" || state == "updated" || state == "none";
}

} // namespace

Result<AlbumRemote, Failure> album_remote(core::Library& lib, std::int64_t album_id) {
    auto album = core::dorsk::dorsk_album(lib, album_id);
    if (!album)
        return fail(store_err(album.error()));
    if (!album->remote_id)
        return fail(Failure::of(dorsk_codes::not_created));
    // Copied out before the album is moved into the result: the initialisers run left to right, so
    // the id could not be read from the album afterwards.
    std::string remote = *album->remote_id;
    return AlbumRemote{std::move(*album), std::move(remote)};
}

Result<SyncedFinal, cloud::CloudError> sync_final(core::Library& lib, cloud::DorskClient& client,
                                                  std::int64_t album_id, std::string_view remote_id) {
    auto final = client.final_get(remote_id);
    if (!final)
        return fail(std::move(final.error()));

    std::vector<std::pair<std::int64_t, std::string>> states;
    for (const auto& photo : final->photos)
        if (known_state(photo.state))
            states.emplace_back(photo.kesta_item_id, photo.state);
    // Stays 0 when the library refuses the states, and `changed` then depends on the folder alone.
    std::uint64_t changed_rows = 0;
    if (auto set = core::dorsk::dorsk_final_set_states(lib, album_id, states))
        changed_rows = *set;
    else
        warn_final(fmt::format("dorsk: trạng thái ảnh hoàn thiện: {}", set.error().text()), album_id);

    bool made_folder = false;
    if (final->phase == "final") {
        // Two layers: the result says whether the library call worked, the optional inside it
        // whether this call made a folder. An empty optional is no error and does not count as a
        // change.
        if (auto folder = core::dorsk::dorsk_ensure_final_smart_folder(lib, album_id, kFixFolder))
            made_folder = folder->has_value();
        else
            warn_final(fmt::format("dorsk: thư mục Cần chỉnh: {}", folder.error().text()), album_id);
    }
    return SyncedFinal{std::move(*final), changed_rows > 0 || made_folder};
}

cloud::FinalDto final_dto(std::int64_t album_id, const cloud::StudioFinal& final) {
    cloud::FinalDto dto;
    dto.album_id = album_id;
    dto.phase = final.phase;
    dto.round = final.round;
    dto.approved_at = final.approved_at;
    dto.approval_digest = final.approval_digest;
    if (final.delivery) {
        const auto& d = *final.delivery;
        dto.delivery = cloud::FinalDelivery{d.url, d.scope, d.files, d.bytes, d.at};
    }
    const auto& c = final.counts;
    dto.counts = cloud::FinalCountsDto{c.total, c.ok, c.changes, c.updated, c.none};
    dto.unread = final.unread;
    dto.photos.reserve(final.photos.size());
    for (const auto& p : final.photos) {
        cloud::FinalPhotoDto photo;
        photo.photo_id = p.photo_id;
        photo.kesta_item_id = p.kesta_item_id;
        photo.source_kesta_item_id = p.source_kesta_item_id;
        photo.file_name = p.file_name;
        photo.rel_dir = p.rel_dir;
        photo.version = p.version;
        photo.state = p.state;
        photo.comments = p.comments;
        if (p.latest_review) {
            const auto& r = *p.latest_review;
            photo.latest_review = cloud::FinalReviewDto{
                r.review_id, r.version, r.verdict, r.note, r.regions, r.via, r.client.display_name, r.at};
        }
        dto.photos.push_back(std::move(photo));
    }
    return dto;
}

namespace {

void delivery_failed(std::int64_t album_id, std::string_view text) {
    warn_final(fmt::format("dorsk: ghi link giao Drive: {}", text), album_id);
}

} // namespace

void delivered(const DorskFeature& feature, core::Library& lib, std::int64_t album_id, std::string_view link,
               bool with_originals, std::int64_t files, std::int64_t bytes) {
    auto failed = [&](std::string_view text) { delivery_failed(album_id, text); };
    // Each step needs the one before: no pairing means no client, and no service id means nothing
    // to address. The first failure is logged and ends the call.
    auto paired = paired_client(feature);
    if (!paired)
        return failed(paired.error().message);
    auto album = album_remote(lib, album_id);
    if (!album)
        return failed(album.error().message);
    auto set = paired->client->set_delivery(album->remote_id, link,
                                            with_originals ? "final+originals" : "final", files, bytes);
    if (!set)
        failed(set.error().display_text());
}

// ---- Changed files of the summary -------------------------------------------------------------

std::optional<std::int64_t> file_mtime_ms(const std::string& path) {
    struct stat st{};
    if (::stat(path.c_str(), &st) != 0 || st.st_mtim.tv_sec < 0 || st.st_mtim.tv_nsec < 0 ||
        st.st_mtim.tv_nsec >= 1'000'000'000)
        return std::nullopt;
    // Whole milliseconds, the rest cut off: 12 s and 345,678,901 ns give 12,000 + 345 = 12,345.
    return static_cast<std::int64_t>(st.st_mtim.tv_sec) * 1000 + st.st_mtim.tv_nsec / 1'000'000;
}

std::optional<ChangedEntry> ChangedSource::next() {
    if (given_ >= kChangedLimit)
        return std::nullopt;
    // at_ passes over every file while given_ counts only those handed out. For Changed, New,
    // Changed the first call gives file 0, the second skips file 1 and gives file 2, and the third
    // returns none.
    while (at_ < files_.size()) {
        const FinalFile& f = files_[at_++];
        if (f.state != FinalFileState::Changed)
            continue;
        ++given_;
        return ChangedEntry{f.item_id, f.name, f.rel_dir, file_mtime_ms(f.path)};
    }
    return std::nullopt;
}

} // namespace kesta::app::dorsk
