#include "ai/app_side.hpp"

#include "ai/feature.hpp"

#include "library/state.hpp"

#include "kesta/app/shell_services.hpp"

#include <algorithm>
#include <fmt/core.h>

namespace kesta::app::ai_bridge {

namespace {

using ai::bridge::Reply;
using std::chrono::milliseconds;

constexpr std::string_view kLocked = "Zelvik Ateln is locked. Ask the user to unlock it first.";
constexpr std::string_view kNoState = "Zelvik Ateln has no library open yet.";
constexpr std::string_view kNoAnswer = "the user did not answer in time";
constexpr std::string_view kDeclined = "the user pressed Decline";
constexpr std::string_view kSwitched = "the user switched library before answering; nothing was changed";
constexpr std::string_view kMain = "main";

Reply error(std::string message) {
    return Reply::Error{std::move(message)};
}
Reply declined(std::string_view reason) {
    return Reply::Declined{std::string(reason)};
}

// Whole milliseconds since the epoch; 0 for a clock set before it.
std::int64_t epoch_ms(std::chrono::system_clock::time_point t) {
    const auto ms = std::chrono::floor<milliseconds>(t.time_since_epoch()).count();
    return std::max<std::int64_t>(ms, 0);
}

bool main_window_exists(ShellServices& desktop) {
    const auto labels = desktop.window_labels();
    return std::ranges::find(labels, kMain) != labels.end();
}

} // namespace

// ---- PendingSlot

void PendingSlot::put(Pending next) {
    std::optional<Pending> replaced;
    {
        std::lock_guard lk(mu_);
        if (closed_) {
            // Its channel closes on the way out: the request hears no answer at once.
            replaced.emplace(std::move(next));
        } else {
            replaced.swap(held_);
            held_ = std::move(next);
        }
    }
    // The replaced card's channel closes here, outside the lock.
}

std::optional<Pending> PendingSlot::close() {
    std::optional<Pending> out;
    std::lock_guard lk(mu_);
    closed_ = true;
    out.swap(held_);
    return out;
}

std::optional<ai::Pending> PendingSlot::card() const {
    std::lock_guard lk(mu_);
    if (!held_)
        return std::nullopt;
    return held_->card;
}

void PendingSlot::answer(std::uint64_t id, bool approve) const {
    std::lock_guard lk(mu_);
    // A request that has stopped waiting refuses the send; that is no error.
    if (held_ && held_->card.id == id)
        (void)held_->reply.send(approve);
}

void PendingSlot::clear(std::uint64_t id) {
    std::optional<Pending> gone;
    {
        std::lock_guard lk(mu_);
        if (held_ && held_->card.id == id)
            gone.swap(held_);
    }
}

std::optional<Pending> PendingSlot::take() {
    std::optional<Pending> out;
    std::lock_guard lk(mu_);
    out.swap(held_);
    return out;
}

// ---- AppSide

AppSide::AppSide(AiFeature& feature, Clocks clocks) : feature_(feature), clocks_(std::move(clocks)) {}

const std::shared_ptr<PendingSlot>& AppSide::pending() const {
    return feature_.pending();
}

Reply AppSide::handle(std::string_view library, const ai::EditRequest& request,
                      std::chrono::steady_clock::time_point deadline) {
    // A lock that comes on after this point does not end the request: the lock screen hides the
    // card and the command road refuses its answer.
    if (feature_.locked())
        return error(std::string(kLocked));
    const auto& state = feature_.app_state();
    if (!state)
        return error(std::string(kNoState));
    std::shared_ptr<LibCtx> ctx = state->ctx();
    if (!ctx || !ctx->lib)
        return error(std::string(kNoState));
    if (ctx->name != library)
        return error(fmt::format("the library open in Zelvik Ateln is \"{}\", not \"{}\". Ask the user to "
                                 "switch library.",
                                 ctx->name, library));
    auto preview = ai::edit::prepare(*ctx->lib, ctx->name, request);
    if (!preview)
        return error(preview.error().text());

    const std::uint64_t id = next_id_.fetch_add(1) + 1;
    const auto remaining =
        std::max(std::chrono::duration_cast<milliseconds>(deadline - clocks_.mono()), milliseconds(0));
    auto [tx, rx] = channel<bool>();
    ai::Pending card{id, std::move(*preview), epoch_ms(clocks_.wall()) + remaining.count()};
    PendingSlot& pending = *feature_.pending();
    pending.put(Pending{std::move(tx), card});

    feature_.card_shown(card);
    ShellServices& desktop = feature_.desktop();
    if (main_window_exists(desktop))
        (void)desktop.request_attention(kMain);

    // Counted from here, so the wait may end a little after the deadline; a replaced card closes
    // the channel and ends it at once.
    auto answer = rx.recv_for(remaining);
    pending.clear(id);
    feature_.card_closed(id);

    if (!answer)
        return declined(kNoAnswer);
    if (!*answer)
        return declined(kDeclined);
    // Identity, not name: a library switched away and back during the wait counts as switched.
    if (state->ctx() != ctx)
        return error(std::string(kSwitched));
    auto changed = ai::edit::apply(*ctx->lib, ctx->name, request);
    if (!changed)
        return error(changed.error().text());
    after_write(*this, ctx, request.op(), request.ids());
    return Reply::Done{*changed};
}

void after_write(const AppSide& side, const std::shared_ptr<LibCtx>& ctx, ai::EditOp op,
                 std::vector<std::int64_t> ids) {
    const AiFeature& feature = side.feature();
    const EditFollowUps& follow = feature.follow_ups();
    if (op == ai::EditOp::SetRating && follow.stars)
        follow.stars(ctx, ids);
    // Bound to this context: a library switched since then never receives these sidecars.
    if (follow.sidecars)
        follow.sidecars(ctx, ids);
    feature.library().detail_changed(ids);
    feature.library().changed();
}

// ---- AiBridgeState

AiBridgeState::AiBridgeState(std::shared_ptr<PendingSlot> pending_slot,
                             std::optional<ai::bridge::Server> server)
    : pending(std::move(pending_slot)), server_(std::move(server)) {}

void AiBridgeState::run(ai::bridge::Server server) {
    std::lock_guard lk(server_mu_);
    server_.emplace(std::move(server));
}

void AiBridgeState::decline_pending() {
    if (auto waiting = pending->close())
        (void)waiting->reply.send(false);
}

void AiBridgeState::stop_server() {
    std::optional<ai::bridge::Server> server;
    {
        std::lock_guard lk(server_mu_);
        server.swap(server_);
    }
    // The destructor stops the accept thread and waits for the connections being served.
}

bool AiBridgeState::server_running() const {
    std::lock_guard lk(server_mu_);
    return server_.has_value();
}

} // namespace kesta::app::ai_bridge
