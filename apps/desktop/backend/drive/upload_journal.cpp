/*
 * Keeps an upload resumable on disk with two files per Drive folder id: a plan that is replaced
 * whole and a log that grows by one JSON line per event. write_plan and the two log functions
 * write them, plan_for_link finds a plan again by its link, and read_log folds the log into maps
 * whose keys are the strings file_keys makes. Nothing is held in memory between calls. A folder id
 * is checked with usable_id before it becomes part of a path.
 */
#include "drive/upload_journal.hpp"

#include "kesta/base/atomic_file.hpp"
#include "kesta/base/file_text.hpp"
#include "kesta/base/handles.hpp"
#include "kesta/base/json.hpp"
#include "kesta/base/utf8.hpp"
#include "kesta/platform/paths.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <system_error>

namespace kesta::app::drive {

namespace fs = std::filesystem;

namespace {

// Far above a plan of thousands of files; a larger file is not read.
constexpr std::size_t kMaxPlan = 64u << 20;
constexpr std::size_t kMaxLog = 64u << 20;

// A line of the log: a session that started ("s" and "u"), or a file Drive has ("d").
struct LogLine {
    std::string k;
    std::optional<std::uint64_t> s;
    std::optional<std::string> u;
    std::optional<std::string> d;
};

} // namespace
} // namespace kesta::app::drive

template <>
struct kesta::json::Record<kesta::app::drive::LogLine> {
    using R = kesta::app::drive::LogLine;
    static constexpr std::string_view name = "DriveLogLine";
    // An unset field is left out of the line, so a session is {"k":…,"s":…,"u":…} and a finished
    // file {"k":…,"d":…}; read_log tells them apart by the fields that are there.
    static constexpr auto fields = StaticList{req("k", &R::k), opt("s", &R::s).omit_none(),
                                              opt("u", &R::u).omit_none(), opt("d", &R::d).omit_none()};
};

namespace kesta::app::drive {
namespace {

// Drive's ids are letters, digits, "-" and "_"; anything else is never a file name of ours.
bool usable_id(std::string_view id) {
    // With no "." or "/" allowed, an id cannot lead out of the journal folder, and 200 characters
    // plus ".json" stay below the usual 255-byte limit of a file name.
    return !id.empty() && id.size() <= 200 && std::ranges::all_of(id, [](char c) {
        return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '-' ||
               c == '_';
    });
}

fs::path folder_of(const fs::path& data) {
    return data / kJournalFolder;
}

Result<void, std::string> append_line(const fs::path& data, std::string_view folder_id, const LogLine& line) {
    if (!usable_id(folder_id))
        return fail(std::string("invalid folder id"));
    auto text = json::to_json(line);
    if (!text)
        return fail(text.error().message);
    *text += '\n';
    if (auto made = platform::ensure_private_dir(folder_of(data)); !made)
        return fail(made.error().message());
    const fs::path path = folder_of(data) / (std::string(folder_id) + ".log");
    // O_APPEND puts the write at the current end of the file, so a later run adds to the log of an
    // earlier one.
    UniqueFd fd(::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600));
    if (!fd)
        return fail(std::error_code(errno, std::system_category()).message());
    // One write per line: a kill leaves whole lines and at most one torn last line.
    if (auto written = write_all(fd.get(), *text); written)
        return fail(written.message());
    return {};
}

// A plan that cannot be read, is over the limit, does not parse or holds an unusable id gives
// nothing, so the scans below pass over it. The id is checked again here because prune_journals
// builds file names from it.
std::optional<UploadPlan> read_plan_file(const fs::path& path) {
    bool truncated = false;
    auto text = read_file_text(path, kMaxPlan, &truncated);
    if (!text || truncated)
        return std::nullopt;
    auto plan = json::from_json<UploadPlan>(*text);
    if (!plan || !usable_id(plan->folder_id))
        return std::nullopt;
    return std::move(*plan);
}

} // namespace

std::vector<std::string> file_keys(std::span<const DriveFile> files) {
    std::map<std::pair<std::string, std::string>, std::size_t> seen;
    std::vector<std::string> out;
    out.reserve(files.size());
    for (const auto& f : files) {
        const std::string path = utf8::lossy(f.path.native());
        // A new pair starts at 0, and the postfix ++ gives the count before this file. /p/a.jpg
        // listed twice for subfolder x gets ["/p/a.jpg","x",0] and ["/p/a.jpg","x",1]; the same
        // path for another subfolder starts at 0 again.
        const std::size_t n = seen[{path, f.rel_dir}]++;
        json::Array key{json::Value(path), json::Value(utf8::lossy(f.rel_dir)),
                        json::Value(static_cast<std::uint64_t>(n))};
        // As a JSON array the parts stay apart whatever characters they hold, which plain joining
        // would not ensure.
        out.push_back(json::write_value(json::Value(std::move(key))));
    }
    return out;
}

PlannedFile planned_file(const DriveFile& file) {
    return {utf8::lossy(file.path.native()), utf8::lossy(file.name), utf8::lossy(file.rel_dir), file.size};
}

DriveFile from_plan(const PlannedFile& file) {
    return {fs::path(file.path), file.name, file.rel_dir, file.size};
}

Result<void, std::string> write_plan(const fs::path& data, const UploadPlan& plan) {
    if (!usable_id(plan.folder_id))
        return fail(std::string("invalid folder id"));
    auto text = json::to_json(plan);
    if (!text)
        return fail(text.error().message);
    if (auto made = platform::ensure_private_dir(folder_of(data)); !made)
        return fail(made.error().message());
    if (auto written = write_file_atomic(folder_of(data) / (plan.folder_id + ".json"), *text, 0600); !written)
        return fail(written.error().message());
    return {};
}

std::optional<UploadPlan> plan_for_link(const fs::path& data, std::string_view link) {
    std::error_code ec;
    // If the folder cannot be opened, for one because no upload has made it yet, the error goes to
    // ec and the loop has no entries.
    for (const auto& entry : fs::directory_iterator(folder_of(data), ec)) {
        if (entry.path().extension() != ".json")
            continue;
        auto plan = read_plan_file(entry.path());
        // The file name must agree with the id inside: abc.json counts only if it holds the folder
        // id abc, since the log is looked up by that id.
        if (plan && plan->link == link && entry.path().stem() == plan->folder_id)
            return plan;
    }
    return std::nullopt;
}

// An absent log gives empty maps, the same as an upload that has logged nothing yet.
UploadLog read_log(const fs::path& data, std::string_view folder_id) {
    UploadLog out;
    if (!usable_id(folder_id))
        return out;
    bool truncated = false;
    auto text = read_file_text(folder_of(data) / (std::string(folder_id) + ".log"), kMaxLog, &truncated);
    if (!text)
        return out;
    std::string_view rest = *text;
    while (!rest.empty()) {
        const auto end = rest.find('\n');
        // A line without its line break is one a kill cut short.
        if (end == std::string_view::npos)
            break;
        auto line = json::from_json<LogLine>(rest.substr(0, end));
        // Step past the line before its result is looked at, or the continue below would meet the
        // same line forever.
        rest.remove_prefix(end + 1);
        if (!line)
            continue;
        // A later line replaces an earlier one of the same key, so the newest session counts. A
        // finished file keeps its entry in sessions too, so look in done first.
        if (line->d)
            out.done[line->k] = *line->d;
        else if (line->s && line->u)
            out.sessions[line->k] = LoggedSession{*line->s, *line->u};
    }
    return out;
}

Result<void, std::string> log_session(const fs::path& data, std::string_view folder_id, std::string_view key,
                                      std::uint64_t size, std::string_view address) {
    return append_line(data, folder_id, LogLine{std::string(key), size, std::string(address), std::nullopt});
}

Result<void, std::string> log_done(const fs::path& data, std::string_view folder_id, std::string_view key,
                                   std::string_view file_id) {
    return append_line(data, folder_id,
                       LogLine{std::string(key), std::nullopt, std::nullopt, std::string(file_id)});
}

void remove_journal(const fs::path& data, std::string_view folder_id) {
    if (!usable_id(folder_id))
        return;
    std::error_code ec;
    // The plan goes before the log: a kill between the two then cannot leave a plan with no log,
    // which would read as an upload that has sent nothing.
    fs::remove(folder_of(data) / (std::string(folder_id) + ".json"), ec);
    fs::remove(folder_of(data) / (std::string(folder_id) + ".log"), ec);
}

void prune_journals(const fs::path& data, const std::set<std::string>& links) {
    std::error_code ec;
    // Ids are gathered first and removed after the loop, because it is unspecified what a
    // directory iterator shows of entries deleted while it runs.
    std::vector<std::string> gone;
    for (const auto& entry : fs::directory_iterator(folder_of(data), ec)) {
        if (entry.path().extension() != ".json")
            continue;
        auto plan = read_plan_file(entry.path());
        // A plan that cannot be read stays, as its link is not known.
        if (plan && !links.contains(plan->link))
            gone.push_back(plan->folder_id);
    }
    for (const auto& id : gone)
        remove_journal(data, id);
}

} // namespace kesta::app::drive
