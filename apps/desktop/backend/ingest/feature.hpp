#pragma once
// The card ingest feature: the ingest state, the card watcher "ingest-cards" and the card runs
// ("ingest", "ingest-thumb"), in a thread group of its own that stop() stops and joins, and the
// automatic import the library start uses.
#include "ingest/state.hpp"
#include "library/state.hpp"
#include "road/feature.hpp"

#include "kesta/app/threads.hpp"
#include "kesta/base/result.hpp"
#include "kesta/platform/card_volumes.hpp"

#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace kesta::app {
class App;
class CommandRouter;
} // namespace kesta::app

namespace kesta::app::ingest {

// What tests and automation put in place of the feature's own parts; each empty member keeps the
// product's.
struct IngestSeams {
    // The card volumes of the state start() opens; empty: the system's.
    std::shared_ptr<platform::CardVolumes> volumes;
};

class IngestFeature final : public Feature {
public:
    // `host` carries the events and owns the libraries; `app_state` may be null (a run without a
    // library), and then the state is never opened. The App's stop also asks the feature's threads
    // to stop, at once.
    IngestFeature(App& host, std::shared_ptr<AppState> app_state, IngestSeams seams = {});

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

    App& host() const { return host_; }
    const std::shared_ptr<AppState>& app_state() const { return app_state_; }
    ThreadGroup& threads() { return threads_.group(); }

private:
    App& host_;
    std::shared_ptr<AppState> app_state_;
    std::shared_ptr<platform::CardVolumes> volumes_;
    mutable std::mutex mu_;
    std::shared_ptr<IngestState> state_;
    bool watching_ = false;
    FeatureThreads threads_;
};

} // namespace kesta::app::ingest
