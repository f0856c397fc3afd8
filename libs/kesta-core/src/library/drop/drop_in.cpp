/*
 * Handles files dropped on the library in two separate steps. Classifying sorts the paths into
 * files and directories inside or outside the library's folders, then looks at the directory of
 * the first new file to suggest copying or using the files in place. Copying checks that the
 * destination lies in an online source folder, then takes each path in turn: it looks for an item
 * with the same bytes, and otherwise copies the file through a temporary one and imports it. A
 * path that fails is reported and the others go on. The clock and the publishing operations are
 * passed in, and the DropOps methods supply the system's.
 */
#include "kesta/core/drop_in.hpp"

#include "content_match.hpp"
#include "file_copy.hpp"
#include "kesta/base/log.hpp"
#include "kesta/base/try.hpp"
#include "kesta/base/utf8.hpp"
#include "kesta/core/folders.hpp"
#include "kesta/core/library/drop.hpp"
#include "kesta/core/library/folders.hpp"
#include "kesta/core/library/scan.hpp"
#include "kesta/core/library_core.hpp"
#include "kesta/core/text.hpp"
#include "kesta/core/volume.hpp"
#include "kesta/platform/desktop.hpp"
#include "kesta/platform/file_times.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fmt/core.h>

#include <array>
#include <cerrno>
#include <memory>
#include <string>
#include <vector>

namespace kesta::core {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kDropInLog = "kesta_core::drop_in";

// Both sides of a folder comparison must go through here, so that they are compared in the same
// form.
std::string key_of(std::string_view text) {
    return path_key(lossy_utf8(text));
}

// A path that cannot be resolved is kept as given, and the status check that follows decides what
// becomes of it.
fs::path canonical_or_given(const fs::path& p) {
    auto resolved = canonical_path(p);
    return resolved ? std::move(*resolved) : p;
}

// For plans and reports only. Bytes that are not valid UTF-8 are replaced, so the result may not
// name the file any more; file operations here use the original path.
fs::path lossy_path(const fs::path& p) {
    return fs::path(lossy_utf8(p.native()));
}

// When capped is set, media is only the count reached so far, not the directory's total.
struct ParentCount {
    std::uint32_t media = 0;
    bool capped = false;
};

// Media files directly in `dir`, links not followed; stops at the entry limit or the deadline.
ParentCount count_parent(const fs::path& dir, std::chrono::steady_clock::time_point deadline,
                         const DropClock& now) {
    ParentCount out;
    std::unique_ptr<DIR, int (*)(DIR*)> d(::opendir(dir.c_str()), ::closedir);
    // A directory that cannot be opened counts as zero media and is not marked as capped.
    if (!d)
        return out;
    std::uint32_t examined = 0;
    while (const dirent* e = ::readdir(d.get())) {
        const std::string_view name(e->d_name);
        if (name == "." || name == "..")
            continue;
        // Tested before the entry is counted, so a directory with exactly kDropParentEntries
        // entries is not capped and one more caps it. Hidden and non-media names use up the limit
        // too, since they also cost a read.
        if (examined == kDropParentEntries) {
            out.capped = true;
            break;
        }
        ++examined;
        if (!name.starts_with('.') && is_media_ext(lower_ext(name))) {
            bool regular = e->d_type == DT_REG;
            // Some file systems do not give the type in the directory entry; only then is the
            // extra status call made, relative to the open directory.
            if (e->d_type == DT_UNKNOWN) {
                auto st = platform::file_status_at(::dirfd(d.get()), e->d_name, false);
                regular = st && st->type == platform::FileType::Regular;
            }
            if (regular)
                ++out.media;
        }
        // The clock is read once every kDropClockEvery entries to keep the loop cheap, so a
        // directory with fewer entries than that is counted in full even past the deadline.
        if (examined % kDropClockEvery == 0 && now() > deadline) {
            out.capped = true;
            break;
        }
    }
    return out;
}

// Puts the finished temporary file in place under the first free name; never replaces a file.
Result<fs::path, IoError> publish(const fs::path& tmp, const fs::path& dest, std::string_view name,
                                  const PublishOps& ops) {
    auto placed = claim_free_name(tmp, numbered_candidates(dest, std::string(name)), ops);
    if (placed)
        return std::move(*placed);
    // EEXIST here means that every candidate name was taken, which gets a message of its own;
    // other errors are passed on as the system reports them.
    if (placed.error().value() == EEXIST)
        return fail(IoError{placed.error(), "no free file name"});
    return fail(IoError::os(placed.error().value()));
}

// Copies `src` into `dest` under a hidden temporary name, then publishes it; the temporary never
// outlives the call.
Result<fs::path, IoError> copy_file_into(const fs::path& src, const fs::path& dest, std::size_t n,
                                         const PublishOps& ops) {
    // The name is checked before anything is opened, because it becomes both the temporary and the
    // final name.
    const std::string name = src.filename().native();
    if (name.empty() || !utf8::is_valid(name))
        return fail(IoError::invalid_input("file name is not valid UTF-8"));
    auto st = platform::file_status(src, true);
    if (!st)
        return fail(IoError::os(st.error().value()));
    UniqueFd in(::open(src.c_str(), O_RDONLY | O_CLOEXEC));
    if (!in)
        return fail(IoError::last_os());
    // The copy is handed the source's modification time, except when that lies before 1970: then
    // none is passed.
    std::optional<struct timespec> mtime;
    if (st->mtime_sec >= 0)
        mtime = timespec{static_cast<time_t>(st->mtime_sec), static_cast<long>(st->mtime_nsec)};
    // The temporary is made in the destination itself, so publishing needs no move between file
    // systems. For "a.jpg" as the first path in process 41 the prefix is ".a.jpg.41-0-"; the
    // process id and index keep parallel copies apart, and the leading dot hides the unfinished
    // file.
    auto tmp = write_temp_copy(in.get(), dest, fmt::format(".{}.{}-{}-", name, ::getpid(), n), mtime);
    if (!tmp)
        return fail(std::move(tmp).error());
    // Covers every return from here on, failures included.
    RemoveOnExit cleanup(tmp->path);
    // Closed before publishing, so that a write error that shows only at close stops the file from
    // getting its final name.
    if (::close(tmp->fd.release()) != 0)
        return fail(IoError::last_os());
    return publish(tmp->path, dest, name, ops);
}

// A copy already made and imported in the current call, remembered so that a later path with the
// same bytes matches it.
struct MadeCopy {
    std::string hash;
    std::int64_t size = 0;
    std::int64_t id = 0;
    fs::path path;
};

// The item already holding the bytes of `src`: a copy of this call, else a live item. Equal quick
// hashes only name candidates; the bytes decide, so a different picture is never taken for one.
Result<std::optional<std::int64_t>, CoreError> held_copy(Library& lib, const fs::path& src,
                                                         const std::string& hash, std::int64_t size,
                                                         const std::vector<MadeCopy>& made) {
    // Hash and size are compared first because they are cheap; the files are read in full only
    // when both agree.
    for (const MadeCopy& m : made)
        if (m.hash == hash && m.size == size && same_bytes(src, m.path))
            return std::optional<std::int64_t>{m.id};
    KESTA_TRY(hashed, hashed_items(lib, hash, size, -1, -1));
    for (const auto& [id, path] : hashed)
        if (same_bytes(src, path))
            return std::optional<std::int64_t>{id};
    // Items without a stored hash are hashed here. One whose file cannot be read is passed over
    // and does not fail the search.
    KESTA_TRY(unhashed, unhashed_items(lib, size, -1));
    for (const auto& [id, path] : unhashed) {
        auto h = quick_hash(path);
        if (h && *h == hash && same_bytes(src, path))
            return std::optional<std::int64_t>{id};
    }
    return std::optional<std::int64_t>{};
}

// A matched item is listed once.
void add_match(CopyReport& report, std::int64_t id) {
    for (std::int64_t have : report.item_ids)
        if (have == id)
            return;
    report.item_ids.push_back(id);
}

} // namespace

// Compares the paths as given and resolves no links; a caller that wants links followed passes a
// canonical path, as copy_into_with does.
bool lies_within(const fs::path& path, std::string_view folder) {
    return path_within(key_of(path.native()), key_of(folder));
}

Result<DropPlan, CoreError> classify_drop_with(Library& lib, std::span<const fs::path> paths,
                                               std::chrono::milliseconds budget, const DropClock& now) {
    // The budget runs from here, but only the count of the parent directory looks at it; every
    // dropped path is classified however long that takes.
    const auto deadline = now() + budget;
    KESTA_TRY(folders, lib.folders().folders());
    // The folder keys are computed once, since each dropped path is compared with them.
    std::vector<std::string> folder_keys;
    folder_keys.reserve(folders.size());
    for (const Folder& f : folders)
        folder_keys.push_back(key_of(f.path));
    auto in_some_folder = [&](const fs::path& p) {
        const std::string key = key_of(p.native());
        for (const std::string& f : folder_keys)
            if (path_within(key, f))
                return true;
        return false;
    };

    DropPlan plan;
    // Only a new media file sets this; a dropped directory does not. Everything the plan says
    // about a parent concerns this first file's directory, even when later files come from
    // elsewhere.
    std::optional<fs::path> first_new;
    for (const fs::path& dropped : paths) {
        // Links are resolved first, so a link to a file inside a source folder counts as in that
        // folder.
        const fs::path canon = canonical_or_given(dropped);
        auto st = platform::file_status(canon, true);
        if (!st) {
            ++plan.ignored;
            continue;
        }
        if (st->type == platform::FileType::Regular) {
            if (!is_media_ext(lower_ext(canon.filename().native()))) {
                ++plan.ignored;
            } else if (in_some_folder(canon)) {
                plan.in_source.push_back(lossy_path(canon));
            } else {
                if (!first_new)
                    first_new = canon;
                plan.new_files.push_back(lossy_path(canon));
                plan.new_bytes += static_cast<std::uint64_t>(st->size);
            }
        } else if (st->type == platform::FileType::Directory) {
            (in_some_folder(canon) ? plan.known_dirs : plan.new_dirs).push_back(lossy_path(canon));
        } else {
            ++plan.ignored;
        }
    }

    // The root directory is its own parent, which the last test excludes.
    if (first_new && first_new->has_parent_path() && first_new->parent_path() != *first_new) {
        const fs::path parent = first_new->parent_path();
        plan.parent = lossy_path(parent);
        if (const auto last = parent.filename(); !last.empty())
            plan.parent_name = lossy_utf8(last.native());
        const ParentCount count = count_parent(parent, deadline, now);
        plan.parent_media = count.media;
        plan.parent_capped = count.capped;
        if (auto volume = lib.folders().volume_probe()->info(parent))
            plan.volume_kind = volume->kind;
        // Only the directory itself matches; a subfolder of the downloads does not. Either
        // location may be unknown and is then skipped.
        for (auto dir : {platform::downloads_dir(), platform::desktop_dir()})
            if (dir && *dir == parent)
                plan.downloads_or_desktop = true;
    }
    // One reason is enough to suggest a copy. A parent with exactly kDropCopyAbove media files
    // still gives "inplace", one more gives "copy", and a capped count gives "copy" because the
    // true number is unknown.
    const bool copy = plan.volume_kind == "removable" || plan.downloads_or_desktop || plan.parent_capped ||
                      plan.parent_media > kDropCopyAbove;
    plan.suggest = copy ? "copy" : "inplace";
    return plan;
}

Result<DropPlan, CoreError> DropOps::classify_drop(std::span<const fs::path> paths,
                                                   std::chrono::milliseconds budget) {
    return classify_drop_with(library(), paths, budget, [] { return std::chrono::steady_clock::now(); });
}

Result<CopyReport, CoreError> copy_into_with(Library& lib, const fs::path& dest,
                                             std::span<const fs::path> paths, const CopyProgress& progress,
                                             const PublishOps& ops) {
    // The resolved form is needed twice: for the test against the source folders and for spotting
    // files that already lie directly in the destination.
    auto resolved = canonical_path(dest);
    if (!resolved)
        return fail(CoreError(std::move(resolved).error()));
    const fs::path target = std::move(*resolved);
    const std::string target_text = lossy_utf8(target.native());
    auto target_st = platform::file_status(target, true);
    if (!target_st || target_st->type != platform::FileType::Directory)
        return fail(CoreError::invalid_argument(fmt::format("not a folder: {}", target_text)));
    KESTA_TRY(folders, lib.folders().folders());
    bool accepted = false;
    // The folder must be of kind "dir" and online, so a bookmark folder is no destination. A
    // subdirectory of a source folder is accepted as well.
    for (const Folder& f : folders)
        if (f.kind == "dir" && f.online && lies_within(target, f.path))
            accepted = true;
    if (!accepted)
        return fail(CoreError::invalid_argument(
            fmt::format("destination is not inside an online source folder: {}", target_text)));

    CopyReport report;
    std::vector<MadeCopy> made;
    const std::uint64_t total = paths.size();
    for (std::size_t n = 0; n < paths.size(); ++n) {
        const fs::path& src = paths[n];
        const std::string name = lossy_utf8(src.filename().native());
        // The first failure ends this path's handling; the message is logged and reported.
        auto failed = [&](const std::string& text) {
            std::string message = fmt::format("{}: {}", name, text);
            log::warn(kDropInLog, "copy_into: {}", message);
            report.errors.push_back(std::move(message));
        };
        // The body is a lambda called on the spot, so that a return ends the work on this path
        // alone and the progress call below still runs.
        [&] {
            auto st = platform::file_status(src, true);
            if (!st)
                return failed(IoError::os(st.error().value()).text());
            if (st->type != platform::FileType::Regular || !is_media_ext(lower_ext(src.filename().native())))
                return failed("not a media file");
            // A file already directly in the destination is imported where it lies. It is not
            // compared with other items and counts neither as copied nor as a duplicate.
            if (canonical_or_given(src).parent_path() == target) {
                auto imported = lib.scan().import_file(src);
                if (!imported)
                    return failed(imported.error().text());
                report.item_ids.push_back(imported->id);
                return;
            }
            auto hash = quick_hash(src);
            if (!hash)
                return failed(hash.error().text());
            auto held = held_copy(lib, src, *hash, st->size, made);
            if (!held)
                return failed(held.error().text());
            if (*held) {
                report.duplicates.push_back(lossy_path(src));
                add_match(report, **held);
                return;
            }
            auto copy = copy_file_into(src, target, n, ops);
            if (!copy)
                return failed(copy.error().text());
            // Counted as soon as the copy is in place, so a file whose import then fails is listed
            // under both copied and errors.
            report.bytes += static_cast<std::uint64_t>(st->size);
            report.copied.push_back(lossy_path(*copy));
            auto imported = lib.scan().import_file(*copy);
            if (!imported)
                return failed(imported.error().text());
            // With two new files of equal bytes, the first is copied and recorded here. The second
            // is then found by held_copy, goes to duplicates, and add_match sees that its id is
            // already listed, leaving one item id for both.
            made.push_back(MadeCopy{*hash, st->size, imported->id, *copy});
            report.item_ids.push_back(imported->id);
        }();
        // Reported after each path whatever its outcome, so three paths give 1, 2 and 3 of 3 even
        // if one failed.
        if (progress)
            progress(n + 1, total);
    }
    return report;
}

Result<CopyReport, CoreError>
DropOps::copy_into(const fs::path& dest, std::span<const fs::path> paths,
                   const std::function<void(std::uint64_t, std::uint64_t)>& progress) {
    return copy_into_with(library(), dest, paths, progress, PublishOps::system());
}

} // namespace kesta::core
