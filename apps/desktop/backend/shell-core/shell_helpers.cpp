/*
 * Helpers behind the shell's commands: they check and plan exports, start system programs, vet web
 * addresses, name preset files, report merges, trash files, write XMP sidecars and pick the media
 * folder. The export checks build on each other: export_dest refuses a destination inside a
 * library folder through under_any_root, and plan_export passes new names through single_component
 * before they can be joined to a folder. Work that outlasts a call, reaping a child or writing
 * sidecars, runs on a thread of the caller's ThreadGroup and owns what it uses. Most failures come
 * back as values, with texts meant for the caller.
 */
#include "shell-core/shell_helpers.hpp"

#include "kesta/app/app.hpp"
#include "kesta/base/ascii.hpp"
#include "kesta/base/diag.hpp"
#include "kesta/base/json.hpp"
#include "kesta/base/utf8.hpp"
#include "kesta/core/library/folders.hpp"
#include "kesta/core/library_core.hpp"
#include "kesta/core/merge.hpp"
#include "kesta/core/text.hpp"
#include "kesta/core/volume.hpp"
#include "kesta/platform/desktop.hpp"

#include <fmt/core.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <fcntl.h>
#include <pthread.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unordered_set>

extern char** environ;

// The strings are the JSON keys the receiver reads. The key "failed" is left out altogether when
// the merge did not fail.
template <>
struct kesta::json::Record<kesta::app::MergeDone> {
    using M = kesta::app::MergeDone;
    static constexpr std::string_view name = "MergeDone";
    static constexpr auto fields = std::tuple{
        req("itemsAdded", &M::items_added),
        req("itemsMerged", &M::items_merged),
        req("vfolders", &M::vfolders),
        req("smartFolders", &M::smart_folders),
        req("tags", &M::tags),
        req("errors", &M::errors),
        req("sourceFolders", &M::source_folders),
        opt("failed", &M::failed).omit_none(),
    };
};

namespace kesta::app {
namespace fs = std::filesystem;

// True when the path is one of the roots or lies below one. Both sides go through the same key
// function, so they are compared in one form.
bool under_any_root(std::string_view path, std::span<const std::string> roots) {
    const std::string key = core::path_key(core::lossy_utf8(path));
    for (const auto& root : roots) {
        const std::string root_key = core::path_key(core::lossy_utf8(root));
        // An empty key would be a prefix of every path, and back() below needs at least one
        // character.
        if (root_key.empty())
            continue;
        if (key == root_key)
            return true;
        // A shared prefix is not enough: root /a/b holds /a/b/c but not /a/bc. Equal keys were
        // handled above, so the key is longer here and the index is in range. A root that ends in
        // a separator, such as /, needs no further one.
        if (key.starts_with(root_key)) {
            const char last = root_key.back();
            if (last == '/' || last == '\\' || key[root_key.size()] == '/')
                return true;
        }
    }
    return false;
}

Result<fs::path, std::string> export_dest(core::Library& lib, std::string_view dest) {
    static constexpr std::string_view kMissing = "destination folder does not exist";
    auto canon = core::canonical_path(fs::path(dest));
    if (!canon)
        return fail(std::string(kMissing));
    // A path that exists but is no folder gets the same answer as a missing one.
    struct stat st{};
    if (::stat(canon->c_str(), &st) != 0 || !S_ISDIR(st.st_mode))
        return fail(std::string(kMissing));
    auto folders = lib.folders().folders();
    if (!folders)
        return fail(folders.error().text());
    std::vector<std::string> roots;
    roots.reserve(folders->size());
    for (const auto& f : *folders)
        roots.push_back(f.path);
    // Tested on the canonical path, the same one that is returned, so the caller should write to
    // the result and not to the text it passed in.
    if (under_any_root(canon->native(), roots))
        return fail(std::string("dest-in-source"));
    return *canon;
}

// Adds with a ceiling in place of wrapping: start 4294967290 and position 10 give 4294967295. The
// first test keeps the 64-bit sum itself from overflowing.
std::uint32_t rename_number(std::uint32_t start, std::uint64_t position) {
    if (position > UINT32_MAX)
        return UINT32_MAX;
    const std::uint64_t sum = static_cast<std::uint64_t>(start) + position;
    return sum > UINT32_MAX ? UINT32_MAX : static_cast<std::uint32_t>(sum);
}

// Accepts a name that stays one entry of the folder it is joined to: "a.jpg" passes, while "",
// "..", "a/b" and a name with a NUL byte do not.
bool single_component(std::string_view name) {
    return !name.empty() && name != "." && name != ".." && name.find('/') == std::string_view::npos &&
           name.find('\0') == std::string_view::npos;
}

std::string stem_of(const fs::path& path) {
    return core::lossy_utf8(path.filename().stem().native());
}

// Sorts each id into a slot to export or an error line, both in the order of ids. One bad item
// does not stop the others.
ExportPlan plan_export(ExportSource& src, std::span<const std::int64_t> ids,
                       const std::optional<std::string>& file_name, const std::string* pattern,
                       std::uint32_t start, const RenameStemFn& rename_stem) {
    ExportPlan plan;
    std::unordered_set<std::int64_t> unlocked;
    // If this lookup fails the set stays empty, and every id is then reported as locked.
    if (auto open = src.without_locked(ids))
        unlocked.insert(open->begin(), open->end());
    std::string_view trimmed;
    if (pattern)
        trimmed = utf8::trim(*pattern);
    std::uint64_t position = 0;
    for (const std::int64_t id : ids) {
        // Counted before any check, so a skipped item still uses up its number: with start 5 and
        // the second of three items locked, the others get 5 and 7.
        const std::uint64_t pos = position++;
        if (!unlocked.contains(id)) {
            plan.errors.push_back(fmt::format("item {}: folder locked", id));
            continue;
        }
        auto item = src.item(id);
        if (!item) {
            plan.errors.push_back(fmt::format("item {}: {}", id, item.error().text()));
            continue;
        }
        if (!*item || (*item)->missing) {
            plan.errors.push_back(fmt::format("item {}: file missing", id));
            continue;
        }
        ExportSlot slot{(*item)->name, (*item)->path, file_name};
        // A pattern that is absent or only blanks leaves the slot with the file_name passed in.
        if (!trimmed.empty()) {
            std::string stem =
                rename_stem(trimmed, stem_of(fs::path((*item)->path)), rename_number(start, pos));
            // The stem is joined to the destination folder: it must not lead out of it.
            if (!stem.empty() && !single_component(stem)) {
                plan.errors.push_back(fmt::format("item {}: invalid file name", id));
                continue;
            }
            slot.file_name = std::move(stem);
        }
        plan.slots.push_back(std::move(slot));
    }
    return plan;
}

std::optional<std::string> name_taken(const fs::path& folder, const std::string& file_name) {
    if (!single_component(file_name))
        return std::nullopt;
    struct stat st{};
    // lstat does not follow links, so a symbolic link whose target is gone still counts as taken.
    if (::lstat((folder / file_name).c_str(), &st) == 0)
        return file_name;
    return std::nullopt;
}

Result<void, std::string> spawn_system(ThreadGroup& owner, const std::string& program,
                                       std::span<const std::string> args) {
    // Holds borrowed pointers into program and args, which outlive the spawn call. The two extra
    // places are for the program name and the closing null.
    std::vector<char*> argv;
    argv.reserve(args.size() + 2);
    argv.push_back(const_cast<char*>(program.c_str()));
    for (const auto& a : args)
        argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // The child gets /dev/null for its standard streams, so it neither reads our input nor writes
    // into our output.
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    pid_t pid = 0;
    const int rc = ::posix_spawnp(&pid, program.c_str(), &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    // posix_spawnp returns the error number itself, so errno is not consulted.
    if (rc != 0)
        return fail(fmt::format("{}: {}", program, core::IoError::os(rc).text()));
    // Without a reaper the child stays a zombie until we exit; the start itself succeeded.
    (void)owner.start("reap", [pid](std::stop_token stop) {
        // Looks in now and then rather than blocking in waitpid, so that a stop is seen: a child
        // still running at exit is left to the system.
        for (;;) {
            int status = 0;
            const pid_t r = ::waitpid(pid, &status, WNOHANG);
            // Ends once the child is reaped or can no longer be waited for; an interrupted call is
            // tried again at once. A result of 0 means the child still runs.
            if (r == pid || (r < 0 && errno != EINTR))
                return;
            if (r == 0 && !sleep_unless_stopped(stop, kReapPoll))
                return;
        }
    });
    return {};
}

bool valid_web_url(std::string_view text) {
    // The limit counts bytes, not characters.
    if (text.empty() || text.size() > 4096)
        return false;
    auto has_prefix = [&](std::string_view p) { return ascii_istarts_with(text, p); };
    if (!has_prefix("https://") && !has_prefix("http://"))
        return false;
    std::size_t pos = 0;
    // Looks at whole code points, so that white space outside ASCII, such as U+3000, is refused as
    // a plain blank is.
    while (auto cp = utf8::next(text, pos)) {
        const char32_t c = *cp;
        const bool control = c < 0x20 || (c >= 0x7F && c <= 0x9F);
        const bool space = c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
                           (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F ||
                           c == 0x205F || c == 0x3000;
        if (control || space)
            return false;
    }
    return true;
}

std::optional<fs::path> find_studio_app(std::string_view) {
    return std::nullopt;
}

// The preset's name comes first, then the source's stem, then a fixed word: a blank name with
// source /p/a.jpg gives a.xmp, or a.costyle for capture_one.
std::string develop_file_name(std::string_view preset_name, const fs::path& source, bool capture_one) {
    std::string stem(utf8::trim(preset_name));
    if (stem.empty()) {
        stem = source.has_filename() ? stem_of(source) : std::string();
        if (stem.empty())
            stem = "Preset";
    }
    // Characters are left alone: the preset writer cleans the name before it joins it to a folder.
    stem += capture_one ? ".costyle" : ".xmp";
    return stem;
}

json::Value merge_done_value(const MergeDone& done) {
    auto v = json::to_value(done);
    return v ? std::move(*v) : json::Value();
}

// Without a report the counts keep their defaults; a failure text can go with a report or stand
// alone.
json::Value merge_done_payload(const core::MergeReport* report, std::optional<std::string_view> failed) {
    MergeDone done;
    if (report) {
        done.items_added = report->items_added;
        done.items_merged = report->items_merged;
        done.vfolders = report->vfolders;
        done.smart_folders = report->smart_folders;
        done.tags = report->tags;
        done.errors = report->errors;
        done.source_folders = report->source_folders.size();
    }
    if (failed)
        done.failed = std::string(*failed);
    return merge_done_value(done);
}

Result<void, core::IoError> trash_one(const fs::path& path) {
    auto r = platform::trash(path);
    if (!r) {
        // The platform gives only a text, so EIO serves as the general code and the text goes into
        // the detail.
        core::IoError err = core::IoError::os(EIO);
        err.detail = std::move(r.error());
        return fail(std::move(err));
    }
    return {};
}

void xmp_write_job(SidecarWriter& writer, std::span<const std::int64_t> ids) {
    auto on = writer.writing_on();
    if (!on || !*on)
        return;
    for (std::size_t at = 0; at < ids.size(); at += kXmpBatch) {
        // The setting is read again before each batch, so switching it off during a long job skips
        // the batches that follow. Skipped batches are not taken up again by this job, even if the
        // setting comes back on.
        auto still = writer.writing_on();
        if (!still) {
            diag("xmp", "write: {}", still.error());
            continue;
        }
        if (!*still)
            continue;
        const auto batch = ids.subspan(at, std::min(kXmpBatch, ids.size() - at));
        if (auto r = writer.write(batch); !r)
            diag("xmp", "write: {}", r.error());
    }
}

// True means that the thread was started, not that anything was written. The thread owns the ids
// and shares the writer, so the caller may let go of both. A stop request does not cut the job
// short, as its token is ignored.
bool xmp_after(ThreadGroup& owner, std::shared_ptr<SidecarWriter> writer, std::vector<std::int64_t> ids) {
    if (ids.empty() || !writer)
        return false;
    return owner
        .start("xmp-write", [writer = std::move(writer),
                             ids = std::move(ids)](std::stop_token) { xmp_write_job(*writer, ids); })
        .has_value();
}

bool xmp_after(const App& app, std::shared_ptr<LibCtx> ctx, std::vector<std::int64_t> ids) {
    if (ids.empty() || !ctx)
        return false;
    auto writers = app.state<SidecarWriters>();
    if (!writers || !writers->for_ctx)
        return false;
    return xmp_after(app.threads().threads(), writers->for_ctx(std::move(ctx)), std::move(ids));
}

// Pictures comes before home, and an empty path counts as none. A base that cannot be made
// canonical is used as given.
Result<fs::path, std::string> media_dir(const std::optional<fs::path>& pictures,
                                        const std::optional<fs::path>& home) {
    fs::path base;
    if (pictures && !pictures->empty())
        base = *pictures;
    else if (home && !home->empty())
        base = *home;
    else
        return fail(std::string("no Pictures or home folder"));
    if (auto canon = core::canonical_path(base))
        base = std::move(*canon);
    std::error_code ec;
    // The first folder is chosen only if it already exists; otherwise the second is named, without
    // being created here. With ec passed in, a failed look at the disk counts as no folder and
    // does not throw.
    if (fs::is_directory(base / "Zelvik Kesta", ec))
        return base / "Zelvik Kesta";
    return base / "Zelvik";
}

Result<fs::path, std::string> media_dir() {
    return media_dir(platform::pictures_dir(), platform::home_dir());
}

} // namespace kesta::app
