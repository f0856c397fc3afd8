#include "commands/applock_commands.hpp"
#include "commands/events.hpp"
#include "commands/hand_args.hpp"
#include "road/contract.hpp"
#include "road/core_refusals.hpp"

#include "road/emitters.hpp"
#include "road/router.hpp"

#include "kesta/app/app.hpp"
#include "library/applock.hpp"

#include <algorithm>

namespace kesta::app {
namespace applock {

void apply_lock_state(App& app, bool locked) {
    auto lock = app.state<AppLock>();
    if (lock) {
        // Held throughout, so a lock on the main loop and an unlock on a worker never interleave
        // their window lists.
        std::lock_guard lk(lock->hidden_mu);
        auto& services = app.services();
        if (locked) {
            auto recorded = [&](std::string_view label) {
                return std::find(lock->hidden.begin(), lock->hidden.end(), label) != lock->hidden.end();
            };
            // Only what is shown now is hidden and recorded: a window the user had hidden stays
            // hidden after the unlock.
            auto hide_if_shown = [&](const std::string& label) {
                auto shown = services.is_visible(label);
                if (shown && *shown && services.window_op(label, WindowOp::Hide))
                    lock->hidden.push_back(label);
            };
            const auto views = services.web_views();
            // Windows of one web view, then web views inside the main window, then the other
            // windows.
            for (const auto& v : views)
                if (v.label == v.window && v.label != "main")
                    hide_if_shown(v.label);
            // A plug-in's inspector view is laid over the main window, so it would stay above the
            // lock screen; it is hidden without a record, and only the inspector panel's next
            // placing after the unlock shows it again.
            for (const auto& v : views)
                if (v.window == "main" && v.label != "main" && services.window_op(v.label, WindowOp::Hide) &&
                    !v.label.starts_with("plugin-insp:"))
                    lock->hidden.push_back(v.label);
            for (const auto& label : services.window_labels())
                if (label != "main" && !recorded(label))
                    hide_if_shown(label);
        } else {
            auto labels = std::move(lock->hidden);
            lock->hidden.clear();
            // A label that no longer names a window, or a failed show, is skipped.
            for (const auto& label : labels)
                (void)services.window_op(label, WindowOp::Show);
        }
    }
    send(app, command_events::app_lock_changed, AppLockChanged{locked});
}

void lock_now(App& app) {
    auto lock = app.state<AppLock>();
    if (!lock)
        return;
    if (!lock->has_password()) {
        send(app, command_events::app_lock_none);
        return;
    }
    if (!lock->set_locked(true))
        apply_lock_state(app, true);
}

} // namespace applock

namespace {

void answer_status(CommandCall& call) {
    auto v = json::to_value(applock::app_lock_status(*call.app));
    if (!v)
        return call.responder.error_text(task_failed_text(v.error().text()));
    call.responder.ok(std::move(*v));
}

// Runs one password operation while no other runs, then answers the code or the status.
template <class Op>
void run_password_op(CommandCall& call, Op op) {
    auto lock = call.app->state<AppLock>();
    if (!lock)
        return call.responder.error_text(state_not_managed_text(call.name()));
    auto r = lock->one_at_a_time([&](AppLock& l) { return op(l); });
    if (!r)
        return call.responder.fail(failure_of(r.error()));
    answer_status(call);
}

void cmd_app_lock_status(CommandCall& call) {
    answer_status(call);
}

void cmd_app_lock_now(CommandCall& call) {
    applock::lock_now(*call.app);
    answer_status(call);
}

void cmd_app_unlock(CommandCall& call) {
    cmd::args::Password rec;
    if (!cmd::take_record(call, rec))
        return;
    const auto& password = rec.password;
    auto lock = call.app->state<AppLock>();
    if (!lock)
        return call.responder.error_text(state_not_managed_text(call.name()));
    auto r = lock->one_at_a_time([&](AppLock& l) { return l.unlock(password); });
    if (!r)
        return call.responder.fail(failure_of(r.error()));
    applock::apply_lock_state(*call.app, false);
    emit_library_changed(*call.app);
    answer_status(call);
}

void cmd_app_lock_enable(CommandCall& call) {
    cmd::args::PasswordHint rec;
    if (!cmd::take_record(call, rec))
        return;
    const auto& [password, hint] = rec;
    run_password_op(call, [&](AppLock& l) { return l.enable(password, hint); });
}

void cmd_app_lock_change(CommandCall& call) {
    cmd::args::PasswordChange rec;
    if (!cmd::take_record(call, rec))
        return;
    const auto& [old_password, password, hint] = rec;
    run_password_op(call, [&](AppLock& l) { return l.change(old_password, password, hint); });
}

void cmd_app_lock_disable(CommandCall& call) {
    cmd::args::Password rec;
    if (!cmd::take_record(call, rec))
        return;
    const auto& password = rec.password;
    run_password_op(call, [&](AppLock& l) { return l.disable(password); });
}

constexpr auto kNewPasswordRefusals = refusals<RefusalCode::empty_password, RefusalCode::password_too_long>;
constexpr auto kChangePasswordRefusals =
    refusals<RefusalCode::wrong_password, RefusalCode::empty_password, RefusalCode::password_too_long>;

constexpr CommandContract kAppLockContracts[] = {
    contract<NoArgs, applock::Status>("app_lock_status"),
    contract<NoArgs, applock::Status>("app_lock_now"),
    contract<cmd::args::Password, applock::Status>("app_unlock", refusals<RefusalCode::wrong_password>),
    contract<cmd::args::PasswordHint, applock::Status>("app_lock_enable", kNewPasswordRefusals),
    contract<cmd::args::PasswordChange, applock::Status>("app_lock_change", kChangePasswordRefusals),
    contract<cmd::args::Password, applock::Status>("app_lock_disable", refusals<RefusalCode::wrong_password>),
};

} // namespace

Result<void, std::string> register_applock_commands(CommandRouter& router) {
    if (auto r = router.declare_contracts(Owner::Locks, kAppLockContracts); !r)
        return r;
    return router.register_family(Owner::Locks, {
                                                    {"app_lock_status", cmd_app_lock_status},
                                                    {"app_lock_now", cmd_app_lock_now},
                                                    {"app_unlock", cmd_app_unlock},
                                                    {"app_lock_enable", cmd_app_lock_enable},
                                                    {"app_lock_change", cmd_app_lock_change},
                                                    {"app_lock_disable", cmd_app_lock_disable},
                                                });
}

} // namespace kesta::app
