// The read-only handle of another process (the assistant's server) and the two counts it needs
// that leave out the items of locked virtual folders.
#include "counted_items.hpp"
#include "kesta/base/try.hpp"
#include "kesta/core/library.hpp"
#include "kesta/core/rows.hpp"
#include "kesta/core/schema.hpp"
#include "library_open.hpp"

#include <algorithm>

#include <fmt/format.h>

namespace kesta::core {

namespace {

constexpr int kReadOnlyFlags = SQLITE_OPEN_READONLY | SQLITE_OPEN_NOMUTEX;

} // namespace

Result<std::shared_ptr<Library>, CoreError> Library::open_read_only(const std::filesystem::path& path) {
    if (path.native().find('\0') != std::string::npos)
        return fail(CoreError::sqlite("database path contains a NUL byte"));
    KESTA_TRY(open_path, canonical_library_path(path));
    KESTA_TRY(conn, Connection::open(open_path, kReadOnlyFlags));
    KESTA_CHECK(set_up_connection(conn, "PRAGMA query_only=ON;"));
    KESTA_TRY(version, user_version(conn));
    if (version > kSchemaVersion)
        return fail(CoreError(SchemaTooNew{version}));
    if (version < kSchemaVersion)
        return fail(CoreError::invalid_argument(
            fmt::format("library schema v{} is older than v{}: open it once in Zelvik Ateln to upgrade",
                        version, kSchemaVersion)));
    return std::make_shared<Library>(Private{}, path, std::move(open_path), std::move(conn), true);
}

// Both counts hold the items that are present, not in the Trash, no companion and filed directly in
// none of the listed folders. The items left out are read first, from their own indexes; then the
// counts are taken over the runs of ids between them, each run one range of the tag index or of
// the folder index, counted inside SQLite. Where the items left out are scattered into more runs
// than that pays for, the rows are counted in one pass against the set of counted items instead.
// The list travels as one JSON parameter, so each statement's text is the same whatever its
// length.

namespace {

// A range of ids is worth its own index seek per tag or folder while the seeks number at most
// this part of the ids they count.
constexpr std::int64_t kIdsPerSeek = 12;

bool seeks_pay(std::size_t keys, const std::vector<IdRange>& runs) {
    std::int64_t ids = 0;
    for (const IdRange& r : runs)
        ids += r.last - r.first + 1;
    return static_cast<std::int64_t>(keys) * static_cast<std::int64_t>(runs.size()) * kIdsPerSeek <= ids;
}

// A count over runs of ids: `bounded` takes the key and both ends of a run, `open` the key and the
// first id; the last run is counted open when `open_last` (no id above it can be counted), which
// spares SQLite the test of its end on every row.
struct RunCount {
    Statement bounded, open;
    bool open_last = false;

    Result<std::int64_t, CoreError> sum(std::int64_t key, const std::vector<IdRange>& runs) {
        std::int64_t n = 0;
        for (std::size_t k = 0; k < runs.size(); ++k) {
            const bool to_end = open_last && k + 1 == runs.size();
            Statement& st = to_end ? open : bounded;
            st.reset();
            if (to_end)
                KESTA_CHECK(st.bind_all(key, runs[k].first));
            else
                KESTA_CHECK(st.bind_all(key, runs[k].first, runs[k].last));
            KESTA_TRY(row, st.step());
            if (row)
                n += sqlite3_column_int64(st.get(), 0);
            st.reset();
        }
        return n;
    }
};

} // namespace

Result<std::vector<TagCount>, CoreError> TagOps::tags_outside(std::span<const std::int64_t> locked_ids) {
    return with_reader([&](Connection& conn) -> Result<std::vector<TagCount>, CoreError> {
        std::vector<TagCount> out;
        KESTA_TRY(ends, item_ends(conn));
        if (ends.count == 0)
            return out;
        KESTA_TRY(counted, CountedItems::read(conn, locked_ids, ends));
        const std::vector<IdRange> runs = counted.runs();
        KESTA_TRY(tag_count, conn.query_i64("SELECT COUNT(*) FROM tags"));
        // The tags in listing order; a tag without a counted item is not listed.
        KESTA_TRY(tags, conn.prepare_cached("SELECT id, name FROM tags ORDER BY name COLLATE NOCASE, id"));
        if (seeks_pay(static_cast<std::size_t>(tag_count), runs)) {
            KESTA_TRY(bounded,
                      conn.prepare_cached(
                          "SELECT COUNT(*) FROM item_tags WHERE tag_id=?1 AND item_id BETWEEN ?2 AND ?3"));
            KESTA_TRY(open,
                      conn.prepare_cached("SELECT COUNT(*) FROM item_tags WHERE tag_id=?1 AND item_id>=?2"));
            // Tags of ids past the last item name no item: the last run stays bounded then.
            KESTA_TRY(top, conn.query_i64("SELECT COALESCE((SELECT MAX(item_id) FROM item_tags), 0)"));
            RunCount in_runs{std::move(bounded), std::move(open),
                             !runs.empty() && runs.back().last == ends.high && top <= ends.high};
            for (;;) {
                KESTA_TRY(row, tags.step());
                if (!row)
                    return out;
                KESTA_TRY(id, tags.get_i64(0));
                KESTA_TRY(n, in_runs.sum(id, runs));
                if (n == 0)
                    continue;
                KESTA_TRY(name, tags.get_text(1));
                out.push_back(TagCount{std::move(name), n});
            }
        }
        // (tag id, count) in tag order: the tag index walks each tag's items in one run.
        std::vector<std::pair<std::int64_t, std::int64_t>> counts;
        {
            KESTA_TRY(st, conn.prepare_cached("SELECT tag_id, item_id FROM item_tags ORDER BY tag_id"));
            for (;;) {
                KESTA_TRY(row, st.step());
                if (!row)
                    break;
                if (!counted.contains(sqlite3_column_int64(st.get(), 1)))
                    continue;
                const std::int64_t tag = sqlite3_column_int64(st.get(), 0);
                if (counts.empty() || counts.back().first != tag)
                    counts.emplace_back(tag, 0);
                ++counts.back().second;
            }
        }
        out.reserve(counts.size());
        for (;;) {
            KESTA_TRY(row, tags.step());
            if (!row)
                return out;
            KESTA_TRY(id, tags.get_i64(0));
            const auto at = std::lower_bound(counts.begin(), counts.end(), std::pair(id, std::int64_t{0}));
            if (at == counts.end() || at->first != id)
                continue;
            KESTA_TRY(name, tags.get_text(1));
            out.push_back(TagCount{std::move(name), at->second});
        }
    });
}

Result<std::unordered_map<std::int64_t, std::int64_t>, CoreError>
FolderOps::folder_counts_outside(std::span<const std::int64_t> locked_ids) {
    using Counts = std::unordered_map<std::int64_t, std::int64_t>;
    return with_reader([&](Connection& conn) -> Result<Counts, CoreError> {
        Counts out;
        KESTA_TRY(ends, item_ends(conn));
        if (ends.count == 0)
            return out;
        KESTA_TRY(aside, items_set_aside(conn, locked_ids));
        const IdSet gone(std::move(aside));
        // Ids missing from the table fall inside the runs harmlessly: only rows are counted, and
        // the index's own condition leaves the missing items out.
        const std::vector<IdRange> runs = runs_outside(gone, ends.low, ends.high);
        // Every folder that holds an item, one seek each along the folder index.
        KESTA_TRY(folder_st,
                  conn.prepare_cached(
                      "WITH RECURSIVE f(id) AS (SELECT MIN(folder_id) FROM items\n"
                      "  UNION ALL SELECT (SELECT MIN(folder_id) FROM items WHERE folder_id>f.id) FROM f\n"
                      "  WHERE f.id IS NOT NULL)\n"
                      "SELECT id FROM f WHERE id IS NOT NULL"));
        KESTA_TRY(folders, collect_rows(folder_st, id_rows));
        if (seeks_pay(folders.size(), runs)) {
            KESTA_TRY(bounded,
                      conn.prepare_cached("SELECT COUNT(*) FROM items WHERE folder_id=?1 AND missing=0 AND "
                                          "id BETWEEN ?2 AND ?3"));
            KESTA_TRY(open, conn.prepare_cached(
                                "SELECT COUNT(*) FROM items WHERE folder_id=?1 AND missing=0 AND id>=?2"));
            RunCount in_runs{std::move(bounded), std::move(open),
                             !runs.empty() && runs.back().last == ends.high};
            for (const std::int64_t f : folders) {
                KESTA_TRY(n, in_runs.sum(f, runs));
                if (n > 0)
                    out[f] = n;
            }
            return out;
        }
        // The folder index holds both columns and walks each folder's items in one run.
        KESTA_TRY(st, conn.prepare_cached("SELECT folder_id, id FROM items WHERE +missing=0"));
        std::int64_t* current = nullptr;
        std::int64_t folder = 0;
        for (;;) {
            KESTA_TRY(row, st.step());
            if (!row)
                return out;
            if (gone.contains(sqlite3_column_int64(st.get(), 1)))
                continue;
            const std::int64_t f = sqlite3_column_int64(st.get(), 0);
            if (!current || f != folder) {
                folder = f;
                current = &out[f];
            }
            ++*current;
        }
    });
}

} // namespace kesta::core
