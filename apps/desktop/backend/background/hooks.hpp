#pragma once
// What the background threads of a library take from their surroundings: time, thread creation,
// the folder's scan pass, its file watcher and the automatic-import start. The App manages one
// BackgroundHooks; tests register their own with a hand-driven clock, a recording thread starter,
// scripted watchers and a counting scan pass. They are read once where a thread starts and handed
// down from there.
#include "kesta/app/app.hpp"
#include "kesta/app/threads.hpp"
#include "kesta/base/result.hpp"
#include "kesta/core/records.hpp"
#include "library/state.hpp"

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <span>
#include <string>
#include <vector>

namespace kesta::app {

// Monotonic time, sleeping and bounded waits, all through one object so that tests drive them.
class Clock {
public:
    using time_point = std::chrono::steady_clock::time_point;

    virtual ~Clock() = default;
    virtual time_point now() const = 0;
    virtual void sleep_for(std::chrono::milliseconds d) = 0;
    // sleep_for, cut short by a stop request; false when the stop was asked for.
    virtual bool pause(std::chrono::milliseconds d, std::stop_token stop) {
        if (stop.stop_requested())
            return false;
        sleep_for(d);
        return !stop.stop_requested();
    }
    // With `lk` (the mutex of `cv`) held: waits on `cv` until `ready()` holds or `deadline` has
    // come; answers ready().
    virtual bool wait_until(std::unique_lock<std::mutex>& lk, std::condition_variable& cv,
                            time_point deadline, const std::function<bool()>& ready) = 0;
};

// std::chrono::steady_clock.
std::shared_ptr<Clock> steady_clock();

// Starts a thread with that name owned by `owner`, or answers why not (the system's reason, or
// the owner stopping).
using Spawner = std::function<Result<void, std::string>(ThreadGroup& owner, std::string name, StopBody body)>;

// owner.start(name, body).
Result<void, std::string> start_owned(ThreadGroup& owner, std::string name, StopBody body);

// The receiving end of a folder watcher's channel, as the watch loop reads it: it never looks
// inside a notice.
class WatchNotices {
public:
    enum class Wait { Notice, Quiet, Closed };

    virtual ~WatchNotices() = default;
    // Blocks for the next notice; false once the channel is closed and drained.
    virtual bool next() = 0;
    // The next notice if one comes within `quiet`.
    virtual Wait next_within(std::chrono::milliseconds quiet) = 0;
};

// A started watcher: held in LibCtx::watchers (dropping it closes the channel) and the channel's
// receiving end for the watch thread.
struct StartedWatch {
    std::shared_ptr<core::FolderWatcher> watcher;
    std::unique_ptr<WatchNotices> notices;
};

// One scan pass over a folder; the scan thread repeats it while requests keep coming. It ends
// early when `stop` is asked for.
using ScanPass = std::function<void(App& app, const std::shared_ptr<LibCtx>& ctx, std::int64_t folder_id,
                                    std::stop_token stop)>;
// Starts the recursive watcher of a folder; the error's display text otherwise.
using WatchStart = std::function<Result<StartedWatch, std::string>(const std::filesystem::path& folder)>;
// (Re)starts the library's automatic import; the error text otherwise.
using AutoImportApply =
    std::function<Result<void, std::string>(App& app, const std::shared_ptr<LibCtx>& ctx)>;
// Sends "folders-status" with the changed folders while `ctx` is current.
using FoldersStatus =
    std::function<void(App& app, const std::shared_ptr<LibCtx>& ctx, std::span<const core::Folder> changed)>;

struct BackgroundHooks {
    std::shared_ptr<Clock> clock = steady_clock();
    Spawner spawn = start_owned;
    // Empty: the scan thread runs no pass.
    ScanPass scan_pass;
    // Empty: no folder can be watched ("[watch] {path}: file watcher unavailable").
    WatchStart watch_start;
    // Empty: the library has no automatic import to start.
    AutoImportApply auto_import;
    // Empty: the change is applied without telling the pages.
    FoldersStatus folders_status;
};

// The hooks the App manages; when none are registered, the defaults with the application's own
// scan run, inotify watcher and "folders-status" sender.
std::shared_ptr<BackgroundHooks> hooks_of(const App& app);

} // namespace kesta::app
