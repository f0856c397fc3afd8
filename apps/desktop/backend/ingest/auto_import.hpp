#pragma once
// Automatic import of the library's watched folder: `apply` stops whatever runs for a library
// context and starts it again from the stored settings, with one importer thread "auto-import" in
// the library's runtime that hands stable new files to the library's import, fills in missing
// picture sizes and sends "auto-import-added". Nothing in the watched folder is moved, copied or
// changed.
#include "road/feature.hpp"

#include "kesta/app/threads.hpp"
#include "kesta/base/json.hpp"
#include "kesta/base/result.hpp"
#include "kesta/core/auto_import.hpp"
#include "kesta/core/records.hpp"
#include "library/state.hpp"

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kesta::app::auto_import {

// The payload of "auto-import-added".
struct Added {
    std::uint64_t count = 0;
    std::vector<std::int64_t> ids;
    bool notify = true;
    std::uint64_t import_ms = 0;
    friend bool operator==(const Added&, const Added&) = default;
};

// What apply takes from the library's background work, which this folder does not reach itself;
// the start-up fills it from its hooks.
struct Env {
    // Starts the importer thread in the library's runtime (BackgroundHooks::spawn).
    std::function<Result<void, std::string>(ThreadGroup& owner, std::string name, StopBody body)> spawn;
    // Watches and scans a source folder that apply has just added.
    std::function<void(const std::shared_ptr<LibCtx>& ctx, const core::Folder& folder)> source_added;
    // The monotonic clock of the importer and of importMs; empty: std::chrono::steady_clock.
    std::function<std::chrono::steady_clock::time_point()> now;
};

// Where the importer tells the pages: the library's changes and "auto-import-added".
struct Announce {
    CurrentLibrary library;
    // Empty: the news goes nowhere.
    std::function<void(const Added&)> added;
};

// Restarts automatic import of `ctx`; the error text when it cannot start (the slot stays empty).
Result<void, std::string> apply(const Announce& announce, const std::shared_ptr<LibCtx>& ctx, const Env& env);

// The items an importer has announced lately, so that a file touched again after its import is no
// news. Entries go after as long as the import treats an item as new.
struct Announced {
    std::map<std::int64_t, std::chrono::steady_clock::time_point> ids;
};

// How long after an item came into the library the importer may still announce it: a scan of the
// folder can take a file moments before the importer does.
inline constexpr std::chrono::seconds kNewFor{60};

// The batch handler: imports `paths` for the context while it is current, then reports the items
// that are new (see kNewFor) and not in `announced` yet, which remembers them.
void import_batch(const Announce& announce, const std::weak_ptr<LibCtx>& weak,
                  const std::vector<std::filesystem::path>& paths, const Env& env, Announced& announced);

// Restarts automatic import of the context set_settings works on (apply through the hooks).
using Restart = std::function<Result<void, std::string>()>;

// What set_auto_import does with its argument: the folder resolved and checked, the record
// stored, automatic import restarted; when the restart fails, the previous record stored and
// restarted again. Answers the record as stored, or the first error.
Result<core::AutoImportSettings, std::string>
set_settings(core::Library& lib, core::AutoImportSettings wanted, const Restart& restart);

// What open_auto_import_folder opens: the stored folder when it is a directory now.
Result<std::filesystem::path, std::string> folder_to_open(core::Library& lib);

inline constexpr std::string_view kNoFolderText = "Chưa chọn thư mục theo dõi";

// The running import's resolved folder; none when nothing runs.
std::optional<std::filesystem::path> watched_folder(LibCtx& ctx);

} // namespace kesta::app::auto_import

template <>
struct kesta::json::Record<kesta::app::auto_import::Added> {
    using S = kesta::app::auto_import::Added;
    static constexpr std::string_view name = "AutoImportAdded";
    static constexpr auto fields = StaticList{req("count", &S::count), req("ids", &S::ids),
                                              req("notify", &S::notify), req("importMs", &S::import_ms)};
};
