#include "ai/ai_confirm.hpp"

#include "ai/app_side.hpp"
#include "ai/feature.hpp"
#include "road/binder.hpp"
#include "road/contract.hpp"
#include "road/router.hpp"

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

using ai_bridge::AiFeature;

// Without a running bridge nothing ever waits, and the slot stays empty.
void cmd_pending(const AiFeature& f, CommandCall& call) {
    std::optional<::kesta::ai::Pending> card = f.pending()->card();
    auto v = json::to_value(card);
    call.responder.ok(v ? std::move(*v) : json::Value());
}

// The card stays in the slot: the waiting request takes it out once it has heard the answer.
void cmd_answer(const AiFeature& f, CommandCall& call) {
    AnswerArgs rec;
    if (!cmd::take_record(call, rec))
        return;
    f.pending()->answer(rec.id, rec.approve);
    call.responder.ok(json::Value());
}

} // namespace

Result<void, std::string> register_ai_confirm_commands(CommandRouter& router, AiFeature& f) {
    return router.declare(
        Owner::Ai,
        {
            command<NoArgs, std::optional<::kesta::ai::Pending>>("ai_confirm_pending",
                                                                 [&f](CommandCall& c) { cmd_pending(f, c); }),
            command<AnswerArgs, void>("ai_confirm_answer", [&f](CommandCall& c) { cmd_answer(f, c); }),
        });
}

} // namespace kesta::app
