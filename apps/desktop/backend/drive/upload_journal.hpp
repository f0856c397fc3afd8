#pragma once
// What an upload leaves for its rest to follow once its process is gone: from the moment its Drive
// folder exists until its last file is in, the folder and what the upload was asked to send (the
// plan, "drive-uploads/<folder id>.json" in the data folder), and a log of the upload sessions it
// started and of the files Drive has ("<folder id>.log", a line each, appended as they happen, so a
// kill loses nothing written before it). Like the history, it names the folders, so it is private
// (0600 in a 0700 folder); it holds no token: a session's address is worth nothing without one.
#include "background/item_jobs.hpp"
#include "drive/upload_args.hpp"

#include "kesta/base/json_record.hpp"
#include "kesta/base/result.hpp"

#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace kesta::app::drive {

inline constexpr std::string_view kJournalFolder = "drive-uploads";

// One file of the plan as it is kept: the file's path as text.
struct PlannedFile {
    std::string path;
    std::string name;
    std::string rel_dir;
    std::uint64_t size = 0;
    friend bool operator==(const PlannedFile&, const PlannedFile&) = default;
};

struct UploadPlan {
    std::string folder_id;
    std::string link;
    std::string name;
    // The key of the library the upload was made from.
    std::string lib;
    std::uint64_t total = 0;
    // The folder's share was made; until then the rest shares it first.
    bool shared = false;
    Share share;
    std::optional<JpegSettings> jpeg;
    std::optional<Finals> finals;
    // The items of a plain upload; the finished photos of an album's, as they were listed.
    std::vector<std::int64_t> ids;
    std::vector<PlannedFile> files;
};

// A file's session as the log has it.
struct LoggedSession {
    std::uint64_t size = 0;
    std::string address;
};

struct UploadLog {
    std::map<std::string, LoggedSession> sessions;
    // The files Drive has, by key: their Drive ids.
    std::map<std::string, std::string> done;
};

// The name a file has in the log, the same in every run of one upload: its source path, its
// subfolder and how many files of both came before it.
std::vector<std::string> file_keys(std::span<const DriveFile> files);

PlannedFile planned_file(const DriveFile& file);
DriveFile from_plan(const PlannedFile& file);

// Writes the plan whole (a temporary sibling, then a rename); the folder id must be one Drive
// gives (letters, digits, "-" and "_").
Result<void, std::string> write_plan(const std::filesystem::path& data, const UploadPlan& plan);
// The plan of the folder with this link, or none.
std::optional<UploadPlan> plan_for_link(const std::filesystem::path& data, std::string_view link);
// What the log holds; a torn last line (a kill while it was written) is left out.
UploadLog read_log(const std::filesystem::path& data, std::string_view folder_id);
// One line at the end of the log, in one write.
Result<void, std::string> log_session(const std::filesystem::path& data, std::string_view folder_id,
                                      std::string_view key, std::uint64_t size, std::string_view address);
Result<void, std::string> log_done(const std::filesystem::path& data, std::string_view folder_id,
                                   std::string_view key, std::string_view file_id);
// The plan and the log of the folder go; nothing there is no failure.
void remove_journal(const std::filesystem::path& data, std::string_view folder_id);
// The journals whose links the history no longer names go.
void prune_journals(const std::filesystem::path& data, const std::set<std::string>& links);

} // namespace kesta::app::drive

namespace kesta::json {
template <>
struct Record<app::drive::PlannedFile> {
    using R = app::drive::PlannedFile;
    static constexpr std::string_view name = "DrivePlannedFile";
    static constexpr auto fields = StaticList{req("path", &R::path), req("name", &R::name),
                                              req("relDir", &R::rel_dir), req("size", &R::size)};
};
template <>
struct Record<app::drive::UploadPlan> {
    using R = app::drive::UploadPlan;
    static constexpr std::string_view name = "DriveUploadPlan";
    static constexpr auto fields = StaticList{req("folderId", &R::folder_id), req("link", &R::link),
                                              req("name", &R::name),          req("lib", &R::lib),
                                              req("total", &R::total),        req("shared", &R::shared),
                                              req("share", &R::share),        opt("jpeg", &R::jpeg),
                                              opt("finals", &R::finals),      req("ids", &R::ids),
                                              req("files", &R::files)};
};
template <>
struct Record<app::drive::JpegSettings> {
    using R = app::drive::JpegSettings;
    static constexpr std::string_view name = "DriveJpegSettings";
    static constexpr auto fields = StaticList{req("maxEdge", &R::max_edge), req("quality", &R::quality)};
};
} // namespace kesta::json
