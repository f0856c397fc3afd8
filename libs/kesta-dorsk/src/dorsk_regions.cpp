// Client regions as comments with a region, remembered under the album, the photo and the service's
// region id so that a later round finds them again: unchanged regions keep their comment, changed
// ones get a new one, and regions that left the round lose it.
#include "kesta/base/try.hpp"
#include "kesta/dorsk/apply.hpp"

#include <array>
#include <cmath>
#include <unordered_set>

namespace kesta::core::dorsk {

namespace {

double region_coordinate(double v) {
    if (!std::isfinite(v))
        return 0;
    v = std::min(1.0, std::max(0.0, v));
    // std::round takes halves away from zero.
    return std::round(v * 10000) / 10000;
}

// The two tables differ in their statements and in whether the stored item takes part. A region
// is the client's id within one photo of one album (a twin's also within its item): the service
// gives the same ids in other albums and photos. Every statement ends with that key, in the order
// album, photo, remote id and, for a twin, item.
struct RegionTable {
    std::string_view read;
    std::string_view insert;
    std::string_view update;
    std::string_view scan;
    std::string_view remove;
    bool twin;
};

constexpr RegionTable kOwnRegions{
    "SELECT item_id, comment_id, comment_created, x, y, w, h, shape, note, removed FROM dorsk_regions "
    "WHERE album_id=? AND photo_id=? AND remote_id=?",
    "INSERT INTO dorsk_regions(item_id,comment_id,comment_created,x,y,w,h,shape,note,author,first_seq,"
    "last_seq,removed,updated_ms,album_id,photo_id,remote_id)\n"
    "VALUES(?,?,1,?,?,?,?,?,?,?,?,?,0,?,?,?,?)",
    "UPDATE dorsk_regions SET item_id=?, comment_id=?, comment_created=1, x=?, y=?, w=?, h=?, shape=?, "
    "note=?, author=COALESCE(?,author),\n"
    "last_seq=MAX(last_seq,?), removed=0, updated_ms=CASE WHEN ? THEN updated_ms ELSE ? END\n"
    "WHERE album_id=? AND photo_id=? AND remote_id=?",
    "SELECT remote_id, comment_id FROM dorsk_regions WHERE album_id=? AND photo_id=? AND removed=0",
    "UPDATE dorsk_regions SET removed=1, comment_id=NULL, updated_ms=? "
    "WHERE album_id=? AND photo_id=? AND remote_id=?",
    false,
};

constexpr RegionTable kTwinRegions{
    "SELECT comment_id, x, y, w, h, shape, note, removed FROM dorsk_twin_regions "
    "WHERE album_id=? AND photo_id=? AND remote_id=? AND item_id=?",
    "INSERT INTO dorsk_twin_regions(comment_id,x,y,w,h,shape,note,author,first_seq,last_seq,removed,"
    "updated_ms,album_id,photo_id,remote_id,item_id)\n"
    "VALUES(?,?,?,?,?,?,?,?,?,?,0,?,?,?,?,?)",
    "UPDATE dorsk_twin_regions SET comment_id=?, x=?, y=?, w=?, h=?, shape=?, note=?, "
    "author=COALESCE(?,author),\n"
    "last_seq=MAX(last_seq,?), removed=0, updated_ms=CASE WHEN ? THEN updated_ms ELSE ? END\n"
    "WHERE album_id=? AND photo_id=? AND remote_id=? AND item_id=?",
    "SELECT remote_id, comment_id FROM dorsk_twin_regions WHERE album_id=? AND photo_id=? AND item_id=? AND "
    "removed=0",
    "UPDATE dorsk_twin_regions SET removed=1, comment_id=NULL, updated_ms=? "
    "WHERE album_id=? AND photo_id=? AND remote_id=? AND item_id=?",
    true,
};

// Where one call works: the album photo and the item that carries the comments.
struct RegionPlace {
    std::int64_t album_id = 0;
    std::int64_t photo_id = 0;
    std::int64_t item_id = 0;
};

// Binds the region's key from parameter `at` on; answers the next free parameter.
Result<int, CoreError> region_bind_key(Statement& st, const RegionTable& t, int at, const RegionPlace& place,
                                       std::string_view remote_id) {
    KESTA_CHECK(st.bind(at++, place.album_id));
    KESTA_CHECK(st.bind(at++, place.photo_id));
    KESTA_CHECK(st.bind(at++, remote_id));
    if (t.twin)
        KESTA_CHECK(st.bind(at++, place.item_id));
    return at;
}

struct RegionStoredRow {
    std::optional<std::int64_t> item_id; // own regions only
    std::optional<std::int64_t> comment_id;
    double x = 0, y = 0, w = 0, h = 0;
    std::string shape;
    std::string note;
    bool removed = false;
};

Result<std::optional<RegionStoredRow>, CoreError> region_read_row(Connection& conn, const RegionTable& t,
                                                                  const RegionPlace& place,
                                                                  std::string_view remote_id) {
    std::optional<RegionStoredRow> out;
    KESTA_TRY(st, conn.prepare_cached(t.read));
    KESTA_CHECK(region_bind_key(st, t, 1, place, remote_id));
    KESTA_TRY(found, st.step());
    if (!found)
        return out;
    RegionStoredRow& r = out.emplace();
    // The own table has item_id and comment_created in front of the twin table's columns.
    int c = 0;
    if (!t.twin) {
        KESTA_TRY(item, st.get_opt_i64(0));
        r.item_id = item;
        c = 2;
    }
    KESTA_TRY(comment, st.get_opt_i64(t.twin ? 0 : 1));
    KESTA_TRY(x, st.get_f64(c + 1));
    KESTA_TRY(y, st.get_f64(c + 2));
    KESTA_TRY(w, st.get_f64(c + 3));
    KESTA_TRY(h, st.get_f64(c + 4));
    KESTA_TRY(shape, st.get_text(c + 5));
    KESTA_TRY(note, st.get_text(c + 6));
    KESTA_TRY(removed, st.get_i64(c + 7));
    r.comment_id = comment;
    r.x = x;
    r.y = y;
    r.w = w;
    r.h = h;
    r.shape = std::move(shape);
    r.note = std::move(note);
    r.removed = removed != 0;
    return out;
}

bool region_unchanged(const RegionTable& t, const RegionStoredRow& s, const RegionFields& f,
                      std::int64_t item_id) {
    if (!t.twin && s.item_id != item_id)
        return false;
    return s.x == f.x && s.y == f.y && s.w == f.w && s.h == f.h && !s.removed && s.shape == f.shape &&
           s.note == f.note;
}

Result<std::int64_t, CoreError> region_make_comment(Connection& conn, const ApplyContext& ctx,
                                                    std::int64_t item_id, const RegionFields& f) {
    return insert_client_comment(conn, item_id, f.note, ClientRect{f.x, f.y, f.w, f.h}, ctx.now_ms,
                                 ctx.actor);
}

// The geometry, shape, note and author from parameter `at` on; answers the next free one.
Result<int, CoreError> region_bind_fields(Statement& st, int at, const RegionFields& f) {
    KESTA_CHECK(st.bind(at++, f.x));
    KESTA_CHECK(st.bind(at++, f.y));
    KESTA_CHECK(st.bind(at++, f.w));
    KESTA_CHECK(st.bind(at++, f.h));
    KESTA_CHECK(st.bind(at++, f.shape));
    KESTA_CHECK(st.bind(at++, f.note));
    KESTA_CHECK(st.bind(at++, f.author));
    return at;
}

// The insert and the update take the same columns in the same order: the item (own table only), the
// comment, the fields, three of their own (the insert's two seqs and time; the update's seq, keep-the-time
// flag and time), then the key.
Result<void, CoreError> region_write_row(Connection& conn, std::string_view sql, const RegionTable& t,
                                         const RegionPlace& place, std::string_view remote_id,
                                         std::optional<std::int64_t> comment_id, const RegionFields& f,
                                         std::array<std::int64_t, 3> own) {
    KESTA_TRY(st, conn.prepare_cached(sql));
    int i = 1;
    if (!t.twin)
        KESTA_CHECK(st.bind(i++, place.item_id));
    KESTA_CHECK(st.bind(i++, comment_id));
    KESTA_TRY(next, region_bind_fields(st, i, f));
    i = next;
    for (const std::int64_t v : own)
        KESTA_CHECK(st.bind(i++, v));
    KESTA_CHECK(region_bind_key(st, t, i, place, remote_id));
    KESTA_CHECK(st.run());
    return {};
}

Result<bool, CoreError> sync_region_table(Connection& conn, const RegionTable& t, const ApplyContext& ctx,
                                          const RegionPlace& place, std::span<const DorskRegion> regions,
                                          DorskChanged& changed) {
    const std::int64_t item_id = place.item_id;
    std::unordered_set<std::string> seen;
    bool any = false;
    for (const auto& region : regions) {
        if (region.id.empty())
            continue;
        seen.insert(region.id);
        const RegionFields f = region_fields(region);
        KESTA_TRY(stored, region_read_row(conn, t, place, region.id));
        if (!stored) {
            KESTA_TRY(comment, region_make_comment(conn, ctx, item_id, f));
            KESTA_CHECK(region_write_row(conn, t.insert, t, place, region.id, comment, f,
                                         {ctx.seq, ctx.seq, ctx.now_ms}));
            ++changed.regions_added;
            any = true;
            continue;
        }
        // An unchanged region keeps its comment, also one the studio deleted.
        const bool unchanged = region_unchanged(t, *stored, f, item_id);
        std::optional<std::int64_t> comment = stored->comment_id;
        if (!unchanged) {
            KESTA_TRY(exists, comment_exists(conn, stored->comment_id));
            if (exists)
                KESTA_CHECK(delete_client_comment(conn, *stored->comment_id, ctx.now_ms, ctx.actor));
            KESTA_TRY(made, region_make_comment(conn, ctx, item_id, f));
            comment = made;
            ++changed.regions_updated;
            any = true;
        }
        KESTA_CHECK(region_write_row(conn, t.update, t, place, region.id, comment, f,
                                     {ctx.seq, unchanged ? 1 : 0, ctx.now_ms}));
    }

    // Read whole before anything changes, so the scan never walks rows it has just written.
    std::vector<RegionRef> live;
    {
        KESTA_TRY(scan, conn.prepare_cached(t.scan));
        KESTA_CHECK(scan.bind_all(place.album_id, place.photo_id));
        if (t.twin)
            KESTA_CHECK(scan.bind(3, item_id));
        KESTA_TRY(rows, collect_rows(scan, region_ref_rows));
        live = std::move(rows);
    }
    for (const auto& ref : live) {
        if (seen.contains(ref.remote_id))
            continue;
        if (ref.comment_id)
            KESTA_CHECK(delete_client_comment(conn, *ref.comment_id, ctx.now_ms, ctx.actor));
        KESTA_TRY(st, conn.prepare_cached(t.remove));
        KESTA_CHECK(st.bind(1, ctx.now_ms));
        KESTA_CHECK(region_bind_key(st, t, 2, place, ref.remote_id));
        KESTA_CHECK(st.run());
        ++changed.regions_removed;
        any = true;
    }
    return any;
}

} // namespace

RegionFields region_fields(const DorskRegion& region) {
    RegionFields f;
    f.note = clean_client_text(region.note, true);
    f.shape = region.shape == "rect" ? "rect" : "ellipse";
    f.x = region_coordinate(region.x);
    f.y = region_coordinate(region.y);
    f.w = region_coordinate(region.w);
    f.h = region_coordinate(region.h);
    if (region.created_by.display_name) {
        std::string author = clean_client_text(*region.created_by.display_name, false);
        if (!author.empty())
            f.author = std::move(author);
    }
    return f;
}

Result<bool, CoreError> sync_regions(Connection& conn, const ApplyContext& ctx, std::int64_t photo_id,
                                     std::int64_t item_id, std::span<const DorskRegion> regions,
                                     DorskChanged& changed) {
    return sync_region_table(conn, kOwnRegions, ctx, RegionPlace{ctx.album_id, photo_id, item_id}, regions,
                             changed);
}

Result<bool, CoreError> sync_twin_regions(Connection& conn, const ApplyContext& ctx, std::int64_t photo_id,
                                          std::int64_t item_id, std::span<const DorskRegion> regions,
                                          DorskChanged& changed) {
    return sync_region_table(conn, kTwinRegions, ctx, RegionPlace{ctx.album_id, photo_id, item_id}, regions,
                             changed);
}

Result<RegionRef, CoreError> region_ref_rows(const Statement& row) {
    KESTA_TRY(remote, row.get_text(0));
    KESTA_TRY(comment, row.get_opt_i64(1));
    return RegionRef{std::move(remote), comment};
}

} // namespace kesta::core::dorsk
