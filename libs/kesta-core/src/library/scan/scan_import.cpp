// Single files into the library without a scan: the common road of drops, copies, bookmarks,
// captures and automatic import. The file system is examined first with no lock held; the write,
// the pairing and the sidecar read run under the folder-operation lock.
#include "kesta/base/clock.hpp"
#include "kesta/base/log.hpp"
#include "kesta/base/try.hpp"
#include "kesta/base/utf8.hpp"
#include "kesta/core/edit.hpp"
#include "kesta/core/folders.hpp"
#include "kesta/core/fts.hpp"
#include "kesta/core/library/folders.hpp"
#include "kesta/core/library/items.hpp"
#include "kesta/core/library/scan.hpp"
#include "kesta/core/library_core.hpp"
#include "kesta/core/scan.hpp"
#include "kesta/core/text.hpp"
#include "kesta/core/volume.hpp"
#include "kesta/core/xmp_sync.hpp"
#include "scan_sql.hpp"
#include "store_access.hpp"

#include <fmt/core.h>

#include <algorithm>
#include <unordered_set>

namespace kesta::core {

namespace {

// One row of the folders table, cut down to what prepare needs to choose a file's source folder
// and to check that the file belongs there.
struct SourceRow {
    std::int64_t id = 0;
    std::string path;
    std::string volume_kind;
    std::string kind;
};

// A NULL volume_kind becomes "local" and a NULL kind becomes "dir", so prepare can compare plain
// strings.
Result<std::vector<SourceRow>, CoreError> source_rows(Library& lib) {
    return StoreAccess::with_reader(lib, [](Connection& conn) -> Result<std::vector<SourceRow>, CoreError> {
        KESTA_TRY(st, conn.prepare_cached("SELECT id, path, volume_kind, kind FROM folders"));
        return collect_rows(st, [](const Statement& row) -> Result<SourceRow, CoreError> {
            SourceRow r;
            KESTA_TRY(id, row.get_i64(0));
            // Read as bytes, not text, because prepare matches it byte for byte against the file's
            // native path.
            KESTA_TRY(path, row.get_bytes(1));
            KESTA_TRY(vkind, row.get_opt_text(2));
            KESTA_TRY(kind, row.get_opt_text(3));
            r.id = id;
            r.path = std::move(path);
            r.volume_kind = vkind.value_or("local");
            r.kind = kind.value_or("dir");
            return r;
        });
    });
}

// The facts to write, gathered before any lock is taken.
struct Prepared {
    std::int64_t folder_id = 0;
    std::string rel;
    // The key write_item uses both to find an existing item and to drop a purge record.
    std::string rel_key;
    std::string name;
    std::string ext;
    std::int64_t size = 0;
    std::int64_t mtime_ms = 0;
    // 0 for a file in a network folder.
    std::int64_t dev = 0;
    std::int64_t inode = 0;
    std::int64_t created_ms = 0;
};

// Runs its checks from the file outwards: it exists and is regular, its name and extension are
// acceptable, a source folder holds it, and that folder takes this kind of file. A failure at any
// step leaves the library unwritten.
Result<Prepared, CoreError> prepare(Library& lib, const std::filesystem::path& path) {
    auto resolved = canonical_path(path);
    if (!resolved)
        return fail(CoreError(std::move(resolved).error()));
    const std::filesystem::path canon = std::move(*resolved);
    auto st = platform::file_status(canon, true);
    if (!st)
        return fail(CoreError(IoError::os(st.error().value())));
    if (st->type != platform::FileType::Regular)
        return fail(CoreError::invalid_argument(fmt::format("not a file: {}", lossy_utf8(canon.native()))));

    // The name comes from the resolved path, so the checks judge that file and not the spelling
    // the caller passed.
    const std::string name = canon.filename().native();
    if (name.empty() || !utf8::is_valid(name))
        return fail(CoreError::invalid_argument("file name is not valid UTF-8"));
    const std::string ext = lower_ext(name);
    if (!(is_media_ext(ext) || ext == "url"))
        return fail(CoreError::invalid_argument(fmt::format("not a media file: {}", name)));

    KESTA_TRY(folders, source_rows(lib));
    const std::string& text = canon.native();
    const SourceRow* home = nullptr;
    // The deepest folder wins when sources nest. With sources /p and /p/trip, the file
    // /p/trip/a.jpg goes to /p/trip and is stored as "a.jpg", not "trip/a.jpg".
    for (const SourceRow& f : folders)
        if (path_within(text, f.path) && (!home || f.path.size() > home->path.size()))
            home = &f;
    if (!home)
        return fail(
            CoreError::invalid_argument(fmt::format("not inside a source folder: {}", lossy_utf8(text))));
    // Works both ways: a .url file is refused outside a bookmarks folder, and a media file is
    // refused inside one.
    if ((home->kind == "bookmarks") != (ext == "url"))
        return fail(CoreError::invalid_argument(fmt::format("not a media file: {}", name)));

    // path_within held, so the folder's components lead the path; what follows is the relative
    // path (the folder may be written with a trailing separator, or be "/").
    std::string_view rest(text);
    // remove_prefix below is valid only if the folder's bytes really lead the path. For
    // /p/trip/a.jpg, the folder "/p/trip" leaves "/a.jpg" and the loop then drops the slash; the
    // folder "/p/trip/" leaves "a.jpg" at once.
    if (!rest.starts_with(home->path))
        return fail(CoreError::invalid_argument("path is not valid UTF-8"));
    rest.remove_prefix(home->path.size());
    while (!rest.empty() && rest.front() == '/')
        rest.remove_prefix(1);
    // Empty means the path is the source folder itself. The earlier UTF-8 check covered the last
    // name alone, so the directories between are checked here.
    if (rest.empty() || !utf8::is_valid(rest))
        return fail(CoreError::invalid_argument("path is not valid UTF-8"));

    Prepared p;
    p.folder_id = home->id;
    p.rel = std::string(rest);
    p.rel_key = path_key(p.rel);
    p.name = name;
    p.ext = ext;
    p.size = st->size;
    p.mtime_ms = st->mtime_ms();
    // A network mount can get another device number when it is mounted again, so none is recorded
    // for it.
    p.dev = home->volume_kind == "network" ? 0 : static_cast<std::int64_t>(st->dev);
    p.inode = static_cast<std::int64_t>(st->inode);
    p.created_ms = st->created_ms();
    return p;
}

// Updates the item already at this path or inserts a new one, and returns its id. It needs the
// caller's transaction: the item, the purge record and the search row must change together.
Result<std::int64_t, CoreError> write_item(Connection& conn, const Prepared& p) {
    const std::string fid = file_id_text(p.dev, p.inode);
    // Rows without a path_key are matched by rel_path. Sorting by missing puts a present row (0)
    // before a missing one (1); among equals the lowest id is taken.
    KESTA_TRY(find, conn.prepare_cached("SELECT id,size,mtime_ms FROM items WHERE folder_id=? AND "
                                        "COALESCE(path_key,rel_path)=? ORDER BY missing, id LIMIT 1"));
    KESTA_CHECK(find.bind_all(p.folder_id, p.rel_key));
    KESTA_TRY(row, find.step());
    if (row) {
        KESTA_TRY(id, find.get_i64(0));
        KESTA_TRY(old_size, find.get_i64(1));
        KESTA_TRY(old_mtime, find.get_i64(2));
        // The old values are copied out by now, so the select can be closed before its table is
        // updated.
        find.reset();
        KESTA_TRY(up, conn.prepare_cached("UPDATE items SET "
                                          "rel_path=?,name=?,ext=?,size=?,mtime_ms=?,dev=?,inode=?,file_id=?,"
                                          "missing=0,path_key=? WHERE id=?"));
        KESTA_CHECK(
            up.bind_all(p.rel, p.name, p.ext, p.size, p.mtime_ms, p.dev, p.inode, fid, p.rel_key, id));
        KESTA_CHECK(up.run());
        // Compared with the values read before the update. The same size and time keep the hash,
        // dimensions and EXIF facts; a time that differs by 1 ms clears them, along with the
        // sidecar stamp.
        if (old_size != p.size || old_mtime != p.mtime_ms) {
            KESTA_TRY(clear, conn.prepare_cached(sql::kClearDerived));
            KESTA_CHECK(clear.bind(1, id));
            KESTA_CHECK(clear.run());
        }
        // The update may have changed the name, which is part of the search text.
        KESTA_CHECK(refresh_fts(conn, id));
        return id;
    }
    find.reset();
    {
        // Importing the file puts it back in the library, so a record that it was purged no longer
        // holds.
        KESTA_TRY(unpurge, conn.prepare_cached("DELETE FROM purged_files WHERE folder_id=? AND path_key=?"));
        KESTA_CHECK(unpurge.bind_all(p.folder_id, p.rel_key));
        KESTA_CHECK(unpurge.run());
    }
    {
        KESTA_TRY(ins, conn.prepare_cached(sql::kInsertItem));
        // Zero or less means no known creation time and is stored as NULL.
        const std::optional<std::int64_t> created =
            p.created_ms > 0 ? std::optional<std::int64_t>(p.created_ms) : std::nullopt;
        KESTA_CHECK(ins.bind_all(p.folder_id, p.rel, p.name, p.ext, p.size, p.mtime_ms, p.dev, p.inode, fid,
                                 now_ms(), created, p.rel_key));
        KESTA_CHECK(ins.run());
    }
    // Taken before the items_fts insert, which can change the connection's last rowid.
    const std::int64_t id = conn.last_insert_rowid();
    // The search row shares the item's id as its rowid. A new item has just a name to index, so
    // the other columns start empty.
    KESTA_TRY(fts, conn.prepare_cached("INSERT INTO "
                                       "items_fts(rowid,name_folded,title_folded,note_folded,tags_folded,"
                                       "url_folded,comments_folded) VALUES(?,?,'','','','','')"));
    KESTA_CHECK(fts.bind_all(id, fold_vietnamese(p.name)));
    KESTA_CHECK(fts.run());
    return id;
}

} // namespace

Result<Item, CoreError> ScanOps::import_file(const std::filesystem::path& path) {
    KESTA_TRY(p, prepare(library(), path));

    return with_folder_ops([&]() -> Result<Item, CoreError> {
        // Lookup and write share one transaction, so the row found is still the one updated.
        KESTA_TRY(id, edit_transaction(library(), [&](Connection& conn) { return write_item(conn, p); }));
        // The file is in the library now: a pairing failure must not report the import as failed.
        if (auto linked = link_companions(p.folder_id); !linked)
            log::warn("kesta_core::scan", "companion pairing of folder {} after importing {}: {}",
                      p.folder_id, p.rel, linked.error().text());
        xmp::sync_item_xmp(library(), p.folder_id, id);
        // Read back last, so the returned item includes what the pairing and the sidecar read
        // stored.
        KESTA_TRY(found, library().items().item(id));
        if (!found)
            return fail(item_not_found(id));
        return std::move(*found);
    });
}

// Each path gets its own lock and transaction, so one that fails is logged and skipped while
// earlier imports stay.
std::vector<std::int64_t> ScanOps::import_files(std::span<const std::filesystem::path> paths) {
    std::vector<std::int64_t> ids;
    std::unordered_set<std::int64_t> have;
    for (const auto& path : paths) {
        auto imported = import_file(path);
        if (!imported) {
            log::warn("kesta_core::auto_import", "auto-import {}: {}", lossy_utf8(path.native()),
                      imported.error().text());
            continue;
        }
        // Paths that lead to the same item give its id once, at its first place: imports yielding
        // 7, 9, 7 return 7, 9.
        if (have.insert(imported->id).second)
            ids.push_back(imported->id);
    }
    return ids;
}

// Returns the source folder that covers the directory, adding one if none does. The flag is true
// just when a folder was added.
Result<EnsuredSource, CoreError> ScanOps::ensure_source(const std::filesystem::path& dir) {
    auto resolved = canonical_path(dir);
    if (!resolved)
        return fail(CoreError(std::move(resolved).error()));
    const std::filesystem::path canon = std::move(*resolved);
    auto st = platform::file_status(canon, true);
    if (!st || st->type != platform::FileType::Directory)
        return fail(
            CoreError::invalid_argument(fmt::format("not a directory: {}", lossy_utf8(canon.native()))));
    KESTA_TRY(list, library().folders().folders());
    // A directory below an existing source counts as covered, so no nested source is made for it.
    for (Folder& f : list)
        if (path_within(canon.native(), f.path))
            return EnsuredSource{std::move(f), false};
    KESTA_TRY(added, library().folders().add_folder(canon, "dir"));
    return EnsuredSource{std::move(added), true};
}

} // namespace kesta::core
