#pragma once
// The card ingest feature: the ingest state, the card watcher "ingest-cards" and the card runs
// ("ingest", "ingest-thumb"), in a thread group of its own that stop() stops and joins, its
// events, and the automatic import the library start uses.
#include "ingest/auto_import.hpp"
#include "ingest/events.hpp"
#include "ingest/state.hpp"
#include "road/feature.hpp"

#include "kesta/app/threads.hpp"
#include "kesta/base/result.hpp"
#include "kesta/platform/card_volumes.hpp"

#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace kesta::app {
class AppState;
class CommandRouter;
class LibCtx;
class ShellServices;
} // namespace kesta::app

namespace kesta::core {
struct Folder;
}

namespace kesta::app::ingest {

class IngestFeature;

// What the feature asks of the library's background work, which it does not reach itself; the
// composition fills it. Each empty member does nothing of the kind.
struct IngestHost {
    // Watches and scans a source folder the feature has just added to the library.
    std::function<void(const std::shared_ptr<LibCtx>&, const core::Folder&)> source_added;
    // Makes the feature's automatic import the one the library's start runs (start() asks).
    std::function<void(IngestFeature&)> install_auto_import;
    // Restarts automatic import of `ctx` as the library's start does; empty: the feature's own
    // importer with the default spawner and clock.
    std::function<Result<void, std::string>(IngestFeature&, const std::shared_ptr<LibCtx>&)>
        restart_auto_import;
};

// What tests and automation put in place of the feature's own parts; each empty member keeps the
// product's.
struct IngestSeams {
    // The card volumes of the state start() opens; empty: the system's.
    std::shared_ptr<platform::CardVolumes> volumes;
};

class IngestFeature final : public Feature {
public:
    // The context's library may have no state (a run without a library), and then the state is
    // never opened. The App's stop also asks the feature's threads to stop, at once.
    explicit IngestFeature(const FeatureContext& context, IngestHost host = {}, IngestSeams seams = {});

    Result<void, std::string> declare(CommandRouter& router) override;
    // Installs the automatic import, opens the state over the data folder's "ingest", starts the
    // card watcher and imports what kept hand-offs of the open library hold. Idempotent.
    void start() override;
    std::vector<std::string> stop(Deadline deadline) override;
    void abandon() override { threads_.abandon(); }

    // Opens the state over `folder` once; a second call keeps the first. A folder that is not
    // absolute (no data folder) opens nothing, so the commands stay "ingest not ready" rather than
    // writing beside the working directory.
    void open_state(const std::filesystem::path& folder);
    // The state, or null until it is opened.
    std::shared_ptr<IngestState> state() const;

    const CurrentLibrary& library() const { return library_; }
    std::shared_ptr<AppState> app_state() const { return library_.state(); }
    ShellServices& desktop() const { return *desktop_; }
    const IngestEvents& events() const { return events_; }
    ThreadGroup& threads() { return threads_.group(); }

    // The destination registration: a folder that exists becomes (or already is) a source folder
    // of the context's library; a new one is announced, watched and scanned. Never fails: an
    // error of the library is one stderr line.
    void register_destination(const std::shared_ptr<LibCtx>& ctx, const std::filesystem::path& dest) const;

    // Automatic import of `ctx` started again with `env` (auto_import::apply); a new source folder
    // goes to the host's source_added unless `env` has its own.
    Result<void, std::string> apply_auto_import(const std::shared_ptr<LibCtx>& ctx,
                                                auto_import::Env env) const;
    // Restarts automatic import of `ctx` through the host.
    Result<void, std::string> restart_auto_import(const std::shared_ptr<LibCtx>& ctx);
    // Where the importer tells the pages.
    auto_import::Announce announce() const;

private:
    CurrentLibrary library_;
    std::shared_ptr<ShellServices> desktop_;
    IngestHost host_;
    std::shared_ptr<platform::CardVolumes> volumes_;
    IngestEvents events_;
    mutable std::mutex mu_;
    std::shared_ptr<IngestState> state_;
    bool watching_ = false;
    FeatureThreads threads_;
};

} // namespace kesta::app::ingest
