#pragma once
// The collection feature: the download folder's locks and file, the collection server's slot and
// the interface origins its embed pages accept, over the library and the app lock of its context.
// start() binds its server (start_collect), before the library opens; stop() shuts the sink's gate
// and drops the server.
#include "collect/dirs.hpp"
#include "collect/events.hpp"
#include "collect/server_state.hpp"
#include "road/feature.hpp"

#include "kesta/base/result.hpp"

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace kesta::core {
struct Folder;
}

namespace kesta::app {
class AppLock;
class AppState;
class CommandRouter;
class LibCtx;
class MainLoop;
class ShellServices;
struct MenuLanguage;
} // namespace kesta::app

namespace kesta::app::collect {

// What the feature asks of the library's background work and of the loop thread.
struct CollectHost {
    // Where dialogs and window requests run; nothing waits for them.
    std::shared_ptr<MainLoop> loop;
    // Watches, and scans, a folder the collection has just added to the library of `ctx`.
    std::function<void(const std::shared_ptr<LibCtx>& ctx, const core::Folder& folder)> watch;
    std::function<void(const std::shared_ptr<LibCtx>& ctx, std::int64_t folder_id)> scan;
};

class SinkGate;

// What tests put in place of the feature's own parts; each empty member keeps the product's.
struct CollectSeams {
    // Where the default download folder's media folder lies; empty: the desktop's media folder.
    std::function<Result<std::filesystem::path, std::string>()> media_dir{};
};

class CollectFeature final : public Feature {
public:
    // The context's library state and lock may be null (a run without a library, or without a
    // lock file).
    CollectFeature(const FeatureContext& context, CollectHost host, CollectSeams seams = {});

    Result<void, std::string> declare(CommandRouter& router) override;
    // Starts the collection server in the data folder; its port or its failure is one line on
    // standard error, and the application goes on without it.
    void start() override;
    // Shuts the sink's gate, waiting for the calls inside it, then drops the server, whose handle
    // joins its threads.
    std::vector<std::string> stop(Deadline) override;

    const CollectHost& host() const { return host_; }
    const CurrentLibrary& library() const { return library_; }
    // Never null.
    const std::shared_ptr<ShellServices>& desktop() const { return desktop_; }
    std::shared_ptr<AppState> app_state() const { return library_.state(); }
    // The gate every sink of the server calls through.
    const std::shared_ptr<SinkGate>& gate() const { return gate_; }
    bool locked() const;
    // The current library, taken once per operation; the switch may replace it meanwhile.
    std::shared_ptr<LibCtx> current() const;
    bool english() const;
    DirsState& dirs() const { return *dirs_; }
    const std::shared_ptr<CollectServer>& server() const { return server_; }
    const std::shared_ptr<CollectUiOrigins>& ui_origins() const { return ui_origins_; }
    // Its events, which send once declare has run.
    const CollectEvents& events() const { return events_; }

private:
    CollectHost host_;
    CurrentLibrary library_;
    std::shared_ptr<ShellServices> desktop_;
    std::shared_ptr<AppLock> lock_;
    std::shared_ptr<MenuLanguage> language_;
    std::shared_ptr<DirsState> dirs_;
    std::shared_ptr<CollectServer> server_;
    std::shared_ptr<CollectUiOrigins> ui_origins_;
    CollectEvents events_;
    std::shared_ptr<SinkGate> gate_;
};

} // namespace kesta::app::collect
