/*
 * Stores what was read from media files in the items table and hands out the items still to be
 * read. The two needing queries pick rows whose checked flag is 0; the matching set or mark call
 * writes 1, which takes the item out of later batches. set_dimensions touches neither flag.
 */
#include "folder_list.hpp"
#include "kesta/base/try.hpp"
#include "kesta/base/utf8.hpp"
#include "kesta/core/library/folders.hpp"
#include "kesta/core/library/items.hpp"
#include "kesta/core/rows.hpp"
#include "store_access.hpp"

#include <fmt/core.h>

#include <algorithm>

namespace kesta::core {

namespace {

// Texts read from files: trimmed of white space, nothing when nothing is left.
std::optional<std::string> cleaned(const std::optional<std::string>& text) {
    // Blank text becomes NULL in the database, so the COALESCE updates below treat it as no value.
    if (!text)
        return std::nullopt;
    const std::string_view t = utf8::trim(*text);
    if (t.empty())
        return std::nullopt;
    return std::string(t);
}

// Every 32-bit value fits in the signed 64-bit type, so none turns negative.
std::optional<std::int64_t> widened(std::optional<std::uint32_t> v) {
    if (!v)
        return std::nullopt;
    return static_cast<std::int64_t>(*v);
}

// One UPDATE under the writer lock, outside any transaction; no row changed means no such item.
template <class... A>
Result<void, CoreError> update_item(LibraryCore& lib, std::int64_t id, std::string_view sql,
                                    const A&... args) {
    std::int64_t changed = 0;
    {
        // The inner block lets go of the writer before the result is judged.
        auto conn = StoreAccess::writer(lib);
        KESTA_TRY(st, conn->prepare_cached(sql));
        KESTA_CHECK(st.bind_all(args...));
        KESTA_TRY(n, st.run());
        changed = n;
    }
    // SQLite counts a matched row as changed even if its values stay the same, so 0 really means
    // that no row has this id.
    if (changed == 0)
        return fail(CoreError::not_found(fmt::format("item {}", id)));
    return {};
}

// Lists items with the given flag at 0 that are present, not trashed and in an online folder.
// `flag` is put into the SQL as text, since a column name cannot be bound, so it must be a fixed
// name from this code.
Result<std::vector<WorkItem>, CoreError> needing(LibraryCore& lib, std::string_view flag,
                                                 std::int64_t limit) {
    // A snapshot of the offline set: a folder that goes offline from here on still gives this batch.
    KESTA_TRY(folders, folder_paths(lib));
    std::vector<std::int64_t> offline;
    for (const auto& [id, path] : folders)
        if (!StoreAccess::library(lib).folders().folder_online(id))
            offline.push_back(id);

    // The offline ids go in as one JSON parameter, which keeps the SQL text the same for any
    // number of them and lets the cached statement be reused. The comparison with 'network' sorts
    // as 0 or 1, so items on network volumes come last.
    const std::string sql =
        fmt::format("SELECT i.id, f.path, i.rel_path FROM items i JOIN folders f ON f.id=i.folder_id\n"
                    "WHERE i.{}=0 AND i.missing=0 AND i.trashed_at_ms IS NULL\n"
                    "AND f.id NOT IN (SELECT value FROM json_each(?))\n"
                    "ORDER BY (f.volume_kind='network'), i.id LIMIT ?",
                    flag);
    return StoreAccess::with_reader(lib, [&](Connection& conn) -> Result<std::vector<WorkItem>, CoreError> {
        KESTA_TRY(st, conn.prepare_cached(sql));
        // SQLite takes a negative LIMIT as no limit; raised to 0 it gives an empty batch.
        KESTA_CHECK(st.bind_all(ids_json(offline), std::max<std::int64_t>(limit, 0)));
        return collect_rows(st, id_path_rows);
    });
}

} // namespace

Result<void, CoreError> ItemOps::set_dimensions(std::int64_t id, std::uint32_t width, std::uint32_t height) {
    return update_item(core(), id, "UPDATE items SET width=?, height=? WHERE id=?",
                       static_cast<std::int64_t>(width), static_cast<std::int64_t>(height), id);
}

// A value that was not found leaves the stored one in place, while a found one replaces it, the
// camera included.
Result<void, CoreError> ItemOps::set_media_meta(std::int64_t id, const MediaInfo& info) {
    return update_item(core(), id,
                       "UPDATE items SET width=COALESCE(?1,width), height=COALESCE(?2,height),\n"
                       "duration_ms=COALESCE(?3,duration_ms), camera=COALESCE(?4,camera), media_checked=1\n"
                       "WHERE id=?5",
                       widened(info.width), widened(info.height), info.duration_ms, cleaned(info.camera), id);
}

// Unlike set_media_meta this overwrites: a missing lens or date clears the stored one. The camera
// is the exception and is filled in just when the row has none.
Result<void, CoreError> ItemOps::set_exif(std::int64_t id, const ExifFacts& exif) {
    return update_item(
        core(), id,
        "UPDATE items SET lens=?1, focal_mm=?2, aperture=?3, shutter=?4, iso=?5, taken_at=?6,\n"
        "camera=COALESCE(camera, ?7), exif_checked=1 WHERE id=?8",
        cleaned(exif.lens), exif.focal_mm, exif.aperture, cleaned(exif.shutter), exif.iso,
        cleaned(exif.taken_at), cleaned(exif.camera), id);
}

// Ends the EXIF check for an item without touching its EXIF columns.
Result<void, CoreError> ItemOps::mark_exif_checked(std::int64_t id) {
    return update_item(core(), id, "UPDATE items SET exif_checked=1 WHERE id=?", id);
}

// The same for the media check: width, height, duration and camera stay as they are.
Result<void, CoreError> ItemOps::mark_media_checked(std::int64_t id) {
    return update_item(core(), id, "UPDATE items SET media_checked=1 WHERE id=?", id);
}

Result<std::vector<WorkItem>, CoreError> ItemOps::items_needing_exif(std::int64_t limit) {
    return needing(core(), "exif_checked", limit);
}

Result<std::vector<WorkItem>, CoreError> ItemOps::items_needing_media_meta(std::int64_t limit) {
    return needing(core(), "media_checked", limit);
}

} // namespace kesta::core
