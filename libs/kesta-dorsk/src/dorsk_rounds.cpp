// The write side of taking fetched rounds into the library: the rounds stored, the newest applied
// to every photo of the album and its twins, and the album's sequence and sync time moved, all in
// one transaction so that a failure leaves none of it.
#include "kesta/base/log.hpp"
#include "kesta/base/try.hpp"
#include "kesta/core/edit.hpp"
#include "kesta/core/library.hpp"
#include "kesta/core/tag_key.hpp"
#include "kesta/dorsk/apply.hpp"

#include <fmt/core.h>

#include <unordered_map>
#include <unordered_set>

namespace kesta::core::dorsk {

namespace {

constexpr std::string_view kRoundLogTarget = "kesta_core::dorsk";

// A re-submitted round with new text replaces the stored snapshot, so the history, the revision
// and conflict resolution read what was applied; a byte-identical text keeps its row and fetch time.
// applied_ms and report_json belong to the report's writer and are never touched here.
constexpr std::string_view kRoundUpsert =
    "INSERT INTO dorsk_rounds(album_id,seq,client_name,general_note,picked_count,extra_count,extra_amount,"
    "submitted_ms,fetched_ms,snapshot_json) VALUES(?,?,?,?,?,?,?,?,?,?) "
    "ON CONFLICT(album_id, seq) DO UPDATE SET client_name=excluded.client_name, "
    "general_note=excluded.general_note, picked_count=excluded.picked_count, "
    "extra_count=excluded.extra_count, extra_amount=excluded.extra_amount, "
    "submitted_ms=excluded.submitted_ms, fetched_ms=excluded.fetched_ms, "
    "snapshot_json=excluded.snapshot_json WHERE dorsk_rounds.snapshot_json<>excluded.snapshot_json";

// Placeholders 1 to 6 follow the bind order of round_bind_applied; 7 is the photo key and 8 the
// row id. COALESCE keeps a remote_id that is already stored, and NULLIF turns an empty key into
// NULL, so a photo with neither stays without one.
constexpr std::string_view kWritePhotoState =
    "UPDATE dorsk_photos SET applied_rating=?, applied_picked=?, applied_label=?, applied_tags_json=?, "
    "note_comment_id=?, applied_note=?, remote_id=COALESCE(remote_id, NULLIF(?, '')) WHERE id=?";
// The first six placeholders are those of kWritePhotoState, so that round_bind_applied serves
// both. Neither statement writes base_rating.
constexpr std::string_view kWriteTwinState =
    "UPDATE dorsk_photo_twins SET applied_rating=?, applied_picked=?, applied_label=?, applied_tags_json=?, "
    "note_comment_id=?, applied_note=? WHERE photo_id=? AND item_id=?";

// Called once per step, so that the stored rounds, the apply context and last_sync_ms carry the
// same time. A clock set before 1970 gives 0, not a negative time.
std::int64_t round_fetch_ms(const RoundStepInputs& in) {
    const auto at = in.clock ? in.clock() : std::chrono::system_clock::now();
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(at.time_since_epoch()).count();
    return ms < 0 ? 0 : static_cast<std::int64_t>(ms);
}

// A heart that is present decides the selection alone: heart=false with liked=true is not
// selected, while a missing heart falls back to liked or picked. A print, a rating above 0, a tag,
// a note or a region each counts as a mark by itself.
bool round_carries_marks(const DorskResultPhoto& p) {
    const bool selected = p.heart ? *p.heart : (p.liked || p.picked);
    return selected || p.print || p.rating > 0 || !p.tags.empty() || !p.note.empty() || !p.regions.empty();
}

// Stores all the rounds, not only the latest. raw_texts[i] must be the text of rounds[i];
// apply_rounds_step has compared the two sizes before this indexes them.
Result<void, CoreError> round_store_all(Connection& conn, const RoundStepInputs& in,
                                        std::int64_t fetched_ms) {
    for (std::size_t i = 0; i < in.rounds.size(); ++i) {
        const DorskSubmission& r = in.rounds[i];
        // A name that is absent or cleans down to nothing is bound as an empty optional, never as
        // an empty string.
        std::optional<std::string> client;
        if (r.client.display_name) {
            std::string name = clean_client_text(*r.client.display_name, false);
            if (!name.empty())
                client = std::move(name);
        }
        KESTA_TRY(st, conn.prepare_cached(kRoundUpsert));
        KESTA_CHECK(st.bind_all(in.album_id, r.seq, client, clean_client_text(r.general_note, true),
                                r.picked_count, r.extra_count, r.extra_amount, r.submitted_at, fetched_ms,
                                in.raw_texts[i]));
        KESTA_CHECK(st.run());
    }
    return {};
}

// Collects the whole result before it returns, so the later updates of the same tables do not run
// beneath an open query. The sql must take the album id as its first parameter.
template <class Row, class Reader>
Result<std::vector<Row>, CoreError> round_album_rows(Connection& conn, const std::string& sql,
                                                     std::int64_t album_id, Reader reader) {
    KESTA_TRY(st, conn.prepare_cached(sql));
    KESTA_CHECK(st.bind(1, album_id));
    return collect_rows(st, reader);
}

// Fills placeholders 1 to 6, so callers bind their own keys from 7 on. The order must stay that of
// the SET lists in kWritePhotoState and kWriteTwinState.
Result<void, CoreError> round_bind_applied(Statement& st, const AppliedState& a) {
    return st.bind_all(a.applied_rating, a.applied_picked ? 1 : 0, a.applied_label, tags_json(a.applied_tags),
                       a.note_comment_id, a.applied_note);
}

// The latest round's photos by photoId and by kestaItemId; of two with one key the later wins.
struct RoundPhotoIndex {
    // The keys and pointers refer into the round given to the constructor, so it must outlive the
    // index and its photos must not be changed meanwhile.
    std::unordered_map<std::string_view, const DorskResultPhoto*> by_photo;
    std::unordered_map<std::int64_t, const DorskResultPhoto*> by_item;

    explicit RoundPhotoIndex(const DorskSubmission& round) {
        for (const auto& p : round.photos) {
            by_photo[p.photo_id] = &p;
            by_item[p.kesta_item_id] = &p;
        }
    }

    // The stored remote id is tried first; the item id is the fallback, also when the remote id is
    // set but not in the round. A null answer makes apply_rounds_step use an empty result.
    const DorskResultPhoto* result_for(const ApplyPhotoRow& row) const {
        if (row.remote_id)
            if (auto it = by_photo.find(*row.remote_id); it != by_photo.end())
                return it->second;
        if (row.item_id)
            if (auto it = by_item.find(*row.item_id); it != by_item.end())
                return it->second;
        return nullptr;
    }
};

// What one application gathers beside the report's counters.
struct RoundApplyPass {
    const ApplyContext& ctx;
    DorskApplyReport& report;
    std::vector<std::int64_t>& sidecars;
    // A set, because a photo and a twin may change the same item; its size becomes
    // report.changed.items, where an item counts once.
    std::unordered_set<std::int64_t> changed_items;
    std::unordered_set<std::string> seen;

    void note_outcome(std::int64_t item, const ApplyOutcome& out) {
        if (out.changed)
            changed_items.insert(item);
        if (out.sidecar)
            sidecars.push_back(item);
    }
};

// Steps 7.6 to 7.9: where the photo goes now. Answers the target item, if any.
Result<std::optional<std::int64_t>, CoreError> round_photo_target(Connection& conn, RoundApplyPass& pass,
                                                                  const ApplyPhotoRow& row,
                                                                  const DorskResultPhoto& result,
                                                                  const std::string& key, bool has_twins) {
    using Target = std::optional<std::int64_t>;
    KESTA_TRY(answer, rematch_by_hash(conn, row.item_id, row.quick_hash));
    if (!answer) {
        // Reported only when marks would find no place: a photo without marks, or one with twins
        // that may still take them, adds no entry.
        if (round_carries_marks(result) && !has_twins)
            pass.report.unmatched.push_back(
                DorskUnmatched{key, row.item_id.value_or(result.kesta_item_id), row.file_name});
        return Target();
    }
    if (const auto* stays = std::get_if<RematchStays>(&*answer)) {
        // A changed hash is told but does not stop the application, since the item is still
        // returned as the target.
        if (stays->hash_changed && row.item_id)
            pass.report.hash_changed.push_back(DorskHashChanged{key, *row.item_id, row.file_name});
        return row.item_id;
    }
    // Found and moved are treated alike from here on and differ only in the field that holds the
    // id. A further alternative in the variant would need its own branch, or the second std::get
    // would throw.
    const std::int64_t new_item = std::holds_alternative<RematchFound>(*answer)
                                      ? std::get<RematchFound>(*answer).item_id
                                      : std::get<RematchMoved>(*answer).new_item_id;
    pass.report.rematched.push_back(DorskRematch{key, row.item_id, new_item, "quickHash"});
    // A second photo of the album already on the new item makes this change nothing.
    KESTA_CHECK(
        conn.execute("UPDATE OR IGNORE dorsk_photos SET item_id=? WHERE id=?", new_item, row.photo_id));
    // Regions hold an item_id of their own, and kRegionQuery finds them by it, so they have to
    // move along with the photo.
    KESTA_CHECK(conn.execute("UPDATE dorsk_regions SET item_id=? WHERE album_id=? AND photo_id=?", new_item,
                             pass.ctx.album_id, row.photo_id));
    return Target(new_item);
}

// Applies one result to the photo's target item and then to each twin. The twins are handled even
// when the photo has no target. An error returns at once and ends the surrounding transaction.
Result<void, CoreError> round_apply_photo(Connection& conn, RoundApplyPass& pass, ApplyPhotoRow& row,
                                          const DorskResultPhoto& result, std::vector<ApplyTwinRow>& twins) {
    const ApplyContext& ctx = pass.ctx;
    if (!result.photo_id.empty())
        pass.seen.insert(result.photo_id);
    // Names the photo in the report and the log, and fills a remote_id that is still NULL. Without
    // a photoId in the result the stored remote id serves; with neither it is empty.
    const std::string key =
        !result.photo_id.empty() ? result.photo_id : row.remote_id.value_or(std::string());
    // The service's hash never overrides ours; a difference is only told.
    if (!result.quick_hash.empty() && result.quick_hash != row.quick_hash) {
        log::warn(kRoundLogTarget, "dorsk: server quickHash differs from Kesta's, ignored album={} photo={}",
                  ctx.album_id, key);
        pass.report.server_hash_mismatch.push_back(key);
    }

    KESTA_TRY(target, round_photo_target(conn, pass, row, result, key, !twins.empty()));
    std::optional<DorskConflict> conflict;
    if (target) {
        // If the target is gone from the library, nothing is applied and the photo's applied
        // columns keep their former values.
        KESTA_TRY(exists, item_exists(conn, *target));
        if (exists) {
            KESTA_TRY(out, apply_photo(conn, ctx, row.photo_id, *target, row.file_name, row.applied, result,
                                       false, pass.report.changed));
            // Comes after apply_photo, which is handed row.applied, so the row stores the state as
            // that call leaves it.
            KESTA_TRY(st, conn.prepare_cached(kWritePhotoState));
            KESTA_CHECK(round_bind_applied(st, row.applied));
            KESTA_CHECK(st.bind(7, key));
            KESTA_CHECK(st.bind(8, row.photo_id));
            KESTA_CHECK(st.run());
            pass.note_outcome(*target, out);
            conflict = std::move(out.conflict);
        }
    }
    for (auto& twin : twins) {
        KESTA_TRY(exists, item_exists(conn, twin.item_id));
        if (!exists)
            continue;
        DorskChanged discarded; // twins count only among the changed items
        KESTA_TRY(out, apply_photo(conn, ctx, twin.photo_id, twin.item_id, twin.name, twin.applied, result,
                                   true, discarded));
        KESTA_TRY(st, conn.prepare_cached(kWriteTwinState));
        KESTA_CHECK(round_bind_applied(st, twin.applied));
        KESTA_CHECK(st.bind(7, twin.photo_id));
        KESTA_CHECK(st.bind(8, twin.item_id));
        KESTA_CHECK(st.run());
        pass.note_outcome(twin.item_id, out);
        // One photo reports at most one conflict: its own if there is one, otherwise that of the
        // first twin to have one.
        if (!conflict)
            conflict = std::move(out.conflict);
    }
    if (conflict)
        pass.report.conflicts.push_back(std::move(*conflict));
    return {};
}

// Cleaned client tag names of the round that no tag option of the album covers.
std::size_t round_tags_outside_options(const DorskSubmission& round, const TagKeySet& options) {
    // Counts occurrences, not distinct names: one unknown tag on three photos adds 3. Names are
    // compared by tag_key, and a tag that cleans down to nothing is left out.
    std::size_t n = 0;
    for (const auto& p : round.photos)
        for (const auto& raw : p.tags) {
            const std::string name = clean_client_text(raw, false);
            if (!name.empty() && !options.contains(tag_key(name)))
                ++n;
        }
    return n;
}

} // namespace

Result<void, CoreError> apply_rounds_step(Library& lib, const RoundStepInputs& in, DorskApplyReport& report,
                                          std::vector<std::int64_t>& sidecars) {
    // The second test also refuses an empty list, as latest=0 is not below a size of 0. Both must
    // pass before rounds and raw_texts are indexed.
    if (in.raw_texts.size() != in.rounds.size() || in.latest >= in.rounds.size())
        return fail(CoreError::invalid_argument("rounds, raw texts and the latest round do not match"));
    const DorskSubmission& latest = in.rounds[in.latest];

    auto done = edit_transaction(lib, [&](Connection& conn) -> Result<void, CoreError> {
        const std::int64_t fetched_ms = round_fetch_ms(in);
        KESTA_CHECK(round_store_all(conn, in, fetched_ms));
        KESTA_TRY(rows,
                  round_album_rows<ApplyPhotoRow>(conn, apply_photo_query(), in.album_id, apply_photo_rows));
        KESTA_TRY(twin_rows,
                  round_album_rows<ApplyTwinRow>(conn, apply_twin_query(), in.album_id, apply_twin_rows));
        std::unordered_map<std::int64_t, std::vector<ApplyTwinRow>> twins_of;
        for (auto& t : twin_rows)
            twins_of[t.photo_id].push_back(std::move(t));

        const ApplyContext ctx{in.actor,   in.kesta,   in.opts,       in.album_id,
                               latest.seq, fetched_ms, in.tag_options};
        const RoundPhotoIndex index(latest);
        // Stands in for a photo the latest round does not mention, which thus takes the same path
        // as one that came back without marks.
        const DorskResultPhoto empty_result;
        RoundApplyPass pass{ctx, report, sidecars, {}, {}};
        for (auto& row : rows) {
            const DorskResultPhoto* result = index.result_for(row);
            std::vector<ApplyTwinRow> twins;
            if (auto it = twins_of.find(row.photo_id); it != twins_of.end())
                twins = std::move(it->second);
            KESTA_CHECK(round_apply_photo(conn, pass, row, result ? *result : empty_result, twins));
        }
        for (const auto& p : latest.photos)
            if (!pass.seen.contains(p.photo_id))
                report.unmatched.push_back(DorskUnmatched{p.photo_id, p.kesta_item_id, p.file_name});
        report.changed.items = pass.changed_items.size();
        // MAX keeps last_seq from going back: with 5 stored, applying round 3 leaves 5, while
        // last_sync_ms is set either way.
        KESTA_CHECK(
            conn.execute("UPDATE dorsk_albums SET last_seq=MAX(last_seq,?), last_sync_ms=? WHERE id=?",
                         latest.seq, fetched_ms, in.album_id));
        return {};
    });
    if (!done)
        return done;
    // Told in the round's report as well as the log: the studio sees that they were not applied.
    report.tags_not_applied = round_tags_outside_options(latest, in.tag_options);
    if (report.tags_not_applied > 0)
        log::warn(kRoundLogTarget,
                  "dorsk: client tags outside the album's tag options ignored album={} count={}", in.album_id,
                  report.tags_not_applied);
    return {};
}

} // namespace kesta::core::dorsk
