#pragma once
// The studio's ingest settings: settings.json in the ingest folder of the data folder (beside the
// card store's "cards"), read anew by every reader and only ever replaced whole.
//
// A file that is missing, unreadable or not exactly a record reads as the defaults. It is left
// where it is, but the first save that would replace it keeps it as "settings.json.bad" first,
// so a hand edit or a newer version's file is never silently overwritten with defaults.
#include "kesta/base/json.hpp"
#include "kesta/base/result.hpp"
#include "kesta/ingest/error.hpp"
#include "kesta/ingest/segments.hpp"

#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kesta::app::ingest {

struct IngestState;

using ::kesta::ingest::error::IoError;
using ::kesta::ingest::segments::SegmentDef;

struct RecentShow {
    std::string show;
    std::string client;
    std::int64_t at_ms = 0;
    friend bool operator==(const RecentShow&, const RecentShow&) = default;
};

// The initialisers are the defaults of a missing key.
struct IngestSettings {
    std::vector<std::string> dests;
    std::string folder_template = "{showdate}_{show}/{camera}";
    std::string file_template = "{original}";
    std::string studio;
    std::string copyright;
    bool write_xmp = true;
    bool verify = true;
    bool eject = true;
    bool auto_open = true;
    std::vector<RecentShow> recent; // newest first
    bool backup_later = true;
    bool priority = true;
    std::uint8_t lock_stars = 5;
    bool split_segments = false;
    std::uint32_t gap_min = 20;
    std::map<std::string, std::int64_t> clock_offsets;            // by camera name
    std::map<std::string, std::vector<SegmentDef>> show_segments; // by trimmed show name
    bool bursts = true;
    friend bool operator==(const IngestSettings&, const IngestSettings&) = default;
};

inline constexpr std::size_t kMaxRecentShows = 20;
inline constexpr std::size_t kMaxShowSegments = 30;

std::filesystem::path settings_path(const std::filesystem::path& folder);

// The record, or nothing when the file is missing, unreadable or not exactly a record (a key
// twice, a null, a wrong type or range, text after it, an empty file). Never fails.
std::optional<IngestSettings> load_settings(const std::filesystem::path& folder);
// load_settings, or the defaults.
IngestSettings settings_or_defaults(const std::filesystem::path& folder);

// The file's text: two-space pretty JSON, every key in table order, maps in byte order of their
// keys, no line break after the last brace.
std::string settings_text(const IngestSettings& settings);

// Writes the record through write_atomic. An existing file that does not read as a record is
// first renamed to settings.json.bad (replacing an older one), with a line on standard error; a
// failed rename fails the save and leaves the file alone. Callers that change a loaded record
// hold IngestState::settings_lock around the load and this save.
Result<void, IoError> save_settings(const std::filesystem::path& folder, const IngestSettings& settings);

// ingest_set_settings: the whole file replaced under the settings lock.
Result<void, IoError> replace_settings(IngestState& state, const IngestSettings& settings);

// The run start's two steps. Both load, change and save under the settings lock and drop a
// failed save: the run goes on.
//
// Puts the trimmed show (with the trimmed client and now) at the front of "recent", dropping any
// older entry of that show, and keeps the first 20.
void remember_show(IngestState& state, std::string_view show, std::string_view client);
// A non-empty camera's offset is stored (0 removes it); non-empty segments are stored under the
// show, and then shows beyond 30 go, the one whose first segment starts earliest first.
void remember_run(IngestState& state, const std::optional<std::string>& camera, std::int64_t offset_s,
                  const std::string& show, const std::vector<SegmentDef>& segments);

// The steps themselves, on a record (no file, no lock); `now_ms` is the entry's time.
void apply_show(IngestSettings& settings, std::string_view show, std::string_view client,
                std::int64_t now_ms);
void apply_run(IngestSettings& settings, const std::optional<std::string>& camera, std::int64_t offset_s,
               const std::string& show, const std::vector<SegmentDef>& segments);

} // namespace kesta::app::ingest

template <>
struct kesta::json::Record<kesta::app::ingest::RecentShow> {
    using R = kesta::app::ingest::RecentShow;
    static constexpr std::string_view name = "RecentShow";
    static constexpr auto fields =
        StaticList{dflt("show", &R::show), dflt("client", &R::client), dflt("atMs", &R::at_ms)};
};

template <>
struct kesta::json::Record<kesta::app::ingest::IngestSettings> {
    using S = kesta::app::ingest::IngestSettings;
    static constexpr std::string_view name = "IngestSettings";
    static constexpr auto fields = StaticList{
        dflt("dests", &S::dests),
        dflt("folderTemplate", &S::folder_template),
        dflt("fileTemplate", &S::file_template),
        dflt("studio", &S::studio),
        dflt("copyright", &S::copyright),
        dflt("writeXmp", &S::write_xmp),
        dflt("verify", &S::verify),
        dflt("eject", &S::eject),
        dflt("autoOpen", &S::auto_open),
        dflt("recent", &S::recent),
        dflt("backupLater", &S::backup_later),
        dflt("priority", &S::priority),
        dflt("lockStars", &S::lock_stars),
        dflt("splitSegments", &S::split_segments),
        dflt("gapMin", &S::gap_min),
        dflt("clockOffsets", &S::clock_offsets),
        dflt("showSegments", &S::show_segments),
        dflt("bursts", &S::bursts),
    };
};
