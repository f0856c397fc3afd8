// The folder-lock commands. The road runs each wrapper on the blocking pool, so the Argon2id work
// and the wait after a wrong password never hold a runtime worker. The three password commands
// take ONE_AT_A_TIME first and only then the library context, so a library switch while they
// wait in turn is seen by their `lib` check. Each command writes at most once, as its last step,
// and tells the windows only after a success.
#include "commands/folder_lock.hpp"

#include "commands/hand_args.hpp"
#include "pin/feature.hpp"
#include "pin/pin.hpp"
#include "pinterest/entries.hpp"
#include "pinterest/feature.hpp"
#include "road/contract.hpp"
#include "road/emitters.hpp"
#include "road/frame.hpp"

#include "kesta/app/app.hpp"
#include "kesta/app/shell_services.hpp"
#include "kesta/app/windows.hpp"
#include "kesta/core/library.hpp"
#include "kesta/core/library/locks.hpp"
#include "library/applock.hpp"
#include "library/item_windows.hpp"

#include <optional>
#include <thread>
#include <vector>

namespace kesta::app {

namespace folder_lock {

Result<void, Failure> check(const App& app, LibCtx& ctx, std::int64_t id, std::string_view password) {
    auto hash = ctx.lib->locks().vfolder_lock_hash(id);
    if (!hash)
        return fail(failure_of(hash.error()));
    if (!*hash)
        return fail(failure_of(AppLockError::NotOn));
    // A stored string out of bounds is a mismatch without any hashing (the row may come from a
    // library file made elsewhere).
    if (applock::verify_password(**hash, password))
        return {};
    if (auto sleeper = app.state<Sleeper>(); sleeper && sleeper->sleep)
        sleeper->sleep(kWrongDelay);
    else
        std::this_thread::sleep_for(kWrongDelay);
    return fail(failure_of(AppLockError::Wrong));
}

} // namespace folder_lock

// Named for the unity batches, which join the files of a level.
namespace folder_lock_commands {
namespace {

struct IdPassword {
    std::int64_t id = 0;
    std::string password;
    static constexpr auto keys() {
        return StaticList{cmd::key("id", &IdPassword::id), cmd::key("password", &IdPassword::password)};
    }
};

// `old` absent or null: no old password; "" is an old password like any other.
struct LockSet {
    std::int64_t id = 0;
    std::string password;
    std::string hint;
    std::optional<std::string> old;
    static constexpr auto keys() {
        return StaticList{cmd::key("id", &LockSet::id), cmd::key("password", &LockSet::password),
                          cmd::key("hint", &LockSet::hint), cmd::key("old", &LockSet::old)};
    }
};

// The item windows of the library's locked items: their records go first, so that a page that
// loads before its window is gone shows nothing, then the windows close.
void close_locked_item_windows(App& app, LibCtx& ctx) {
    auto records = item_windows(app);
    for (const auto& [label, info] : records->entries()) {
        if (info.lib != ctx.key)
            continue;
        auto locked = ctx.lib->locks().item_locked(info.id);
        if (locked && !*locked)
            continue;
        records->remove(label);
        (void)app.services().window_op(label, WindowOp::Close);
    }
}

// A lock that closed hides its items from the windows that show one picture each too: the pin
// and item windows close and the Pinterest side panel lists them no more.
void hide_from_windows(App& app, const LockedWindows& windows, LibCtx& ctx) {
    if (auto state = app.state<AppState>())
        state->locks_closed.fetch_add(1);
    close_locked_item_windows(app, ctx);
    if (windows.pins)
        pin::close_locked(windows.pins->pins(), windows.pins->desktop(), *ctx.lib);
    if (!windows.pinterest || !pinterest::drop_locked(windows.pinterest->state(), *ctx.lib))
        return;
    if (auto host = windows.pinterest->windows())
        host->evaluate("pinterest-side", "window.__zvPinterestReload&&window.__zvPinterestReload()");
}

// The answer of a password command, then "library-changed" after a success.
void answer_and_tell(CommandCall& call, const Result<void, Failure>& r) {
    if (r)
        emit_library_changed(*call.app);
    answer(call.responder, r);
}

// The password commands: arguments first (refused before any work), then ONE_AT_A_TIME, then
// the context of the whole call, checked against `lib`.
template <class Rec, class Op>
void password_command(CommandCall& call, Op op) {
    cmd::LibArgs a;
    Rec rec;
    if (!cmd::take_lib_args(call, a) || !cmd::take_record(call, rec))
        return;
    auto r = folder_lock::one(*a.state, [&]() -> Result<void, Failure> {
        auto ctx = call_ctx(*a.state, a.lib);
        if (!ctx)
            return fail(Failure(std::move(ctx.error())));
        return op(**ctx, rec);
    });
    answer_and_tell(call, r);
}

Result<void, Failure> core_result(Result<void, core::CoreError> r) {
    if (!r)
        return fail(failure_of(r.error()));
    return {};
}

void cmd_vfolder_locks(CommandCall& call) {
    cmd::answer_library_op(call, [](LibCtx& ctx) { return ctx.lib->locks().vfolder_locks(); });
}

void cmd_vfolder_lock_set(const LockedWindows& windows, CommandCall& call) {
    App& app = *call.app;
    password_command<LockSet>(call,
                              [&app, &windows](LibCtx& ctx, const LockSet& rec) -> Result<void, Failure> {
                                  auto& locks = ctx.lib->locks();
                                  auto stored = locks.vfolder_lock_hash(rec.id);
                                  if (!stored)
                                      return fail(failure_of(stored.error()));
                                  // The lock and the old password come before the new one.
                                  if (!rec.old) {
                                      if (*stored)
                                          return fail(failure_of(AppLockError::AlreadyOn));
                                  } else if (!*stored) {
                                      return fail(failure_of(AppLockError::NotOn));
                                  } else if (auto ok = folder_lock::check(app, ctx, rec.id, *rec.old); !ok) {
                                      return ok;
                                  }
                                  auto hash = hash_password(rec.password);
                                  if (!hash)
                                      return fail(failure_of(hash.error()));
                                  if (auto r = locks.set_vfolder_lock(rec.id, *hash, rec.hint); !r)
                                      return fail(failure_of(r.error()));
                                  hide_from_windows(app, windows, ctx);
                                  return {};
                              });
}

void cmd_vfolder_unlock(CommandCall& call) {
    const App& app = *call.app;
    password_command<IdPassword>(call, [&app](LibCtx& ctx, const IdPassword& rec) -> Result<void, Failure> {
        if (auto ok = folder_lock::check(app, ctx, rec.id, rec.password); !ok)
            return ok;
        return core_result(ctx.lib->locks().set_vfolder_unlocked(rec.id, true));
    });
}

void cmd_vfolder_lock_remove(CommandCall& call) {
    const App& app = *call.app;
    password_command<IdPassword>(call, [&app](LibCtx& ctx, const IdPassword& rec) -> Result<void, Failure> {
        if (auto ok = folder_lock::check(app, ctx, rec.id, rec.password); !ok)
            return ok;
        return core_result(ctx.lib->locks().remove_vfolder_lock(rec.id));
    });
}

// No password and no wait: never behind a running password operation. A folder without a lock
// changes nothing and still answers null with the event.
void cmd_vfolder_lock_now(const LockedWindows& windows, CommandCall& call) {
    cmd::LibArgs a;
    cmd::args::Id rec;
    if (!cmd::take_lib_args(call, a) || !cmd::take_record(call, rec))
        return;
    App& app = *call.app;
    cmd::run_library_job(
        call, a, [&](LibCtx& ctx) { return ctx.lib->locks().set_vfolder_unlocked(rec.id, false); },
        [&app, windows](const std::shared_ptr<LibCtx>& ctx) {
            hide_from_windows(app, windows, *ctx);
            emit_library_changed(app);
        });
}

constexpr auto kCheckRefusals = refusals<RefusalCode::wrong_password>;
constexpr auto kSetRefusals =
    refusals<RefusalCode::wrong_password, RefusalCode::empty_password, RefusalCode::password_too_long>;

constexpr CommandContract kFolderLockContracts[] = {
    contract<NoArgs, std::vector<core::VFolderLock>>("vfolder_locks"),
    contract<LockSet, void>("vfolder_lock_set", kSetRefusals),
    contract<IdPassword, void>("vfolder_unlock", kCheckRefusals),
    contract<IdPassword, void>("vfolder_lock_remove", kCheckRefusals),
    contract<cmd::args::Id, void>("vfolder_lock_now"),
};

} // namespace
} // namespace folder_lock_commands

Result<void, std::string> register_folder_lock_commands(CommandRouter& router, LockedWindows windows) {
    using namespace folder_lock_commands;
    if (auto r = router.declare_contracts(Owner::Locks, kFolderLockContracts); !r)
        return r;
    return router.register_family(
        Owner::Locks,
        {
            {"vfolder_locks", cmd_vfolder_locks},
            {"vfolder_lock_set", [windows](CommandCall& c) { cmd_vfolder_lock_set(windows, c); }},
            {"vfolder_unlock", cmd_vfolder_unlock},
            {"vfolder_lock_remove", cmd_vfolder_lock_remove},
            {"vfolder_lock_now", [windows](CommandCall& c) { cmd_vfolder_lock_now(windows, c); }},
        });
}

} // namespace kesta::app
