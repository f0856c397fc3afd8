#pragma once
// The collection feature: the download folder's locks and file, the collection server's slot and
// the interface origins its embed pages accept, over the application state and the app lock it is
// handed. Its server starts among the background services (start_collect), which keep each start's
// failure to its own step; the server and the sink's gate end among the exit's steps.
#include "collect/dirs.hpp"
#include "collect/events.hpp"
#include "collect/server_state.hpp"
#include "road/feature.hpp"

#include "kesta/base/result.hpp"

#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace kesta::app {
class App;
class AppLock;
class AppState;
class CommandRouter;
class LibCtx;
struct MenuLanguage;
} // namespace kesta::app

namespace kesta::app::collect {

// What tests put in place of the feature's own parts; each empty member keeps the product's.
struct CollectSeams {
    // Where the default download folder's media folder lies; empty: the desktop's media folder.
    std::function<Result<std::filesystem::path, std::string>()> media_dir{};
};

class CollectFeature final : public Feature {
public:
    // `host` carries the events, the loop and the window requests; `app_state` and `lock` may be
    // null (a run without a library, or without a lock file).
    CollectFeature(App& host, std::shared_ptr<AppState> app_state, std::shared_ptr<AppLock> lock,
                   std::shared_ptr<MenuLanguage> language, CollectSeams seams = {});

    Result<void, std::string> declare(CommandRouter& router) override;
    // Nothing: the server's start is a background service of its own.
    void start() override {}
    // The server's threads are its handle's, which an exit step drops.
    std::vector<std::string> stop(Deadline) override { return {}; }

    App& host() const { return host_; }
    const std::shared_ptr<AppState>& app_state() const { return app_state_; }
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
    App& host_;
    std::shared_ptr<AppState> app_state_;
    std::shared_ptr<AppLock> lock_;
    std::shared_ptr<MenuLanguage> language_;
    std::shared_ptr<DirsState> dirs_;
    std::shared_ptr<CollectServer> server_;
    std::shared_ptr<CollectUiOrigins> ui_origins_;
    CollectEvents events_;
};

} // namespace kesta::app::collect
