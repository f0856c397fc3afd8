// Quick content hashes of item files and the duplicate groups they reveal. Files are read on the
// data-parallel pool with no lock held; results go back in short write batches guarded by the
// size and time the listing saw, so a scan that changes a file meanwhile always wins.
#include "folder_list.hpp"
#include "kesta/base/log.hpp"
#include "kesta/base/try.hpp"
#include "kesta/core/edit.hpp"
#include "kesta/core/hashes.hpp"
#include "kesta/core/library/folders.hpp"
#include "kesta/core/library/hashes.hpp"
#include "kesta/core/rows.hpp"
#include "kesta/core/text.hpp"
#include "store_access.hpp"

#include <fmt/core.h>
#include <oneapi/tbb/blocked_range.h>
#include <oneapi/tbb/parallel_for.h>

#include <algorithm>
#include <charconv>

namespace kesta::core {

namespace {

constexpr std::string_view kContentHashesLog = "kesta_core::library";

std::optional<HashedItem> hash_one(const HashJob& job, const FileHasher& hasher) {
    auto hash = hasher(job.path);
    if (hash)
        return HashedItem{std::move(*hash), job.id, job.size, job.mtime_ms};
    const CoreError& err = hash.error();
    log::warn(kContentHashesLog, "quick_hash {}: {}", lossy_utf8(job.path.native()), err.text());
    // A file shorter than it claimed to be would fail the same way every time; an empty hash marks
    // it done until its size or time changes.
    if (const auto* io = err.get<IoError>(); io && io->is_unexpected_eof())
        return HashedItem{std::string(), job.id, job.size, job.mtime_ms};
    return std::nullopt;
}

// What the write batches do with one listed item.
struct HashWrite {
    const HashJob* job;
    const HashedItem* hashed; // null: the file could not be read
};

// One batch in one transaction under the write lock; the number of hashes stored.
Result<std::int64_t, CoreError> write_batch(LibraryCore& lib, std::span<const HashWrite> batch) {
    auto conn = StoreAccess::writer(lib);
    KESTA_TRY(tx, Transaction::begin(*conn));
    KESTA_TRY(
        store,
        conn->prepare_cached(
            "UPDATE items SET quick_hash=? WHERE id=? AND size=? AND mtime_ms=? AND quick_hash IS NULL"));
    // Counting failed reads keeps a run of unreadable files from blocking the listing for good: it
    // only lists items below the failure limit.
    KESTA_TRY(failed, conn->prepare_cached("UPDATE items SET read_failures=read_failures+1 WHERE id=? AND "
                                           "size=? AND mtime_ms=? AND quick_hash IS NULL"));
    std::int64_t stored = 0;
    for (const HashWrite& w : batch) {
        if (w.hashed) {
            store.reset();
            KESTA_CHECK(store.bind_all(w.hashed->hash, w.hashed->id, w.hashed->size, w.hashed->mtime_ms));
            KESTA_TRY(n, store.run());
            stored += n;
        } else {
            failed.reset();
            KESTA_CHECK(failed.bind_all(w.job->id, w.job->size, w.job->mtime_ms));
            KESTA_TRY(n, failed.run());
            (void)n;
        }
    }
    KESTA_CHECK(tx.commit());
    return stored;
}

} // namespace

std::vector<std::optional<HashedItem>> hash_each_parallel(std::span<const HashJob> jobs,
                                                          const FileHasher& hasher) {
    std::vector<std::optional<HashedItem>> out(jobs.size());
    // Runs in the arena of the calling worker, or in the process-wide one; each slot is written by
    // one task only, so the order needs no merging.
    tbb::parallel_for(tbb::blocked_range<std::size_t>(0, jobs.size()), [&](const auto& range) {
        for (std::size_t i = range.begin(); i != range.end(); ++i)
            out[i] = hash_one(jobs[i], hasher);
    });
    return out;
}

std::vector<HashedItem> hash_items_parallel(std::span<const HashJob> jobs) {
    auto each = hash_each_parallel(jobs, quick_hash);
    std::vector<HashedItem> out;
    out.reserve(each.size());
    for (auto& h : each)
        if (h)
            out.push_back(std::move(*h));
    return out;
}

Result<std::int64_t, CoreError> fill_missing_hashes_with(LibraryCore& lib, std::int64_t limit,
                                                         const FileHasher& hasher) {
    KESTA_TRY(folders, folder_paths(lib));
    std::vector<std::int64_t> offline;
    for (const auto& [id, path] : folders)
        if (!StoreAccess::library(lib).folders().folder_online(id))
            offline.push_back(id);
    const std::string sql = fmt::format(
        "SELECT i.id, f.path, i.rel_path, i.size, i.mtime_ms FROM items i JOIN folders f ON f.id=i.folder_id "
        "WHERE i.quick_hash IS NULL AND i.missing=0 AND i.read_failures < {} AND f.id NOT IN (SELECT value "
        "FROM json_each(?)) ORDER BY i.id LIMIT ?",
        kMaxReadFailures);

    using Rows = std::vector<std::tuple<std::int64_t, std::filesystem::path, std::int64_t, std::int64_t>>;
    KESTA_TRY(rows, StoreAccess::with_reader(lib, [&](Connection& conn) -> Result<Rows, CoreError> {
                  KESTA_TRY(st, conn.prepare_cached(sql));
                  KESTA_CHECK(st.bind_all(ids_json(offline), std::max<std::int64_t>(limit, 0)));
                  return collect_rows(st, hash_job_rows);
              }));
    std::vector<HashJob> jobs;
    jobs.reserve(rows.size());
    for (auto& [id, path, size, mtime] : rows)
        jobs.push_back(HashJob{std::move(path), id, size, mtime});

    const auto hashed = hash_each_parallel(jobs, hasher);

    std::vector<HashWrite> writes;
    writes.reserve(jobs.size());
    for (std::size_t i = 0; i < jobs.size(); ++i)
        writes.push_back(HashWrite{&jobs[i], hashed[i] ? &*hashed[i] : nullptr});

    std::int64_t total = 0;
    for (std::size_t at = 0; at < writes.size(); at += kHashWriteBatch) {
        const std::size_t n = std::min(kHashWriteBatch, writes.size() - at);
        KESTA_TRY(stored, write_batch(lib, std::span(writes).subspan(at, n)));
        total += stored;
    }
    return total;
}

Result<std::int64_t, CoreError> HashOps::fill_missing_hashes(std::int64_t limit) {
    return fill_missing_hashes_with(core(), limit, quick_hash);
}

Result<std::int64_t, CoreError> HashOps::unhashed_count() {
    return with_reader([](Connection& conn) -> Result<std::int64_t, CoreError> {
        KESTA_TRY(st,
                  conn.prepare_cached("SELECT COUNT(*) FROM items WHERE quick_hash IS NULL AND missing=0 AND "
                                      "trashed_at_ms IS NULL AND companion_of IS NULL"));
        KESTA_TRY(row, st.step());
        if (!row)
            return fail(CoreError::sqlite("query returned no rows"));
        return st.get_i64(0);
    });
}

Result<std::vector<DuplicateGroup>, CoreError> HashOps::duplicate_groups(std::int64_t limit) {
    const LockView view = lock_view();
    return with_reader([&](Connection& conn) -> Result<std::vector<DuplicateGroup>, CoreError> {
        KESTA_TRY(any_locked, any_vfolder_locked(conn, view));
        const std::string lock_cond = any_locked ? fmt::format(" AND {}", not_locked_clause(view)) : "";
        KESTA_TRY(st,
                  conn.prepare_cached(fmt::format(
                      "SELECT i.quick_hash, group_concat(i.id) FROM items i WHERE i.quick_hash IS NOT NULL "
                      "AND i.quick_hash<>'' AND i.missing=0 AND i.trashed_at_ms IS NULL AND i.companion_of "
                      "IS NULL{} GROUP BY i.quick_hash HAVING COUNT(*)>1 ORDER BY COUNT(*) DESC, "
                      "i.quick_hash LIMIT ?",
                      lock_cond)));
        KESTA_CHECK(st.bind(1, std::max<std::int64_t>(limit, 0)));
        return collect_rows(st, [](const Statement& row) -> Result<DuplicateGroup, CoreError> {
            DuplicateGroup group;
            KESTA_TRY(hash, row.get_text(0));
            KESTA_TRY(ids, row.get_text(1));
            group.hash = std::move(hash);
            std::string_view rest = ids;
            while (!rest.empty()) {
                const auto comma = rest.find(',');
                const std::string_view piece = rest.substr(0, comma);
                std::int64_t id = 0;
                const auto [end, ec] = std::from_chars(piece.data(), piece.data() + piece.size(), id);
                if (ec == std::errc() && end == piece.data() + piece.size())
                    group.item_ids.push_back(id);
                rest = comma == std::string_view::npos ? std::string_view() : rest.substr(comma + 1);
            }
            std::sort(group.item_ids.begin(), group.item_ids.end());
            return group;
        });
    });
}

} // namespace kesta::core
