#pragma once
// The AI assistant feature: the registration with the desktop AI client (its commands, over the
// executable they place the MCP program beside) and the bridge whose edits wait for the user (the
// pending slot, the confirmation commands and the bridge's server), over the application state
// and the app lock it is handed. The bridge starts among the background services (start_bridge),
// after the library's own start and the plug-ins; the exit declines the waiting card and stops
// the server through AiBridgeExit.
#include "ai/app_side.hpp"
#include "ai/assistant.hpp"
#include "road/feature.hpp"

#include "kesta/ai/bridge.hpp"
#include "kesta/base/result.hpp"

#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace kesta::app {
class App;
class AppLock;
class AppState;
class CommandRouter;
} // namespace kesta::app

namespace kesta::app::ai_bridge {

// What tests put in place of the feature's own parts; each empty member keeps the product's.
struct AiSeams {
    // The application's executable; empty: the running one.
    std::optional<std::filesystem::path> executable{};
    // The cards' clocks and the bridge server's options.
    Clocks clocks{};
    ::kesta::ai::bridge::Options options{};
};

class AiFeature final : public Feature {
public:
    // `host` carries the events and the window requests; `app_state` and `lock` may be null (a run
    // without a library, or without a lock file).
    AiFeature(App& host, std::shared_ptr<AppState> app_state, std::shared_ptr<AppLock> lock,
              AiSeams seams = {});

    Result<void, std::string> declare(CommandRouter& router) override;
    // Nothing: the bridge's start is a background service of its own.
    void start() override {}
    // The bridge's threads are its server's, which the exit stops.
    std::vector<std::string> stop(Deadline) override { return {}; }

    // The start-up step: the handler and the server on `data`, once; a later call's server stops
    // again. Answers the server's failure text; the bridge then runs without a server.
    Result<void, std::string> start_bridge(const std::filesystem::path& data);

    App& host() const { return host_; }
    const std::shared_ptr<AppState>& app_state() const { return app_state_; }
    bool locked() const;
    const std::shared_ptr<PendingSlot>& pending() const { return pending_; }
    const std::shared_ptr<AiBridgeState>& bridge() const { return bridge_; }
    // The MCP program beside the executable.
    std::filesystem::path server_path() const;
    // Where the executable is taken to be from now on (tests move it).
    void set_executable(std::filesystem::path path);

private:
    App& host_;
    std::shared_ptr<AppState> app_state_;
    std::shared_ptr<AppLock> lock_;
    const std::shared_ptr<PendingSlot> pending_;
    const std::shared_ptr<AiBridgeState> bridge_;
    Clocks clocks_;
    ::kesta::ai::bridge::Options options_;
    mutable std::mutex mu_;
    std::optional<ai_assistant::Executable> executable_;
    bool bridge_started_ = false;
};

} // namespace kesta::app::ai_bridge
