// Sidecar writing: the two switches, the plan that maps items to sidecar files (a raw file and its
// JPEG share one "{stem}.xmp"), the unchanged test that keeps files other programs watch from
// being rewritten for nothing, the atomic replacement, and the recorded times.
#include "kesta/core/xmp_write.hpp"

#include "kesta/base/ascii.hpp"
#include "kesta/base/atomic_file.hpp"
#include "kesta/base/log.hpp"
#include "kesta/base/try.hpp"
#include "kesta/base/utf8.hpp"
#include "kesta/core/edit.hpp"
#include "kesta/core/library/folders.hpp"
#include "kesta/core/library/xmp.hpp"
#include "kesta/core/merge.hpp"
#include "kesta/core/tag_key.hpp"
#include "kesta/core/tags.hpp"
#include "kesta/core/text.hpp"
#include "kesta/core/xmp_edit.hpp"
#include "kesta/core/xmp_read.hpp"
#include "kesta/core/xmp_sync.hpp"
#include "store_access.hpp"

#include <kesta/platform/file_times.hpp>

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <set>
#include <unordered_map>
#include <unordered_set>

namespace kesta::core {

namespace {

constexpr std::string_view kXmpWriteTarget = "kesta_core::xmp";
constexpr std::string_view kXmpReadKey = "xmp_read";
constexpr std::string_view kXmpWriteKey = "xmp_write";

constexpr std::string_view kWriteItemSql =
    "SELECT i.folder_id, f.path, i.rel_path, i.name, i.rating, i.label, i.missing FROM items i\n"
    "                   JOIN folders f ON f.id=i.folder_id WHERE i.id=?";
constexpr std::string_view kWriteTagSql = "SELECT t.name FROM item_tags it JOIN tags t ON t.id=it.tag_id "
                                          "WHERE it.item_id=? ORDER BY t.name COLLATE NOCASE";

// Numbers the temporary files of this process.
std::atomic<std::uint64_t> sidecar_temp_counter{0};

// One item that gets its values written.
struct SidecarSource {
    std::string picture; // folder path joined with rel_path
    std::string name;
    std::vector<std::string> tags;
    std::optional<std::string> label;
    std::int64_t id = 0;
    std::int64_t rating = 0;
};

// One sidecar file to produce.
struct SidecarJob {
    std::filesystem::path target;
    std::vector<std::size_t> members; // positions in the source list, in arrival order
    // The existing sidecar whose text is the base of the edit, which may be another file than
    // target; none means that no listed sidecar was found.
    std::optional<std::filesystem::path> start;
    // Position in the source list of the member that arrived last; its values are the ones written
    // for the whole group.
    std::size_t last = 0;
};

// A name that would place its sidecar outside the picture's folder: the written path is built
// from it, not from the checked relative path.
bool unsafe_item_name(std::string_view name) {
    return name.empty() || name.find('/') != std::string_view::npos ||
           name.find('\0') != std::string_view::npos;
}

std::set<std::string> tag_key_set(std::span<const std::string> names) {
    std::set<std::string> out;
    for (const std::string& n : names)
        if (std::string k = tag_key(n); !k.empty())
            out.insert(std::move(k));
    return out;
}

// Puts ratings on the 0 to 5 scale before they are compared: a -1 in a file counts as 0 and a 7 as
// 5.
std::int64_t clamp_rating(std::int64_t r) {
    return std::clamp<std::int64_t>(r, 0, 5);
}

// The old text already says what the item says, in substance.
bool sidecar_agrees(std::string_view old_text, const SidecarSource& item) {
    auto fields = xmp::parse_fields(old_text);
    if (!fields)
        return false;
    if (clamp_rating(fields->rating.value_or(0)) != clamp_rating(item.rating))
        return false;
    std::optional<std::string_view> theirs;
    if (fields->label)
        theirs = xmp::label_from_xmp(*fields->label);
    // A label for which label_to_xmp has no result counts as no label on our side, just as one
    // that label_from_xmp does not know counts as none on theirs.
    std::optional<std::string_view> ours;
    if (item.label && xmp::label_to_xmp(*item.label))
        ours = *item.label;
    if (theirs.has_value() != ours.has_value() || (theirs && !ascii_iequals(*theirs, *ours)))
        return false;
    // Flat keywords and the last part of each hierarchical one are pooled: "places|europe|rome"
    // adds "rome". A keyword present in both forms does not count twice, because the comparison is
    // between key sets.
    std::vector<std::string> keywords = fields->keywords.value_or(std::vector<std::string>{});
    for (const std::string& h : fields->hierarchical.value_or(std::vector<std::string>{})) {
        const auto bar = h.rfind('|');
        keywords.push_back(bar == std::string::npos ? h : h.substr(bar + 1));
    }
    return tag_key_set(clean_names(keywords)) == tag_key_set(item.tags);
}

// Stricter than sidecar_agrees on rating and label: ratings are compared unclamped and labels
// exactly. Tags are compared by key, so their order does not matter.
bool same_values(const SidecarSource& a, const SidecarSource& b) {
    return a.rating == b.rating && a.label == b.label && tag_key_set(a.tags) == tag_key_set(b.tags);
}

// Whole milliseconds, with a time before 1970 given as 0: 12 s and 345,678,901 ns make 12345.
std::int64_t stat_time_ms(const struct stat& st) {
    if (st.st_mtim.tv_sec < 0)
        return 0;
    return static_cast<std::int64_t>(st.st_mtim.tv_sec) * 1000 + st.st_mtim.tv_nsec / 1'000'000;
}

// Loads the items in the order of ids, which later decides whose values win in a shared sidecar.
// Ids without a row, missing items, items in skipped folders and items with a rejected path or
// name are left out without an error; a database failure ends the whole call.
Result<std::vector<SidecarSource>, CoreError> read_sources(LibraryCore& lib,
                                                           std::span<const std::int64_t> ids) {
    KESTA_TRY(folders, StoreAccess::library(lib).folders().folders());
    std::unordered_set<std::int64_t> skipped;
    for (const Folder& f : folders)
        if (!f.online || f.kind == "import")
            skipped.insert(f.id);
    return StoreAccess::with_reader(
        lib, [&](Connection& conn) -> Result<std::vector<SidecarSource>, CoreError> {
            KESTA_TRY(item_st, conn.prepare(kWriteItemSql));
            KESTA_TRY(tag_st, conn.prepare(kWriteTagSql));
            std::vector<SidecarSource> out;
            for (std::int64_t id : ids) {
                item_st.reset();
                KESTA_CHECK(item_st.bind(1, id));
                KESTA_TRY(found, item_st.step());
                if (!found)
                    continue;
                KESTA_TRY(folder_id, item_st.get_i64(0));
                KESTA_TRY(folder_path, item_st.get_text(1));
                KESTA_TRY(rel, item_st.get_text(2));
                KESTA_TRY(name, item_st.get_text(3));
                KESTA_TRY(rating, item_st.get_i64(4));
                KESTA_TRY(label, item_st.get_opt_text(5));
                KESTA_TRY(missing, item_st.get_i64(6));
                item_st.reset();
                // This test must come before the join below: std::filesystem drops the folder path
                // when the right-hand side is absolute.
                if (missing != 0 || skipped.contains(folder_id) || !merge::is_safe_rel_path(rel) ||
                    unsafe_item_name(name))
                    continue;
                tag_st.reset();
                KESTA_CHECK(tag_st.bind(1, id));
                KESTA_TRY(tags, collect_rows(tag_st, [](const Statement& row) { return row.get_text(0); }));
                out.push_back(SidecarSource{(std::filesystem::path(folder_path) / rel).string(),
                                            std::move(name), std::move(tags), std::move(label), id, rating});
            }
            return out;
        });
}

// Which file each source's values go to, and which text seeds it.
std::vector<SidecarJob> plan_sidecars(const std::vector<SidecarSource>& sources) {
    // Each directory is listed at most once, and before the first write, so all its items are
    // judged against the same state.
    std::unordered_map<std::string, xmp::DirMap> dirs;
    std::unordered_map<std::string, std::size_t> by_key;
    std::vector<SidecarJob> jobs;
    for (std::size_t i = 0; i < sources.size(); ++i) {
        const SidecarSource& w = sources[i];
        const std::filesystem::path picture(w.picture);
        if (!picture.has_parent_path())
            continue;
        const std::filesystem::path dir = picture.parent_path();
        auto [at, fresh] = dirs.try_emplace(dir.string());
        if (fresh)
            at->second = xmp::dir_sidecars(dir);
        const xmp::DirMap& map = at->second;

        std::string stem_count_key = xmp::stem_key(w.name);
        stem_count_key.resize(stem_count_key.size() - 4); // without ".xmp"
        const auto count = map.stem_counts.find(stem_count_key);
        const bool shared = count != map.stem_counts.end() && count->second >= 2;
        const auto stem_listed = xmp::sidecar_key(map, w.name);
        const auto full_listed = stem_listed ? std::nullopt : xmp::sidecar_key_full(map, w.name);

        std::filesystem::path target;
        std::optional<std::filesystem::path> start;
        // A full-name sidecar is updated in place only when the stem is not shared. With a shared
        // stem the values go to the stem file and the full-name sidecar only seeds its text: for
        // "DSC1.NEF" and "DSC1.JPG", when sidecar_key_full finds "DSC1.JPG.xmp", the target is
        // "DSC1.xmp" and the start is "DSC1.JPG.xmp".
        if (stem_listed) {
            target = *stem_listed;
            start = target;
        } else if (full_listed && !shared) {
            target = *full_listed;
            start = target;
        } else {
            target = xmp::sidecar_path(dir, w.name);
            if (full_listed)
                start = *full_listed;
        }

        // Targets whose keys differ only in letter case fall into one job, which keeps the target
        // path of its first member.
        std::string key = utf8::to_lower_full(path_key(target.string()));
        if (auto job = by_key.find(key); job != by_key.end()) {
            SidecarJob& j = jobs[job->second];
            // The latest member wins: its values get written, and its start replaces the earlier
            // one, unless it has none.
            j.members.push_back(i);
            j.last = i;
            if (start)
                j.start = std::move(start);
        } else {
            // The map holds an index, not a reference, because jobs may reallocate as it grows;
            // jobs.size() is the index of the job pushed next. The braces around i make a list
            // with the one element i.
            by_key.emplace(std::move(key), jobs.size());
            jobs.push_back(SidecarJob{std::move(target), {i}, std::move(start), i});
        }
    }
    return jobs;
}

// The file holds the last member's values, so the time goes only to members that have the same
// values. An item that differs keeps its old recorded time, as the file does not say what it says.
void add_times(const SidecarJob& job, const std::vector<SidecarSource>& sources, std::int64_t time,
               std::vector<std::pair<std::int64_t, std::int64_t>>& updates) {
    const SidecarSource& last = sources[job.last];
    for (std::size_t m : job.members)
        if (m == job.last || same_values(sources[m], last))
            updates.emplace_back(sources[m].id, time);
}

Result<void, CoreError> store_times(LibraryCore& lib,
                                    std::span<const std::pair<std::int64_t, std::int64_t>> updates) {
    // One transaction per slice of at most kTimeSlice rows, so a long list does not become one
    // long transaction. A failing slice ends the call, and the ones after it are not tried.
    for (std::size_t at = 0; at < updates.size(); at += xmp::kTimeSlice) {
        const auto slice = updates.subspan(at, std::min(xmp::kTimeSlice, updates.size() - at));
        KESTA_CHECK(edit_transaction(lib, [&](Connection& conn) -> Result<void, CoreError> {
            KESTA_TRY(st, conn.prepare_cached("UPDATE items SET xmp_mtime_ms=? WHERE id=?"));
            for (const auto& [id, time] : slice) {
                st.reset();
                KESTA_CHECK(st.bind_all(time, id));
                KESTA_CHECK(st.run());
            }
            return {};
        }));
    }
    return {};
}

} // namespace

// --- Switches ----------------------------------------------------------------------------------

Result<bool, CoreError> read_setting(Connection& conn, std::string_view key, bool default_on) {
    KESTA_TRY(st, conn.prepare_cached("SELECT value FROM settings WHERE key=?"));
    KESTA_CHECK(st.bind(1, key));
    KESTA_TRY(row, st.step());
    // No row gives the caller's default, while a stored value is on only when it is exactly "1";
    // "true" would read as off.
    if (!row)
        return default_on;
    if (sqlite3_column_type(st.get(), 0) != SQLITE_TEXT) {
        KESTA_TRY(text, st.get_text(0)); // fails with the wrapper's type error
        (void)text;
    }
    KESTA_TRY(value, st.get_bytes(0));
    return value == "1";
}

Result<XmpSettings, CoreError> XmpOps::xmp_settings() {
    return with_reader([](Connection& conn) -> Result<XmpSettings, CoreError> {
        KESTA_TRY(read, read_setting(conn, kXmpReadKey, true));
        KESTA_TRY(write, read_setting(conn, kXmpWriteKey, false));
        return XmpSettings{read, write};
    });
}

// Both switches are stored in one transaction, so a failure on the second does not leave only the
// first changed. The upsert covers both a first save and a later change.
Result<void, CoreError> XmpOps::set_xmp_settings(const XmpSettings& settings) {
    return edit_transaction(core(), [&](Connection& conn) -> Result<void, CoreError> {
        KESTA_TRY(st, conn.prepare_cached("INSERT INTO settings(key,value) VALUES(?,?) ON CONFLICT(key) DO "
                                          "UPDATE SET value=excluded.value"));
        for (const auto& [key, on] :
             {std::pair{kXmpReadKey, settings.read}, std::pair{kXmpWriteKey, settings.write}}) {
            st.reset();
            KESTA_CHECK(st.bind_all(key, std::string_view(on ? "1" : "0")));
            KESTA_CHECK(st.run());
        }
        return {};
    });
}

// --- Writing -----------------------------------------------------------------------------------

Result<std::uint64_t, CoreError> XmpOps::write_xmp_for(std::span<const std::int64_t> ids) {
    KESTA_TRY(settings, xmp_settings());
    // This check is not repeated in write_xmp_inner, which writes whatever the switch says.
    // Sidecars that fail are logged and counted further down, but the number returned here does
    // not show them.
    if (ids.empty() || !settings.write)
        return std::uint64_t{0};
    KESTA_TRY(counts, write_xmp_inner(ids));
    return counts.written;
}

Result<XmpWriteCounts, CoreError> XmpOps::write_xmp_inner(std::span<const std::int64_t> ids) {
    return xmp::write_xmp_with(core(), ids, {});
}

namespace xmp {

std::filesystem::path sidecar_path(const std::filesystem::path& dir, std::string_view name) {
    return dir / (std::string(file_stem(name)) + ".xmp");
}

Result<std::optional<std::int64_t>, CoreError>
write_sidecar_file(const std::filesystem::path& target, std::string_view text, const MakeTemp& make) {
    const std::string file = target.filename().string();
    const auto dot = file.rfind('.');
    // Keeps a wrong path from replacing a picture: "a.XMP" passes, while "a.jpg", "a" and a bare
    // ".xmp" are refused before anything is written.
    if (dot == std::string::npos || dot == 0 || !ascii_iequals(std::string_view(file).substr(dot + 1), "xmp"))
        return fail(CoreError::invalid_argument("xmp: refusing to write a file that is not a .xmp sidecar"));
    if (!target.has_parent_path())
        return fail(CoreError::invalid_argument("xmp: no parent directory"));

    // The process id and the counter make the prefix differ between processes and between calls,
    // so two writers of the same sidecar do not meet in one temporary file.
    const std::string prefix = "." + file + ".zelvik-" + std::to_string(::getpid()) + "-" +
                               std::to_string(sidecar_temp_counter.fetch_add(1)) + "-";
    // The time of our own bytes: a rename keeps it, and a stat after the rename could see another
    // program's write instead.
    std::optional<std::int64_t> time;
    // The mode an ordinary new file would get: 0666 with a umask of 022 gives 0644.
    AtomicWrite how{.mode = 0666 & ~process_umask(), .prefix = prefix, .suffix = ".tmp", .make = make};
    how.before_rename = [&](int fd) {
        if (struct stat st{}; ::fstat(fd, &st) == 0)
            time = stat_time_ms(st);
    };
    if (auto w = write_file_atomic(target, text, how); !w)
        return fail(CoreError(IoError::os(w.error().value())));
    return time;
}

Result<XmpWriteCounts, CoreError> write_xmp_with(LibraryCore& lib, std::span<const std::int64_t> ids,
                                                 const MakeTemp& make) {
    // Stays alive until the function returns, so it spans the reading, the file writes and the
    // storing of the times.
    auto hold = StoreAccess::xmp(lib);
    XmpWriteCounts counts;
    KESTA_TRY(sources, read_sources(lib, ids));
    const std::vector<SidecarJob> jobs = plan_sidecars(sources);

    std::vector<std::pair<std::int64_t, std::int64_t>> updates;
    for (const SidecarJob& job : jobs) {
        const SidecarSource& last = sources[job.last];
        std::optional<std::string> old;
        if (job.start) {
            auto text = read_sidecar(*job.start);
            // A sidecar that cannot be read is left alone, because replacing it would lose content
            // that is not known here. The loop goes on with the next job.
            if (!text) {
                log::warn(kXmpWriteTarget, "xmp {}: {}; not overwritten", job.start->string(),
                          text.error().text());
                ++counts.failed;
                continue;
            }
            old = std::move(*text);
        }
        const XmpEdit edit{last.tags, last.rating, last.label};
        auto text = edit_xmp(old ? std::optional<std::string_view>(*old) : std::nullopt, edit);
        if (!text) {
            log::warn(kXmpWriteTarget, "xmp {}: {}", job.target.string(), text.error().text());
            ++counts.failed;
            continue;
        }
        // The skip needs start and target to be the same file; when the text comes from another
        // file, the target still has to be written, even if the values agree. Dereferencing
        // job.start is valid here because old is set only when start is.
        if (old && *job.start == job.target && (*text == *old || sidecar_agrees(*old, last))) {
            // Nothing was written, but members of a shared file whose values match the last one's
            // still get the file's current time; a sidecar with a single member records none.
            if (job.members.size() > 1)
                if (auto st = platform::file_status(job.target, true); st)
                    add_times(job, sources, st->mtime_sec < 0 ? 0 : st->mtime_ms(), updates);
            continue;
        }
        auto written = write_sidecar_file(job.target, *text, make);
        if (!written) {
            log::warn(kXmpWriteTarget, "xmp write {}: {}", job.target.string(), written.error().text());
            ++counts.failed;
            continue;
        }
        ++counts.written;
        // The time is empty when fstat failed before the rename; the file then counts as written,
        // but no time is recorded for its items.
        if (*written)
            add_times(job, sources, **written, updates);
    }
    // Times are stored after all files are done. If this fails, the caller gets the error and no
    // counts, though the sidecars are already replaced.
    KESTA_CHECK(store_times(lib, updates));
    return counts;
}

} // namespace xmp

} // namespace kesta::core
