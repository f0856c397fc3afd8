#pragma once
// The AI assistant feature: the registration with the desktop AI client (its commands, over the
// executable they place the MCP program beside) and the bridge whose edits wait for the user (the
// pending slot, the confirmation commands and the bridge's server), over the application state
// and the app lock it is handed. The bridge starts in start(), which the composition calls among
// the background services, after the library's own start and the plug-ins; stop() at the exit
// declines the waiting card and stops the server.
#include "ai/app_side.hpp"
#include "ai/assistant.hpp"
#include "road/events.hpp"
#include "road/feature.hpp"
#include "road/refusal.hpp"

#include "kesta/ai/bridge.hpp"
#include "kesta/base/result.hpp"

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace kesta::app {
class AppLock;
class AppState;
class CommandRouter;
class LibCtx;
} // namespace kesta::app

namespace kesta::app::ai_bridge {

// The assistant's refusals: the AI client's configuration is damaged and is left as it is; the
// MCP server program is not beside the application; the application runs from a temporary place
// and cannot register.
inline constexpr Code config_broken = code<"ai_config_broken", "ai-config-broken">;
inline constexpr Code server_missing = code<"ai_server_missing", "ai-server-missing">;
inline constexpr Code app_temporary = code<"ai_app_temporary", "ai-app-temporary">;

// What an applied edit hands on besides its events, as the user's own edits do, for the context
// the edit was applied to; an empty member hands nothing on.
struct EditFollowUps {
    // The Dorsk stars of a rating.
    std::function<void(const std::shared_ptr<LibCtx>&, std::vector<std::int64_t> ids)> stars;
    // The edited items' sidecars.
    std::function<void(const std::shared_ptr<LibCtx>&, std::vector<std::int64_t> ids)> sidecars;
};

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
    // The context's desktop takes the window requests; its library state and lock may be null (a
    // run without a library, or without a lock file).
    explicit AiFeature(const FeatureContext& context, EditFollowUps follow_ups = {}, AiSeams seams = {});

    Result<void, std::string> declare(CommandRouter& router) override;
    // The bridge on the application's data folder; a failure is told on standard error, and the
    // bridge then runs without a server.
    void start() override;
    // Declines the waiting card, then stops the bridge's server, which joins its connection
    // threads once each request in the handler has its answer: the card first, so that none is
    // left waiting for a user the exit took away.
    std::vector<std::string> stop(Deadline) override;

    // The handler and the server on `data`, once; a later call's server stops again. Answers the
    // server's failure text; the bridge then runs without a server.
    Result<void, std::string> start_bridge(const std::filesystem::path& data);

    const CurrentLibrary& library() const { return library_; }
    std::shared_ptr<AppState> app_state() const { return library_.state(); }
    ShellServices& desktop() const { return *desktop_; }
    const EditFollowUps& follow_ups() const { return follow_ups_; }
    // "ai-confirm" with the card, and "ai-confirm-closed" with its id, to the main window.
    void card_shown(const ::kesta::ai::Pending& card) const { confirm_.emit(card); }
    void card_closed(std::uint64_t id) const { confirm_closed_.emit(id); }
    bool locked() const;
    const std::shared_ptr<PendingSlot>& pending() const { return pending_; }
    const std::shared_ptr<AiBridgeState>& bridge() const { return bridge_; }
    // The MCP program beside the executable.
    std::filesystem::path server_path() const;
    // Where the executable is taken to be from now on (tests move it).
    void set_executable(std::filesystem::path path);

private:
    CurrentLibrary library_;
    std::shared_ptr<ShellServices> desktop_;
    std::shared_ptr<AppLock> lock_;
    EditFollowUps follow_ups_;
    Event<::kesta::ai::Pending> confirm_;
    Event<std::uint64_t> confirm_closed_;
    const std::shared_ptr<PendingSlot> pending_;
    const std::shared_ptr<AiBridgeState> bridge_;
    Clocks clocks_;
    ::kesta::ai::bridge::Options options_;
    mutable std::mutex mu_;
    std::optional<ai_assistant::Executable> executable_;
    bool bridge_started_ = false;
};

} // namespace kesta::app::ai_bridge
