/*
 * Holds the SELECT texts of the Dorsk tables beside the readers that turn one result row into a
 * record. The two are tied by column position alone, so a change to a column list has to be made
 * in the reader's indexes as well. Readers fetch the columns into locals first, and the first
 * column that fails ends the row with its error. The applied state is a block of seven columns
 * shared by photos and twins, listed by one function and read by another from a given offset. The
 * album record is loaded in one statement, with its photo counts and covers worked out by
 * subqueries.
 */
#include "kesta/base/try.hpp"
#include "kesta/base/utf8.hpp"
#include "kesta/dorsk/dorsk.hpp"

#include <fmt/core.h>

#include <algorithm>
#include <charconv>
#include <filesystem>
#include <limits>

namespace kesta::core::dorsk {

namespace {

// The order is a contract with AppliedState::from_row, which reads these seven columns by offset
// from the first.
constexpr std::string_view kAppliedNames[] = {"base_rating",   "applied_rating",    "applied_picked",
                                              "applied_label", "applied_tags_json", "note_comment_id",
                                              "applied_note"};

// All or nothing: text that is not JSON, a value that is not an array, or a single element that is
// not a string gives an empty list. So ["a",1] yields nothing, not "a".
std::vector<std::string> string_array_or_empty(std::string_view text) {
    auto doc = json::parse_value(text);
    if (!doc)
        return {};
    const json::Array* arr = doc->as_array();
    if (!arr)
        return {};
    std::vector<std::string> out;
    out.reserve(arr->size());
    for (const auto& v : *arr) {
        const std::string* s = v.as_string();
        if (!s)
            return {};
        out.push_back(*s);
    }
    return out;
}

// The folder path joined with rel_path by path rules (an absolute rel_path stands alone), as lossy
// text; none when either column is NULL.
Result<std::optional<std::string>, CoreError> dorsk_joined_path(const Statement& row, int folder_col) {
    if (row.is_null(folder_col) || row.is_null(folder_col + 1)) {
        // Tells a real NULL from a query with too few columns: the first gives no path, the second
        // is an error in the column list.
        if (folder_col + 1 >= row.column_count())
            return fail(CoreError::sqlite(fmt::format("column index {} out of range", folder_col + 1)));
        return std::optional<std::string>{};
    }
    // Both parts are fetched as bytes and joined before any conversion, so a name that is not
    // valid UTF-8 is only altered in the final text.
    KESTA_TRY(folder, row.get_bytes(folder_col));
    KESTA_TRY(rel, row.get_bytes(folder_col + 1));
    const std::filesystem::path joined = std::filesystem::path(folder) / rel;
    return std::optional<std::string>(utf8::lossy(joined.native()));
}

Result<bool, CoreError> dorsk_flag(const Statement& row, int col) {
    KESTA_TRY(v, row.get_i64(col));
    return v != 0;
}

} // namespace

// c is the index of base_rating, and the columns c to c+6 must follow kAppliedNames: 5 for
// apply_photo_query, 3 for apply_twin_query. Tags that cannot be read become an empty list and do
// not fail the row.
Result<AppliedState, CoreError> AppliedState::from_row(const Statement& row, int c) {
    AppliedState s;
    KESTA_TRY(base, row.get_opt_i64(c));
    KESTA_TRY(rating, row.get_opt_i64(c + 1));
    KESTA_TRY(picked, dorsk_flag(row, c + 2));
    KESTA_TRY(label, row.get_opt_text(c + 3));
    KESTA_TRY(tags, row.get_text(c + 4));
    KESTA_TRY(note_id, row.get_opt_i64(c + 5));
    KESTA_TRY(note, row.get_text(c + 6));
    s.base_rating = base;
    s.applied_rating = rating;
    s.applied_picked = picked;
    s.applied_label = std::move(label);
    s.applied_tags = string_array_or_empty(tags);
    s.note_comment_id = note_id;
    s.applied_note = std::move(note);
    return s;
}

// The prefix goes before each name, so "t." gives "t.base_rating, t.applied_rating, ..." and an
// empty prefix the bare names. It must bring its own dot.
std::string applied_columns(std::string_view prefix) {
    std::string out;
    for (std::string_view name : kAppliedNames) {
        if (!out.empty())
            out += ", ";
        out += prefix;
        out += name;
    }
    return out;
}

// Five columns come before the applied block, which therefore starts at index 5. The id breaks
// ties in sort_order, so photos are handled in a fixed order.
std::string apply_photo_query() {
    return "SELECT id, item_id, remote_id, quick_hash, file_name, " + applied_columns("") +
           " FROM dorsk_photos WHERE album_id=? ORDER BY sort_order, id";
}

Result<ApplyPhotoRow, CoreError> apply_photo_rows(const Statement& row) {
    ApplyPhotoRow r;
    KESTA_TRY(id, row.get_i64(0));
    KESTA_TRY(item, row.get_opt_i64(1));
    KESTA_TRY(remote, row.get_opt_text(2));
    KESTA_TRY(hash, row.get_text(3));
    KESTA_TRY(file, row.get_text(4));
    KESTA_TRY(applied, AppliedState::from_row(row, 5));
    r.photo_id = id;
    r.item_id = item;
    r.remote_id = std::move(remote);
    r.quick_hash = std::move(hash);
    r.file_name = std::move(file);
    r.applied = std::move(applied);
    return r;
}

// Twins have no album column in this query, so the album is reached through the photo. The inner
// join to items supplies the name and leaves out a twin whose item row no longer exists.
std::string apply_twin_query() {
    return "SELECT t.photo_id, t.item_id, i.name, " + applied_columns("t.") +
           " FROM dorsk_photo_twins t\n"
           "JOIN dorsk_photos p ON p.id=t.photo_id JOIN items i ON i.id=t.item_id\n"
           "WHERE p.album_id=? ORDER BY t.photo_id, t.item_id";
}

Result<ApplyTwinRow, CoreError> apply_twin_rows(const Statement& row) {
    ApplyTwinRow r;
    KESTA_TRY(photo, row.get_i64(0));
    KESTA_TRY(item, row.get_i64(1));
    KESTA_TRY(name, row.get_text(2));
    // Three columns precede the applied block here, not five as for a photo.
    KESTA_TRY(applied, AppliedState::from_row(row, 3));
    r.photo_id = photo;
    r.item_id = item;
    r.name = std::move(name);
    r.applied = std::move(applied);
    return r;
}

// LEFT JOINs keep a photo whose item or folder is gone: its path columns are then NULL, and
// COALESCE makes it count as missing. f.path and i.rel_path must stay next to each other, because
// dorsk_joined_path reads the pair from one index.
const std::string_view kPhotoQuery = "SELECT p.id, p.album_id, p.item_id, f.path, i.rel_path, "
                                     "COALESCE(i.missing,1), p.remote_id, p.quick_hash, "
                                     "p.file_name,\n"
                                     "p.sort_order, p.state, p.error, p.attempts, p.variants_json\n"
                                     "FROM dorsk_photos p\n"
                                     "LEFT JOIN items i ON i.id=p.item_id\n"
                                     "LEFT JOIN folders f ON f.id=i.folder_id\n"
                                     "WHERE p.album_id=? ORDER BY p.sort_order, p.id";

Result<DorskPhoto, CoreError> photo_rows(const Statement& row) {
    DorskPhoto p;
    KESTA_TRY(id, row.get_i64(0));
    KESTA_TRY(album, row.get_i64(1));
    KESTA_TRY(item, row.get_opt_i64(2));
    // Takes up columns 3 and 4, so the next index is 5.
    KESTA_TRY(path, dorsk_joined_path(row, 3));
    KESTA_TRY(missing, dorsk_flag(row, 5));
    KESTA_TRY(remote, row.get_opt_text(6));
    KESTA_TRY(hash, row.get_text(7));
    KESTA_TRY(file, row.get_text(8));
    KESTA_TRY(order, row.get_i64(9));
    KESTA_TRY(state, row.get_text(10));
    KESTA_TRY(error, row.get_opt_text(11));
    KESTA_TRY(attempts, row.get_i64(12));
    KESTA_TRY(variants, row.get_opt_text(13));
    p.id = id;
    p.album_id = album;
    p.item_id = item;
    p.path = std::move(path);
    p.missing = missing;
    p.remote_id = std::move(remote);
    p.quick_hash = std::move(hash);
    p.file_name = std::move(file);
    p.sort_order = order;
    p.state = std::move(state);
    p.error = std::move(error);
    p.attempts = attempts;
    p.variants_json = std::move(variants);
    return p;
}

const std::string_view kHistoryQuery = "SELECT seq, client_name, general_note, picked_count, submitted_ms, "
                                       "fetched_ms, applied_ms, snapshot_json\n"
                                       "FROM dorsk_rounds WHERE album_id=? ORDER BY seq";

Result<DorskHistoryEntry, CoreError> history_rows(const Statement& row) {
    DorskHistoryEntry h;
    KESTA_TRY(seq, row.get_i64(0));
    KESTA_TRY(client, row.get_opt_text(1));
    KESTA_TRY(note, row.get_text(2));
    KESTA_TRY(picked, row.get_i64(3));
    KESTA_TRY(submitted, row.get_i64(4));
    KESTA_TRY(fetched, row.get_i64(5));
    KESTA_TRY(applied, row.get_opt_i64(6));
    KESTA_TRY(snapshot, row.get_text(7));
    h.seq = seq;
    h.client_name = std::move(client);
    h.general_note = std::move(note);
    h.picked_count = picked;
    h.submitted_ms = submitted;
    h.fetched_ms = fetched;
    h.applied_ms = applied;
    h.snapshot_json = std::move(snapshot);
    // Both counts come from the one picked_count column; the query has no separate heart count.
    h.heart_count = picked;
    return h;
}

// ?1 stands in both halves, so the item id is bound once. The inner joins leave out a region whose
// comment_id is NULL or names no existing comment. ORDER BY 10, 1 sorts the combined rows by
// first_seq and then remote_id.
const std::string_view kRegionQuery =
    "SELECT r.remote_id, r.comment_id, r.x, r.y, r.w, r.h, r.shape, r.note, r.author, r.first_seq\n"
    "FROM dorsk_regions r JOIN comments c ON c.id=r.comment_id\n"
    "WHERE r.item_id=?1 AND r.removed=0\n"
    "UNION ALL\n"
    "SELECT r.remote_id, r.comment_id, r.x, r.y, r.w, r.h, r.shape, r.note, r.author, r.first_seq\n"
    "FROM dorsk_twin_regions r JOIN comments c ON c.id=r.comment_id\n"
    "WHERE r.item_id=?1 AND r.removed=0\n"
    "ORDER BY 10, 1";

// Column 9, first_seq, is selected for the sorting only and is not read here.
Result<DorskRegionEntry, CoreError> region_rows(const Statement& row) {
    DorskRegionEntry e;
    KESTA_TRY(remote, row.get_text(0));
    KESTA_TRY(comment, row.get_opt_i64(1));
    KESTA_TRY(x, row.get_f64(2));
    KESTA_TRY(y, row.get_f64(3));
    KESTA_TRY(w, row.get_f64(4));
    KESTA_TRY(h, row.get_f64(5));
    KESTA_TRY(shape, row.get_text(6));
    KESTA_TRY(note, row.get_text(7));
    KESTA_TRY(author, row.get_opt_text(8));
    e.remote_id = std::move(remote);
    e.comment_id = comment;
    e.x = x;
    e.y = y;
    e.w = w;
    e.h = h;
    e.shape = std::move(shape);
    e.note = std::move(note);
    e.author = std::move(author);
    return e;
}

const std::string_view kRulesJsonQuery = "SELECT rules_json FROM smart_folders WHERE parent_id=?";

// A NULL rules_json is passed on as an empty optional, so the caller can tell it from empty text.
Result<std::optional<std::string>, CoreError> rules_json_rows(const Statement& row) {
    return row.get_opt_text(0);
}

const std::string_view kAlbumRowsQuery =
    "SELECT id, title, settings_json FROM dorsk_albums WHERE status<>'deleted' ORDER BY id";

Result<DorskAlbumRow, CoreError> album_rows(const Statement& row) {
    KESTA_TRY(id, row.get_i64(0));
    KESTA_TRY(title, row.get_text(1));
    KESTA_TRY(settings, row.get_text(2));
    return DorskAlbumRow{id, std::move(title), std::move(settings)};
}

// Sets no order, so callers must not rely on the sequence of the rows.
const std::string_view kPhotoRefQuery = "SELECT id, item_id, remote_id FROM dorsk_photos WHERE album_id=?";

Result<DorskPhotoRef, CoreError> photo_ref_rows(const Statement& row) {
    KESTA_TRY(id, row.get_i64(0));
    KESTA_TRY(item, row.get_opt_i64(1));
    KESTA_TRY(remote, row.get_opt_text(2));
    return DorskPhotoRef{id, item, std::move(remote)};
}

// Leaving out photos without an item is what lets conflict_rows read item_id as a plain integer,
// where photo_ref_rows needs an optional.
const std::string_view kConflictQuery =
    "SELECT id, item_id, remote_id FROM dorsk_photos WHERE album_id=? AND item_id IS NOT NULL";

Result<DorskConflictRow, CoreError> conflict_rows(const Statement& row) {
    KESTA_TRY(id, row.get_i64(0));
    KESTA_TRY(item, row.get_i64(1));
    KESTA_TRY(remote, row.get_opt_text(2));
    return DorskConflictRow{id, item, std::move(remote)};
}

// ---- The album record.

namespace {

// Column 6 is a constant NULL that load_album skips; taking it out would shift every later index.
// A photo in state 'done' counts among the ready ones as well as the zoomed ones, so these counts
// overlap and do not add up to the total.
constexpr std::string_view kAlbumQuery =
    "SELECT a.id, a.remote_id, a.server_url, a.title, a.slug, a.url, NULL, a.settings_json, a.status,\n"
    "a.last_seq, a.last_sync_ms, a.created_ms, a.published_ms,\n"
    "(SELECT COUNT(*) FROM dorsk_photos p WHERE p.album_id=a.id),\n"
    "(SELECT COUNT(*) FROM dorsk_photos p WHERE p.album_id=a.id AND p.state IN "
    "('ready','zoom_queued','done')),\n"
    "(SELECT COUNT(*) FROM dorsk_photos p WHERE p.album_id=a.id AND p.state='failed'),\n"
    "(SELECT COUNT(*) FROM dorsk_photos p WHERE p.album_id=a.id AND p.state='done'),\n"
    "(SELECT COUNT(*) FROM dorsk_photos p WHERE p.album_id=a.id AND p.state='ready' AND p.error IS NOT "
    "NULL),\n"
    "(SELECT group_concat(item_id) FROM (SELECT p.item_id FROM dorsk_photos p\n"
    "WHERE p.album_id=a.id AND p.item_id IS NOT NULL ORDER BY p.sort_order, p.id LIMIT 4)),\n"
    "a.cancelled_ms\n"
    "FROM dorsk_albums a WHERE a.id=?";

// The album's chosen cover counts towards this limit, leaving two places for its photos when one
// is set.
constexpr std::size_t kMostCovers = 3;

// Optional sign and digits only, within i64.
std::optional<std::int64_t> cover_id(std::string_view piece) {
    piece = utf8::trim(piece);
    // std::from_chars takes a minus but no plus, so the plus is removed by hand. The check after
    // it refuses "+-5", which would otherwise pass as -5.
    if (!piece.empty() && piece.front() == '+') {
        piece.remove_prefix(1);
        if (piece.empty() || piece.front() == '-')
            return std::nullopt;
    }
    std::int64_t v = 0;
    auto [end, ec] = std::from_chars(piece.data(), piece.data() + piece.size(), v);
    // The end must be reached as well, or "12x" would be read as 12.
    if (ec != std::errc{} || end != piece.data() + piece.size())
        return std::nullopt;
    return v;
}

// The chosen cover comes first, then the album's first photos without repeats. With coverItemId 7
// and "5,7,9,11" the result is 7, 5, 9.
std::vector<std::int64_t> cover_ids_of(const json::Value& settings, std::string_view joined) {
    std::vector<std::int64_t> out;
    if (const json::Object* obj = settings.as_object()) {
        if (auto it = obj->find("coverItemId"); it != obj->end()) {
            // Integers are held as u64 unless negative; one above the i64 range is no item id.
            if (const std::int64_t* i = it->second.as_i64())
                out.push_back(*i);
            else if (const std::uint64_t* u = it->second.as_u64();
                     u && *u <= static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()))
                out.push_back(static_cast<std::int64_t>(*u));
        }
    }
    std::size_t pos = 0;
    // The comparison with <= lets the last piece through; after it pos is size+1 and the loop
    // ends. Empty text gives one empty piece, which cover_id refuses.
    while (out.size() < kMostCovers && pos <= joined.size()) {
        std::size_t comma = joined.find(',', pos);
        if (comma == std::string_view::npos)
            comma = joined.size();
        if (auto id = cover_id(joined.substr(pos, comma - pos));
            id && std::find(out.begin(), out.end(), *id) == out.end())
            out.push_back(*id);
        pos = comma + 1;
    }
    return out;
}

} // namespace

Result<DorskAlbum, CoreError> load_album(Connection& conn, std::int64_t id) {
    KESTA_TRY(st, conn.prepare_cached(kAlbumQuery));
    KESTA_CHECK(st.bind(1, id));
    KESTA_TRY(has_row, st.step());
    // An unknown id is a not_found error, so a successful result always holds an album that
    // exists.
    if (!has_row)
        return fail(CoreError::not_found(fmt::format("dorsk album {}", id)));
    DorskAlbum a;
    KESTA_TRY(album_id, st.get_i64(0));
    KESTA_TRY(remote, st.get_opt_text(1));
    KESTA_TRY(server, st.get_text(2));
    KESTA_TRY(title, st.get_text(3));
    KESTA_TRY(slug, st.get_opt_text(4));
    KESTA_TRY(url, st.get_opt_text(5));
    KESTA_TRY(settings_text, st.get_text(7));
    KESTA_TRY(status, st.get_text(8));
    KESTA_TRY(last_seq, st.get_i64(9));
    KESTA_TRY(last_sync, st.get_opt_i64(10));
    KESTA_TRY(created, st.get_i64(11));
    KESTA_TRY(published, st.get_opt_i64(12));
    KESTA_TRY(photos, st.get_i64(13));
    KESTA_TRY(ready, st.get_i64(14));
    KESTA_TRY(failed, st.get_i64(15));
    KESTA_TRY(zoom_done, st.get_i64(16));
    KESTA_TRY(zoom_failed, st.get_i64(17));
    KESTA_TRY(covers, st.get_opt_text(18));
    KESTA_TRY(cancelled, st.get_opt_i64(19));
    a.id = album_id;
    a.remote_id = std::move(remote);
    a.server_url = std::move(server);
    a.title = std::move(title);
    a.slug = std::move(slug);
    a.url = std::move(url);
    auto parsed = json::parse_value(settings_text);
    // Settings text that does not parse leaves a default value and does not keep the album from
    // loading.
    a.settings = parsed ? std::move(*parsed) : json::Value();
    a.status = std::move(status);
    a.last_seq = last_seq;
    a.last_sync_ms = last_sync;
    a.created_ms = created;
    a.published_ms = published;
    a.photo_count = photos;
    a.ready_count = ready;
    a.failed_count = failed;
    a.zoom_done_count = zoom_done;
    a.zoom_failed_count = zoom_failed;
    // Needs a.settings, so it must come after the parse. The temporary string lives until the call
    // is over, and the ids returned do not refer to it.
    a.cover_ids = cover_ids_of(a.settings, covers.value_or(std::string()));
    a.cancelled_ms = cancelled;
    return a;
}

} // namespace kesta::core::dorsk
