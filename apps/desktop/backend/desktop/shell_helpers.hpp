#pragma once
// Small pieces of policy that several command families share: where an export may go and which
// items it takes, taken names, starting outside programs, acceptable web addresses, preset file
// names, the "merge-done" payload, the trash, sidecar rewrites after an edit and the media folder.
// Free functions without state of their own.
#include "kesta/app/threads.hpp"
#include "kesta/base/json_value.hpp"
#include "kesta/base/result.hpp"
#include "kesta/core/error.hpp"
#include "kesta/core/records.hpp"

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace kesta::core {
class Library;
struct MergeReport;
}

namespace kesta::app {

class App;
class LibCtx;

// True when `path` is one of the folders or lies inside one; paths compare in NFC.
bool under_any_root(std::string_view path, std::span<const std::string> roots);

// The canonical destination of an export: "destination folder does not exist" when it is no
// folder, "dest-in-source" when it lies in a source folder of the library.
Result<std::filesystem::path, std::string> export_dest(core::Library& lib, std::string_view dest);

// What export_jobs reads of the library.
class ExportSource {
public:
    virtual ~ExportSource() = default;
    // The ids that lie outside locked virtual folders.
    virtual Result<std::vector<std::int64_t>, core::CoreError>
    without_locked(std::span<const std::int64_t> ids) = 0;
    virtual Result<std::optional<core::Item>, core::CoreError> item(std::int64_t id) = 0;
};

// The output stem a rename pattern gives for a source stem and running number.
using RenameStemFn =
    std::function<std::string(std::string_view pattern, std::string_view stem, std::uint32_t n)>;

// One exportable item before the request's options are attached.
struct ExportSlot {
    std::string name;
    std::string path;
    std::optional<std::string> file_name; // the stem to write under
};
struct ExportPlan {
    std::vector<ExportSlot> slots;
    std::vector<std::string> errors; // "item {}: …", in the order of the ids
};

// The number of the item at `position` of an export whose rename rule starts at `start`.
std::uint32_t rename_number(std::uint32_t start, std::uint64_t position);

// A name that stays one path component when joined to a folder.
bool single_component(std::string_view name);

// The items of an export in id order: locked, unreadable and missing items become errors, the
// others slots with the stem of the rename rule (a blank pattern means no rule).
ExportPlan plan_export(ExportSource& src, std::span<const std::int64_t> ids,
                       const std::optional<std::string>& file_name, const std::string* pattern,
                       std::uint32_t start, const RenameStemFn& rename_stem);

template <class Options>
struct ExportJob {
    std::string name;
    std::filesystem::path path;
    Options options; // the request's, with file_name set to the item's stem
};
template <class Options>
struct ExportJobs {
    std::vector<ExportJob<Options>> jobs;
    std::vector<std::string> errors;
};

// `Options` has an optional `file_name`; `Rename` a `pattern` and a `start`.
template <class Options, class Rename>
ExportJobs<Options> export_jobs(ExportSource& src, std::span<const std::int64_t> ids, const Options& options,
                                const std::optional<Rename>& rename, const RenameStemFn& rename_stem) {
    ExportPlan plan = plan_export(src, ids, options.file_name, rename ? &rename->pattern : nullptr,
                                  rename ? rename->start : 0, rename_stem);
    ExportJobs<Options> out;
    out.errors = std::move(plan.errors);
    out.jobs.reserve(plan.slots.size());
    for (auto& slot : plan.slots) {
        ExportJob<Options> job{std::move(slot.name), std::filesystem::path(slot.path), options};
        job.options.file_name = std::move(slot.file_name);
        out.jobs.push_back(std::move(job));
    }
    return out;
}

// `file_name`, when a file, link (dangling or not) or folder of that name is in the folder.
std::optional<std::string> name_taken(const std::filesystem::path& folder, const std::string& file_name);

template <class Options, class TargetFileName>
std::optional<std::string> name_taken(const std::filesystem::path& folder,
                                      const std::filesystem::path& source, const Options& options,
                                      TargetFileName&& target_file_name) {
    return name_taken(folder, std::string(target_file_name(source, options)));
}

// Starts the program with its standard streams on /dev/null and does not wait for it; a "reap"
// thread of `owner` collects its exit, looking every kReapPoll. The error is "{program}: {system
// error}".
inline constexpr std::chrono::milliseconds kReapPoll{100};
Result<void, std::string> spawn_system(ThreadGroup& owner, const std::string& program,
                                       std::span<const std::string> args);

bool valid_web_url(std::string_view text);

// The editing applications live in /Applications on the other platform; there are none here.
std::optional<std::filesystem::path> find_studio_app(std::string_view key);

// The file name before its last dot (the whole name when the only dot leads it), invalid UTF-8
// replaced.
std::string stem_of(const std::filesystem::path& path);

// "{stem}.costyle" or "{stem}.xmp": the preset name trimmed, else the source's stem, else
// "Preset". Never fails; the name is not cleaned here (core::develop::write_new does that).
std::string develop_file_name(std::string_view preset_name, const std::filesystem::path& source, bool capture_one);

// The counts of a merge as the "merge-done" event carries them.
struct MergeDone {
    std::uint64_t items_added = 0;
    std::uint64_t items_merged = 0;
    std::uint64_t vfolders = 0;
    std::uint64_t smart_folders = 0;
    std::uint64_t tags = 0;
    std::vector<std::string> errors;
    std::uint64_t source_folders = 0;
    std::optional<std::string> failed;
};
json::Value merge_done_value(const MergeDone& done);

// The "merge-done" payload of a merge's report, or of its failure text (report null).
json::Value merge_done_payload(const core::MergeReport* report, std::optional<std::string_view> failed);

// Moves the file or folder to the desktop's trash.
Result<void, core::IoError> trash_one(const std::filesystem::path& path);

// The sidecar side of an edit, bound to the library of the job that made it.
class SidecarWriter {
public:
    virtual ~SidecarWriter() = default;
    // Whether the library's sidecar settings ask for sidecars to be written.
    virtual Result<bool, std::string> writing_on() = 0;
    virtual Result<void, std::string> write(std::span<const std::int64_t> ids) = 0;
};

inline constexpr std::size_t kXmpBatch = 500;

// Writes the sidecars of the ids in batches of 500 while writing is on, reading the settings
// again before each batch; a failed batch read or write goes to stderr as "[xmp] write: {}". A
// failed first read ends the job silently.
void xmp_write_job(SidecarWriter& writer, std::span<const std::int64_t> ids);

// Runs xmp_write_job on an "xmp-write" thread of `owner`; nothing for an empty list. The writer
// holds the library of the edit, so a library switch in between never reaches the new one.
// Answers whether a thread was started. The job finishes its batches even when a stop is asked
// for: a sidecar left half written is worse than a later exit.
bool xmp_after(ThreadGroup& owner, std::shared_ptr<SidecarWriter> writer, std::vector<std::int64_t> ids);

// How the sidecar subsystem binds a writer to a library context; registered with the App by it.
// Until then edits write no sidecars.
struct SidecarWriters {
    std::function<std::shared_ptr<SidecarWriter>(std::shared_ptr<LibCtx> ctx)> for_ctx;
};

// xmp_after on the App's threads for the context of the job that made the edit (never whatever
// library is current by the time the thread starts).
bool xmp_after(const App& app, std::shared_ptr<LibCtx> ctx, std::vector<std::int64_t> ids);

// "Zelvik Kesta" in the Pictures folder when it is a folder, else "Zelvik" there (not created).
// Without a Pictures folder the home folder stands in.
Result<std::filesystem::path, std::string> media_dir(const std::optional<std::filesystem::path>& pictures,
                                                     const std::optional<std::filesystem::path>& home);
// The same from the desktop's own Pictures and home folders.
Result<std::filesystem::path, std::string> media_dir();

} // namespace kesta::app
