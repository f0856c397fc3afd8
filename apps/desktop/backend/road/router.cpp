/*
 * Takes a page's call from the permission table through the lock gate and the name table to its
 * handler, and answers each refusal on the way through the call's Responder. Families first fill
 * two tables, handlers and contracts, indexed by the command's row in `commands`; the first call
 * closes them, and calls then read them without a mutex. A synchronous command runs on the main
 * loop and the others on the blocking pool, and both routes end in one helper that turns an
 * exception into an answer.
 */
#include "road/router.hpp"

#include "road/road_events.hpp"

#include "kesta/app/app.hpp"
#include "kesta/plugins/records.hpp"
#include "library/applock.hpp"

#include <fmt/core.h>

#include <algorithm>
#include <exception>

namespace kesta::app {

std::string not_allowed_text(std::string_view name) {
    return fmt::format("Command {} not allowed by ACL", name);
}
std::string not_found_text(std::string_view name) {
    return fmt::format("Command {} not found", name);
}
std::string state_not_managed_text(std::string_view command) {
    return fmt::format("state not managed for field `state` on command `{}`", command);
}
std::string task_failed_text(std::string_view what) {
    return fmt::format("task: {}", what);
}

// The lengths are case labels, so these names must differ in length: two of equal length would not
// compile. A matching length alone does not pass, since the whole name is compared afterwards.
bool passes_lock_gate(std::string_view name) {
    // Three fixed-length comparisons at most: the length picks the candidate.
    namespace c = command_names;
    switch (name.size()) {
    case c::app_unlock.size():
        return name == c::app_unlock;
    case c::set_menu_icon.size():
        return name == c::set_menu_icon;
    case c::app_lock_status.size():
        return name == c::app_lock_status;
    default:
        return false;
    }
}

RouterHooks app_hooks(App& app) {
    return RouterHooks{
        .lock_flag = [&app]() -> const std::atomic<bool>* {
            // Managed states live as long as the process, so the flag outlives this call.
            auto lock = app.state<AppLock>();
            // Null while no AppLock state is registered; `call` then skips the gate and lets the
            // command through.
            return lock ? &lock->locked_flag() : nullptr;
        },
        .on_loop_thread = [&app] { return app.loop().is_loop_thread(); },
        .post_to_loop =
            [&app](std::move_only_function<void()> task) {
                // The loop takes copyable tasks; a task that never runs (the loop has ended) is
                // destroyed with its call, whose responder then answers.
                auto shared = std::make_shared<std::move_only_function<void()>>(std::move(task));
                app.loop().post([shared] { (*shared)(); });
            },
        .events = EventSink([&app] { return app.state<EventBus>(); }),
    };
}

// The pool and the permission table are kept by reference, so both must outlive the router.
CommandRouter::CommandRouter(RouterHooks hooks, BlockingPool& pool, const PermissionTable& permissions)
    : hooks_(std::move(hooks)), pool_(pool), permissions_(permissions) {
    // The road's own events, which the road's senders send whoever declares the rest.
#define KESTA_ROAD_EVENT(constant, name, type, target) note_event(road_events::constant.decl());
#include "road/road_events.def"
#undef KESTA_ROAD_EVENT
}

// Checks a whole batch and writes nothing, which lets `declare` refuse a family without leaving
// half of it in the tables.
Result<void, std::string> CommandRouter::check_rows(Owner owner,
                                                    std::span<const std::string_view> names) const {
    // Handlers may already be running on other threads once a call has come in, and they are
    // reached through `arms_` without a lock, so a later write would race with them.
    if (started_.load(std::memory_order_acquire))
        return fail(std::string("commands are registered before the first call"));
    for (std::size_t i = 0; i < names.size(); ++i) {
        const auto name = names[i];
        auto idx = find_command(name);
        if (!idx)
            return fail(fmt::format("{} is not a registered command", name));
        if (commands[*idx].owner != owner)
            return fail(fmt::format("{} belongs to the {} commands, not {}", name,
                                    owner_name(commands[*idx].owner), owner_name(owner)));
        // A name is taken if its row holds a handler or a contract, or if it stands earlier in
        // this batch. For {a, b, a}, the search at i = 2 covers the first two names and finds a.
        if (arms_[*idx] || contracts_[*idx].args ||
            std::find(names.begin(), names.begin() + i, name) != names.begin() + i)
            return fail(fmt::format("{} is declared already", name));
    }
    return {};
}

Result<void, std::string> CommandRouter::declare(Owner owner, std::span<const CommandEntry> entries) {
    std::vector<std::string_view> names;
    names.reserve(entries.size());
    for (const auto& e : entries) {
        names.push_back(e.contract.name);
        if (!e.handler || !e.contract.args || !e.contract.answer)
            return fail(fmt::format("{} was given no handler, or an empty contract", e.contract.name));
    }
    if (auto r = check_rows(owner, names); !r)
        return r;
    // Writing starts only after the whole batch has passed. The lookup cannot come back empty
    // here, because check_rows found every name.
    for (const auto& e : entries) {
        const std::size_t i = *find_command(e.contract.name);
        arms_[i] = e.handler;
        contracts_[i] = e.contract;
    }
    return {};
}

// A bad declaration is recorded as a problem instead of failing, so `event` still hands out its
// handle. Of two declarations with one name, the first stays in the list.
void CommandRouter::note_event(const EventDecl& decl) {
    if (!valid_event_name(decl.name) || !decl.payload) {
        problems_.push_back(fmt::format("the event \"{}\" has no valid name or payload type", decl.name));
        return;
    }
    if (std::ranges::find(events_, decl.name, &EventDecl::name) != events_.end()) {
        problems_.push_back(fmt::format("the event \"{}\" is declared twice", decl.name));
        return;
    }
    events_.push_back(decl);
}

// Repeats are accepted here; `codes` merges them or reports a clash.
void CommandRouter::declare_codes(std::span<const Code> codes) {
    extra_codes_.insert(extra_codes_.end(), codes.begin(), codes.end());
}

Result<std::vector<Code>, std::string> CommandRouter::codes() const {
    std::vector<Code> out;
    // The road's codes fill the front of `out` in table order, and the sort below starts behind
    // them, so their order never changes.
    for (const auto& row : code_rows)
        out.push_back(row.code);
    std::vector<Code> own;
    auto add = [&](Code c) -> Result<void, std::string> {
        for (const auto& seen : out)
            if (seen.name() == c.name()) {
                // Code's == compares names only, so it could not tell these apart. The same name
                // and text give the same `own_code` object and so the same pointer, which is a
                // harmless repeat. The same name with another text, or a feature's code named like
                // one of the road's ("busy"), differs in `own` and fails.
                if (seen.own != c.own || seen.road != c.road)
                    return fail(fmt::format("two different refusal codes are named {}", c.name()));
                return {};
            }
        out.push_back(c);
        return {};
    };
    for (const auto& c : contracts_)
        for (auto code : c.refusals)
            if (auto r = add(code); !r)
                return fail(std::move(r.error()));
    for (auto code : extra_codes_)
        if (auto r = add(code); !r)
            return fail(std::move(r.error()));
    // The features' codes after the road's, by name, whichever family declared them first.
    std::sort(out.begin() + static_cast<std::ptrdiff_t>(code_rows.size()), out.end(),
              [](const Code& a, const Code& b) { return a.name() < b.name(); });
    return out;
}

bool CommandRouter::registered(std::string_view name) const {
    auto idx = find_command(name);
    return idx && static_cast<bool>(arms_[*idx]);
}

void CommandRouter::call(const CallContext& context, std::string_view name, json::Value args,
                         Responder responder, std::string args_text) {
    // Set before any check, so even a refused call ends the declaring of commands.
    started_.store(true, std::memory_order_release);

    // 1. Permissions come first, so a refused name gets this text even while the app is locked.
    if (!permissions_.allowed(name, context.window_label, context.webview_label, context.origin_local)) {
        responder.error_text(not_allowed_text(name));
        return;
    }

    // 2. The lock gate: one state lookup and one flag read.
    if (!passes_lock_gate(name) && hooks_.lock_flag) {
        const std::atomic<bool>* locked = hooks_.lock_flag();
        if (locked && locked->load(std::memory_order_acquire)) {
            // This command's errors are structured, so its caller gets a record instead of the
            // plain text and code.
            if (name == command_names::plugin_call) {
                // The record holds no path, so writing it cannot fail.
                responder.error(json::to_value(kesta::plugin::locked_error_record()).value());
            } else {
                responder.refuse(RefusalCode::app_locked, locked_text);
            }
            return;
        }
    }

    // 3. The name table.
    auto idx = find_command(name);
    // A name that is in the table but has no handler yet gets the same answer as an unknown one.
    if (!idx || !arms_[*idx]) {
        responder.error_text(not_found_text(name));
        return;
    }

    // `responder` and `args` are moved from here on; any later answer must go through `c`. The
    // context is copied, since a queued call outlives the caller's.
    CommandCall c{context, &commands[*idx], std::move(args), std::move(responder), std::move(args_text)};
    if (c.row->arm == Arm::Sync)
        run_sync(std::move(c));
    else
        run_async(std::move(c));
}

namespace {
// If the wrapper answered before it threw, or moved the responder away, the error text is dropped,
// because a Responder without its function ignores answers.
void invoke(const Wrapper& wrapper, CommandCall& c) {
    try {
        wrapper(c);
    } catch (const std::exception& e) {
        c.responder.error_text(task_failed_text(e.what()));
    } catch (...) {
        c.responder.error_text(task_failed_text("unknown failure"));
    }
}
} // namespace

void CommandRouter::run_sync(CommandCall c) {
    // The row's distance from the start of `commands` is its index in `arms_`. The queued task
    // keeps a reference into that array, so the router must outlive it.
    const Wrapper& wrapper = arms_[c.row - commands.data()];
    // Without an `on_loop_thread` hook the command runs directly on the calling thread.
    if (!hooks_.on_loop_thread || hooks_.on_loop_thread()) {
        invoke(wrapper, c);
        return;
    }
    // Called from another thread (a serve-mode connection): synchronous commands still run on the
    // main loop, which is where they may touch main-thread services.
    hooks_.post_to_loop([&wrapper, c = std::move(c)]() mutable { invoke(wrapper, c); });
}

void CommandRouter::run_async(CommandCall c) {
    const Wrapper& wrapper = arms_[c.row - commands.data()];
    pool_.spawn([&wrapper, c = std::move(c)](std::stop_token stop) mutable {
        // The pool supplies the stop token when the job starts, so it is set before the wrapper
        // can look at it.
        c.stop = std::move(stop);
        invoke(wrapper, c);
    });
}

} // namespace kesta::app
