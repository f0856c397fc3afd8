#pragma once
// The command road, the same for every transport: permission check, lock gate, name dispatch,
// then the command's wrapper, synchronously on the main loop or as a job on the blocking pool.
// Every outcome reaches the caller through its Responder; no command can tell which transport
// called it.
#include "road/commands_table.hpp"
#include "road/contract.hpp"
#include "road/core_refusals.hpp"
#include "road/events.hpp"
#include "road/permissions.hpp"
#include "road/responder.hpp"
#include "runtime/blocking_pool.hpp"

#include "kesta/base/json.hpp"
#include "kesta/base/product.hpp"
#include "kesta/base/result.hpp"

#include <array>
#include <atomic>
#include <functional>
#include <initializer_list>
#include <optional>
#include <span>
#include <stop_token>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

namespace kesta::app {

class App;

// Who is calling, as the transport established it. `origin_local` is true only for a page of our
// own origin in the top frame of one of our own web views (or a serve-mode client that showed
// its label token); anything else is refused by the permission table.
struct CallContext {
    std::string window_label;
    std::string webview_label;
    bool origin_local = false;
};

// One call, as a wrapper receives it. What the command works on its entry binds (a family's
// context, a feature): a call carries nothing of the application.
struct CommandCall {
    CallContext context;
    const CommandRow* row = nullptr;
    json::Value args;
    Responder responder;
    // The arguments as the transport received them, when it had them as text (serve mode's body);
    // empty otherwise. Reading a record from it sees a key given twice, which `args` no longer
    // shows.
    std::string args_text;
    // A job's stop: asked for at the exit (the App's token reaches the pool's jobs). Never asked for
    // on a synchronous call. A long job looks at it between its steps and answers "task: cancelled".
    std::stop_token stop{};

    std::string_view name() const { return row->name; }
    // The argument reader with the command's exact failure texts.
    json::Args arguments() const { return json::Args(row->name, args); }
};

// Reads a required argument into `out`; on failure answers the reader's text and returns false.
template <class T>
bool take(CommandCall& call, std::string_view key, T& out) {
    auto v = call.arguments().get<T>(key);
    if (!v) {
        call.responder.error_text(v.error().text());
        return false;
    }
    out = std::move(*v);
    return true;
}

// The same for an optional argument: absent and null are none.
template <class T>
bool take_optional(CommandCall& call, std::string_view key, std::optional<T>& out) {
    auto v = call.arguments().get_optional<T>(key);
    if (!v) {
        call.responder.error_text(v.error().text());
        return false;
    }
    out = std::move(*v);
    return true;
}

// A command's wrapper. Shared by all calls of the command, possibly on several threads at once.
using Wrapper = std::function<void(CommandCall&)>;

// What the road needs of the running application.
struct RouterHooks {
    // The application lock's flag, or nullptr while the lock state is not registered (calls are
    // then not gated).
    std::function<const std::atomic<bool>*()> lock_flag;
    // The main loop: synchronous arms run there.
    std::function<bool()> on_loop_thread;
    std::function<void(std::move_only_function<void()>)> post_to_loop;
    // Where the events declared on the router go; nowhere when empty.
    EventSink events{};
};

// The hooks of a running application: its registered lock state and its main loop.
RouterHooks app_hooks(App& app);

class CommandRouter {
public:
    CommandRouter(RouterHooks hooks, BlockingPool& pool,
                  const PermissionTable& permissions = PermissionTable::builtin());
    CommandRouter(App& app, BlockingPool& pool,
                  const PermissionTable& permissions = PermissionTable::builtin())
        : CommandRouter(app_hooks(app), pool, permissions) {}

    // Declares one family's commands, each contract with its handler (road/contract.hpp); the arm
    // kind comes from the table. Fails, declaring none of them, for a name that is not in the
    // table, belongs to another family or is declared already, and after the first call.
    // Declaration happens during start-up, before any call.
    Result<void, std::string> declare(Owner owner, std::span<const CommandEntry> entries);
    Result<void, std::string> declare(Owner owner, std::initializer_list<CommandEntry> entries) {
        return declare(owner, std::span(entries.begin(), entries.size()));
    }
    bool registered(std::string_view name) const;

    // The contract of a row, or null while its family declares none.
    const CommandContract* contract(std::size_t row) const {
        return contracts_[row].args ? &contracts_[row] : nullptr;
    }

    // Declares the event `name` with its payload's type and windows, and answers its handle, which
    // sends to the router's event sink. A name declared twice, or not an event name, is a
    // problem the contract module reports (declaration_problems).
    template <class P>
    Event<P> event(std::string_view name, Target target = Target::Every) {
        const EventType<P> type{name, target};
        note_event(type.decl());
        return Event<P>(type, hooks_.events);
    }
    // Declares an event without a handle: one of a level that sends it typed through the App
    // (road/emitters.hpp).
    void declare_event(const EventDecl& decl) { note_event(decl); }
    // Every declared event, in declaration order: the road's own first.
    std::span<const EventDecl> events() const { return events_; }
    // Declares refusal codes that no contract names (a code an event carries).
    void declare_codes(std::span<const Code> codes);
    // Every code the page may read: the road's table, then each other code a contract or
    // declare_codes names, by name. Fails for two different codes of one name.
    Result<std::vector<Code>, std::string> codes() const;
    // What was declared wrong (an event declared twice, a bad event name); empty when nothing was.
    const std::vector<std::string>& declaration_problems() const { return problems_; }

    // Takes one call from a page. Answers through `responder`: at once for a refusal, an unknown
    // name or a synchronous command called on the loop thread; later for the others.
    void call(const CallContext& context, std::string_view name, json::Value args, Responder responder,
              std::string args_text = {});

private:
    void run_sync(CommandCall call);
    void run_async(CommandCall call);
    void note_event(const EventDecl& decl);
    Result<void, std::string> check_rows(Owner owner, std::span<const std::string_view> names) const;

    RouterHooks hooks_;
    BlockingPool& pool_;
    const PermissionTable& permissions_;
    std::array<Wrapper, command_count> arms_;
    std::array<CommandContract, command_count> contracts_{};
    std::vector<EventDecl> events_;
    std::vector<Code> extra_codes_;
    std::vector<std::string> problems_;
    std::atomic<bool> started_{false};
};

// Texts of the road.
inline constexpr std::string_view locked_text = kLockedText;
inline constexpr std::string_view app_not_ready_text = "app not ready";
std::string not_allowed_text(std::string_view name);
std::string not_found_text(std::string_view name);
// The failure of a wrapper that needs the application state before setup registered it.
std::string state_not_managed_text(std::string_view command);
// "task: " and the failure of a job that could not finish.
std::string task_failed_text(std::string_view what);

// Passes the lock gate: app_unlock, set_menu_icon, app_lock_status, compared exactly.
bool passes_lock_gate(std::string_view name);

// The `lib` check of library-bound commands: a given (not null) `lib` must equal the open
// library's key byte for byte; an empty text never does.
inline bool lib_matches(const std::optional<std::string>& lib, std::string_view key) {
    return !lib || *lib == key;
}

namespace detail {
template <class E>
std::string display_text(const E& e) {
    if constexpr (std::is_convertible_v<const E&, std::string_view>)
        return std::string(std::string_view(e));
    else
        return e.text();
}

// The code of an error of a type the road knows: a Failure's own, the store's by its kind; a
// plain text and any other type carry none (a family with codes of its own passes its table).
template <class E>
std::optional<Code> known_code(const E& e) {
    if constexpr (std::is_same_v<E, Failure>)
        return e.code;
    else if constexpr (std::is_same_v<E, core::CoreError>)
        return core_refusal(e);
    else
        return std::nullopt;
}
} // namespace detail

// Answers a job's result: the value as JSON (null for none), or the error's display text with the
// code that `codes(error)` gives it (none for an error the page does not tell apart).
template <class T, class E, class Codes>
void answer(Responder& r, const Result<T, E>& result, Codes&& codes) {
    if (!result) {
        const std::optional<Code> code = std::forward<Codes>(codes)(result.error());
        if (code)
            r.refuse(*code, detail::display_text(result.error()));
        else
            r.error_text(detail::display_text(result.error()));
        return;
    }
    if constexpr (std::is_void_v<T>) {
        r.ok(json::Value());
    } else if constexpr (std::is_same_v<T, json::Value>) {
        r.ok(*result);
    } else {
        auto v = json::to_value(*result);
        if (!v)
            r.error_text(task_failed_text(v.error().text()));
        else
            r.ok(std::move(*v));
    }
}

// The same with the codes of the types the road knows (Failure, CoreError).
template <class T, class E>
void answer(Responder& r, const Result<T, E>& result) {
    answer(r, result, [](const E& e) { return detail::known_code(e); });
}

} // namespace kesta::app
