/*
 * Adds folders to the library and lists them, joining what the database stores with an in-memory
 * map that says which folders are online. Rows are read first and the flag is filled in from the
 * map afterwards; an id without an entry counts as online. Adding a folder resolves and checks the
 * path, probes its volume with no writer lock held, then tests for overlap and inserts in one
 * transaction. The volume probe is replaceable and falls back to a shared system one.
 */
#include "kesta/core/folders.hpp"

#include "folder_list.hpp"
#include "kesta/base/try.hpp"
#include "kesta/core/library/folders.hpp"
#include "kesta/core/rows.hpp"
#include "kesta/core/text.hpp"
#include "store_access.hpp"

#include <fmt/core.h>

#include <sys/stat.h>

#include <string>
#include <vector>

namespace kesta::core {

namespace {

// The order here is fixed by folder_rows, which reads by position, so a new column goes at the end
// or both change together. The names need the table under the alias f. The count leaves out
// missing, trashed and companion items.
constexpr std::string_view kFolderColumns =
    "f.id, f.path, f.name, (SELECT COUNT(*) FROM items i WHERE i.folder_id=f.id AND i.missing=0 AND "
    "i.trashed_at_ms IS NULL AND i.companion_of IS NULL), f.kind, f.volume_kind, f.volume_name";

// The online flag is filled in afterwards, from the map.
Result<Folder, CoreError> folder_rows(const Statement& row) {
    // Every column is read before the first field is set, so a failed read returns its error and
    // never a half-filled folder. Only the volume name may be NULL.
    Folder f;
    KESTA_TRY(id, row.get_i64(0));
    KESTA_TRY(path, row.get_text(1));
    KESTA_TRY(name, row.get_text(2));
    KESTA_TRY(count, row.get_i64(3));
    KESTA_TRY(kind, row.get_text(4));
    KESTA_TRY(volume_kind, row.get_text(5));
    KESTA_TRY(volume_name, row.get_opt_text(6));
    f.id = id;
    f.path = std::move(path);
    f.name = std::move(name);
    f.item_count = count;
    f.kind = std::move(kind);
    f.volume_kind = std::move(volume_kind);
    f.volume_name = std::move(volume_name);
    return f;
}

// The flag tells add_folder that the path was already in the library, so there is nothing to
// commit and no online state to set.
struct Added {
    std::int64_t id = 0;
    bool existed = false;
};

// The overlap test and the insert in one write transaction, so that two additions of nested
// paths cannot both pass the test.
Result<Added, CoreError> insert_folder(Connection& conn, const std::string& path, const std::string& name,
                                       std::string_view kind, const std::optional<VolumeInfo>& volume) {
    {
        KESTA_TRY(st, conn.prepare_cached("SELECT id, path FROM folders ORDER BY added_at_ms, id"));
        KESTA_TRY(existing, collect_rows(st, id_text_rows));
        for (const auto& [id, other] : existing) {
            // Two paths that each lie within the other are the same folder, which is answered with
            // its existing id rather than an error. With /photos in the library, adding
            // /photos/2024 is inside only and adding the parent of /photos is outside only; both
            // are refused.
            const bool inside = path_within(path, other);
            const bool outside = path_within(other, path);
            if (inside && outside)
                return Added{id, true};
            if (inside || outside)
                return fail(CoreError::invalid_argument(
                    fmt::format("overlaps a folder already in the library: {}", other)));
        }
    }
    std::optional<std::string> volume_key, volume_name;
    // Without volume facts the folder is stored as local with no key. The missing key is what
    // makes init_volume_status ask the probe again later.
    std::string volume_kind = "local";
    if (volume) {
        volume_key = volume->key;
        volume_kind = volume->kind;
        volume_name = volume->name;
    }
    {
        KESTA_TRY(
            ins, conn.prepare_cached("INSERT OR IGNORE INTO "
                                     "folders(path,name,added_at_ms,kind,volume_key,volume_kind,volume_name) "
                                     "VALUES(?,?,?,?,?,?,?)"));
        KESTA_CHECK(ins.bind_all(path, name, now_ms(), kind, volume_key, volume_kind, volume_name));
        KESTA_CHECK(ins.run());
    }
    // The id is looked up by path because an ignored insert adds no row, and the last insert id
    // would then belong to some earlier statement.
    KESTA_TRY(sel, conn.prepare_cached("SELECT id FROM folders WHERE path=?"));
    KESTA_CHECK(sel.bind(1, path));
    KESTA_TRY(row, sel.step());
    if (!row)
        return fail(CoreError::sqlite("query returned no rows"));
    KESTA_TRY(id, sel.get_i64(0));
    return Added{id, false};
}

} // namespace

Result<std::vector<std::pair<std::int64_t, std::string>>, CoreError> folder_paths(LibraryCore& lib) {
    return StoreAccess::with_reader(
        lib, [](Connection& conn) -> Result<std::vector<std::pair<std::int64_t, std::string>>, CoreError> {
            KESTA_TRY(st, conn.prepare_cached("SELECT id, path FROM folders ORDER BY added_at_ms, id"));
            return collect_rows(st, id_text_rows);
        });
}

std::shared_ptr<const VolumeProbe> VolumeProbe::system() {
    // A function-local static is built on the first call, even with several threads arriving at
    // once, and shared from then on.
    static const auto probe = std::make_shared<const VolumeProbe>(VolumeProbe{
        [](const std::filesystem::path& p) { return core::volume_info(p); },
        [](const std::filesystem::path& p, std::optional<std::string_view> key) {
            return core::folder_online(p, key);
        },
    });
    return probe;
}

void FolderOps::set_volume_probe(std::shared_ptr<const VolumeProbe> p) {
    *lock_probe() = std::move(p);
}

std::shared_ptr<const VolumeProbe> FolderOps::volume_probe() {
    // The lock lasts only for this copy. The caller then owns a share of the probe, so it can run
    // a slow check without the lock and keeps a valid probe even if set_volume_probe swaps it
    // meanwhile.
    if (auto p = *lock_probe())
        return p;
    return VolumeProbe::system();
}

Result<std::vector<Folder>, CoreError> FolderOps::folders() {
    const std::string sql =
        fmt::format("SELECT {} FROM folders f ORDER BY f.added_at_ms, f.id", kFolderColumns);
    KESTA_TRY(list, with_reader([&](Connection& conn) -> Result<std::vector<Folder>, CoreError> {
                  KESTA_TRY(st, conn.prepare_cached(sql));
                  return collect_rows(st, folder_rows);
              }));
    {
        // Taken after the reader is done, and once for the whole list, so all flags come from the
        // same state of the map.
        auto map = lock_online();
        for (auto& f : list) {
            auto it = map->find(f.id);
            // Only a recorded false means offline. A folder that was never checked shows as
            // online.
            f.online = it == map->end() || it->second;
        }
    }
    return list;
}

Result<std::optional<Folder>, CoreError> FolderOps::folder(std::int64_t id) {
    const std::string sql = fmt::format("SELECT {} FROM folders f WHERE f.id=?", kFolderColumns);
    KESTA_TRY(found, with_reader([&](Connection& conn) -> Result<std::optional<Folder>, CoreError> {
                  KESTA_TRY(st, conn.prepare_cached(sql));
                  KESTA_CHECK(st.bind(1, id));
                  KESTA_TRY(row, st.step());
                  if (!row)
                      return std::optional<Folder>{};
                  KESTA_TRY(f, folder_rows(st));
                  return std::optional<Folder>{std::move(f)};
              }));
    if (found)
        found->online = folder_online(id);
    return found;
}

void FolderOps::set_folder_online(std::int64_t id, bool is_online) {
    (*lock_online())[id] = is_online;
}

bool FolderOps::folder_online(std::int64_t id) {
    auto map = lock_online();
    auto it = map->find(id);
    return it == map->end() || it->second;
}

Result<Folder, CoreError> FolderOps::add_folder(const std::filesystem::path& path, std::string_view kind,
                                                std::optional<std::string_view> name) {
    auto resolved = canonical_path(path);
    if (!resolved)
        return fail(CoreError(std::move(resolved).error()));
    const std::filesystem::path& canon = *resolved;
    struct stat info {};
    // stat follows symbolic links, so the test is about what the path finally leads to. A path
    // that cannot be examined gets the same error as a plain file.
    if (::stat(canon.c_str(), &info) != 0 || !S_ISDIR(info.st_mode))
        return fail(
            CoreError::invalid_argument(fmt::format("not a directory: {}", lossy_utf8(canon.native()))));

    const std::string text = lossy_utf8(canon.native());
    std::string shown;
    if (name)
        shown = std::string(*name);
    else if (const auto last = canon.filename(); !last.empty())
        shown = lossy_utf8(last.native());
    else
        shown = text; // the root directory

    // Probed before the write lock: a slow share must not hold up every writer.
    const std::optional<VolumeInfo> volume = volume_probe()->info(canon);

    Added added;
    {
        auto conn = lock_writer();
        // Immediate mode takes SQLite's write lock at the start rather than at the first write, so
        // no other writer can slip in between the overlap test and the insert.
        KESTA_TRY(tx, Transaction::begin(*conn, Transaction::Mode::Immediate));
        KESTA_TRY(r, insert_folder(*conn, text, shown, kind, volume));
        // For an existing folder nothing was written, so the transaction may simply end without a
        // commit.
        if (!r.existed)
            KESTA_CHECK(tx.commit());
        // The block ends here to release the writer lock before the online map and a reader are
        // used below.
        added = r;
    }
    // A folder that was already there keeps its recorded state, which may well be offline.
    if (!added.existed)
        set_folder_online(added.id, true);

    // Read back through the normal path, so the answer has the item count and the online flag like
    // any other listing.
    KESTA_TRY(record, folder(added.id));
    if (!record)
        return fail(CoreError::not_found(fmt::format("folder {}", added.id)));
    return std::move(*record);
}

} // namespace kesta::core
