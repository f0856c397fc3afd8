// The finished files of an album's delivery folders: matched to the photos they were made from
// and compared with what was last sent; the album a delivery folder belongs to; and the record of
// what was sent. Reads hold a connection only while a query runs: file-system work runs without
// any library lock.
#include "dorsk_access.hpp"
#include "kesta/base/clock.hpp"
#include "kesta/base/log.hpp"
#include "kesta/base/try.hpp"
#include "kesta/base/utf8.hpp"
#include "kesta/core/edit.hpp"
#include "kesta/core/text.hpp"
#include "kesta/dorsk/final.hpp"
#include "kesta/dorsk/store.hpp"

#include <kesta/platform/file_times.hpp>

#include <algorithm>
#include <climits>
#include <cstdlib>
#include <map>
#include <set>
#include <unordered_map>

namespace kesta::core {

namespace dorsk_final {
namespace {

// Works out the state of finished files and keeps the sent records they are judged by. A scan
// reads the album's photo files, derives the delivery roots and a name index from them, then goes
// through the library rows under those roots and gives them a source photo, a sent version and a
// state. dorsk_final_mark_sent writes the dorsk_finals rows that the next scan compares with, so
// both sides must use the same rel_dir and final_file_key. The album lookup goes the other way,
// from a path to the album whose roots hold it.
constexpr std::string_view kFinalLog = "kesta_core::dorsk_final";

std::string final_text(const std::filesystem::path& p) {
    return utf8::lossy(p.native());
}

// Lookup tables built from the source photos alone: base name to photo ids, photo id to the
// directories its files lie in, and photo id to item id. The sets matter, since one photo can have
// several files and one base name can belong to several photos.
struct SourceIndex {
    std::unordered_map<std::string, std::set<std::int64_t>> by_base;
    std::unordered_map<std::int64_t, std::set<std::filesystem::path>> dirs;
    std::unordered_map<std::int64_t, std::optional<std::int64_t>> items;
};

SourceIndex source_index(std::span<const PhotoFile> files, std::string_view final_dir_name) {
    SourceIndex out;
    for (const auto& f : files) {
        // Finished files are left out, otherwise a delivery folder would count as a source
        // directory and its files as sources of themselves.
        if (in_delivery_folder(f.rel_path, final_dir_name))
            continue;
        out.by_base[final_base_name(f.name)].insert(f.photo_id);
        const std::filesystem::path full = std::filesystem::path(f.folder_path) / f.rel_path;
        if (full.has_parent_path())
            out.dirs[f.photo_id].insert(full.parent_path());
        // With several files for one photo, the last one read decides the item id.
        out.items[f.photo_id] = f.item_id;
    }
    return out;
}

struct Examined {
    std::int64_t size = 0;
    std::int64_t mtime_ms = 0;
};

// Follows links; a size or time that does not fit counts as a failure.
std::optional<Examined> examine(const std::filesystem::path& path) {
    auto st = platform::file_status(path, true);
    // The upper bound keeps the seconds small enough to be multiplied by 1000 without overflowing
    // 64 bits. Negative sizes and times fail as well.
    if (!st || st->size < 0 || st->mtime_sec < 0 || st->mtime_sec > LLONG_MAX / 1000 - 1)
        return std::nullopt;
    return Examined{st->size, st->mtime_ms()};
}

// A hash computed during the scan, held back until all roots are done. Size and time are those
// seen on disk just before hashing, and they guard the later UPDATE.
struct Remembered {
    std::int64_t item_id = 0;
    std::string hash;
    std::int64_t size = 0;
    std::int64_t mtime_ms = 0;
};

} // namespace
} // namespace dorsk_final

// Returns the finished files sorted by directory and name, with counts of new, changed and
// settling ones. Nothing is written except quick hashes that the library did not have yet; the
// sent records stay as they are until dorsk_final_mark_sent is called.
Result<dorsk_final::FinalScan, CoreError> dorsk::dorsk_final_scan(Library& lib, std::int64_t album_id,
                                                                  std::string_view final_dir_name,
                                                                  std::int64_t now_ms) {
    using namespace dorsk_final;
    using Sents = std::map<std::pair<std::string, std::string>, Sent>;
    KESTA_TRY(files, DorskAccess::read(lib, [&](Connection& conn) { return photo_files(conn, album_id); }));
    const std::vector<Root> roots = find_roots(files, final_dir_name);
    const SourceIndex index = source_index(files, final_dir_name);
    KESTA_TRY(sent, DorskAccess::read(lib, [&](Connection& conn) -> Result<Sents, CoreError> {
                  KESTA_TRY(
                      st,
                      conn.prepare_cached(
                          "SELECT rel_dir, file_key, version, sent_hash FROM dorsk_finals WHERE album_id=?"));
                  KESTA_CHECK(st.bind(1, album_id));
                  Sents out;
                  while (true) {
                      KESTA_TRY(row, st.step());
                      if (!row)
                          return out;
                      KESTA_TRY(rel_dir, st.get_bytes(0));
                      KESTA_TRY(key, st.get_bytes(1));
                      KESTA_TRY(version, st.get_i64(2));
                      KESTA_TRY(hash, st.get_opt_text(3));
                      out[{std::move(rel_dir), std::move(key)}] = Sent{version, std::move(hash)};
                  }
              }));

    FinalScan scan;
    scan.album_id = album_id;
    std::vector<Remembered> computed;
    for (const auto& root : roots) {
        scan.roots.push_back(final_text(root.path));
        // The directory that holds the delivery folder. It is used further down to choose between
        // photos that share a base name.
        const std::optional<std::filesystem::path> parent =
            root.path.has_parent_path() ? std::optional(root.path.parent_path()) : std::nullopt;
        const std::string pattern = like_escape(root.rel_dir) + "/%";
        KESTA_TRY(rows,
                  DorskAccess::read(lib, [&](Connection& conn) -> Result<std::vector<FinalRow>, CoreError> {
                      KESTA_TRY(st, conn.prepare_cached(kFinalRowsQuery));
                      KESTA_CHECK(st.bind_all(root.folder_id, pattern));
                      return collect_rows(st, final_rows);
                  }));
        for (auto& row : rows) {
            FinalFile f;
            f.item_id = row.id;
            f.name = row.name;
            // Cuts the root and its slash off the row's path: with root "trip/out" (8 characters),
            // "trip/out/web/a.jpg" is cut at 9 and leaves "web/a.jpg". The min keeps substr from
            // throwing on a shorter path. If the slash stayed, inner would be absolute and
            // root.path / inner would drop the root.
            const std::string_view inner =
                std::string_view(row.rel_path).substr(std::min(row.rel_path.size(), root.rel_dir.size() + 1));
            std::string rel_dir(parent_rel_dir(inner).value_or(std::string_view{}));
            // rel_dir is part of the key in dorsk_finals, so it has one spelling with forward
            // slashes, both for the lookup below and for what is stored after sending.
            std::replace(rel_dir.begin(), rel_dir.end(), '\\', '/');
            f.rel_dir = std::move(rel_dir);
            const std::filesystem::path path = root.path / inner;
            f.path = final_text(path);

            // A base name held by a single photo is matched wherever that photo lies. When several
            // share it, only those with a file directly in the root's parent directory are
            // considered. If photos 4 and 9 share a name and only 9 has a file there, 9 is the
            // match.
            if (auto photos = index.by_base.find(final_base_name(row.name)); photos != index.by_base.end()) {
                const auto& ids = photos->second;
                std::optional<std::int64_t> match;
                if (ids.size() == 1) {
                    match = *ids.begin();
                } else {
                    std::vector<std::int64_t> selected;
                    for (auto id : ids)
                        if (auto d = index.dirs.find(id);
                            parent && d != index.dirs.end() && d->second.contains(*parent))
                            selected.push_back(id);
                    if (selected.size() == 1)
                        match = selected.front();
                    else
                        f.candidates.assign(ids.begin(), ids.end());
                }
                if (match) {
                    f.photo_id = match;
                    if (auto it = index.items.find(*match); it != index.items.end())
                        f.source_item_id = it->second;
                }
            }

            const auto record = sent.find({f.rel_dir, final_file_key(row.name)});
            // 0 stands for never sent, since dorsk_final_mark_sent starts counting at 1.
            f.sent_version = record == sent.end() ? 0 : record->second.version;
            // The order of the tests matters: a file that cannot be examined is Unavailable, one
            // that disagrees with its library row or was modified too recently is Settling, and
            // only a file that passes both is compared by hash. A modification time later than
            // now_ms gives a negative age and so also counts as Settling, which leaves the hash
            // unset.
            const auto on_disk = examine(path);
            if (!on_disk) {
                f.hash = row.quick_hash;
                f.state = FinalFileState::Unavailable;
            } else if (on_disk->size != row.size || now_ms - on_disk->mtime_ms < kSettleMs ||
                       on_disk->mtime_ms != row.mtime_ms) {
                f.state = FinalFileState::Settling;
                ++scan.settling_count;
            } else {
                // The row's hash can stand for the file because size and time were just found
                // equal to the row's. The file is read only when the row has no hash.
                if (row.quick_hash) {
                    f.hash = row.quick_hash;
                } else if (auto h = quick_hash(path)) {
                    // The hash is copied here before the next line moves it into f.
                    computed.push_back(Remembered{row.id, *h, on_disk->size, on_disk->mtime_ms});
                    f.hash = std::move(*h);
                } else {
                    log::warn(kFinalLog, "dorsk final: cannot hash {}: {}", f.path, h.error().text());
                }
                if (!f.hash) {
                    f.state = FinalFileState::Unavailable;
                } else if (record == sent.end() || !record->second.sent_hash) {
                    f.state = FinalFileState::New;
                    ++scan.new_count;
                } else if (*record->second.sent_hash == *f.hash) {
                    f.state = FinalFileState::Unchanged;
                } else {
                    f.state = FinalFileState::Changed;
                    ++scan.changed_count;
                }
            }
            scan.files.push_back(std::move(f));
        }
    }

    // All new hashes go in with one transaction after the file work. The WHERE clause skips a row
    // that has meanwhile received a hash, or whose size or time has changed, so an outdated hash
    // is not attached to newer content. An error here fails the whole scan.
    if (!computed.empty()) {
        KESTA_CHECK(edit_transaction(lib, [&](Connection& tx) -> Result<void, CoreError> {
            KESTA_TRY(st, tx.prepare_cached("UPDATE items SET quick_hash=? WHERE id=? AND quick_hash IS NULL "
                                            "AND size=? AND mtime_ms=?"));
            for (const auto& c : computed) {
                // A statement that has run must be reset before it can be bound again.
                st.reset();
                KESTA_CHECK(st.bind_all(c.hash, c.item_id, c.size, c.mtime_ms));
                KESTA_CHECK(st.run());
            }
            return {};
        }));
    }

    // Lowered sort keys, made once per file rather than in each comparison. They are parallel to
    // scan.files, so the files must not move until the order is known.
    std::vector<std::pair<std::string, std::string>> keys;
    keys.reserve(scan.files.size());
    for (const auto& f : scan.files)
        keys.emplace_back(utf8::to_lower_full(f.rel_dir), utf8::to_lower_full(f.name));
    std::vector<std::size_t> order(scan.files.size());
    for (std::size_t i = 0; i < order.size(); ++i)
        order[i] = i;
    // Sorts positions instead of files, so that keys[a] keeps belonging to file a. Files whose
    // keys are equal stay in the order they were found, and files of different roots end up mixed
    // by directory and name.
    std::stable_sort(order.begin(), order.end(),
                     [&](std::size_t a, std::size_t b) { return keys[a] < keys[b]; });
    std::vector<FinalFile> sorted;
    sorted.reserve(order.size());
    for (auto i : order)
        sorted.push_back(std::move(scan.files[i]));
    scan.files = std::move(sorted);
    return scan;
}

namespace {

// Only the user's path is canonicalised; without it the given text is compared as it is.
std::string album_for_target(std::string_view path) {
    std::string text(path);
    // c_str() would end at an embedded zero byte and resolve a different, shorter path, so such
    // text skips realpath.
    if (text.find('\0') == std::string::npos) {
        if (char* real = ::realpath(text.c_str(), nullptr)) {
            text = real;
            std::free(real);
        }
    }
    std::string key = path_key(utf8::lossy(text));
    // Trailing separators go because root_holds compares whole strings: "/p/trip/" has to equal
    // "/p/trip".
    while (!key.empty() && (key.back() == '/' || key.back() == '\\'))
        key.pop_back();
    return key;
}

// Accepts the root itself, anything below it, and the directory directly above it. For the root
// /p/trip/out these are /p/trip/out, /p/trip/out/web and /p/trip, but not /p/trip/raw.
bool root_holds(const dorsk_final::Root& root, std::string_view target) {
    const std::string k = path_key(utf8::lossy(root.path.native()));
    if (k == target)
        return true;
    // The character after the prefix must be a separator, otherwise /p/trip/outtakes would count
    // as inside /p/trip/out. The size test comes first so that target[k.size()] is in range.
    if (target.size() > k.size() && target.starts_with(k) &&
        (target[k.size()] == '/' || target[k.size()] == '\\'))
        return true;
    return root.path.has_parent_path() && path_key(utf8::lossy(root.path.parent_path().native())) == target;
}

} // namespace

// Tries published albums that have a remote id, newest first, and returns the first with a root
// that holds the path. When two albums share a folder the newer one wins; without a match the
// result is empty, not an error.
Result<std::optional<std::int64_t>, CoreError>
dorsk::dorsk_final_album_for(Library& lib, std::string_view path, std::string_view final_dir_name) {
    KESTA_TRY(ids,
              DorskAccess::read(lib, [](Connection& conn) -> Result<std::vector<std::int64_t>, CoreError> {
                  KESTA_TRY(st, conn.prepare_cached(
                                    "SELECT id FROM dorsk_albums WHERE status='published' AND remote_id IS "
                                    "NOT NULL ORDER BY created_ms DESC, id DESC"));
                  return collect_rows(st, [](const Statement& row) { return row.get_i64(0); });
              }));
    const std::string target = album_for_target(path);
    for (std::int64_t id : ids) {
        KESTA_TRY(files, DorskAccess::read(
                             lib, [&](Connection& conn) { return dorsk_final::photo_files(conn, id); }));
        for (const auto& root : dorsk_final::find_roots(files, final_dir_name))
            if (root_holds(root, target))
                return std::optional<std::int64_t>(id);
    }
    return std::optional<std::int64_t>{};
}

// Records the given files as sent. The version follows the content: a first send with hash A gives
// 1, A again stays at 1, B gives 2, and going back to A gives 3. The files share one transaction,
// so a file listed twice finds the row its first entry wrote.
Result<void, CoreError> dorsk::dorsk_final_mark_sent(Library& lib, std::int64_t album_id,
                                                     std::span<const dorsk_final::FinalFile> finals) {
    // A clock before the epoch is stored as 0 rather than as a negative time.
    const std::int64_t now = std::max<std::int64_t>(now_ms(), 0);
    return edit_transaction(lib, [&](Connection& tx) -> Result<void, CoreError> {
        KESTA_TRY(old_st,
                  tx.prepare_cached("SELECT version, sent_hash FROM dorsk_finals WHERE album_id=? AND "
                                    "rel_dir=? AND file_key=?"));
        // client_state is not in the update list, so sending a file again keeps the client's
        // verdict. ?8 fills both sent_ms and updated_ms.
        KESTA_TRY(put_st,
                  tx.prepare_cached(
                      "INSERT INTO dorsk_finals(album_id,rel_dir,file_key,item_id,source_item_id,version,"
                      "sent_hash,sent_ms,updated_ms) VALUES(?1,?2,?3,?4,?5,?6,?7,?8,?8) "
                      "ON CONFLICT(album_id,rel_dir,file_key) DO UPDATE SET "
                      "item_id=excluded.item_id, source_item_id=excluded.source_item_id, "
                      "version=excluded.version, sent_hash=excluded.sent_hash, sent_ms=excluded.sent_ms, "
                      "updated_ms=excluded.updated_ms"));
        for (const auto& f : finals) {
            // Without a hash there is nothing to compare later, so files such as those still
            // settling leave their record untouched.
            if (!f.hash || f.hash->empty())
                continue;
            const std::string key = dorsk_final::final_file_key(f.name);
            old_st.reset();
            KESTA_CHECK(old_st.bind_all(album_id, f.rel_dir, key));
            KESTA_TRY(found, old_st.step());
            std::int64_t version = 1;
            if (found) {
                KESTA_TRY(old_version, old_st.get_i64(0));
                KESTA_TRY(old_hash, old_st.get_opt_text(1));
                version = old_hash == f.hash ? old_version : old_version + 1;
            }
            // Only one row was stepped, so the read is ended before the upsert writes to the same
            // table.
            old_st.reset();
            put_st.reset();
            KESTA_CHECK(put_st.bind_all(album_id, f.rel_dir, key, f.item_id, f.source_item_id, version,
                                        *f.hash, now));
            KESTA_CHECK(put_st.run());
        }
        return {};
    });
}

} // namespace kesta::core
