#include "commands/applock_commands.hpp"
#include "commands/events.hpp"
#include "commands/family.hpp"
#include "commands/hand_args.hpp"
#include "road/contract.hpp"
#include "road/core_refusals.hpp"

#include "road/router.hpp"

#include "library/applock.hpp"

#include <algorithm>

namespace kesta::app {
namespace applock {

void apply_lock_state(const LibraryContext& c, bool locked) {
    const auto lock = c.lock();
    if (lock) {
        // Held throughout, so a lock on the main loop and an unlock on a worker never interleave
        // their window lists.
        std::lock_guard lk(lock->hidden_mu);
        ShellServices& services = *c.desktop;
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
    c.library.send(command_events::app_lock_changed, AppLockChanged{locked});
}

void lock_now(const LibraryContext& c) {
    const auto lock = c.lock();
    if (!lock)
        return;
    if (!lock->has_password()) {
        c.library.send(command_events::app_lock_none);
        return;
    }
    if (!lock->set_locked(true))
        apply_lock_state(c, true);
}

} // namespace applock

namespace {

void answer_status(const LibraryContext& c, CommandCall& call) {
    auto v = json::to_value(applock::app_lock_status(c.lock().get()));
    if (!v)
        return call.responder.error_text(task_failed_text(v.error().text()));
    call.responder.ok(std::move(*v));
}

// Runs one password operation while no other runs, then answers the code or the status.
template <class Op>
void run_password_op(const LibraryContext& c, CommandCall& call, Op op) {
    const auto lock = c.lock();
    if (!lock)
        return call.responder.error_text(state_not_managed_text(call.name()));
    auto r = lock->one_at_a_time([&](AppLock& l) { return op(l); });
    if (!r)
        return call.responder.fail(failure_of(r.error()));
    answer_status(c, call);
}

void cmd_app_lock_status(const LibraryContext& c, CommandCall& call) {
    answer_status(c, call);
}

void cmd_app_lock_now(const LibraryContext& c, CommandCall& call) {
    applock::lock_now(c);
    answer_status(c, call);
}

void cmd_app_unlock(const LibraryContext& c, CommandCall& call) {
    cmd::args::Password rec;
    if (!cmd::take_record(call, rec))
        return;
    const auto& password = rec.password;
    const auto lock = c.lock();
    if (!lock)
        return call.responder.error_text(state_not_managed_text(call.name()));
    auto r = lock->one_at_a_time([&](AppLock& l) { return l.unlock(password); });
    if (!r)
        return call.responder.fail(failure_of(r.error()));
    applock::apply_lock_state(c, false);
    c.library.changed();
    answer_status(c, call);
}

void cmd_app_lock_enable(const LibraryContext& c, CommandCall& call) {
    cmd::args::PasswordHint rec;
    if (!cmd::take_record(call, rec))
        return;
    const auto& [password, hint] = rec;
    run_password_op(c, call, [&](AppLock& l) { return l.enable(password, hint); });
}

void cmd_app_lock_change(const LibraryContext& c, CommandCall& call) {
    cmd::args::PasswordChange rec;
    if (!cmd::take_record(call, rec))
        return;
    const auto& [old_password, password, hint] = rec;
    run_password_op(c, call, [&](AppLock& l) { return l.change(old_password, password, hint); });
}

void cmd_app_lock_disable(const LibraryContext& c, CommandCall& call) {
    cmd::args::Password rec;
    if (!cmd::take_record(call, rec))
        return;
    const auto& password = rec.password;
    run_password_op(c, call, [&](AppLock& l) { return l.disable(password); });
}

constexpr auto kNewPasswordRefusals = refusals<RefusalCode::empty_password, RefusalCode::password_too_long>;
constexpr auto kChangePasswordRefusals =
    refusals<RefusalCode::wrong_password, RefusalCode::empty_password, RefusalCode::password_too_long>;

} // namespace

Result<void, std::string> register_applock_commands(CommandRouter& router, LibraryContextPtr c) {
    return router.declare(
        Owner::Locks,
        {
            command<NoArgs, applock::Status>("app_lock_status", with_context(c, cmd_app_lock_status)),
            command<NoArgs, applock::Status>("app_lock_now", with_context(c, cmd_app_lock_now)),
            command<cmd::args::Password, applock::Status, refusals<RefusalCode::wrong_password>>(
                "app_unlock", with_context(c, cmd_app_unlock)),
            command<cmd::args::PasswordHint, applock::Status, kNewPasswordRefusals>(
                "app_lock_enable", with_context(c, cmd_app_lock_enable)),
            command<cmd::args::PasswordChange, applock::Status, kChangePasswordRefusals>(
                "app_lock_change", with_context(c, cmd_app_lock_change)),
            command<cmd::args::Password, applock::Status, refusals<RefusalCode::wrong_password>>(
                "app_lock_disable", with_context(c, cmd_app_lock_disable)),
        });
}

} // namespace kesta::app
