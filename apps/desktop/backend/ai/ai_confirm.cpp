#include "ai/ai_confirm.hpp"

#include "ai/app_side.hpp"
#include "road/binder.hpp"
#include "road/contract.hpp"
#include "road/router.hpp"

#include "kesta/app/app.hpp"
#include "kesta/base/json.hpp"

#include <cstdint>
#include <optional>

namespace kesta::app {
namespace {

struct AnswerArgs {
    std::uint64_t id = 0;
    bool approve = false;
    static constexpr auto keys() {
        return StaticList{cmd::key("id", &AnswerArgs::id), cmd::key("approve", &AnswerArgs::approve)};
    }
};

// Without a bridge nothing ever waits.
std::shared_ptr<ai_bridge::PendingSlot> slot_of(const App& app) {
    auto state = app.state<ai_bridge::AiBridgeState>();
    return state ? state->pending : nullptr;
}

void cmd_pending(CommandCall& call) {
    std::optional<::kesta::ai::Pending> card;
    if (auto slot = slot_of(*call.app))
        card = slot->card();
    auto v = json::to_value(card);
    call.responder.ok(v ? std::move(*v) : json::Value());
}

// The card stays in the slot: the waiting request takes it out once it has heard the answer.
void cmd_answer(CommandCall& call) {
    AnswerArgs rec;
    if (!cmd::take_record(call, rec))
        return;
    if (auto slot = slot_of(*call.app))
        slot->answer(rec.id, rec.approve);
    call.responder.ok(json::Value());
}

constexpr CommandContract kConfirmContracts[] = {
    contract<NoArgs, std::optional<::kesta::ai::Pending>>("ai_confirm_pending"),
    contract<AnswerArgs, void>("ai_confirm_answer"),
};

} // namespace

Result<void, std::string> register_ai_confirm_commands(CommandRouter& router) {
    if (auto r = router.declare_contracts(Owner::Ai, kConfirmContracts); !r)
        return r;
    return router.register_family(Owner::Ai, {
                                                 {"ai_confirm_pending", cmd_pending},
                                                 {"ai_confirm_answer", cmd_answer},
                                             });
}

} // namespace kesta::app
