#pragma once
// Dorsk albums and their photos on a library: the reads of the interface and the publishing job, the
// steps that move photos and albums through their upload states and statuses, and the rules of
// rounds, finished photos and smart folders, over the connections the store's Dorsk area hands out.
// Each setter is one statement on the write connection, so a failed one changed nothing.
#include "kesta/base/json_value.hpp"
#include "kesta/base/result.hpp"
#include "kesta/core/cull_pairing.hpp"
#include "kesta/core/error.hpp"
#include "kesta/core/library_core.hpp"
#include "kesta/dorsk/apply.hpp"
#include "kesta/dorsk/docs.hpp"
#include "kesta/dorsk/dorsk.hpp"
#include "kesta/dorsk/final.hpp"
#include "kesta/dorsk/results.hpp"

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace kesta::core::dorsk {

Result<dorsk::DorskAlbum, CoreError> dorsk_album(Library& lib, std::int64_t id);
// Newest first, "deleted" albums left out; the first album that fails to read ends the list.
Result<std::vector<dorsk::DorskAlbum>, CoreError> dorsk_albums(Library& lib);
// In album order with their twins; an unknown album has none.
Result<std::vector<dorsk::DorskPhoto>, CoreError> dorsk_photos(Library& lib, std::int64_t album_id);
// The photos still to upload: "queued", "encoding", "uploading" and "failed", in album order.
Result<std::vector<dorsk::DorskPhoto>, CoreError> dorsk_queue(Library& lib, std::int64_t album_id);

// "failed" stores `error` and counts an attempt; any other state clears the error. The remote id
// and variants change only when given. An unknown state is refused before the database.
Result<void, CoreError> dorsk_set_photo_state(Library& lib, std::int64_t photo_id, std::string_view state,
                                              std::optional<std::string_view> error,
                                              std::optional<std::string_view> remote_id,
                                              std::optional<std::string_view> variants_json);
// What a job that ended without finishing (a kill, a crash) left half way goes back: "encoding"
// and "uploading" to "queued", "zoom_queued" to "ready". For the album's own job to call before
// its work, when no other job can touch the album. Answers how many photos went back.
Result<std::int64_t, CoreError> dorsk_settle_photos(Library& lib, std::int64_t album_id);
// Back to "ready" with the zoom variant's error; attempts and remote fields stay.
Result<void, CoreError> dorsk_set_zoom_failed(Library& lib, std::int64_t photo_id, std::string_view error);
// A "draft" becomes "uploading"; other statuses stay.
Result<void, CoreError> dorsk_set_album_remote(Library& lib, std::int64_t album_id,
                                               std::string_view remote_id, std::string_view slug,
                                               std::string_view url);
// "published" stamps published_ms the first time only; "deleted" stamps remote_deleted_ms each time.
Result<void, CoreError> dorsk_set_album_status(Library& lib, std::int64_t album_id, std::string_view status);
// The time the studio cancelled the album's job, or none to forget it (a new job takes it up).
// While set, nothing takes the album up by itself. Not found for an unknown album.
Result<void, CoreError> dorsk_set_album_cancelled(Library& lib, std::int64_t album_id,
                                                  std::optional<std::int64_t> at_ms);

// ---- Album creation and upkeep.

// The chosen items as shots (dorsk::group_items) on one pooled reader.
Result<std::vector<cull::CullPhoto>, CoreError> dorsk_group_items(Library& lib,
                                                                  std::span<const std::int64_t> ids);
// A "draft" album of the chosen shots, one "queued" photo per shot with its companions as
// twins, in one transaction; the new album's id. Files are hashed before the write lock, and
// only for items without a stored hash; an item that cannot be hashed is left out with a
// warning. The access code never reaches the library.
Result<std::int64_t, CoreError> dorsk_create_album(Library& lib, std::string_view server_url,
                                                   std::string_view title, const json::Value& settings,
                                                   std::span<const std::int64_t> ids);
Result<dorsk::DorskSettings, CoreError> dorsk_settings(Library& lib);
// All three keys or none; an unknown policy is refused before the database.
Result<void, CoreError> set_dorsk_settings(Library& lib, const dorsk::DorskSettings& settings);
// Moves every album of the old service address (trailing slashes ignored) and the stored
// address, if it still holds the old one, to the new address; the number of albums moved.
// Only https addresses, or http to this machine, are moved to.
Result<std::uint64_t, CoreError> dorsk_move_server(Library& lib, std::string_view old_url,
                                                   std::string_view new_url);
// Clamped to 0…5000 into the settings' "album" block; none takes the limit out (it is unknown),
// keeping the block. An unknown album writes nothing.
Result<void, CoreError> dorsk_set_print_limit(Library& lib, std::int64_t album_id,
                                              std::optional<std::int64_t> limit);
// Marks the album "deleted", then removes its smart-folder group while the group still holds
// only the album's own folders. The status stays whatever happens after it.
Result<void, CoreError> dorsk_forget_album(Library& lib, std::int64_t album_id);

// What trimming changed, kept in the album's "kesta" block ("trimBefore") until an undo: each
// item's tags before the first apply that changed it. Unreadable records are none.
Result<std::vector<dorsk::TrimBefore>, CoreError> dorsk_trim_before(Library& lib, std::int64_t album_id);
// Records the items not recorded yet (an earlier apply's record of an item stands), in one
// transaction.
Result<void, CoreError> dorsk_trim_note_before(Library& lib, std::int64_t album_id,
                                               std::span<const dorsk::TrimBefore> items);
// Drops the records of these items, in one transaction.
Result<void, CoreError> dorsk_trim_forget_before(Library& lib, std::int64_t album_id,
                                                 std::span<const std::int64_t> item_ids);
// The album's smart-folder group with its picked, print and notes folders, made and recorded
// in one transaction; none when the album is deleted or already has a recorded group.
Result<std::optional<std::int64_t>, CoreError> dorsk_ensure_smart_folders(Library& lib, std::int64_t album_id,
                                                                          std::string_view picked_name,
                                                                          std::string_view print_name,
                                                                          std::string_view notes_name);
// The stars of an album's photos, a twin's rating standing in for an unrated primary.
Result<std::vector<dorsk::DorskStar>, CoreError> dorsk_album_stars(Library& lib, std::int64_t album_id);
// For each changed item in turn, the photos of published or closed albums on the service that
// hold it, with the changed item's own rating.
Result<std::vector<dorsk::DorskStarTarget>, CoreError> dorsk_star_targets(Library& lib,
                                                                          std::span<const std::int64_t> ids);

// ---- Finished photos.

// The finals in the album's delivery folders (named like `final_dir_name`), matched to their
// photos and compared with what was sent. Settled files without a cached hash are hashed and
// the hash is cached; files written less than 3 s before `now_ms` are left for later.
Result<dorsk_final::FinalScan, CoreError>
dorsk_final_scan(Library& lib, std::int64_t album_id, std::string_view final_dir_name, std::int64_t now_ms);
// The newest published album one of whose delivery folders is the folder, holds it, or lies
// directly in it.
Result<std::optional<std::int64_t>, CoreError> dorsk_final_album_for(Library& lib, std::string_view path,
                                                                     std::string_view final_dir_name);
// Records what was sent, in one transaction: version 1, kept for the same content, +1 otherwise.
Result<void, CoreError> dorsk_final_mark_sent(Library& lib, std::int64_t album_id,
                                              std::span<const dorsk_final::FinalFile> finals);
// The client's verdicts ("ok", "changes", "updated", "none"), all checked first; the number of
// records whose verdict changed.
Result<std::uint64_t, CoreError>
dorsk_final_set_states(Library& lib, std::int64_t album_id,
                       std::span<const std::pair<std::int64_t, std::string>> states);
// The album's folder of finals the client wants changed, inside its smart-folder group, made and
// recorded in one transaction; none when the album is deleted, has one, or has no group.
Result<std::optional<std::int64_t>, CoreError>
dorsk_ensure_final_smart_folder(Library& lib, std::int64_t album_id, std::string_view name);

// ---- Applied client rounds.

// Stores the fetched rounds, applies the newest (greatest seq, the last of equals), writes the
// changed items' sidecars and stores the report on the applied round. Without rounds the report
// holds the album's ids only and nothing is stored. The write lock is not held while sidecars
// are written; their failure is only logged.
Result<DorskApplyReport, CoreError> dorsk_apply_results(Library& lib, std::int64_t album_id,
                                                        std::span<const DorskSubmission> rounds,
                                                        std::span<const std::string> raw_texts,
                                                        const dorsk::DorskApplyOpts& opts,
                                                        const dorsk::DorskApplyClocks& clocks = {});
// Takes the client's rating of the last applied round for the photos of the given items (a
// twin's item selects its whole photo; no list: every photo) and their twins, and records it
// as applied. Answers the items whose rating changed, in change order; no applied round: none.
Result<std::vector<std::int64_t>, CoreError>
dorsk_resolve_conflicts(Library& lib, std::int64_t album_id,
                        const std::optional<std::vector<std::int64_t>>& item_ids);
// The item's live client regions whose comment still exists, its own and as a twin, by the
// round they first came in, then region id.
Result<std::vector<dorsk::DorskRegionEntry>, CoreError> dorsk_regions(Library& lib, std::int64_t item_id);
// Items with any client comment, ascending.
Result<std::vector<std::int64_t>, CoreError> dorsk_noted_items(Library& lib);
// Texts of the item's client comments without a region, oldest first.
Result<std::vector<std::string>, CoreError> dorsk_photo_notes(Library& lib, std::int64_t item_id);
// Gives the hearted photos of every album not yet converted the album's heart tag (unless an
// item of the photo is trimmed), takes the old pick tags off the album's items and marks the
// album converted, in one transaction. Answers the items whose tags changed, ascending.
Result<std::vector<std::int64_t>, CoreError> dorsk_migrate_hearts(Library& lib);
// The album's rounds, newest first, with what each changed against the round before.
Result<std::vector<dorsk::DorskHistoryEntry>, CoreError> dorsk_history(Library& lib, std::int64_t album_id);
// The requests of the album's latest round (notes, regions, the general note) with their done
// and seen state; none without a round.
Result<std::optional<dorsk::DorskFeedback>, CoreError> dorsk_feedback(Library& lib, std::int64_t album_id);
// Marks (or unmarks) one request key done; any key is accepted.
Result<void, CoreError> dorsk_set_feedback_done(Library& lib, std::int64_t album_id, std::string_view key,
                                                bool done);
// The keys of the current list become the seen ones, replacing the earlier set.
Result<void, CoreError> dorsk_mark_feedback_seen(Library& lib, std::int64_t album_id);
// The report of the latest application; none when there is none or it does not read.
Result<std::optional<DorskApplyReport>, CoreError> dorsk_last_report(Library& lib, std::int64_t album_id);
// "rev" of the newest stored round; 0 when there is none or it is no signed 64-bit integer.
Result<std::int64_t, CoreError> dorsk_last_round_rev(Library& lib, std::int64_t album_id);

} // namespace kesta::core::dorsk
