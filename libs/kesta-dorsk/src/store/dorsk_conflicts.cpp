// Settling rating conflicts in the client's favour: the chosen photos and their twins take the
// rating of the last applied round, which is then also the applied one.
#include "dorsk_access.hpp"
#include "dorsk_sidecars.hpp"
#include "kesta/base/clock.hpp"
#include "kesta/base/try.hpp"
#include "kesta/core/edit.hpp"
#include "kesta/core/library.hpp"
#include "kesta/dorsk/apply.hpp"
#include "kesta/dorsk/store.hpp"

#include <fmt/core.h>

#include <algorithm>
#include <unordered_map>
#include <unordered_set>

namespace kesta::core {

namespace {

// An empty result means the item row is gone, which the caller has to tell apart from an item
// rated 0.
Result<std::optional<std::int64_t>, CoreError> conflicts_item_rating(Connection& conn, std::int64_t item_id) {
    KESTA_TRY(st, conn.prepare_cached("SELECT rating FROM items WHERE id=?"));
    KESTA_CHECK(st.bind(1, item_id));
    KESTA_TRY(row, st.step());
    if (!row)
        return std::optional<std::int64_t>();
    KESTA_TRY(rating, st.get_i64(0));
    return std::optional<std::int64_t>(rating);
}

// The first snapshot photo that is this album photo, by the service's id or by the item.
const DorskResultPhoto* conflicts_result_for(const DorskSubmission& round,
                                             const dorsk::DorskConflictRow& row) {
    // Both tests are made on one photo before the next is looked at, so an earlier match by item
    // wins over a later match by the service's id. A row without a remote id can match by item
    // alone.
    for (const auto& p : round.photos)
        if ((row.remote_id && p.photo_id == *row.remote_id) || p.kesta_item_id == row.item_id)
            return &p;
    return nullptr;
}

} // namespace

// Works in three stages: the applied snapshot is read and parsed, the ratings change in one edit
// transaction, and the sidecars are written afterwards. The returned ids are the items whose
// rating really changed; one that already had the client's rating is not among them. An album
// without an applied round gives an empty list, not an error.
Result<std::vector<std::int64_t>, CoreError>
dorsk::dorsk_resolve_conflicts(Library& lib, std::int64_t album_id,
                               const std::optional<std::vector<std::int64_t>>& item_ids) {
    KESTA_TRY(album, dorsk_album(lib, album_id));
    KESTA_TRY(snapshot,
              DorskAccess::read(lib, [&](Connection& conn) -> Result<std::optional<std::string>, CoreError> {
                  // The highest seq among applied rounds counts; a newer round that is stored but
                  // not yet applied is passed over.
                  KESTA_TRY(st,
                            conn.prepare_cached("SELECT snapshot_json FROM dorsk_rounds WHERE album_id=? AND "
                                                "applied_ms IS NOT NULL ORDER BY seq DESC LIMIT 1"));
                  KESTA_CHECK(st.bind(1, album_id));
                  KESTA_TRY(row, st.step());
                  if (!row)
                      return std::optional<std::string>();
                  KESTA_TRY(text, st.get_text(0));
                  return std::optional<std::string>(std::move(text));
              }));
    if (!snapshot)
        return std::vector<std::int64_t>();
    // Parsed before the transaction opens, so a snapshot that cannot be read is refused with no
    // rating changed.
    auto round = parse_dorsk_submission(*snapshot);
    if (!round)
        return fail(CoreError::invalid_argument(fmt::format("round snapshot: {}", round.error().text())));
    const std::string actor = dorsk::dorsk_actor(album.title, round->client.display_name);
    // No item_ids means no filter, so the whole album is considered. An empty list is a filter
    // that matches nothing, and then no photo is settled.
    std::optional<std::unordered_set<std::int64_t>> filter;
    if (item_ids)
        filter.emplace(item_ids->begin(), item_ids->end());

    KESTA_TRY(
        changed, edit_transaction(lib, [&](Connection& conn) -> Result<std::vector<std::int64_t>, CoreError> {
            // Read once, so all rating edits of this run carry the same time.
            const std::int64_t at = now_ms();
            KESTA_TRY(photos_st, conn.prepare(dorsk::kConflictQuery));
            KESTA_CHECK(photos_st.bind(1, album_id));
            KESTA_TRY(photos, collect_rows(photos_st, dorsk::conflict_rows));
            KESTA_TRY(
                twins_st,
                conn.prepare("SELECT t.photo_id, t.item_id FROM dorsk_photo_twins t JOIN dorsk_photos p "
                             "ON p.id=t.photo_id WHERE p.album_id=?"));
            KESTA_CHECK(twins_st.bind(1, album_id));
            // The twins of the whole album are read once and grouped by photo, which spares a
            // query for each photo in the loop below.
            std::unordered_map<std::int64_t, std::vector<std::int64_t>> twins_of;
            for (;;) {
                KESTA_TRY(row, twins_st.step());
                if (!row)
                    break;
                KESTA_TRY(photo_id, twins_st.get_i64(0));
                KESTA_TRY(twin_item, twins_st.get_i64(1));
                twins_of[photo_id].push_back(twin_item);
            }

            std::vector<std::int64_t> out;
            // Sets the item to the target when it differs; an item row that is gone is left alone.
            auto settle = [&](std::int64_t item, std::int64_t target) -> Result<bool, CoreError> {
                // Returns whether the item row exists, not whether its rating changed. An item
                // already at the target gives true, so its applied_rating is still brought up to
                // date.
                KESTA_TRY(current, conflicts_item_rating(conn, item));
                if (!current)
                    return false;
                if (*current != target) {
                    KESTA_CHECK(dorsk::apply_rating(conn, item, *current, target, at, actor));
                    out.push_back(item);
                }
                return true;
            };
            for (const auto& photo : photos) {
                std::vector<std::int64_t> twins;
                if (auto it = twins_of.find(photo.id); it != twins_of.end())
                    twins = std::move(it->second);
                // Choosing a twin chooses the whole photo: for item 10 with twins 11 and 12, a
                // filter holding only 12 settles all three.
                if (filter && !filter->contains(photo.item_id) &&
                    std::none_of(twins.begin(), twins.end(),
                                 [&](std::int64_t t) { return filter->contains(t); }))
                    continue;
                const DorskResultPhoto* result = conflicts_result_for(*round, photo);
                // A photo the round does not hold, or holds with a rating below 1, is skipped
                // together with its twins. Settling can therefore raise or lower a rating but not
                // reset it to 0.
                if (!result || result->rating < 1)
                    continue;
                // With the check above, the target lies between 1 and 5: a snapshot rating of 7 is
                // applied as 5.
                const std::int64_t target = std::min<std::int64_t>(result->rating, 5);
                KESTA_TRY(exists, settle(photo.item_id, target));
                // applied_rating is written in the same transaction as the item's rating, so the
                // two cannot be stored one without the other. It is left alone when the item is
                // gone.
                if (exists)
                    KESTA_CHECK(conn.execute("UPDATE dorsk_photos SET applied_rating=? WHERE id=?", target,
                                             photo.id));
                for (std::int64_t twin : twins) {
                    KESTA_TRY(twin_exists, settle(twin, target));
                    if (twin_exists)
                        KESTA_CHECK(conn.execute(
                            "UPDATE dorsk_photo_twins SET applied_rating=? WHERE photo_id=? AND item_id=?",
                            target, photo.id, twin));
                }
            }
            return out;
        }));
    // Reached only after the transaction has succeeded, since written files would not be rolled
    // back with it. The returned count is not needed here, and a failed write does not change the
    // result.
    dorsk_write_sidecars(lib, changed);
    return changed;
}

} // namespace kesta::core
