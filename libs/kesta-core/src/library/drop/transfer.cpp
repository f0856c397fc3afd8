// The transfer of items between source folders: the destination, the free base name, writing
// and verifying each file, the sources' trip to the trash and the rows that follow their files.
#include "kesta/core/transfer.hpp"

#include "file_copy.hpp"
#include "kesta/base/handles.hpp"
#include "kesta/base/log.hpp"
#include "kesta/base/try.hpp"
#include "kesta/base/utf8.hpp"
#include "kesta/core/edit.hpp"
#include "kesta/core/folders.hpp"
#include "kesta/core/fts.hpp"
#include "kesta/core/library/drop.hpp"
#include "kesta/core/library/folders.hpp"
#include "kesta/core/library/items.hpp"
#include "kesta/core/library/scan.hpp"
#include "kesta/core/library_core.hpp"
#include "kesta/core/text.hpp"
#include "kesta/core/volume.hpp"
#include "kesta/platform/file_times.hpp"
#include "store_access.hpp"

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fmt/core.h>

#include <mutex>
#include <unordered_set>

namespace kesta::core {
namespace transfer {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kTarget = "kesta_core::transfer";
constexpr int kFreeNames = 9999;

// For messages, folder checks and row values; file system calls take the path itself.
std::string text_of(const fs::path& p) {
    return lossy_utf8(p.native());
}

std::string file_name_text(const fs::path& p) {
    return lossy_utf8(p.filename().native());
}

// "a/b" from the parts, empty ones left out.
std::string join_rel(std::initializer_list<std::string_view> parts) {
    // Leaving out empty parts matters when the destination is the source folder itself: {"",
    // "raw", "a.jpg"} gives "raw/a.jpg", without a leading slash that no relative path in the rows
    // would match.
    std::string out;
    for (std::string_view p : parts) {
        if (p.empty())
            continue;
        if (!out.empty())
            out += '/';
        out += p;
    }
    return out;
}

// The text of `path` below `folder` by whole components: "" for the folder itself, nothing when
// it does not lie below it.
std::optional<std::string> below(std::string_view path, std::string_view folder) {
    if (!path_within(path, folder))
        return std::nullopt;
    // The min keeps substr in range, which throws when the start lies past the end; that could
    // happen with a folder written with a trailing slash. For "/pics/2024" in "/pics" the rest is
    // "/2024", and the loop strips the slash.
    std::string_view rest = path.substr(std::min(path.size(), folder.size()));
    while (!rest.empty() && rest.front() == '/')
        rest.remove_prefix(1);
    return std::string(rest);
}

// lstat makes a dangling symbolic link count as an existing name, where stat would report nothing
// there.
bool exists_nofollow(const fs::path& p) {
    struct stat st{};
    return ::lstat(p.c_str(), &st) == 0;
}

// The files placed for one item so far; all of them go when the item fails.
struct Placed {
    // Index i belongs to part i of the shot, because write_part adds one path per part, in order,
    // and the loop stops at the first failure. transfer_one uses this index directly.
    std::vector<fs::path> files;
    // Not reset by remove_all; it is added to the report once the whole item has succeeded.
    std::uint64_t bytes = 0;
    void remove_all() {
        for (const fs::path& f : files)
            ::unlink(f.c_str());
        // Emptying the list makes a second call harmless.
        files.clear();
    }
};

// Writes part `k` of the shot to `d`: hidden temporary, placement without replacing, and a
// byte-for-byte check read back from the device where the kernel lets go of its cached pages.
Result<void, TransferError> write_part(const Part& part, std::size_t k, const fs::path& d, Placed& placed,
                                       const PublishOps& ops) {
    const std::string src_name = file_name_text(part.src);
    // Removes the parts placed earlier too, so that an item is not left half copied. The error
    // becomes plain message text here, so its kind has to be derived from the IoError and passed
    // along beside it.
    auto failed = [&](const IoError& x) -> Result<void, TransferError> {
        placed.remove_all();
        return fail(TransferError(CoreError::invalid_argument(fmt::format("{}: {}", src_name, x.text())),
                                  transfer_error_kind(x)));
    };
    const fs::path dir = d.parent_path();
    std::error_code ec;
    fs::create_directories(dir, ec);
    if (ec)
        return failed(IoError::os(ec.value()));
    // Spares copying a large file when the name is already taken. The name can still be taken
    // afterwards, which the claim below reports as EEXIST.
    if (exists_nofollow(d))
        return failed(already_exists());
    auto st = platform::file_status(part.src, true);
    if (!st)
        return failed(IoError::os(st.error().value()));
    {
        // The block ends before the comparison, so the source handle and the temporary are closed
        // and the temporary name is gone by then.
        UniqueFd in(::open(part.src.c_str(), O_RDONLY | O_CLOEXEC));
        if (!in)
            return failed(IoError::last_os());
        const timespec mtime{static_cast<time_t>(st->mtime_sec), static_cast<long>(st->mtime_nsec)};
        // For "a.jpg", process 1234 and part 0 the name begins with ".a.jpg.1234-0-". It lies in
        // the destination directory, so placing it does not cross file systems.
        auto tmp = write_temp_copy(in.get(), dir,
                                   fmt::format(".{}.{}-{}-", d.filename().native(), ::getpid(), k), mtime);
        if (!tmp)
            return failed(tmp.error());
        // Runs whether or not the claim succeeds; if the temporary name no longer exists, the
        // failed unlink is ignored.
        RemoveOnExit cleanup(tmp->path);
        // Offers d for the first attempt and nothing after it. The part gets exactly this name or
        // fails, since a number of its own would break the base name that the parts of a shot
        // share.
        auto only_d = [&d](int k) { return k == 1 ? std::optional<fs::path>(d) : std::nullopt; };
        if (auto r = claim_free_name(tmp->path, only_d, ops); !r)
            return failed(r.error().value() == EEXIST ? already_exists() : IoError::os(r.error().value()));
        // Recorded before the comparison, so that a failed check removes this file as well.
        // Dropping the cached pages depends on the flush in write_temp_copy, as pages not yet
        // written out stay in the cache.
        placed.files.push_back(d);
        ::posix_fadvise(tmp->fd.get(), 0, 0, POSIX_FADV_DONTNEED);
    }
    struct stat out{};
    if (::stat(d.c_str(), &out) == 0)
        placed.bytes += static_cast<std::uint64_t>(out.st_size);
    // A comparison that could not be carried out counts as failed just like a difference; only the
    // message tells them apart.
    auto same = files_equal(part.src, d);
    if (!same || !*same) {
        placed.remove_all();
        return fail(TransferError(CoreError::invalid_argument(fmt::format(
                                      "verify_failed: {}: {}", src_name,
                                      same ? std::string("different content") : same.error().text())),
                                  TransferErrorKind::VerifyFailed));
    }
    return {};
}

// The location columns of an item row, as they were before it moved.
struct Location {
    // The same struct also carries the new values from placed_location to write_location.
    std::int64_t folder_id = 0;
    std::string rel_path, name, ext;
    std::int64_t size = 0, mtime_ms = 0, dev = 0, inode = 0;
    std::string file_id;
    // Stays 0 for a placed file, so relocating a row marks its file as present.
    std::int64_t missing = 0;
    // Empty stands for NULL in the row and is written back as NULL when a move is undone.
    std::optional<std::string> path_key;
};

// An empty optional means the row no longer exists, which transfer_one treats as a normal case and
// not as an error. The column numbers below follow the order of the SELECT.
Result<std::optional<Location>, CoreError> read_location(Connection& conn, std::int64_t id) {
    KESTA_TRY(
        st, conn.prepare_cached("SELECT folder_id, rel_path, name, ext, size, mtime_ms, dev, inode, file_id, "
                                "missing, path_key FROM items WHERE id=?"));
    KESTA_CHECK(st.bind(1, id));
    KESTA_TRY(row, st.step());
    if (!row)
        return std::optional<Location>{};
    Location l;
    KESTA_TRY(folder_id, st.get_i64(0));
    KESTA_TRY(rel, st.get_bytes(1));
    KESTA_TRY(name, st.get_bytes(2));
    KESTA_TRY(ext, st.get_bytes(3));
    KESTA_TRY(size, st.get_i64(4));
    KESTA_TRY(mtime, st.get_i64(5));
    KESTA_TRY(dev, st.get_i64(6));
    KESTA_TRY(inode, st.get_i64(7));
    KESTA_TRY(file_id, st.get_bytes(8));
    KESTA_TRY(missing, st.get_i64(9));
    l.folder_id = folder_id;
    l.rel_path = std::move(rel);
    l.name = std::move(name);
    l.ext = std::move(ext);
    l.size = size;
    l.mtime_ms = mtime;
    l.dev = dev;
    l.inode = inode;
    l.file_id = std::move(file_id);
    l.missing = missing;
    if (!st.is_null(10)) {
        KESTA_TRY(key, st.get_bytes(10));
        l.path_key = std::move(key);
    }
    return std::optional<Location>{std::move(l)};
}

// Serves both the move and its undoing. The search index is refreshed on the same connection, so
// it belongs to the same transaction as the row.
Result<void, CoreError> write_location(Connection& conn, std::int64_t id, const Location& l) {
    KESTA_TRY(st, conn.prepare_cached(
                      "UPDATE items SET folder_id=?, rel_path=?, name=?, ext=?, size=?, mtime_ms=?, "
                      "dev=?, inode=?, file_id=?, missing=?, path_key=? WHERE id=?"));
    KESTA_CHECK(st.bind_all(l.folder_id, l.rel_path, l.name, l.ext, l.size, l.mtime_ms, l.dev, l.inode,
                            l.file_id, l.missing, l.path_key, id));
    KESTA_CHECK(st.run());
    return refresh_fts(conn, id);
}

// The row's new location from the placed file's facts.
Result<Location, CoreError> placed_location(const fs::path& placed, std::int64_t folder_id,
                                            std::string_view folder_path, bool network) {
    auto st = platform::file_status(placed, false);
    if (!st)
        return fail(CoreError(IoError::os(st.error().value())));
    // With folder "/pics" and file "/pics/trip/a.jpg" this gives "trip/a.jpg". An empty result
    // would be the folder itself, which cannot be an item.
    auto rel = below(text_of(placed), folder_path);
    if (!rel || rel->empty())
        return fail(CoreError::invalid_argument("outside the source folder"));
    Location l;
    l.folder_id = folder_id;
    l.name = file_name_text(placed);
    l.ext = lower_ext(l.name);
    l.size = st->size;
    l.mtime_ms = st->mtime_ms();
    // Device numbers of network shares change between mounts.
    l.dev = network ? 0 : static_cast<std::int64_t>(st->dev);
    l.inode = static_cast<std::int64_t>(st->inode);
    // Uses l.dev, which is 0 on a network share, so that the id does not change with the mount:
    // inode 77 gives "0:77" there and "2049:77" on local device 2049. An inode of 0 identifies
    // nothing and leaves the id empty.
    l.file_id =
        st->inode != 0 ? fmt::format("{}:{}", static_cast<std::uint64_t>(l.dev), st->inode) : std::string();
    // Has to come before the next line, which moves the text out of rel.
    l.path_key = path_key(*rel);
    l.rel_path = std::move(*rel);
    return l;
}

// The statements of one relocation, inside the caller's transaction.
Result<void, CoreError> relocate_in(Connection& conn, std::int64_t item_id, const Location& to) {
    // Clears a purge record for the place the item is about to take, so that the catalogue does
    // not list the same path as purged and as an item.
    KESTA_TRY(purged, conn.prepare_cached("DELETE FROM purged_files WHERE folder_id=? AND path_key=?"));
    KESTA_CHECK(purged.bind_all(to.folder_id, to.path_key));
    KESTA_CHECK(purged.run());
    return write_location(conn, item_id, to);
}

// Name keys of the destination folder's rows, for the free-name choice.
Result<std::unordered_set<std::string>, CoreError> row_keys(Library& lib, std::int64_t folder_id) {
    return StoreAccess::with_reader(
        lib, [&](Connection& conn) -> Result<std::unordered_set<std::string>, CoreError> {
            // Missing and trashed rows are included, so a name that still belongs to such a row is
            // not handed out again even though no file is on disk.
            KESTA_TRY(st, conn.prepare_cached("SELECT path_key, rel_path FROM items WHERE folder_id=?"));
            KESTA_CHECK(st.bind(1, folder_id));
            std::unordered_set<std::string> keys;
            for (;;) {
                KESTA_TRY(row, st.step());
                if (!row)
                    break;
                // Rows without a path_key fall back to their relative path.
                KESTA_TRY(key, st.get_bytes(st.is_null(0) ? 1 : 0));
                keys.insert(utf8::to_lower_full(key));
            }
            return keys;
        });
}

// The first base name n = 1..9999 whose files are free in the folder, in the library and on disk.
Result<std::string, CoreError> choose_base(Library& lib, const Shot& shot, const fs::path& dest,
                                           std::span<const ListedFile> listing, const DestFolder& df) {
    std::vector<std::string> listed_keys;
    listed_keys.reserve(listing.size());
    for (const ListedFile& f : listing)
        listed_keys.push_back(name_key(f.name));
    // Empty when the destination is the source folder itself.
    const std::string rel_dest = below(text_of(dest), df.path).value_or(std::string());
    KESTA_TRY(rows, row_keys(lib, df.id));
    for (int n = 1; n <= kFreeNames; ++n) {
        // A stem "img" gives "img", then "img (2)", "img (3)" and so on; there is no "img (1)".
        const std::string candidate = n == 1 ? shot.stem : fmt::format("{} ({})", shot.stem, n);
        // The dot ends the base name: "img (2)." is not blocked by "img (20).jpg", while "img." is
        // blocked by "img.txt" even if the shot has no .txt part. The new files thus share their
        // base name with no file already listed.
        const std::string prefix = name_key(candidate) + ".";
        bool taken = false;
        for (const std::string& k : listed_keys)
            taken = taken || k.starts_with(prefix);
        for (const Part& part : shot.parts) {
            if (taken)
                break;
            const std::string file = candidate + part.suffix;
            // The rows cover files that are known but absent from disk, and the disk check covers
            // files without a row. Both include the part's subdirectory, which the listing of the
            // destination may not show.
            taken = rows.contains(name_key(join_rel({rel_dest, part.subdir, file}))) ||
                    exists_nofollow(dest / part.subdir / file);
        }
        if (!taken)
            return candidate;
    }
    return fail(CoreError::invalid_argument("no free file name"));
}

// Every media part has a byte-identical file in the listing (only same-size files are read).
bool all_media_present(const Shot& shot, std::span<const ListedFile> listing) {
    // Sizes are read once up front, not again for each part. -1 marks a file that could not be
    // examined and equals no real size.
    std::vector<std::int64_t> sizes;
    sizes.reserve(listing.size());
    for (const ListedFile& f : listing) {
        struct stat st{};
        sizes.push_back(::stat(f.path.c_str(), &st) == 0 ? static_cast<std::int64_t>(st.st_size) : -1);
    }
    for (const Part& part : shot.parts) {
        // Other parts do not count, so a shot is treated as present even when just its companion
        // file is absent from the destination.
        if (!part.media)
            continue;
        struct stat st{};
        // An unreadable source is not "present"; the transfer then goes on and write_part reports
        // the actual error.
        if (::stat(part.src.c_str(), &st) != 0)
            return false;
        bool found = false;
        // A comparison that fails counts as no match, which leads to a copy and not to a skipped
        // item.
        for (std::size_t i = 0; i < listing.size() && !found; ++i)
            found = sizes[i] == st.st_size && files_equal(part.src, listing[i].path).value_or(false);
        if (!found)
            return false;
    }
    return true;
}

// Compares paths by text alone: "/pics//a/./b/" becomes "/pics/a/b". Symbolic links and ".." are
// not resolved. The root already is a slash, so none is added after it.
std::string path_set_key(const fs::path& p) {
    std::string key;
    for (const fs::path& c : p) {
        const std::string& s = c.native();
        if (s.empty() || s == ".")
            continue;
        if (!key.empty() && key != "/")
            key += '/';
        key += s;
    }
    return key;
}

// The destination's folder record when it is no longer there to be written to.
TransferError offline(CoreError e) {
    // Sets the kind explicitly, since destination_folder reports an InvalidArgument, from which
    // the constructor derives none.
    return TransferError(std::move(e), TransferErrorKind::Offline);
}

} // namespace

void PathSet::insert(const fs::path& p) {
    keys_.insert(path_set_key(p));
}

bool PathSet::contains(const fs::path& p) const {
    return keys_.contains(path_set_key(p));
}

// The deepest matching folder wins: with sources "/pics" and "/pics/2024", the path
// "/pics/2024/may" belongs to the second. Folders that are offline or not of kind "dir" are passed
// over, so an offline inner folder leaves the path to an online outer one.
Result<DestFolder, CoreError> destination_folder(Library& lib, std::string_view path) {
    KESTA_TRY(folders, lib.folders().folders());
    const Folder* best = nullptr;
    for (const Folder& f : folders)
        if (f.kind == "dir" && lib.folders().folder_online(f.id) && path_within(path, f.path) &&
            (!best || f.path.size() > best->path.size()))
            best = &f;
    if (!best)
        return fail(CoreError::invalid_argument(
            fmt::format("destination is not inside an online source folder: {}", path)));
    return DestFolder{best->path, best->id, best->volume_kind == "network"};
}

// Expects the file to be in place already. Its facts are read before the transaction opens, so a
// failure there touches no row.
Result<void, CoreError> relocate_item(Library& lib, std::int64_t item_id, const fs::path& placed,
                                      std::int64_t folder_id, std::string_view folder_path, bool network) {
    KESTA_TRY(to, placed_location(placed, folder_id, folder_path, network));
    return edit_transaction(lib, [&](Connection& conn) { return relocate_in(conn, item_id, to); });
}

// Transfers one shot as a unit. Inside with_folder_ops it chooses a name, places and checks the
// copies, moves the rows and only then trashes the sources; imports and companion links follow
// outside it. With an empty trash function it is a plain copy: sources and their rows stay, and
// the copies are imported as new items.
Result<Outcome, TransferError> transfer_one(Library& lib, const Shot& shot, const fs::path& dest,
                                            const TrashOp& trash, TransferReport& report,
                                            PathSet& transferred, const PublishOps& ops) {
    // The folder may have gone offline since the call began.
    auto found = destination_folder(lib, text_of(dest));
    if (!found)
        return fail(offline(std::move(found).error()));
    const DestFolder df = std::move(*found);
    {
        auto listing = list_files(dest);
        if (!listing)
            return fail(CoreError(std::move(listing).error()));
        // A skipped shot leaves its sources where they are, even when the call was meant to move
        // them.
        if (!listing->empty() && all_media_present(shot, *listing))
            return Outcome::Skipped;
    }
    const std::vector<Part>& parts = shot.parts;
    // Indexed like parts; empty for a part that is not media and for a media file without an item.
    std::vector<std::optional<std::int64_t>> ids(parts.size());
    for (std::size_t i = 0; i < parts.size(); ++i)
        if (parts[i].media) {
            KESTA_TRY(id, lib.items().find_item_by_path(parts[i].src));
            ids[i] = id;
        }

    // Placed media files that no row points to, and so need an item of their own.
    std::vector<fs::path> to_import;
    // Source folders that lost an item and need their companions linked anew.
    std::unordered_set<std::int64_t> former;
    KESTA_CHECK(StoreAccess::with_folder_ops(lib, [&]() -> Result<void, TransferError> {
        // Listed again because the folder may have changed since the first look, and the free name
        // has to be chosen from its current content.
        auto listing = list_files(dest);
        if (!listing)
            return fail(CoreError(std::move(listing).error()));
        KESTA_TRY(base, choose_base(lib, shot, dest, *listing, df));

        Placed placed;
        // All parts share one base, such as "img (2).jpg" and "img (2).xmp". A part that fails has
        // already removed the ones before it, so returning is enough.
        for (std::size_t k = 0; k < parts.size(); ++k)
            KESTA_CHECK(
                write_part(parts[k], k, dest / parts[k].subdir / (base + parts[k].suffix), placed, ops));

        if (!trash) {
            for (std::size_t i = 0; i < parts.size(); ++i)
                if (parts[i].media)
                    to_import.push_back(placed.files[i]);
        } else {
            // Rows move before any source goes to the trash, all in one transaction, so a failure here
            // leaves sources and catalogue as they were.
            struct Moved {
                // Index into parts, and equally into placed.files and trashed.
                std::size_t part;
                std::int64_t id;
                // The old values, kept because the transaction is committed before the trash can
                // fail.
                Location from;
            };
            std::vector<Moved> moved;
            auto relocated = edit_transaction(lib, [&](Connection& conn) -> Result<void, CoreError> {
                for (std::size_t i = 0; i < parts.size(); ++i) {
                    if (!ids[i])
                        continue;
                    // Has to be read before relocate_in overwrites the row.
                    KESTA_TRY(from, read_location(conn, *ids[i]));
                    if (!from)
                        continue; // gone meanwhile: its copy becomes a new item
                    KESTA_TRY(to, placed_location(placed.files[i], df.id, df.path, df.network));
                    KESTA_CHECK(relocate_in(conn, *ids[i], to));
                    moved.push_back(Moved{i, *ids[i], std::move(*from)});
                }
                return {};
            });
            // No row refers to the copies now, so they are removed and the sources remain the
            // items' files.
            if (!relocated) {
                placed.remove_all();
                return fail(std::move(relocated).error());
            }
            std::vector<bool> trashed(parts.size(), false);
            // The source of a shared part stays where it is, so its entry in trashed remains
            // false.
            for (std::size_t i = 0; i < parts.size(); ++i) {
                if (parts[i].shared)
                    continue;
                // A source that cannot be trashed does not fail the item: its copy is in place and
                // checked. The error goes into the report and the other parts carry on.
                if (auto r = trash(parts[i].src); !r)
                    report.add_error(
                        fmt::format("trash_failed: {}: {}", file_name_text(parts[i].src), r.error().text()),
                        TransferErrorKind::TrashFailed);
                else
                    trashed[i] = true;
            }
            // A source that stayed keeps its row; the copy becomes a new item.
            std::vector<const Moved*> back;
            // If parts 0 and 1 both moved and trashing 1 fails, part 0 adds its old folder to
            // former and part 1 goes into back. The pointers refer into moved, which must not grow
            // after this.
            for (const Moved& m : moved)
                if (!trashed[m.part])
                    back.push_back(&m);
                else
                    former.insert(m.from.folder_id);
            if (!back.empty()) {
                // A transaction of its own, as the one that moved the rows is already committed
                // and cannot be rolled back.
                auto restored = edit_transaction(lib, [&](Connection& conn) -> Result<void, CoreError> {
                    for (const Moved* m : back)
                        KESTA_CHECK(write_location(conn, m->id, m->from));
                    return {};
                });
                // The copies are imported only once the rows have left them; otherwise a row would
                // still hold the same path.
                if (restored) {
                    for (const Moved* m : back)
                        to_import.push_back(placed.files[m->part]);
                } else {
                    // The row stays on the copy, an existing file; the source is found by the next scan.
                    log::warn(kTarget, "transfer_items: {}", restored.error().text());
                }
            }
            // Catches media files that had no item, or whose row vanished before the move. Parts
            // in back were moved, so none is queued twice.
            for (std::size_t i = 0; i < parts.size(); ++i) {
                if (!parts[i].media)
                    continue;
                bool was_moved = false;
                for (const Moved& m : moved)
                    was_moved = was_moved || m.part == i;
                if (!was_moved)
                    to_import.push_back(placed.files[i]);
            }
        }
        // Recorded for all parts, including those whose source stayed, so that a later id naming
        // another file of this shot is not transferred again.
        for (const Part& part : parts)
            transferred.insert(part.src);
        report.files += static_cast<std::uint32_t>(placed.files.size());
        report.bytes += placed.bytes;
        return {};
    }));

    // Imports come before linking, so that the new items exist when companions are matched up.
    for (const fs::path& file : to_import)
        KESTA_CHECK(lib.scan().import_file(file));
    for (std::int64_t folder : former)
        KESTA_CHECK(lib.scan().link_companions(folder));
    KESTA_CHECK(lib.scan().link_companions(df.id));
    return Outcome::Transferred;
}

// Fails as a whole for an unusable destination or a failed library read before the loop. Trouble
// with a single item goes into the report, and the remaining items are still tried.
Result<TransferReport, TransferError>
transfer_items_with(Library& lib, const fs::path& dest, std::span<const std::int64_t> ids,
                    const TrashOp& trash, const TransferProgress& progress, const PublishOps& ops) {
    // System calls take the path as a C string and would stop at the NUL, acting on a shorter path
    // than the one given.
    if (dest.native().find('\0') != std::string::npos)
        return fail(CoreError(IoError::invalid_input("file name contained an unexpected NUL byte")));
    auto resolved = canonical_path(dest);
    if (!resolved)
        return fail(CoreError(std::move(resolved).error()));
    const fs::path canon = std::move(*resolved);
    const std::string canon_text = text_of(canon);
    auto st = platform::file_status(canon, true);
    if (!st || st->type != platform::FileType::Directory)
        return fail(offline(CoreError::invalid_argument(fmt::format("not a folder: {}", canon_text))));
    // Checked up front so that a bad destination gives one error instead of one per item;
    // transfer_one looks the folder up again for each shot.
    if (auto df = destination_folder(lib, canon_text); !df)
        return fail(offline(std::move(df).error()));
    KESTA_TRY(folders, lib.folders().folders());
    std::unordered_set<std::int64_t> dir_ids;
    for (const Folder& f : folders)
        if (f.kind == "dir")
            dir_ids.insert(f.id);
    std::vector<std::optional<Item>> items;
    items.reserve(ids.size());
    // Read before anything moves, so each path is the original source. If a.jpg and a.raw of one
    // shot are both selected, moving the first also changes the row of the second; a path read
    // later would lie in the destination and count as same_folder, not as done.
    for (std::int64_t id : ids) {
        KESTA_TRY(item, lib.items().item(id));
        items.push_back(std::move(item));
    }

    TransferReport report;
    PathSet transferred;
    const std::string canon_key = path_set_key(canon);
    for (std::size_t p = 0; p < ids.size(); ++p) {
        // Called on the spot, so that a return ends just this item and the progress call below
        // still runs.
        [&] {
            if (!items[p]) {
                report.add_error(fmt::format("item {}: not found", ids[p]), std::nullopt);
                return;
            }
            const Item& item = *items[p];
            const fs::path file(item.path);
            // Already carried along as part of an earlier shot, so it counts as done without
            // another copy.
            if (transferred.contains(file)) {
                ++report.done;
                return;
            }
            // Only the direct parent counts: with destination "/pics", the file "/pics/a.jpg" is
            // left alone while "/pics/trip/a.jpg" is transferred.
            if (path_set_key(file.parent_path()) == canon_key) {
                ++report.same_folder;
                return;
            }
            // Applies to moves alone; items from other kinds of folder can still be copied, since
            // copying leaves the source untouched.
            if (trash && !dir_ids.contains(item.folder_id)) {
                report.add_error(fmt::format("import_only: {}", item.name), TransferErrorKind::ImportOnly);
                return;
            }
            auto failed = [&](const TransferError& f) {
                const CoreError& e = f.error;
                log::warn(kTarget, "transfer_items: {}", e.text());
                // The message of an InvalidArgument is used as it stands, since those from
                // write_part already name the file. Other errors get the item's name in front.
                const auto* invalid = e.get<InvalidArgument>();
                report.add_error(invalid ? invalid->message : fmt::format("{}: {}", item.name, e.text()),
                                 f.kind);
            };
            if (!is_media_ext(lower_ext(item.name)))
                return failed(CoreError::invalid_argument(fmt::format("{}: not a media file", item.name)));
            auto shot = collect_parts(file);
            if (!shot)
                return failed(TransferError(
                    CoreError::invalid_argument(fmt::format("{}: {}", item.name, shot.error().text())),
                    transfer_error_kind(shot.error())));
            auto outcome = transfer_one(lib, *shot, canon, trash, report, transferred, ops);
            if (!outcome)
                return failed(outcome.error());
            // The condition picks which of the two counters is incremented.
            ++(*outcome == Outcome::Transferred ? report.done : report.skipped);
        }();
        if (progress)
            progress(p + 1, ids.size());
    }
    return report;
}

} // namespace transfer

std::optional<TransferErrorKind> transfer_error_kind(const IoError& e) {
    // Error numbers have these meanings only in the system category; the same value in another one
    // may be something else.
    if (e.code.category() != std::system_category())
        return std::nullopt;
    switch (e.code.value()) {
    case ENOENT:
    case ENOTDIR:
        return TransferErrorKind::Offline;
    case EROFS:
        return TransferErrorKind::ReadOnly;
    case EACCES:
    case EPERM:
        return TransferErrorKind::Denied;
    case ENOSPC:
    case EDQUOT:
        return TransferErrorKind::Full;
    // Other errors, such as EEXIST or EIO, have no kind and are told by their text alone.
    default:
        return std::nullopt;
    }
}

TransferError::TransferError(CoreError e) : error(std::move(e)) {
    // Any other error leaves the kind at its default; code that knows better passes the kind
    // explicitly.
    if (const auto* io = error.get<IoError>())
        kind = transfer_error_kind(*io);
}

namespace fs = std::filesystem;

// Runs the transfer with the system's own publish operations; transfer_items_with takes them as a
// parameter, so other ones can be put in their place. An empty trash function selects copying
// instead of moving.
Result<TransferReport, TransferError>
DropOps::transfer_items(const fs::path& dest, std::span<const std::int64_t> ids,
                        const std::function<Result<void, IoError>(const fs::path&)>& trash,
                        const std::function<void(std::uint64_t, std::uint64_t)>& progress) {
    return transfer::transfer_items_with(library(), dest, ids, trash, progress, PublishOps::system());
}

} // namespace kesta::core
