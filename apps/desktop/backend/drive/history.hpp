#pragma once
// The list of recent Google Drive uploads in "drive-history.json" of the data folder, newest first.
// Its links open the uploaded folders, so the file is kept private (0600) like the tokens. An
// upload is listed from the moment its Drive folder exists, marked unfinished until its job ends,
// so that one the process never finished (a crash, a kill) still leaves its folder's link.
#include "kesta/base/json_record.hpp"
#include "kesta/base/result.hpp"
#include "kesta/base/static_list.hpp"

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kesta::app::drive {

inline constexpr std::string_view kHistoryFile = "drive-history.json";
inline constexpr std::size_t kHistoryLimit = 50;

struct HistoryEntry {
    std::string name;
    std::string link;
    std::int64_t date_ms = 0;
    std::uint64_t count = 0;
    // The job that made the folder has not ended (yet, or ever); written only when true.
    bool unfinished = false;
    friend bool operator==(const HistoryEntry&, const HistoryEntry&) = default;
};

// $XDG_DATA_HOME/com.zelvik.kesta, neither created nor checked; "unknown path" when it cannot be
// resolved.
Result<std::filesystem::path, std::string> data_dir();

// The list in file order; a missing, unreadable or damaged file (one bad entry is enough) gives
// the empty list.
std::vector<HistoryEntry> load_history(const std::filesystem::path& dir);

// The file's pretty form: two spaces per level, no line feed after the closing bracket.
std::string history_text(const std::vector<HistoryEntry>& entries);

// Puts `entry` first, keeps 50 and replaces the file whole. The caller holds Drive::history_lock.
Result<void, std::string> push_history(const std::filesystem::path& dir, HistoryEntry entry);

// Ends a job's line of the folder `link`. A finished entry takes the place of the unfinished line
// at the front; an unfinished one keeps the line's place and date and takes its count (or is put
// first when the line is gone). The caller holds Drive::history_lock.
Result<void, std::string> settle_history(const std::filesystem::path& dir, std::string_view link,
                                         HistoryEntry entry);

// Takes the lines of the folder `link` away, finished or not; none there is no failure. The
// caller holds Drive::history_lock.
Result<void, std::string> remove_history(const std::filesystem::path& dir, std::string_view link);

} // namespace kesta::app::drive

namespace kesta::json {
template <>
struct Record<app::drive::HistoryEntry> {
    using R = app::drive::HistoryEntry;
    static constexpr std::string_view name = "HistoryEntry";
    static constexpr auto fields =
        StaticList{req("name", &R::name), req("link", &R::link), req("dateMs", &R::date_ms),
                   req("count", &R::count), dflt("unfinished", &R::unfinished)};
};
} // namespace kesta::json
