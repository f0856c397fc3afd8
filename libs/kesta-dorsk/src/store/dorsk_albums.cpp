/*
 * Reads Dorsk albums and their photos from the library database and moves their stored states
 * along. Reads go through DorskAccess::read, which hands a connection to a callback, while changes
 * take DorskAccess::writer and run one UPDATE. A setter for a single row reports not found when
 * its UPDATE changes no row; the settling of a whole album returns the count instead. States and
 * statuses passed in by a caller are checked against the fixed lists below before any SQL runs.
 */
#include "dorsk_access.hpp"
#include "kesta/base/clock.hpp"
#include "kesta/base/debug_text.hpp"
#include "kesta/base/try.hpp"
#include "kesta/base/utf8.hpp"
#include "kesta/dorsk/store.hpp"

#include <fmt/core.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <filesystem>
#include <unordered_map>

namespace kesta::core {

using namespace dorsk;

namespace {

constexpr std::array<std::string_view, 7> kPhotoStates = {"queued",      "encoding", "uploading", "ready",
                                                          "zoom_queued", "done",     "failed"};
constexpr std::array<std::string_view, 5> kAlbumStatuses = {"draft", "uploading", "published", "closed",
                                                            "deleted"};
// The states dorsk_queue keeps. A photo in 'ready', 'zoom_queued' or 'done' drops out of the
// queue, while a failed one stays listed.
constexpr std::array<std::string_view, 4> kQueueStates = {"queued", "encoding", "uploading", "failed"};

template <std::size_t N>
bool dorsk_one_of(const std::array<std::string_view, N>& list, std::string_view v) {
    return std::find(list.begin(), list.end(), v) != list.end();
}

// The twins of a whole album, only those whose item and folder rows still exist.
constexpr std::string_view kAlbumTwinsQuery =
    "SELECT t.photo_id, t.item_id, f.path, i.rel_path, i.ext, i.missing FROM dorsk_photo_twins t "
    "JOIN dorsk_photos p ON p.id=t.photo_id JOIN items i ON i.id=t.item_id "
    "JOIN folders f ON f.id=i.folder_id WHERE p.album_id=? ORDER BY t.photo_id, t.item_id";

// One row of kAlbumTwinsQuery with folder and relative path already joined; photo_id tells
// read_photos which photo the twin belongs to.
struct DorskTwinRow {
    std::int64_t photo_id = 0;
    std::int64_t item_id = 0;
    std::string path;
    std::string ext;
    bool missing = false;
};

// The column numbers follow the SELECT list of kAlbumTwinsQuery, so a change of order there has to
// be repeated here.
Result<DorskTwinRow, CoreError> dorsk_twin_rows(const Statement& row) {
    KESTA_TRY(photo, row.get_i64(0));
    KESTA_TRY(item, row.get_i64(1));
    KESTA_TRY(folder, row.get_bytes(2));
    KESTA_TRY(rel, row.get_bytes(3));
    KESTA_TRY(ext, row.get_bytes(4));
    KESTA_TRY(missing, row.get_i64(5));
    // Joined as a filesystem path, which supplies the separator: "/a/b" and "c/d.jpg" give
    // "/a/b/c/d.jpg". The conversion to text comes last, on the whole path.
    const std::filesystem::path joined = std::filesystem::path(folder) / rel;
    return DorskTwinRow{photo, item, utf8::lossy(joined.native()), std::move(ext), missing != 0};
}

// Ignores case and expects the extension without its dot: "JPG" matches, ".jpg" does not.
bool is_jpeg_ext(std::string_view ext) {
    std::string lower(ext);
    // The lambda takes unsigned char because std::tolower is undefined for negative values, which
    // a byte above 127 can be as a plain char.
    std::transform(lower.begin(), lower.end(), lower.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return lower == "jpg" || lower == "jpe" || lower == "jpeg";
}

// Loads the photos with one query and the twins of the whole album with a second, then joins them
// in memory, so the number of queries does not grow with the number of photos.
Result<std::vector<DorskPhoto>, CoreError> read_photos(Connection& conn, std::int64_t album_id) {
    KESTA_TRY(st, conn.prepare_cached(kPhotoQuery));
    KESTA_CHECK(st.bind(1, album_id));
    KESTA_TRY(photos, collect_rows(st, photo_rows));
    if (photos.empty())
        return photos;

    KESTA_TRY(tw, conn.prepare_cached(kAlbumTwinsQuery));
    KESTA_CHECK(tw.bind(1, album_id));
    KESTA_TRY(twins, collect_rows(tw, dorsk_twin_rows));
    // Maps a photo id to its position in photos. The positions stay right because the vector is
    // neither resized nor reordered below.
    std::unordered_map<std::int64_t, std::size_t> by_id;
    by_id.reserve(photos.size());
    for (std::size_t i = 0; i < photos.size(); ++i)
        by_id.emplace(photos[i].id, i);
    for (auto& t : twins) {
        auto it = by_id.find(t.photo_id);
        if (it == by_id.end())
            continue;
        DorskPhoto& p = photos[it->second];
        p.twins.push_back(t.item_id);
        // The first usable JPEG wins, and the rows come ordered by item id within a photo: of
        // twins 7 (raw), 9 (jpg) and 12 (jpg), the path of 9 is kept. A twin marked missing is
        // still listed in p.twins but does not supply the path.
        if (!p.jpeg_twin_path && !t.missing && is_jpeg_ext(t.ext))
            p.jpeg_twin_path = std::move(t.path);
    }
    return photos;
}

CoreError photo_not_found(std::int64_t id) {
    return CoreError::not_found(fmt::format("dorsk photo {}", id));
}

CoreError album_not_found(std::int64_t id) {
    return CoreError::not_found(fmt::format("dorsk album {}", id));
}

} // namespace

Result<DorskAlbum, CoreError> dorsk::dorsk_album(Library& lib, std::int64_t id) {
    return DorskAccess::read(lib, [&](Connection& conn) { return load_album(conn, id); });
}

Result<std::vector<DorskAlbum>, CoreError> dorsk::dorsk_albums(Library& lib) {
    return DorskAccess::read(lib, [&](Connection& conn) -> Result<std::vector<DorskAlbum>, CoreError> {
        // Albums created in the same millisecond are ordered by the higher id, so the list has the
        // same order at each call.
        KESTA_TRY(st, conn.prepare_cached("SELECT id FROM dorsk_albums WHERE status<>'deleted' "
                                          "ORDER BY created_ms DESC, id DESC"));
        KESTA_TRY(ids, collect_rows(st, [](const Statement& row) { return row.get_i64(0); }));
        std::vector<DorskAlbum> out;
        out.reserve(ids.size());
        // Each album goes through load_album on the same connection; one that fails to load fails
        // the whole list.
        for (std::int64_t id : ids) {
            KESTA_TRY(album, load_album(conn, id));
            out.push_back(std::move(album));
        }
        return out;
    });
}

Result<std::vector<DorskPhoto>, CoreError> dorsk::dorsk_photos(Library& lib, std::int64_t album_id) {
    return DorskAccess::read(lib, [&](Connection& conn) { return read_photos(conn, album_id); });
}

Result<std::vector<DorskPhoto>, CoreError> dorsk::dorsk_queue(Library& lib, std::int64_t album_id) {
    KESTA_TRY(photos, dorsk_photos(lib, album_id));
    // Filtering in place keeps the order that dorsk_photos returned.
    std::erase_if(photos, [](const DorskPhoto& p) { return !dorsk_one_of(kQueueStates, p.state); });
    return photos;
}

// Checks that the state is a known one, not that the photo may reach it from its present state;
// the order of states is up to the caller.
Result<void, CoreError> dorsk::dorsk_set_photo_state(Library& lib, std::int64_t photo_id,
                                                     std::string_view state,
                                                     std::optional<std::string_view> error,
                                                     std::optional<std::string_view> remote_id,
                                                     std::optional<std::string_view> variants_json) {
    if (!dorsk_one_of(kPhotoStates, state))
        return fail(CoreError::invalid_argument("unknown photo state " + debug_quoted(state)));
    const bool failed = state == "failed";
    // Only a failure keeps an error text; the CASE keeps the statement one for every state.
    auto w = DorskAccess::writer(lib);
    // COALESCE keeps the stored remote_id and variants_json when the caller passes none, so this
    // call can set or replace them but not clear them. A failure on a photo with 2 attempts leaves
    // 3; a later move to 'queued' clears the error and keeps the 3.
    KESTA_TRY(st, w->prepare_cached("UPDATE dorsk_photos SET state=?1, "
                                    "error=CASE WHEN ?2 THEN ?3 ELSE NULL END, "
                                    "attempts=attempts + CASE WHEN ?2 THEN 1 ELSE 0 END, "
                                    "remote_id=COALESCE(?4, remote_id), "
                                    "variants_json=COALESCE(?5, variants_json), updated_ms=?6 WHERE id=?7"));
    KESTA_CHECK(st.bind_all(state, static_cast<std::int64_t>(failed),
                            failed ? error : std::optional<std::string_view>{}, remote_id, variants_json,
                            now_ms(), photo_id));
    KESTA_TRY(changed, st.run());
    if (changed == 0)
        return fail(photo_not_found(photo_id));
    return {};
}

// Takes photos caught midway back to a resting state: 'encoding' and 'uploading' become 'queued',
// 'zoom_queued' becomes 'ready'. Other states are left alone, and a count of 0 is a normal result,
// not an error.
Result<std::int64_t, CoreError> dorsk::dorsk_settle_photos(Library& lib, std::int64_t album_id) {
    auto w = DorskAccess::writer(lib);
    KESTA_TRY(st,
              w->prepare_cached("UPDATE dorsk_photos SET state=CASE state WHEN 'zoom_queued' THEN 'ready' "
                                "ELSE 'queued' END, updated_ms=? WHERE album_id=? AND "
                                "state IN ('encoding','uploading','zoom_queued')"));
    KESTA_CHECK(st.bind_all(now_ms(), album_id));
    KESTA_TRY(changed, st.run());
    return static_cast<std::int64_t>(changed);
}

// A failed zoom puts the photo in 'ready' with an error text, not in 'failed', so dorsk_queue does
// not list it and attempts is not raised.
Result<void, CoreError> dorsk::dorsk_set_zoom_failed(Library& lib, std::int64_t photo_id,
                                                     std::string_view error) {
    auto w = DorskAccess::writer(lib);
    KESTA_TRY(st,
              w->prepare_cached("UPDATE dorsk_photos SET state='ready', error=?, updated_ms=? WHERE id=?"));
    KESTA_CHECK(st.bind_all(error, now_ms(), photo_id));
    KESTA_TRY(changed, st.run());
    if (changed == 0)
        return fail(photo_not_found(photo_id));
    return {};
}

Result<void, CoreError> dorsk::dorsk_set_album_remote(Library& lib, std::int64_t album_id,
                                                      std::string_view remote_id, std::string_view slug,
                                                      std::string_view url) {
    auto w = DorskAccess::writer(lib);
    // Only a draft moves on to 'uploading'; an album that is already 'published' or 'closed' keeps
    // its status when its remote data is written again.
    KESTA_TRY(st, w->prepare_cached("UPDATE dorsk_albums SET remote_id=?, slug=?, url=?, "
                                    "status=CASE status WHEN 'draft' THEN 'uploading' ELSE status END "
                                    "WHERE id=?"));
    KESTA_CHECK(st.bind_all(remote_id, slug, url, album_id));
    KESTA_TRY(changed, st.run());
    if (changed == 0)
        return fail(album_not_found(album_id));
    return {};
}

Result<void, CoreError> dorsk::dorsk_set_album_status(Library& lib, std::int64_t album_id,
                                                      std::string_view status) {
    if (!dorsk_one_of(kAlbumStatuses, status))
        return fail(CoreError::invalid_argument("unknown album status " + debug_quoted(status)));
    auto w = DorskAccess::writer(lib);
    // published_ms is set once and then kept: an album published at 1000, closed, and published
    // again at 5000 still has 1000. remote_deleted_ms has no such guard and takes the time of the
    // latest change to 'deleted'.
    KESTA_TRY(st,
              w->prepare_cached(
                  "UPDATE dorsk_albums SET status=?1, "
                  "published_ms=CASE WHEN ?1='published' AND published_ms IS NULL THEN ?2 "
                  "ELSE published_ms END, "
                  "remote_deleted_ms=CASE WHEN ?1='deleted' THEN ?2 ELSE remote_deleted_ms END WHERE id=?3"));
    KESTA_CHECK(st.bind_all(status, now_ms(), album_id));
    KESTA_TRY(changed, st.run());
    if (changed == 0)
        return fail(album_not_found(album_id));
    return {};
}

Result<void, CoreError> dorsk::dorsk_set_album_cancelled(Library& lib, std::int64_t album_id,
                                                         std::optional<std::int64_t> at_ms) {
    auto w = DorskAccess::writer(lib);
    // An empty at_ms stores NULL, so the same call sets the cancelled mark and takes it back. The
    // status column is not touched.
    KESTA_TRY(st, w->prepare_cached("UPDATE dorsk_albums SET cancelled_ms=? WHERE id=?"));
    KESTA_CHECK(st.bind_all(at_ms, album_id));
    KESTA_TRY(changed, st.run());
    if (changed == 0)
        return fail(album_not_found(album_id));
    return {};
}

} // namespace kesta::core
