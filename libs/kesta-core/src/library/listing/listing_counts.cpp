/*
 * Counts items for the filter facets and for the sidebar. filter_counts prepares the query, builds
 * its conditions once and has facet_rows turn them into one statement, which yields either a row
 * per key or a single row with a sum per bucket. sidebar_counts runs several separate counts under
 * the same lock condition and derives the uncategorized and untagged numbers by subtraction.
 */
#include "kesta/base/try.hpp"
#include "kesta/core/library/listing.hpp"
#include "kesta/core/listing.hpp"
#include "kesta/core/query.hpp"
#include "kesta/core/smart_compile.hpp"

#include <fmt/core.h>

#include <algorithm>
#include <array>

namespace kesta::core {

namespace {

// The vFolder facet: every folder paired with itself and with each ancestor it is shown in,
// climbing while the parent shows its sub-folders' content.
constexpr std::string_view kVFolderFacetSql =
    "WITH RECURSIVE anc(desc_id, anc_id) AS (\n"
    "  SELECT id, id FROM vfolders\n"
    "  UNION\n"
    "  SELECT a.desc_id, v.parent_id FROM anc a JOIN vfolders v ON "
    "v.id=a.anc_id\n"
    "  JOIN vfolders p ON p.id=v.parent_id AND p.show_subfolder_content=1\n"
    "  WHERE v.parent_id IS NOT NULL)\n"
    "SELECT anc.anc_id, COUNT(DISTINCT vi.item_id)\n"
    "FROM anc JOIN vfolder_items vi ON vi.vfolder_id=anc.desc_id\n"
    "JOIN items i ON i.id=vi.item_id\n"
    "WHERE {} GROUP BY anc.anc_id";

// A comment with an x position makes a region and one without makes a note; an item that has both
// counts in both buckets.
constexpr std::string_view kRegionMark =
    "EXISTS (SELECT 1 FROM comments cm WHERE cm.item_id=i.id AND cm.source='dorsk' AND cm.x IS NOT NULL)";
constexpr std::string_view kNoteMark =
    "EXISTS (SELECT 1 FROM comments cm WHERE cm.item_id=i.id AND cm.source='dorsk' AND cm.x IS NULL)";

// The order fixes the columns: facet_rows writes one sum per entry, and bucket_counts reads column
// b as bucket b.
constexpr std::array<std::pair<Shape, std::string_view>, 5> kShapeBuckets = {{
    {Shape::Square, "square"},
    {Shape::Portrait, "portrait"},
    {Shape::Landscape, "landscape"},
    {Shape::PanoramaH, "panoramaH"},
    {Shape::PanoramaV, "panoramaV"},
}};

// `int_key` says how column 0 has to be read: as a number that is then formatted, or directly as
// text.
struct Grouped {
    std::string sql;
    bool int_key = false;
};

// The one GROUP BY statement of a grouped facet, around the joined conditions `w`.
Grouped grouped_sql(Facet facet, const std::string& w) {
    // `w` must be placed exactly once in each statement, because facet_rows binds its values a
    // single time. The conditions use the alias `i`, so each statement has to name the items table
    // that way.
    switch (facet) {
    case Facet::Rating:
        return {fmt::format("SELECT i.rating, COUNT(*) FROM items i WHERE {} GROUP BY i.rating", w), true};
    case Facet::Label:
        // Items without a label are left out here, since a NULL key could not be shown as a value;
        // camera and lens do the same.
        return {fmt::format("SELECT i.label, COUNT(*) FROM items i WHERE {} AND i.label IS NOT NULL GROUP BY "
                            "i.label",
                            w)};
    case Facet::Ext:
        return {fmt::format("SELECT i.ext, COUNT(*) FROM items i WHERE {} GROUP BY i.ext", w)};
    case Facet::Tag:
        // The items as one set, not a join: the list filters are subqueries, which SQLite's bloom
        // filter on a joined items table cannot use, so the join would look up every tagged row.
        return {fmt::format("SELECT t.name, COUNT(*) FROM item_tags it JOIN tags t ON t.id=it.tag_id\n"
                            "WHERE it.item_id IN (SELECT i.id FROM items i WHERE {}) GROUP BY t.id",
                            w)};
    case Facet::Camera:
        return {fmt::format("SELECT i.camera, COUNT(*) FROM items i WHERE {} AND i.camera IS NOT NULL GROUP "
                            "BY i.camera",
                            w)};
    case Facet::Lens:
        return {fmt::format("SELECT i.lens, COUNT(*) FROM items i WHERE {} AND i.lens IS NOT NULL GROUP BY "
                            "i.lens",
                            w)};
    case Facet::VFolder:
        // With folder 3 inside folder 2, and 2 showing its sub-folders' content, the pairs are
        // (3,3) and (3,2), so an item in 3 counts for both. An item filed in both still counts
        // once for 2, thanks to DISTINCT. UNION drops repeated pairs, which ends the climb even if
        // parents form a loop.
        return {fmt::format(fmt::runtime(kVFolderFacetSql), w), true};
    case Facet::Shape:
    case Facet::ClientMark:
        break;
    }
    // Shape and ClientMark have no grouped statement; facet_rows builds theirs and does not call
    // this function for them.
    return {};
}

// Reads key and count from each row until the statement is done. Number keys are turned into text,
// so that all facets share one result type.
Result<std::vector<FacetCount>, CoreError> grouped_counts(Statement& st, bool int_key) {
    std::vector<FacetCount> out;
    for (;;) {
        KESTA_TRY(row, st.step());
        if (!row)
            return out;
        KESTA_TRY(count, st.get_i64(1));
        if (count <= 0)
            continue;
        if (int_key) {
            KESTA_TRY(key, st.get_i64(0));
            out.push_back({fmt::format("{}", key), count});
        } else {
            KESTA_TRY(key, st.get_text(0));
            out.push_back({std::move(key), count});
        }
    }
}

// One row of sums, one per bucket; empty buckets are left out.
Result<std::vector<FacetCount>, CoreError> bucket_counts(Statement& st,
                                                         std::span<const std::string_view> buckets) {
    // Sums without GROUP BY give exactly one row even when no item matches, so a missing row is
    // reported as an error.
    KESTA_TRY(row, st.step());
    if (!row)
        return fail(CoreError::sqlite("query returned no rows"));
    std::vector<FacetCount> out;
    for (std::size_t b = 0; b < buckets.size(); ++b) {
        KESTA_TRY(sum, st.get_i64(static_cast<int>(b)));
        // Column 0 belongs to buckets[0], and so on; a sum of 0 adds no entry.
        if (sum > 0)
            out.push_back({std::string(buckets[b]), sum});
    }
    return out;
}

// Builds, binds and runs the statement of one facet. Shape and ClientMark fill `buckets`, which
// later selects the reader for a single row of sums; the others leave it empty and are read as
// groups.
Result<std::vector<FacetCount>, CoreError> facet_rows(Connection& conn, Facet facet, const WhereSql& where) {
    const std::string w = where.joined();
    std::string sql;
    std::vector<std::string_view> buckets;
    bool int_key = false;
    if (facet == Facet::Shape) {
        sql = "SELECT ";
        for (std::size_t b = 0; b < kShapeBuckets.size(); ++b) {
            if (b)
                sql += ',';
            // SUM over no rows is NULL; COALESCE makes it 0, which get_i64 can read.
            sql += fmt::format("COALESCE(SUM({}),0)", shape_sql(kShapeBuckets[b].first));
            buckets.push_back(kShapeBuckets[b].second);
        }
        sql += " FROM items i WHERE " + w;
    } else if (facet == Facet::ClientMark) {
        sql = fmt::format("SELECT COALESCE(SUM({}),0), COALESCE(SUM({}),0) FROM items i WHERE {}",
                          kRegionMark, kNoteMark, w);
        buckets = {"regions", "notes"};
    } else {
        Grouped g = grouped_sql(facet, w);
        sql = std::move(g.sql);
        int_key = g.int_key;
    }
    KESTA_TRY(st, conn.prepare_cached(sql));
    // The conditions contain placeholders, so the values must be bound before the first step.
    KESTA_CHECK(bind_values(st, where.values));
    if (!buckets.empty())
        return bucket_counts(st, buckets);
    return grouped_counts(st, int_key);
}

// Binds nothing, so the SQL must be complete text without placeholders.
Result<std::int64_t, CoreError> single_count(Connection& conn, const std::string& sql) {
    KESTA_TRY(st, conn.prepare_cached(sql));
    KESTA_TRY(row, st.step());
    if (!row)
        return fail(CoreError::sqlite("query returned no rows"));
    return st.get_i64(0);
}

} // namespace

Result<std::vector<FacetCount>, CoreError> ListingOps::filter_counts(const ItemQuery& query, Facet facet) {
    // Taken once, before the reader is used, so the whole count works from one state of the locks.
    const LockView locks = lock_view();
    return with_reader([&](Connection& conn) -> Result<std::vector<FacetCount>, CoreError> {
        KESTA_TRY(prep, prepare_query(conn, query, locks));
        WhereContext ctx = WhereContext::from(prep);
        // Has to be set before where_conditions, which builds the conditions from this context.
        ctx.skip_facet = facet;
        const WhereSql where = where_conditions(query, ctx);
        KESTA_TRY(counts, facet_rows(conn, facet, where));
        // Largest count first, then by key: b 3, a 3, c 5 comes out as c, a, b. The tie rule keeps
        // the order the same from call to call.
        std::stable_sort(counts.begin(), counts.end(), [](const FacetCount& a, const FacetCount& b) {
            if (a.count != b.count)
                return a.count > b.count;
            return a.key < b.key; // std::string compares bytes as unsigned char
        });
        return counts;
    });
}

Result<SidebarCounts, CoreError> ListingOps::sidebar_counts() {
    const LockView locks = lock_view();
    return with_reader([&](Connection& conn) -> Result<SidebarCounts, CoreError> {
        KESTA_TRY(any_locked, any_vfolder_locked(conn, locks));
        // Starts with " AND " or is empty, so it can be added to any WHERE clause below that names
        // the items table `i`. Nothing is bound for it, so the clause must hold its ids as text.
        const std::string lock_part = any_locked ? fmt::format(" AND {}", not_locked_clause(locks)) : "";
        SidebarCounts c;
        {
            // One pass gives three numbers: a CASE without ELSE is NULL when it does not apply,
            // and COUNT skips NULL. Of 10 rows with 2 trashed, `all` is 8 and `trash` is 2.
            KESTA_TRY(st,
                      conn.prepare_cached(
                          "SELECT COUNT(CASE WHEN trashed_at_ms IS NULL THEN 1 END),\n"
                          "COUNT(CASE WHEN trashed_at_ms IS NULL AND viewed_at_ms IS NOT NULL THEN 1 END),\n"
                          "COUNT(CASE WHEN trashed_at_ms IS NOT NULL THEN 1 END)\n"
                          "FROM items i WHERE missing=0 AND companion_of IS NULL" +
                          lock_part));
            KESTA_TRY(row, st.step());
            if (!row)
                return fail(CoreError::sqlite("query returned no rows"));
            KESTA_TRY(all, st.get_i64(0));
            KESTA_TRY(recent, st.get_i64(1));
            KESTA_TRY(trash, st.get_i64(2));
            c.all = all;
            c.recently_used = recent;
            c.trash = trash;
        }
        // The filed and tagged counts leave out locked items too, so that they are parts of `all`
        // and the differences below match the Uncategorized and Untagged scopes.
        KESTA_TRY(filed,
                  single_count(conn, "SELECT COUNT(DISTINCT vi.item_id) FROM vfolder_items vi JOIN items i "
                                     "ON i.id=vi.item_id\n"
                                     "WHERE i.missing=0 AND i.trashed_at_ms IS NULL AND i.companion_of "
                                     "IS NULL" +
                                         lock_part));
        // DISTINCT is needed because an item with three tags has three rows in item_tags.
        KESTA_TRY(tagged,
                  single_count(conn, "SELECT COUNT(DISTINCT it.item_id) FROM item_tags it JOIN items i "
                                     "ON i.id=it.item_id\n"
                                     "WHERE i.missing=0 AND i.trashed_at_ms IS NULL AND i.companion_of "
                                     "IS NULL" +
                                         lock_part));
        // With a lock closed, a tag only hidden items carry is not counted: the number is the tags
        // page's, which does not name such a tag.
        std::string tags_sql = "SELECT COUNT(*) FROM tags t WHERE EXISTS (SELECT 1 FROM item_tags it WHERE "
                               "it.tag_id=t.id)";
        // The added part tests `i`, so the inner query has to join items; without a lock the plain
        // form spares that join. The closing bracket ends the EXISTS after the lock condition.
        if (any_locked)
            tags_sql = "SELECT COUNT(*) FROM tags t WHERE EXISTS (SELECT 1 FROM item_tags it JOIN items i ON "
                       "i.id=it.item_id\nWHERE it.tag_id=t.id" +
                       lock_part + ")";
        KESTA_TRY(tags, single_count(conn, tags_sql));
        // Each statement reads its own snapshot; a write in between must not show a negative number.
        c.uncategorized = std::max<std::int64_t>(c.all - filed, 0);
        // With 8 items in all and 5 tagged this is 3; if a write in between makes it 9 tagged, the
        // result is 0 and not -1.
        c.untagged = std::max<std::int64_t>(c.all - tagged, 0);
        c.tags = tags;
        return c;
    });
}

} // namespace kesta::core
