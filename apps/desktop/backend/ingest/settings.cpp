/*
 * Turns the settings record into JSON text and back, and writes it through save_settings, which
 * first moves a file it cannot read out of the way. load_settings folds a failed read and a failed
 * parse into one empty answer, so the functions built on it have no error to handle. The remember
 * functions take the lock, load, hand the record to the matching apply function and save; the
 * apply functions touch only the record they are given. save_settings takes no lock itself, and
 * the mutex is not recursive, so code that already holds it must not call replace_settings.
 */
#include "ingest/settings.hpp"

#include "ingest/state.hpp"

#include "kesta/base/clock.hpp"
#include "kesta/base/damaged_file.hpp"
#include "kesta/base/diag.hpp"
#include "kesta/base/file_text.hpp"
#include "kesta/base/utf8.hpp"
#include "kesta/ingest/store.hpp"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <mutex>
#include <system_error>

namespace kesta::app::ingest {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kFileName = "settings.json";
constexpr std::string_view kBadName = "settings.json.bad";

// Whether a save would replace something that holds no record: a file (or link) is there and
// does not read. A folder in the file's place is left for the rename to refuse.
bool holds_unreadable_file(const fs::path& path) {
    std::error_code ec;
    // The link itself is looked at, not its target, so a dangling link counts as something that is
    // there.
    const auto st = fs::symlink_status(path, ec);
    // With no file in place there is nothing to keep, so a first save goes straight to the write.
    if (ec || !fs::exists(st) || fs::is_directory(st))
        return false;
    auto text = read_file_text(path);
    return !text || !json::from_json<IngestSettings>(*text);
}

Result<void, IoError> set_aside(const fs::path& path) {
    auto moved = set_aside_damaged(path);
    if (!moved)
        return fail(IoError{moved.error(), {}});
    // False means nothing had to be moved, and then no line is printed.
    if (*moved)
        diag("ingest", "{} unreadable, kept as {}", kFileName, kBadName);
    return {};
}

} // namespace

fs::path settings_path(const fs::path& folder) {
    return folder / kFileName;
}

std::optional<IngestSettings> load_settings(const fs::path& folder) {
    auto text = read_file_text(settings_path(folder));
    if (!text)
        return std::nullopt;
    auto record = json::from_json<IngestSettings>(*text);
    if (!record)
        return std::nullopt;
    return std::move(*record);
}

IngestSettings settings_or_defaults(const fs::path& folder) {
    auto loaded = load_settings(folder);
    return loaded ? std::move(*loaded) : IngestSettings{};
}

std::string settings_text(const IngestSettings& settings) {
    // Nothing in the record is a path, so the writer cannot fail.
    return json::to_json_pretty(settings).value();
}

Result<void, IoError> save_settings(const fs::path& folder, const IngestSettings& settings) {
    const fs::path path = settings_path(folder);
    const std::string text = settings_text(settings);
    // The write replaces the file, so the old one must be out of the way first; returning here
    // leaves it unwritten.
    if (holds_unreadable_file(path))
        if (auto r = set_aside(path); !r)
            return r;
    return ::kesta::ingest::store::write_atomic(path, text);
}

Result<void, IoError> replace_settings(IngestState& state, const IngestSettings& settings) {
    std::lock_guard lock(state.settings_lock);
    return save_settings(state.folder(), settings);
}

void apply_show(IngestSettings& settings, std::string_view show, std::string_view client, std::int64_t now) {
    const std::string name(utf8::trim(show));
    // Names match exactly once trimmed: " Gala " replaces "Gala", while "gala" stays as a separate
    // entry. The client plays no part in the match.
    std::erase_if(settings.recent, [&](const RecentShow& r) { return r.show == name; });
    settings.recent.insert(settings.recent.begin(), RecentShow{name, std::string(utf8::trim(client)), now});
    // A new show on a full list makes 21 entries and the last one falls off; a repeated show was
    // erased first, so the count stays at 20.
    if (settings.recent.size() > kMaxRecentShows)
        settings.recent.resize(kMaxRecentShows);
}

void apply_run(IngestSettings& settings, const std::optional<std::string>& camera, std::int64_t offset_s,
               const std::string& show, const std::vector<SegmentDef>& segments) {
    // A run without a camera name leaves the stored offsets as they are.
    if (camera && !camera->empty()) {
        if (offset_s != 0)
            settings.clock_offsets.insert_or_assign(*camera, offset_s);
        else
            settings.clock_offsets.erase(*camera);
    }
    // Segments stored by an earlier run of the show survive a run that has none.
    if (segments.empty())
        return;
    auto& shows = settings.show_segments;
    shows.insert_or_assign(show, segments);
    // A loop, as a loaded file may hold more than one show too many. The show just stored competes
    // like the others.
    while (shows.size() > kMaxShowSegments) {
        // The earliest first segment goes; an empty list starts at 0, and of equal starts the
        // first in key order goes (min_element keeps the first of equals).
        auto start = [](const std::vector<SegmentDef>& list) {
            return list.empty() ? 0 : list.front().start_ms;
        };
        auto oldest = std::min_element(shows.begin(), shows.end(), [&](const auto& a, const auto& b) {
            return start(a.second) < start(b.second);
        });
        shows.erase(oldest);
    }
}

void remember_show(IngestState& state, std::string_view show, std::string_view client) {
    std::lock_guard lock(state.settings_lock);
    IngestSettings settings = settings_or_defaults(state.folder());
    apply_show(settings, show, client, now_ms());
    (void)save_settings(state.folder(), settings);
}

void remember_run(IngestState& state, const std::optional<std::string>& camera, std::int64_t offset_s,
                  const std::string& show, const std::vector<SegmentDef>& segments) {
    std::lock_guard lock(state.settings_lock);
    IngestSettings settings = settings_or_defaults(state.folder());
    apply_run(settings, camera, offset_s, show, segments);
    (void)save_settings(state.folder(), settings);
}

} // namespace kesta::app::ingest
