/*
 * Ties the assistant's commands, the confirmation card and the bridge server to the application's
 * life. declare binds the events and commands, start brings up a server whose AppSide handler
 * refers back to this feature, and stop ends it. The pending slot is shared with the bridge state,
 * so an exit can decline the card a request waits on.
 */
#include "ai/feature.hpp"

#include "ai/ai_assistant.hpp"
#include "ai/ai_confirm.hpp"
#include "library/applock.hpp"
#include "library/state.hpp"
#include "road/router.hpp"

#include "kesta/ai/edit_records.hpp"
#include "kesta/base/diag.hpp"

#include <utility>

namespace kesta::app::ai_bridge {

// bridge_ is built from pending_, so pending_ must stay declared before it in the class.
AiFeature::AiFeature(const FeatureContext& context, EditFollowUps follow_ups, AiSeams seams)
    : library_(context.library), desktop_(context.desktop), lock_(context.lock),
      follow_ups_(std::move(follow_ups)), pending_(std::make_shared<PendingSlot>()),
      bridge_(std::make_shared<AiBridgeState>(pending_, std::nullopt)), clocks_(std::move(seams.clocks)),
      options_(std::move(seams.options)) {
    if (seams.executable)
        executable_.emplace(ai_assistant::Executable{std::move(*seams.executable)});
}

// card_shown and card_closed emit through the two events bound here. The first registration that
// fails ends the call with its text.
Result<void, std::string> AiFeature::declare(CommandRouter& router) {
    confirm_ = router.event<::kesta::ai::Pending>(::kesta::ai::kConfirmEvent, Target::Main);
    confirm_closed_ = router.event<std::uint64_t>(::kesta::ai::kConfirmClosedEvent, Target::Main);
    if (auto r = register_ai_assistant_commands(router, *this); !r)
        return r;
    return register_ai_confirm_commands(router, *this);
}

// Without a lock object the application counts as unlocked.
bool AiFeature::locked() const {
    return lock_ && lock_->is_locked();
}

std::filesystem::path AiFeature::server_path() const {
    std::lock_guard lk(mu_);
    if (executable_)
        return ai_assistant::server_path(executable_->path);
    return ai_assistant::server_path();
}

void AiFeature::set_executable(std::filesystem::path path) {
    std::lock_guard lk(mu_);
    executable_.emplace(ai_assistant::Executable{std::move(path)});
}

std::vector<std::string> AiFeature::stop(Deadline) {
    bridge_->decline_pending();
    bridge_->stop_server();
    return {};
}

void AiFeature::start() {
    // Without a library state the data folder is passed on as an empty path.
    const auto& state = library_.state();
    if (auto r = start_bridge(state ? state->data_dir : std::filesystem::path()); !r)
        diag("ai-bridge", "{}", r.error());
}

Result<void, std::string> AiFeature::start_bridge(const std::filesystem::path& data) {
    auto side = std::make_shared<AppSide>(*this, clocks_);
    auto server = ::kesta::ai::bridge::Server::start(data, std::move(side), options_);
    bool first = false;
    {
        // The mutex covers just the flag: two concurrent calls cannot both be first, and the
        // server starts outside it.
        std::lock_guard lk(mu_);
        first = !bridge_started_;
        bridge_started_ = true;
    }
    if (!server)
        return fail(std::move(server.error()));
    // Started already: this server stops again at the end of this call.
    if (first)
        bridge_->run(std::move(*server));
    return {};
}

} // namespace kesta::app::ai_bridge
