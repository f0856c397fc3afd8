// Client regions as comments with a region, remembered under the service's region id so that a
// later round finds them again: unchanged regions keep their comment, changed ones get a new one,
// and regions that left the round lose it.
#include "kesta/base/try.hpp"
#include "kesta/dorsk/apply.hpp"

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

// The two tables differ in their statements and in whether the stored item takes part.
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
    "WHERE remote_id=?",
    "INSERT INTO dorsk_regions(remote_id,album_id,item_id,comment_id,comment_created,x,y,w,h,shape,note,"
    "author,first_seq,last_seq,removed,updated_ms)\n"
    "VALUES(?,?,?,?,1,?,?,?,?,?,?,?,?,?,0,?)",
    "UPDATE dorsk_regions SET item_id=?, comment_id=?, comment_created=1, x=?, y=?, w=?, h=?, shape=?, "
    "note=?, author=COALESCE(?,author),\n"
    "last_seq=MAX(last_seq,?), removed=0, updated_ms=CASE WHEN ? THEN updated_ms ELSE ? END\n"
    "WHERE remote_id=?",
    "SELECT remote_id, comment_id FROM dorsk_regions WHERE album_id=? AND item_id=? AND removed=0",
    "UPDATE dorsk_regions SET removed=1, comment_id=NULL, updated_ms=? WHERE remote_id=?",
    false,
};

constexpr RegionTable kTwinRegions{
    "SELECT comment_id, x, y, w, h, shape, note, removed FROM dorsk_twin_regions WHERE remote_id=? AND "
    "item_id=?",
    "INSERT INTO dorsk_twin_regions(remote_id,item_id,album_id,comment_id,x,y,w,h,shape,note,author,"
    "first_seq,last_seq,removed,updated_ms)\n"
    "VALUES(?,?,?,?,?,?,?,?,?,?,?,?,?,0,?)",
    "UPDATE dorsk_twin_regions SET comment_id=?, x=?, y=?, w=?, h=?, shape=?, note=?, "
    "author=COALESCE(?,author),\n"
    "last_seq=MAX(last_seq,?), removed=0, updated_ms=CASE WHEN ? THEN updated_ms ELSE ? END\n"
    "WHERE remote_id=? AND item_id=?",
    "SELECT remote_id, comment_id FROM dorsk_twin_regions WHERE album_id=? AND item_id=? AND removed=0",
    "UPDATE dorsk_twin_regions SET removed=1, comment_id=NULL, updated_ms=? WHERE remote_id=? AND item_id=?",
    true,
};

struct RegionStoredRow {
    std::optional<std::int64_t> item_id; // own regions only
    std::optional<std::int64_t> comment_id;
    double x = 0, y = 0, w = 0, h = 0;
    std::string shape;
    std::string note;
    bool removed = false;
};

Result<std::optional<RegionStoredRow>, CoreError>
region_read_row(Connection& conn, const RegionTable& t, std::string_view remote_id, std::int64_t item_id) {
    KESTA_TRY(st, conn.prepare_cached(t.read));
    KESTA_CHECK(st.bind(1, remote_id));
    if (t.twin)
        KESTA_CHECK(st.bind(2, item_id));
    KESTA_TRY(found, st.step());
    if (!found)
        return std::optional<RegionStoredRow>();
    RegionStoredRow r;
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
    return std::optional<RegionStoredRow>(std::move(r));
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

Result<void, CoreError> region_insert_row(Connection& conn, const RegionTable& t, const ApplyContext& ctx,
                                          std::int64_t item_id, std::string_view remote_id,
                                          std::int64_t comment_id, const RegionFields& f) {
    KESTA_TRY(st, conn.prepare_cached(t.insert));
    if (t.twin)
        KESTA_CHECK(st.bind_all(remote_id, item_id, ctx.album_id));
    else
        KESTA_CHECK(st.bind_all(remote_id, ctx.album_id, item_id));
    KESTA_CHECK(st.bind(4, comment_id));
    KESTA_CHECK(st.bind(5, f.x));
    KESTA_CHECK(st.bind(6, f.y));
    KESTA_CHECK(st.bind(7, f.w));
    KESTA_CHECK(st.bind(8, f.h));
    KESTA_CHECK(st.bind(9, f.shape));
    KESTA_CHECK(st.bind(10, f.note));
    KESTA_CHECK(st.bind(11, f.author));
    KESTA_CHECK(st.bind(12, ctx.seq));
    KESTA_CHECK(st.bind(13, ctx.seq));
    KESTA_CHECK(st.bind(14, ctx.now_ms));
    KESTA_CHECK(st.run());
    return {};
}

Result<void, CoreError> region_update_row(Connection& conn, const RegionTable& t, const ApplyContext& ctx,
                                          std::int64_t item_id, std::string_view remote_id,
                                          std::optional<std::int64_t> comment_id, const RegionFields& f,
                                          bool unchanged) {
    KESTA_TRY(st, conn.prepare_cached(t.update));
    int i = 0;
    if (!t.twin)
        KESTA_CHECK(st.bind(++i, item_id));
    KESTA_CHECK(st.bind(++i, comment_id));
    KESTA_CHECK(st.bind(++i, f.x));
    KESTA_CHECK(st.bind(++i, f.y));
    KESTA_CHECK(st.bind(++i, f.w));
    KESTA_CHECK(st.bind(++i, f.h));
    KESTA_CHECK(st.bind(++i, f.shape));
    KESTA_CHECK(st.bind(++i, f.note));
    KESTA_CHECK(st.bind(++i, f.author));
    KESTA_CHECK(st.bind(++i, ctx.seq));
    KESTA_CHECK(st.bind(++i, unchanged ? 1 : 0));
    KESTA_CHECK(st.bind(++i, ctx.now_ms));
    KESTA_CHECK(st.bind(++i, remote_id));
    if (t.twin)
        KESTA_CHECK(st.bind(++i, item_id));
    KESTA_CHECK(st.run());
    return {};
}

Result<bool, CoreError> sync_region_table(Connection& conn, const RegionTable& t, const ApplyContext& ctx,
                                          std::int64_t item_id, std::span<const DorskRegion> regions,
                                          DorskChanged& changed) {
    std::unordered_set<std::string> seen;
    bool any = false;
    for (const auto& region : regions) {
        if (region.id.empty())
            continue;
        seen.insert(region.id);
        const RegionFields f = region_fields(region);
        KESTA_TRY(stored, region_read_row(conn, t, region.id, item_id));
        if (!stored) {
            KESTA_TRY(comment, region_make_comment(conn, ctx, item_id, f));
            KESTA_CHECK(region_insert_row(conn, t, ctx, item_id, region.id, comment, f));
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
        KESTA_CHECK(region_update_row(conn, t, ctx, item_id, region.id, comment, f, unchanged));
    }

    // Read whole before anything changes, so the scan never walks rows it has just written.
    std::vector<RegionRef> live;
    {
        KESTA_TRY(scan, conn.prepare_cached(t.scan));
        KESTA_CHECK(scan.bind_all(ctx.album_id, item_id));
        KESTA_TRY(rows, collect_rows(scan, region_ref_rows));
        live = std::move(rows);
    }
    for (const auto& ref : live) {
        if (seen.contains(ref.remote_id))
            continue;
        if (ref.comment_id)
            KESTA_CHECK(delete_client_comment(conn, *ref.comment_id, ctx.now_ms, ctx.actor));
        KESTA_TRY(st, conn.prepare_cached(t.remove));
        KESTA_CHECK(st.bind_all(ctx.now_ms, ref.remote_id));
        if (t.twin)
            KESTA_CHECK(st.bind(3, item_id));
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

Result<bool, CoreError> sync_regions(Connection& conn, const ApplyContext& ctx, std::int64_t item_id,
                                     std::span<const DorskRegion> regions, DorskChanged& changed) {
    return sync_region_table(conn, kOwnRegions, ctx, item_id, regions, changed);
}

Result<bool, CoreError> sync_twin_regions(Connection& conn, const ApplyContext& ctx, std::int64_t item_id,
                                          std::span<const DorskRegion> regions, DorskChanged& changed) {
    return sync_region_table(conn, kTwinRegions, ctx, item_id, regions, changed);
}

Result<RegionRef, CoreError> region_ref_rows(const Statement& row) {
    KESTA_TRY(remote, row.get_text(0));
    KESTA_TRY(comment, row.get_opt_i64(1));
    return RegionRef{std::move(remote), comment};
}

} // namespace kesta::core::dorsk
