// The folder sync: sidecars (and, once, packets embedded in JPEG and TIFF files) read in parallel,
// then applied in groups of transactions. Each item's xmp_mtime_ms moves to the time of what was
// read whatever the outcome, so an unchanged sidecar costs one stat on the next run.
#include "kesta/core/xmp_sync.hpp"

#include "kesta/base/clock.hpp"
#include "kesta/base/log.hpp"
#include "kesta/base/try.hpp"
#include "kesta/base/utf8.hpp"
#include "kesta/core/edit.hpp"
#include "kesta/core/folders.hpp"
#include "kesta/core/library/folders.hpp"
#include "kesta/core/library/xmp.hpp"
#include "kesta/core/rows.hpp"
#include "kesta/core/scan.hpp"
#include "kesta/core/tag_key.hpp"
#include "kesta/core/tags.hpp"
#include "kesta/core/xmp_write.hpp"
#include "store_access.hpp"

#include <fmt/core.h>
#include <sqlite3.h>

#include <algorithm>
#include <chrono>
#include <unordered_set>

namespace kesta::core {

namespace {

constexpr std::string_view kSyncTarget = "kesta_core::xmp";
// The sync's own events carry this actor. local_edit_times counts only 'local' ones, so a value
// taken from a sidecar is not mistaken later for a user's edit.
constexpr std::string_view kSyncActor = "xmp";

// read_sync_rows reads these columns by position, so their order must match its indexes. The text
// ends inside the WHERE clause because " AND id=?" may be appended.
constexpr std::string_view kSyncRowsSql =
    "SELECT id, rel_path, name, ext, mtime_ms, xmp_mtime_ms, rating, label FROM "
    "items WHERE folder_id=? AND missing=0 AND trashed_at_ms IS NULL AND "
    "companion_of IS NULL";

struct SyncFolderRow {
    std::string path;
    std::optional<std::string> volume_key;
    std::string kind;
};

// What the sidecar asks of one item, before the time rule decides.
struct SyncChange {
    // Unset means leave the rating alone; a set value is already within 0 to 5.
    std::optional<std::int64_t> rating;
    // Kept apart from `label`, because an unset `label` is itself a valid wish: to clear it.
    bool label_changes = false;
    std::optional<std::string> label;
    std::vector<std::string> add;
    std::vector<std::string> remove;

    bool any() const { return rating || label_changes || !add.empty() || !remove.empty(); }
};

// An unknown folder is a success holding nullopt, kept apart from a failed query, so that
// sync_folder can report it as not found.
Result<std::optional<SyncFolderRow>, CoreError> read_sync_folder(LibraryCore& lib, std::int64_t folder_id) {
    return StoreAccess::with_reader(
        lib, [&](Connection& conn) -> Result<std::optional<SyncFolderRow>, CoreError> {
            KESTA_TRY(st, conn.prepare_cached("SELECT path, volume_key, kind FROM folders WHERE id=?"));
            KESTA_CHECK(st.bind(1, folder_id));
            KESTA_TRY(found, st.step());
            if (!found)
                return std::optional<SyncFolderRow>{};
            KESTA_TRY(path, st.get_text(0));
            KESTA_TRY(key, st.get_opt_text(1));
            KESTA_TRY(kind, st.get_text(2));
            return std::optional<SyncFolderRow>(
                SyncFolderRow{std::move(path), std::move(key), std::move(kind)});
        });
}

// The directory part of a folder-relative path ("" at the folder itself).
std::string_view sync_rel_dir(std::string_view rel) {
    const std::size_t slash = rel.rfind('/');
    return slash == std::string_view::npos ? std::string_view() : rel.substr(0, slash);
}

// `rel_paths` receives each row's folder-relative path, in row order. The rows of items synced
// before that lie in a directory of `quiet` (folder-relative, listed without a sidecar and still
// so) are not read: nothing of theirs can be new.
Result<std::vector<xmp::Row>, CoreError> read_sync_rows(LibraryCore& lib, std::int64_t folder_id,
                                                        const std::string& folder_path,
                                                        std::optional<std::int64_t> item_id,
                                                        const std::unordered_set<std::string>* quiet,
                                                        std::vector<std::string>& rel_paths) {
    // A skipped row goes into neither the result nor `rel_paths`, so index i means the same item
    // in both; sync_folder depends on that.
    return StoreAccess::with_reader(lib, [&](Connection& conn) -> Result<std::vector<xmp::Row>, CoreError> {
        std::string sql(kSyncRowsSql);
        if (item_id)
            sql += " AND id=?";
        KESTA_TRY(st, conn.prepare(sql));
        KESTA_CHECK(st.bind(1, folder_id));
        if (item_id)
            KESTA_CHECK(st.bind(2, *item_id));
        std::vector<xmp::Row> rows;
        // Rows come directory by directory: the set is asked once per run of one directory.
        std::string last_dir;
        // `any` marks that a directory has been looked up. The folder itself has the directory "",
        // which equals the initial `last_dir`, so without the flag its first rows would be taken
        // as not quiet unasked.
        bool last_quiet = false, any = false;
        for (;;) {
            KESTA_TRY(more, st.step());
            if (!more)
                return rows;
            // Column 5 is the sync stamp. A row without one is kept even in a quiet directory,
            // since its picture may hold an embedded packet that was not read yet.
            if (quiet && !quiet->empty() && !st.is_null(5)) {
                // Read straight from SQLite, so a skipped row costs no string copies. The pointer
                // is good only until the statement steps on, which is why `last_dir` keeps a copy
                // of its own.
                const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(st.get(), 1));
                const std::string_view dir = sync_rel_dir(std::string_view(
                    text ? text : "", static_cast<std::size_t>(sqlite3_column_bytes(st.get(), 1))));
                if (!any || dir != last_dir) {
                    any = true;
                    last_dir.assign(dir);
                    last_quiet = quiet->contains(last_dir);
                }
                if (last_quiet)
                    continue;
            }
            xmp::Row r;
            KESTA_TRY(id, st.get_i64(0));
            KESTA_TRY(rel, st.get_text(1));
            KESTA_TRY(name, st.get_text(2));
            KESTA_TRY(ext, st.get_text(3));
            KESTA_TRY(mtime, st.get_i64(4));
            KESTA_TRY(xmp_mtime, st.get_opt_i64(5));
            KESTA_TRY(rating, st.get_i64(6));
            KESTA_TRY(label, st.get_opt_text(7));
            r.id = id;
            r.path = joined_path(folder_path, rel);
            r.name = std::move(name);
            r.ext = std::move(ext);
            // Moved only after r.path was built from it.
            rel_paths.push_back(std::move(rel));
            r.mtime_ms = mtime;
            r.xmp_mtime_ms = xmp_mtime;
            r.rating = rating;
            r.label = std::move(label);
            rows.push_back(std::move(r));
        }
    });
}

Result<std::vector<std::string>, CoreError> item_tag_names(Connection& conn, std::int64_t id) {
    KESTA_TRY(st, conn.prepare_cached("SELECT t.name FROM item_tags it JOIN tags t ON t.id=it.tag_id WHERE "
                                      "it.item_id=?"));
    KESTA_CHECK(st.bind(1, id));
    return collect_rows(st, [](const Statement& s) { return s.get_text(0); });
}

// The wanted changes of one item; the current tags are read only when the sidecar names any.
Result<SyncChange, CoreError> wanted_change(Connection& conn, const xmp::Row& row,
                                            const xmp::SidecarFields& f) {
    SyncChange c;
    // The first sync of an item only adds or replaces: a zero rating, a blank label or an absent
    // keyword in the sidecar takes nothing away. Once the item has a stamp, the same things count
    // as deletions.
    const bool synced = row.xmp_mtime_ms.has_value();
    if (f.rating) {
        // Values outside the library's range are pulled in: -1 becomes 0 and 7 becomes 5.
        const std::int64_t to = std::clamp<std::int64_t>(*f.rating, 0, 5);
        // With a library rating of 3 and a sidecar rating of 0, an item never synced keeps its 3,
        // and a synced one goes to 0. A sidecar rating of 4 is wanted in both cases.
        if (to != row.rating && (*f.rating > 0 || synced))
            c.rating = to;
    }
    if (f.label) {
        if (utf8::trim(*f.label).empty()) {
            // Clearing is wanted only if there is a label to clear; `c.label` stays unset to say
            // so.
            if (row.label && synced)
                c.label_changes = true;
        } else if (auto id = xmp::label_from_xmp(*f.label); id && row.label != std::string(*id)) {
            // Reached only for a known colour that differs from the row's; label text that
            // label_from_xmp does not recognise changes nothing.
            c.label_changes = true;
            c.label = std::string(*id);
        }
    }
    if (f.keywords || f.hierarchical) {
        std::vector<std::string> names = f.keywords.value_or(std::vector<std::string>{});
        for (const std::string& h : f.hierarchical.value_or(std::vector<std::string>{}))
            for (std::size_t at = 0;;) {
                // Each level of a path becomes a name of its own. For "Places|France|Paris" the
                // bars are at 6 and 13, so the pieces start at 0, 7 and 14, and the last one runs
                // to the end of the text.
                const std::size_t bar = h.find('|', at);
                names.push_back(h.substr(at, bar == std::string::npos ? bar : bar - at));
                if (bar == std::string::npos)
                    break;
                at = bar + 1;
            }
        const std::vector<std::string> wanted = clean_names(names);
        KESTA_TRY(current, item_tag_names(conn, row.id));
        // Both sides are compared by tag_key, so names with equal keys are the same tag however
        // they are spelled. Additions keep the sidecar's spelling and removals the library's.
        std::unordered_set<std::string> have, want;
        for (const std::string& n : current)
            have.insert(tag_key(n));
        for (const std::string& n : wanted)
            want.insert(tag_key(n));
        for (const std::string& n : wanted)
            if (!have.contains(tag_key(n)))
                c.add.push_back(n);
        if (synced)
            for (const std::string& n : current)
                if (!want.contains(tag_key(n)))
                    c.remove.push_back(n);
    }
    return c;
}

json::Value from_to(json::Value from, json::Value to) {
    json::Object o;
    o.emplace("from", std::move(from));
    o.emplace("to", std::move(to));
    return o;
}

json::Value label_value(const std::optional<std::string>& label) {
    return label ? json::Value(*label) : json::Value(nullptr);
}

// Works inside the caller's transaction. `row` still holds the values from before the change,
// which is where the "from" half of the events comes from, and one `now` serves all events of the
// item.
Result<void, CoreError> apply_change(Connection& conn, const xmp::Row& row, const SyncChange& c) {
    const std::int64_t now = now_ms();
    if (c.rating) {
        KESTA_TRY(st, conn.prepare_cached("UPDATE items SET rating=? WHERE id=?"));
        KESTA_CHECK(st.bind_all(*c.rating, row.id));
        KESTA_CHECK(st.run());
        KESTA_CHECK(record_event(conn, row.id, "rating",
                                 from_to(json::Value(row.rating), json::Value(*c.rating)), now, kSyncActor));
    }
    if (c.label_changes) {
        KESTA_TRY(st, conn.prepare_cached("UPDATE items SET label=? WHERE id=?"));
        KESTA_CHECK(st.bind_all(c.label, row.id));
        KESTA_CHECK(st.run());
        KESTA_CHECK(record_event(conn, row.id, "label", from_to(label_value(row.label), label_value(c.label)),
                                 now, kSyncActor));
    }
    if (!c.add.empty()) {
        const std::int64_t ids[] = {row.id};
        KESTA_CHECK(add_tags_in(conn, ids, c.add, now, kSyncActor));
    }
    if (!c.remove.empty())
        KESTA_CHECK(remove_tags_in(conn, row.id, c.remove, now, kSyncActor));
    return {};
}

// Besides saving a read next time, the stamp marks the item as synced, after which wanted_change
// accepts deletions.
Result<void, CoreError> set_xmp_time(Connection& conn, std::int64_t id, std::int64_t time) {
    KESTA_TRY(st, conn.prepare_cached("UPDATE items SET xmp_mtime_ms=? WHERE id=?"));
    KESTA_CHECK(st.bind_all(time, id));
    KESTA_CHECK(st.run());
    return {};
}

// One item of a group: the counters move, and the ids where the library won are listed.
Result<void, CoreError> apply_reading(Connection& conn, const xmp::Row& row, const XmpOutcome& reading,
                                      const std::unordered_map<std::int64_t, std::int64_t>& local,
                                      XmpSyncReport& report, std::vector<std::int64_t>& library_won) {
    // Nothing is written, not even the stamp. Rows that sync_folder leaves without a reading also
    // arrive here, since an outcome that was never filled in counts as unchanged.
    if (std::holds_alternative<XmpOutcome::Unchanged>(reading.value))
        return {};
    if (const auto* failed = std::get_if<XmpOutcome::Failed>(&reading.value)) {
        ++report.errors;
        // The stamp moves on failure too, so a broken sidecar is not counted as an error on each
        // run until it changes.
        return set_xmp_time(conn, row.id, failed->stamp);
    }
    if (const auto* none = std::get_if<XmpOutcome::NoMetadata>(&reading.value))
        return set_xmp_time(conn, row.id, none->stamp);
    const auto& parsed = std::get<XmpOutcome::Parsed>(reading.value);
    KESTA_TRY(change, wanted_change(conn, row, parsed.fields));
    if (change.any()) {
        // A conflict needs a local edit later than the last sync, or an item with local edits that
        // was never synced. With a stamp of 1000, an edit at 900 is no conflict. An edit at 1500
        // is one: a sidecar of 1600 is applied, one of 1400 loses to the library.
        const auto edited = local.find(row.id);
        const std::int64_t t = parsed.stamp;
        bool apply = true;
        bool conflict = false;
        if (edited != local.end() && !(row.xmp_mtime_ms && edited->second <= *row.xmp_mtime_ms)) {
            conflict = true;
            apply = edited->second <= t; // equal times go to the sidecar
        }
        if (conflict)
            ++report.conflicts;
        if (apply) {
            KESTA_CHECK(apply_change(conn, row, change));
            ++report.read;
        } else {
            // sync_folder hands these ids to the writer afterwards, so that the sidecar can take
            // over the library's values.
            library_won.push_back(row.id);
        }
    }
    // Set even where the library won; otherwise the same sidecar would be weighed against the same
    // edit again on the next run.
    return set_xmp_time(conn, row.id, parsed.stamp);
}

// Whether a reading made for `ahead`, a file never synced, is of `row`'s file as it is now: the
// reading depends on nothing else than these and the sync stamp.
bool same_file(const xmp::Row& row, const xmp::Row& ahead) {
    // Rows built by read_ahead carry no sync stamp, and that is what the first condition checks.
    // The id is not compared, because those rows have none.
    return !ahead.xmp_mtime_ms && row.mtime_ms == ahead.mtime_ms && row.path == ahead.path &&
           row.name == ahead.name && row.ext == ahead.ext;
}
// The sidecar indexes of the rows' directories. `rel_of(i)` is row i's folder-relative path;
// a directory for which `listed_free(rel)` holds is taken as one without sidecars, unlisted.
template <class RelOf, class ListedFree>
DirMaps sidecar_maps(std::span<const xmp::Row> rows, const RelOf& rel_of, const ListedFree& listed_free) {
    std::vector<std::string> dirs;
    std::unordered_set<std::string> seen;
    // Rows come directory by directory, so the directory of a row is worked out only when its
    // folder-relative one differs from the row before's.
    DirMaps maps;
    // A view into the caller's path strings, which must therefore stay in place during the loop.
    std::optional<std::string_view> previous_rel;
    for (std::size_t i = 0; i < rows.size(); ++i) {
        const std::string_view rel_dir = sync_rel_dir(rel_of(i));
        if (previous_rel && *previous_rel == rel_dir)
            continue;
        previous_rel = rel_dir;
        std::string d(picture_dir(rows[i].path));
        // `seen` catches a directory that turns up again after others, which the comparison with
        // the previous row does not.
        if (d.empty() || !seen.insert(d).second)
            continue;
        // The empty map has no `listed` stamp. read_ahead thus records none for such a directory,
        // and sync_folder judges it by the walk's stamp instead.
        if (listed_free(std::string(rel_dir)))
            maps.emplace(std::move(d), xmp::DirMap{});
        else
            dirs.push_back(std::move(d));
    }
    for (auto& [dir, map] : list_sidecars_parallel(dirs))
        maps.emplace(std::move(dir), std::move(map));
    return maps;
}

} // namespace

// Only event kinds that correspond to something a sidecar holds are counted, so other activity on
// an item raises no conflict. Items without such an edit are missing from `out`, which
// apply_reading takes as no conflict.
Result<void, CoreError> XmpOps::local_edit_times(std::int64_t folder_id,
                                                 std::unordered_map<std::int64_t, std::int64_t>& out) {
    return with_reader([&](Connection& conn) -> Result<void, CoreError> {
        KESTA_TRY(st, conn.prepare_cached(
                          "SELECT e.item_id, MAX(e.at_ms) FROM events e JOIN items i ON i.id=e.item_id WHERE "
                          "i.folder_id=? AND e.actor='local' AND e.kind IN "
                          "('rating','label','tags_added','tags_removed','tag_renamed') GROUP BY e.item_id"));
        KESTA_CHECK(st.bind(1, folder_id));
        for (;;) {
            KESTA_TRY(row, st.step());
            if (!row)
                return {};
            KESTA_TRY(id, st.get_i64(0));
            KESTA_TRY(at, st.get_i64(1));
            out[id] = at;
        }
    });
}

Result<XmpSyncReport, CoreError> XmpOps::sync_xmp_folder(std::int64_t folder_id) {
    return with_folder_ops([&] { return xmp::sync_folder(core(), folder_id, std::nullopt); });
}

namespace xmp {

// Runs in a fixed order: check that the folder may be read, choose the rows, obtain a reading for
// each, apply the readings in groups, and last write back where the library won. File reading is
// finished before the first edit transaction opens, so slow disks do not prolong one. `item_id`
// narrows the run to one item, and the pointers are optional shortcuts that may be null.
Result<XmpSyncReport, CoreError> sync_folder(LibraryCore& lib, std::int64_t folder_id,
                                             std::optional<std::int64_t> item_id, const std::stop_token& stop,
                                             const SidecarFreeDirs* sidecar_free_dirs,
                                             const XmpReadAhead* ahead, const SyncRowFacts* known_rows) {
    const auto started = std::chrono::steady_clock::now();
    XmpSyncReport report;
    KESTA_TRY(settings, StoreAccess::library(lib).xmp().xmp_settings());
    // With reading switched off, and for import folders below, the result is an empty report and
    // not an error.
    if (!settings.read)
        return report;
    KESTA_TRY(folder, read_sync_folder(lib, folder_id));
    if (!folder)
        return fail(CoreError::not_found(fmt::format("folder {}", folder_id)));
    if (folder->kind == "import")
        return report;
    const std::filesystem::path root(folder->path);
    const std::optional<std::string_view> key =
        folder->volume_key ? std::optional<std::string_view>(*folder->volume_key) : std::nullopt;
    // Must come before the directories are listed: one that cannot be opened gives an empty map,
    // so a volume that is away would look like one without sidecars.
    if (!StoreAccess::library(lib).folders().volume_probe()->online(root, key))
        return fail(CoreError(FolderOffline{root}));

    // The walk's directories without sidecars that still list what the walk found; a name added
    // since (a sidecar written meanwhile) makes its directory one to list again.
    std::unordered_set<std::string> quiet, moved;
    // A null list leaves both sets empty, and the directories of all rows to be read are then
    // listed. `moved` is kept as well as `quiet`, because readings made ahead for those
    // directories are no longer valid.
    if (sidecar_free_dirs)
        for (const auto& [rel, stamp] : *sidecar_free_dirs)
            (platform::listing_changed(joined_path(folder->path, rel), stamp) ? moved : quiet).insert(rel);

    // Rows read a moment ago that would all be passed over need not be read again to tell so.
    if (known_rows && !item_id && !known_rows->unsynced &&
        std::all_of(known_rows->dirs.begin(), known_rows->dirs.end(),
                    [&](const std::string& dir) { return quiet.contains(dir); }) &&
        known_rows->current && known_rows->current())
        return report;

    std::vector<std::string> rel_paths;
    KESTA_TRY(rows, read_sync_rows(lib, folder_id, folder->path, item_id, &quiet, rel_paths));
    if (rows.empty())
        return report;

    // A reading made ahead from a listing that no longer holds is made again.
    std::unordered_map<std::string_view, bool> stale_dirs;
    // Answers for the whole directory of row i and remembers the answer, so each directory is
    // checked once. The keys are views into rows[i].path, so `rows` must not change while this is
    // in use. It dereferences `ahead` and may be called only when that is set.
    const auto stale = [&](std::size_t i) {
        const std::string_view dir = picture_dir(rows[i].path);
        // Starts as not stale; a directory that is neither in `moved` nor in `ahead->listed` stays
        // that way.
        auto [at, fresh] = stale_dirs.try_emplace(dir, false);
        if (fresh) {
            const std::string rel(sync_rel_dir(rel_paths[i]));
            if (moved.contains(rel))
                at->second = true;
            else if (const auto listed = ahead->listed.find(std::string(dir)); listed != ahead->listed.end())
                at->second = platform::listing_changed(std::string(dir), listed->second);
        }
        return at->second;
    };

    // Rows read ahead and still as they were are not read again.
    std::vector<XmpOutcome> readings(rows.size());
    // Indexes into `rows` that still need their files read; they tie each result back to its row.
    std::vector<std::size_t> pending;
    pending.reserve(ahead ? 0 : rows.size());
    for (std::size_t i = 0; i < rows.size(); ++i) {
        if (ahead) {
            const auto it = ahead->by_rel.find(rel_paths[i]);
            if (it != ahead->by_rel.end() && same_file(rows[i], it->second.first) && !stale(i)) {
                const XmpOutcome& found = it->second.second;
                // An item still without a stamp takes the reading as it is. One that has a stamp
                // by now is skipped only if the reading found nothing and the stamps agree; in
                // other cases it falls through to `pending`.
                if (!rows[i].xmp_mtime_ms) {
                    readings[i] = found;
                    continue;
                }
                // Written with its row when it was inserted: nothing was found, nothing is left.
                const auto* none = std::get_if<XmpOutcome::NoMetadata>(&found.value);
                if (none && *rows[i].xmp_mtime_ms == none->stamp)
                    continue;
            }
        }
        pending.push_back(i);
    }
    if (!pending.empty()) {
        // When all rows are pending the vector is used directly and no row is copied. Otherwise
        // `subset` and `subset_rel` are filled in step, so one index serves both.
        const bool all = pending.size() == rows.size();
        std::vector<Row> subset;
        std::vector<std::string_view> subset_rel;
        if (!all)
            for (const std::size_t i : pending) {
                subset.push_back(rows[i]);
                subset_rel.push_back(rel_paths[i]);
            }
        const std::span<const Row> to_read = all ? std::span<const Row>(rows) : std::span<const Row>(subset);
        // The callback's index counts within `to_read`, not `rows`, hence the two sources for the
        // path.
        const DirMaps maps = sidecar_maps(
            to_read, [&](std::size_t i) { return all ? std::string_view(rel_paths[i]) : subset_rel[i]; },
            [&](const std::string& rel) { return quiet.contains(rel); });
        std::vector<XmpOutcome> read = read_xmp_parallel(to_read, maps, stop);
        // Result k belongs to the k-th pending row, and pending[k] is that row's place among all
        // readings.
        for (std::size_t k = 0; k < pending.size(); ++k)
            readings[pending[k]] = std::move(read[k]);
    }

    std::unordered_map<std::int64_t, std::int64_t> local;
    // Fetched after the files were read, so an edit the user made in the meantime still takes part
    // in the conflict test.
    KESTA_CHECK(StoreAccess::library(lib).xmp().local_edit_times(folder_id, local));

    std::vector<std::int64_t> library_won;
    // A stop takes effect between groups: those already applied stay, and the rest keep their old
    // stamps and come up again next time.
    for (std::size_t at = 0; at < rows.size() && !stop.stop_requested(); at += kSyncGroup) {
        const std::size_t end = std::min(rows.size(), at + kSyncGroup);
        // A group of unchanged sidecars has nothing to write: no lock, no transaction.
        if (std::all_of(readings.begin() + at, readings.begin() + end, [](const XmpOutcome& r) {
                return std::holds_alternative<XmpOutcome::Unchanged>(r.value);
            }))
            continue;
        KESTA_CHECK(edit_transaction(lib, [&](Connection& conn) -> Result<void, CoreError> {
            for (std::size_t i = at; i < end; ++i)
                KESTA_CHECK(apply_reading(conn, rows[i], readings[i], local, report, library_won));
            return {};
        }));
    }

    // Done after the last group, so the sidecars are not written while an edit transaction of this
    // loop is open. With writing switched off, the library's values simply stay in the library.
    if (settings.write && !library_won.empty() && !stop.stop_requested()) {
        KESTA_TRY(counts, StoreAccess::library(lib).xmp().write_xmp_inner(library_won));
        report.written = static_cast<std::int64_t>(counts.written);
        // Failed writes join the failed readings in one error count.
        report.errors += static_cast<std::int64_t>(counts.failed);
    }
    report.elapsed_ms =
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - started)
            .count();
    return report;
}

// Reads the metadata of files before their rows are in the library, for sync_folder to use later.
// Results are published in two steps: `outcomes` block by block through `done`, and `by_rel` once
// everything is read. After a stop `by_rel` stays empty, so sync_folder reads the files itself.
void read_ahead(XmpReadAhead& out, std::string_view folder_path, std::span<const Found* const> files,
                const SidecarFreeDirs* sidecar_free_dirs, const std::stop_token& stop) {
    // Blocks small enough that the rows of the scan's first chunk find most of theirs read.
    constexpr std::size_t kBlock = 500;
    std::vector<Row> rows;
    rows.reserve(files.size());
    for (const Found* f : files) {
        // The id and the sync stamp are left unset, as there is no library row to take them from;
        // same_file relies on the missing stamp. Row i belongs to files[i] throughout.
        Row r;
        r.path = joined_path(folder_path, f->rel_path);
        r.name = f->name;
        r.ext = f->ext;
        r.mtime_ms = f->mtime_ms;
        rows.push_back(std::move(r));
    }
    const DirMaps maps = sidecar_maps(
        rows, [&](std::size_t i) { return std::string_view(files[i]->rel_path); },
        [&](const std::string& rel) { return sidecar_free_dirs && sidecar_free_dirs->contains(rel); });
    // These stamps let sync_folder notice that a directory has changed since this listing and drop
    // the readings made from it.
    for (const auto& [dir, map] : maps)
        if (map.listed)
            out.listed.emplace(dir, *map.listed);
    // Sized once before the first block, so the elements do not move while another thread reads
    // the finished ones.
    out.outcomes.resize(rows.size());
    for (std::size_t at = 0; at < rows.size(); at += kBlock) {
        const std::size_t n = std::min(kBlock, rows.size() - at);
        std::vector<XmpOutcome> read =
            read_xmp_parallel(std::span<const Row>(rows).subspan(at, n), maps, stop);
        // A stop leaves rows unread, which would look unchanged.
        if (stop.stop_requested())
            return;
        std::move(read.begin(), read.end(), out.outcomes.begin() + static_cast<std::ptrdiff_t>(at));
        // The release store comes after the block has been moved in: a thread that loads `done`
        // with acquire order finds the outcomes below that number complete. by_rel is not covered
        // by this.
        out.done.store(at + n, std::memory_order_release);
    }
    out.by_rel.reserve(files.size());
    // The outcomes are copied and not moved, because they were already published through `done`.
    // If a path occurs twice, try_emplace keeps the first.
    for (std::size_t i = 0; i < files.size(); ++i)
        out.by_rel.try_emplace(files[i]->rel_path, std::move(rows[i]), out.outcomes[i]);
}

// The same sync narrowed to one item, without the walk's shortcuts. The caller gets no result; a
// failure, an offline folder included, only reaches the log.
void sync_item_xmp(LibraryCore& lib, std::int64_t folder_id, std::int64_t item_id) {
    if (auto r = sync_folder(lib, folder_id, item_id); !r)
        log::warn(kSyncTarget, "xmp sync item {}: {}", item_id, r.error().text());
}

} // namespace xmp

} // namespace kesta::core
