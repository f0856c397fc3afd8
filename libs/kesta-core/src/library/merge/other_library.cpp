/*
 * Sends a part of this library to another library by way of a temporary copy cut down to the
 * chosen scope. add_to_other_library fills the file of a TempDb, opens it, clears the tables that
 * stay local, prunes the rest and has the target library merge the file. Pruning gathers the ids
 * to keep in the temporary tables keep_i, keep_v and keep_g and then deletes what is not listed,
 * so its steps must share one connection. Locks are applied on the way: a locked folder scope is
 * refused up front, and locked items are taken out of keep_i before the deletes.
 */
#include "kesta/core/other_library.hpp"

#include "kesta/base/clock.hpp"
#include "kesta/base/try.hpp"
#include "kesta/core/library.hpp"
#include "kesta/core/library_copy.hpp"
#include "kesta/core/vfolders.hpp"
#include "kesta/core/volume.hpp"
#include "kesta/platform/paths.hpp"
#include "store_access.hpp"
#include "vfolder_common.hpp"

#include <fmt/core.h>

#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <string>
#include <string_view>
#include <system_error>
#include <utility>
#include <vector>

namespace kesta::core {

namespace other_library {

namespace fs = std::filesystem;

namespace {

// Makes the names of exports that start in the same millisecond differ.
std::atomic<std::uint64_t> export_counter{0};

// Smart folders, Quick Access entries and the event log belong to this library alone.
constexpr std::string_view kLocalTables[] = {"smart_folders", "quick_access", "events"};

// If still 10 is kept and the untrashed video 11 has companion_of 10, video 11 comes along. It
// does not work the other way: keeping only 11 does not bring in 10, and kKeepItems then clears
// the link of 11.
constexpr std::string_view kCompanions =
    "INSERT OR IGNORE INTO keep_i(id) SELECT id FROM items WHERE companion_of IN (SELECT id FROM keep_i) "
    "AND trashed_at_ms IS NULL;";

// Keeps the items of keep_i with their tags, comments and folders, the tags they use, and no tag
// group; the common tail of the item and folder scopes.
constexpr std::string_view kKeepItems =
    "DELETE FROM item_tags WHERE item_id NOT IN (SELECT id FROM keep_i);\n"
    "DELETE FROM comments WHERE item_id NOT IN (SELECT id FROM keep_i);\n"
    "DELETE FROM items WHERE id NOT IN (SELECT id FROM keep_i);\n"
    "UPDATE items SET companion_of=NULL WHERE companion_of IS NOT NULL AND companion_of NOT IN "
    "(SELECT id FROM keep_i);\n"
    "DELETE FROM folders WHERE id NOT IN (SELECT DISTINCT folder_id FROM items);\n"
    "DELETE FROM tag_group_members;\n"
    "DELETE FROM tag_groups;\n"
    "DELETE FROM tags WHERE id NOT IN (SELECT tag_id FROM item_tags);\n";

Result<void, CoreError> run(Connection& conn, std::string_view sql) {
    KESTA_TRY(changed, conn.execute(sql));
    (void)changed;
    return {};
}

// Runs `sql` (one parameter) once per id, in order.
Result<void, CoreError> insert_each(Connection& conn, std::string_view sql,
                                    std::span<const std::int64_t> ids) {
    KESTA_TRY(st, conn.prepare(sql));
    for (std::int64_t id : ids) {
        // SQLite refuses to bind to a statement that has been stepped and not reset, so the reset
        // must come first; on the first round it changes nothing.
        st.reset();
        KESTA_CHECK(st.bind(1, id));
        KESTA_TRY(changed, st.run());
        (void)changed;
    }
    return {};
}

Result<void, CoreError> clear_local_tables(Connection& copy) {
    // A DELETE on a table that does not exist fails when it is prepared, so each table is looked
    // up in sqlite_master first.
    KESTA_TRY(exists,
              copy.prepare("SELECT EXISTS(SELECT 1 FROM sqlite_master WHERE type='table' AND name=?)"));
    for (std::string_view table : kLocalTables) {
        exists.reset();
        KESTA_CHECK(exists.bind(1, table));
        KESTA_TRY(row, exists.step());
        if (!row)
            return fail(CoreError::sqlite("query returned no rows"));
        KESTA_TRY(present, exists.get_i64(0));
        // A table name cannot be a bound parameter, hence the formatting; the names come from the
        // fixed kLocalTables list.
        if (present != 0)
            KESTA_CHECK(run(copy, fmt::format("DELETE FROM {}", table)));
    }
    return {};
}

// The chosen items' companions (one pass, not companions of companions), the locks checked before
// and after.
Result<void, CoreError> add_companions(Connection& copy, LockView view) {
    // The order matters. The first check keeps a locked item from pulling in its companions, and
    // the one after the insert removes companions that are locked themselves.
    KESTA_CHECK(drop_locked_items(copy, view));
    KESTA_CHECK(run(copy, kCompanions));
    return drop_locked_items(copy, view);
}

// Unknown, trashed and repeated ids simply add nothing to keep_i, so part of a selection can be
// exported. The call fails with "no item" once nothing is left after the lock check. Virtual
// folders are all removed, so the items travel without them.
Result<void, CoreError> prune_items(Connection& copy, std::span<const std::int64_t> ids, LockView view) {
    KESTA_CHECK(copy.execute_batch("CREATE TEMP TABLE keep_i(id INTEGER PRIMARY KEY);"));
    KESTA_CHECK(insert_each(
        copy, "INSERT OR IGNORE INTO keep_i(id) SELECT id FROM items WHERE id=? AND trashed_at_ms IS NULL",
        ids));
    KESTA_CHECK(drop_locked_items(copy, view));
    // Counting before the companions are added is enough, since an empty keep_i has no companions
    // to find.
    KESTA_TRY(kept, keep_i_count(copy));
    if (kept == 0)
        return fail(CoreError::invalid_argument("no item"));
    KESTA_CHECK(add_companions(copy, view));
    // Foreign keys are off on this connection, so no delete cascades and the dependent rows need
    // their own statements. In kKeepItems, folders are judged after items are gone and tags after
    // item_tags is thinned out; an earlier place would keep rows that nothing uses any more.
    return copy.execute_batch(
        fmt::format("DELETE FROM vfolder_items; DELETE FROM vfolders;\n{}", kKeepItems));
}

// Needs no lock view because no item or virtual folder survives here. With ids 3 and 99, of which
// only 3 exists, group 3 is exported and 99 is passed over; the call fails if none exists.
Result<void, CoreError> prune_tag_groups(Connection& copy, std::span<const std::int64_t> ids) {
    if (ids.empty())
        return fail(CoreError::invalid_argument("no tag group"));
    KESTA_CHECK(copy.execute_batch("CREATE TEMP TABLE keep_g(id INTEGER PRIMARY KEY);"));
    KESTA_CHECK(
        insert_each(copy, "INSERT OR IGNORE INTO keep_g(id) SELECT id FROM tag_groups WHERE id=?", ids));
    KESTA_TRY(kept, keep_g_count(copy));
    if (kept == 0)
        return fail(CoreError::invalid_argument("tag group not found"));
    // Tags go last, judged by the memberships that remain, so a kept group brings its tags even
    // though the items using them are gone.
    return copy.execute_batch(
        "DELETE FROM vfolder_items; DELETE FROM vfolders;\n"
        "DELETE FROM item_tags; DELETE FROM comments; DELETE FROM items; DELETE FROM folders;\n"
        "DELETE FROM tag_group_members WHERE group_id NOT IN (SELECT id FROM keep_g);\n"
        "DELETE FROM tag_groups WHERE id NOT IN (SELECT id FROM keep_g);\n"
        "DELETE FROM tags WHERE id NOT IN (SELECT tag_id FROM tag_group_members);");
}

// An empty tree is exported too: there is no "no item" check here.
Result<void, CoreError> prune_vfolder(Connection& copy, std::int64_t id, LockView view) {
    KESTA_TRY(exists, vfolder_exists(copy, id));
    if (!exists)
        return fail(CoreError::invalid_argument(fmt::format("virtual folder {} not found", id)));
    KESTA_CHECK(copy.execute_batch("CREATE TEMP TABLE keep_v(id INTEGER PRIMARY KEY); "
                                   "CREATE TEMP TABLE keep_i(id INTEGER PRIMARY KEY);"));
    // The recursive query starts at the chosen folder and adds children level by level: for 1 > 2
    // > 3 it yields 1, 2 and 3. UNION, unlike UNION ALL, drops ids already seen, so a loop in the
    // parent links cannot run forever.
    KESTA_TRY(folders,
              copy.execute("INSERT INTO keep_v(id) WITH RECURSIVE sub(id) AS (SELECT ?1 UNION SELECT "
                           "v.id FROM vfolders v JOIN sub ON v.parent_id=sub.id) SELECT id FROM sub",
                           id));
    (void)folders;
    KESTA_CHECK(run(copy,
                    "INSERT OR IGNORE INTO keep_i(id) SELECT i.id FROM items i JOIN vfolder_items vi ON "
                    "vi.item_id=i.id WHERE vi.vfolder_id IN (SELECT id FROM keep_v) AND i.trashed_at_ms "
                    "IS NULL;"));
    KESTA_CHECK(add_companions(copy, view));
    // The parent of the chosen folder is outside the subtree and is deleted just below. Without
    // this the folder would go on naming a parent that is no longer in the copy.
    KESTA_TRY(moved, copy.execute("UPDATE vfolders SET parent_id=NULL WHERE id=?", id));
    (void)moved;
    // vfolder_items is thinned twice, first by folder and then by item, so links to trashed or
    // locked items disappear along with those items.
    return copy.execute_batch(
        fmt::format("DELETE FROM vfolder_items WHERE vfolder_id NOT IN (SELECT id FROM "
                    "keep_v);\nDELETE FROM vfolders WHERE id NOT IN (SELECT id FROM keep_v);"
                    "\nDELETE FROM vfolder_items WHERE item_id NOT IN (SELECT id FROM "
                    "keep_i);\n{}",
                    kKeepItems));
}

// Whether a closed lock lies on the folder, above it or below it; read on a pooled reader so the
// write connection stays free.
Result<bool, CoreError> vfolder_tree_locked(Library& lib, std::int64_t id) {
    const LockView view = lib.lock_view();
    return StoreAccess::with_reader(lib, [&](Connection& conn) -> Result<bool, CoreError> {
        return vfolder_lock_applies(conn, id, true, true, view);
    });
}

} // namespace

// mkdtemp replaces the X characters inside templ itself and creates the folder for this user
// alone, so templ holds the real name afterwards. The database file is only named here, not
// created.
Result<TempDb, CoreError> TempDb::create(const fs::path& parent, const Clock& clock) {
    std::string templ = (parent / "export-XXXXXX").native();
    if (!::mkdtemp(templ.data()))
        return fail(CoreError(IoError::last_os()));
    fs::path dir(templ);
    // The clock may be an empty function, in which case the system time is used; a time before the
    // epoch counts as 0.
    const std::int64_t ms = std::max<std::int64_t>(0, clock ? clock() : kesta::now_ms());
    const std::uint64_t n = export_counter.fetch_add(1);
    fs::path file = dir / fmt::format("zelvik-kesta-export-{}-{}-{}.sqlite", ::getpid(), ms, n);
    return TempDb(std::move(dir), std::move(file));
}

TempDb::TempDb(fs::path dir, fs::path path) : dir_(std::move(dir)), path_(std::move(path)) {}

// An empty dir_ marks an object that owns nothing. A moved-from path has an unspecified value, so
// exchange empties it explicitly; otherwise the old object's destructor could delete the folder
// the new one is using.
TempDb::TempDb(TempDb&& other) noexcept
    : dir_(std::exchange(other.dir_, {})), path_(std::exchange(other.path_, {})) {}

TempDb::~TempDb() {
    if (dir_.empty())
        return;
    remove_db_files(path_);
    // Whatever else SQLite or a failed copy left in the folder goes with it.
    std::error_code ec;
    // The overload with an error code reports a failed removal in ec instead of throwing out of
    // the destructor; the failure is ignored.
    fs::remove_all(dir_, ec);
}

// Expects keep_i to exist on this connection already. If no virtual folder is locked, keep_i is
// left as it is and the per-item test is saved.
Result<void, CoreError> drop_locked_items(Connection& copy, LockView view) {
    KESTA_TRY(any, any_vfolder_locked(copy, view));
    if (!any)
        return {};
    return run(copy, fmt::format("DELETE FROM keep_i WHERE id IN (SELECT i.id FROM items i WHERE NOT ({}))",
                                 not_locked_clause(view)));
}

// A temporary table is visible only to the connection that created it, so this must be called on
// the connection that pruned.
Result<std::int64_t, CoreError> keep_i_count(Connection& copy) {
    return copy.query_i64("SELECT COUNT(*) FROM keep_i");
}

Result<std::int64_t, CoreError> keep_g_count(Connection& copy) {
    return copy.query_i64("SELECT COUNT(*) FROM keep_g");
}

Result<void, CoreError> prune(Connection& copy, const OtherLibraryScope& scope, LockView view) {
    if (const auto* items = std::get_if<other_scope::Items>(&scope))
        return prune_items(copy, items->ids, view);
    if (const auto* groups = std::get_if<other_scope::TagGroups>(&scope))
        return prune_tag_groups(copy, groups->ids);
    // VFolder is what remains after the two tests above. A new kind of scope needs its own branch
    // before this line, because std::get throws when the variant holds something else.
    return prune_vfolder(copy, std::get<other_scope::VFolder>(scope).id, view);
}

Result<MergeReport, CoreError> add_to_other_library(Library& lib, const fs::path& target,
                                                    const OtherLibraryScope& scope, const Hooks& hooks) {
    // A C string ends at the first NUL, so such a path would be cut short and could name a
    // different file.
    if (target.native().find('\0') != std::string::npos)
        return fail(CoreError(IoError::invalid_input("file name contained an unexpected NUL byte")));
    // Both paths are made canonical before they are compared, so a symlink or a relative spelling
    // of this library is recognised as the same one.
    KESTA_TRY(other_path, canonical_path(target));
    if (auto own = canonical_path(lib.path); own && *own == other_path)
        return fail(CoreError::same_library());
    // For a folder scope a closed lock refuses the whole export before any copy is made. An item
    // scope has no such test and merely loses its locked items during pruning.
    if (const auto* folder = std::get_if<other_scope::VFolder>(&scope)) {
        KESTA_TRY(locked, vfolder_tree_locked(lib, folder->id));
        if (locked)
            return fail(folder_locked());
    }

    // A fresh private folder per export instead of a fixed name in the shared temporary folder.
    auto cache = platform::ensure_cache_dir();
    if (!cache)
        return fail(CoreError(IoError{cache.error(), {}}));
    // temp must live until the merge has returned, since its destructor deletes the file being
    // merged.
    KESTA_TRY(temp, TempDb::create(*cache, hooks.clock));
    remove_db_files(temp.path());
    if (hooks.on_temp_path)
        hooks.on_temp_path(temp.path());

    // From here every way out drops `temp`, a failed copy included.
    KESTA_CHECK(merge::vacuum_into(lib, temp.path()));
    {
        // The enclosing block closes this connection, and with it the keep_ tables, before the
        // other library reads the file.
        KESTA_TRY(copy, Connection::open(temp.path().native(),
                                         SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX));
        KESTA_CHECK(copy.execute_batch("PRAGMA foreign_keys=OFF;"));
        KESTA_CHECK(clear_local_tables(copy));
        KESTA_CHECK(prune(copy, scope, lib.lock_view()));
    }

    // The target is opened last, so an unknown folder or an empty selection fails before the other
    // library is touched.
    KESTA_TRY(other, Library::open(other_path));
    return other->merge().merge_library(temp.path().native(), {});
}

} // namespace other_library

// The empty hooks mean the system clock and no notice of the temporary path.
Result<MergeReport, CoreError> MergeOps::add_to_other_library(const std::filesystem::path& target,
                                                              const OtherLibraryScope& scope) {
    return other_library::add_to_other_library(library(), target, scope, {});
}

} // namespace kesta::core
