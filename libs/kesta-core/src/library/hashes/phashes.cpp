// Perceptual hashes of item thumbnails. A stored hash is valid while the item keeps the mtime_ms it
// was computed for; the hashing itself is the caller's, this module only lists, stores and reads.
#include "kesta/base/try.hpp"
#include "kesta/core/edit.hpp"
#include "kesta/core/folder_locks.hpp"
#include "kesta/core/hashes.hpp"
#include "kesta/core/library/hashes.hpp"
#include "kesta/core/rows.hpp"

#include <fmt/core.h>

namespace kesta::core {

namespace {

// Live items that are not video, audio or fonts.
constexpr std::string_view kPhashItems =
    "i.missing=0 AND i.trashed_at_ms IS NULL AND i.companion_of IS NULL AND lower(i.ext) NOT IN "
    "('mp4','m4v','mov','mp3','wav','aac','flac','m4a','ttf','otf','ttc','woff','woff2')";

using IdList = std::optional<std::vector<std::int64_t>>;

std::string_view id_restriction(const IdList& ids) {
    return ids ? " AND i.id IN (SELECT value FROM json_each(?1))" : "";
}

Result<void, CoreError> bind_ids(Statement& st, const IdList& ids) {
    if (ids)
        return st.bind(1, ids_json(*ids));
    return {};
}

} // namespace

Result<std::vector<PhashJob>, CoreError> HashOps::phash_jobs(const IdList& ids) {
    return with_reader([&](Connection& conn) -> Result<std::vector<PhashJob>, CoreError> {
        KESTA_TRY(st,
                  conn.prepare_cached(fmt::format(
                      "SELECT i.id, f.path, i.rel_path, i.size, i.mtime_ms FROM items i JOIN folders f ON "
                      "f.id=i.folder_id LEFT JOIN item_phash p ON p.item_id=i.id WHERE {} AND (p.item_id "
                      "IS NULL OR p.mtime_ms<>i.mtime_ms){} ORDER BY i.id",
                      kPhashItems, id_restriction(ids))));
        KESTA_CHECK(bind_ids(st, ids));
        return collect_rows(st, [](const Statement& row) -> Result<PhashJob, CoreError> {
            KESTA_TRY(job, phash_job_rows(row));
            auto& [id, path, size, mtime] = job;
            return PhashJob{id, std::move(path), size, mtime};
        });
    });
}

Result<void, CoreError> HashOps::set_phashes(std::span<const PhashUpdate> hashes) {
    if (hashes.empty())
        return {};
    return edit_transaction(core(), [&](Connection& conn) -> Result<void, CoreError> {
        // Existence check and write in one statement: an item purged since its job was listed
        // simply gets no row.
        KESTA_TRY(st,
                  conn.prepare_cached(
                      "INSERT INTO item_phash(item_id,hash,mtime_ms) SELECT ?1,?2,?3 WHERE EXISTS(SELECT 1 "
                      "FROM items WHERE id=?1) ON CONFLICT(item_id) DO UPDATE SET hash=excluded.hash, "
                      "mtime_ms=excluded.mtime_ms"));
        for (const PhashUpdate& h : hashes) {
            st.reset();
            // The column is signed: the same 64 bits, read back by the same cast.
            KESTA_CHECK(st.bind_all(h.item_id, static_cast<std::int64_t>(h.hash), h.mtime_ms));
            KESTA_TRY(n, st.run());
            (void)n;
        }
        return {};
    });
}

Result<std::vector<PhashEntry>, CoreError> HashOps::phash_entries(const IdList& ids) {
    const LockView view = lock_view();
    return with_reader([&](Connection& conn) -> Result<std::vector<PhashEntry>, CoreError> {
        KESTA_TRY(any_locked, any_vfolder_locked(conn, view));
        const std::string lock_cond = any_locked ? fmt::format(" AND {}", not_locked_clause(view)) : "";
        KESTA_TRY(st, conn.prepare_cached(fmt::format(
                          "SELECT i.id, p.hash, i.width, i.height FROM items i JOIN item_phash p ON "
                          "p.item_id=i.id AND p.mtime_ms=i.mtime_ms WHERE {}{}{} ORDER BY i.id",
                          kPhashItems, id_restriction(ids), lock_cond)));
        KESTA_CHECK(bind_ids(st, ids));
        return collect_rows(st, phash_entry_rows);
    });
}

Result<std::vector<std::vector<std::int64_t>>, CoreError> HashOps::similar_groups(const IdList& ids,
                                                                                  float threshold) {
    KESTA_TRY(entries, phash_entries(ids));
    return group_similar(entries, threshold);
}

} // namespace kesta::core
