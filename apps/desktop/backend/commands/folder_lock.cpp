// The folder-lock commands. The road runs each wrapper on the blocking pool, so the Argon2id work
// and the wait after a wrong password never hold a runtime worker. The three password commands
// take ONE_AT_A_TIME first and only then the library context, so a library switch while they
// wait in turn is seen by their `lib` check. Each command writes at most once, as its last step,
// and tells the windows only after a success.
#include "commands/folder_lock.hpp"
#include "commands/family.hpp"

#include "commands/hand_args.hpp"
#include "pin/feature.hpp"
#include "pin/pin.hpp"
#include "pinterest/entries.hpp"
#include "pinterest/feature.hpp"
#include "road/contract.hpp"
#include "road/frame.hpp"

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

Result<void, Failure> check(const LibraryContext& c, LibCtx& ctx, std::int64_t id,
                            std::string_view password) {
    auto hash = ctx.lib->locks().vfolder_lock_hash(id);
    if (!hash)
        return fail(failure_of(hash.error()));
    if (!*hash)
        return fail(failure_of(AppLockError::NotOn));
    // A stored string out of bounds is a mismatch without any hashing (the row may come from a
    // library file made elsewhere).
    if (applock::verify_password(**hash, password))
        return {};
    if (c.seams.lock_sleep)
        c.seams.lock_sleep(kWrongDelay);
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
void close_locked_item_windows(const LibraryContext& c, LibCtx& ctx) {
    const auto& records = c.item_windows;
    for (const auto& [label, info] : records->entries()) {
        if (info.lib != ctx.key)
            continue;
        auto locked = ctx.lib->locks().item_locked(info.id);
        if (locked && !*locked)
            continue;
        records->remove(label);
        (void)c.desktop->window_op(label, WindowOp::Close);
    }
}

// A lock that closed hides its items from the windows that show one picture each too: the pin
// and item windows close and the Pinterest side panel lists them no more.
void hide_from_windows(const LibraryContext& c, const LockedWindows& windows, LibCtx& ctx) {
    if (auto state = c.library.state())
        state->locks_closed.fetch_add(1);
    close_locked_item_windows(c, ctx);
    if (windows.pins)
        pin::close_locked(windows.pins->pins(), windows.pins->desktop(), *ctx.lib);
    if (!windows.pinterest || !pinterest::drop_locked(windows.pinterest->state(), *ctx.lib))
        return;
    if (auto host = windows.pinterest->windows())
        host->evaluate("pinterest-side", "window.__zvPinterestReload&&window.__zvPinterestReload()");
}

// The family's context and the windows a lock hides its items from, which its entries hold.
struct Locks {
    LibraryContextPtr context;
    LockedWindows windows;
    const LibraryContext& c() const { return *context; }
};

// The answer of a password command, then "library-changed" after a success.
void answer_and_tell(const LibraryContext& c, CommandCall& call, const Result<void, Failure>& r) {
    if (r)
        c.library.changed();
    answer(call.responder, r);
}

// The password commands: arguments first (refused before any work), then ONE_AT_A_TIME, then
// the context of the whole call, checked against `lib`.
template <class Rec, class Op>
void password_command(const LibraryContext& c, CommandCall& call, Op op) {
    cmd::LibArgs a;
    Rec rec;
    if (!cmd::take_lib_args(call, c.library, a) || !cmd::take_record(call, rec))
        return;
    auto r = folder_lock::one(*a.state, [&]() -> Result<void, Failure> {
        auto ctx = call_ctx(*a.state, a.lib);
        if (!ctx)
            return fail(Failure(std::move(ctx.error())));
        return op(**ctx, rec);
    });
    answer_and_tell(c, call, r);
}

Result<void, Failure> core_result(Result<void, core::CoreError> r) {
    if (!r)
        return fail(failure_of(r.error()));
    return {};
}

void cmd_vfolder_locks(const Locks& f, CommandCall& call) {
    cmd::answer_library_op(call, f.c().library, [](LibCtx& ctx) { return ctx.lib->locks().vfolder_locks(); });
}

void cmd_vfolder_lock_set(const Locks& f, CommandCall& call) {
    const LibraryContext& c = f.c();
    const LockedWindows& windows = f.windows;
    password_command<LockSet>(c, call,
                              [&c, &windows](LibCtx& ctx, const LockSet& rec) -> Result<void, Failure> {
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
                                  } else if (auto ok = folder_lock::check(c, ctx, rec.id, *rec.old); !ok) {
                                      return ok;
                                  }
                                  auto hash = hash_password(rec.password);
                                  if (!hash)
                                      return fail(failure_of(hash.error()));
                                  if (auto r = locks.set_vfolder_lock(rec.id, *hash, rec.hint); !r)
                                      return fail(failure_of(r.error()));
                                  hide_from_windows(c, windows, ctx);
                                  return {};
                              });
}

void cmd_vfolder_unlock(const Locks& f, CommandCall& call) {
    const LibraryContext& c = f.c();
    password_command<IdPassword>(c, call, [&c](LibCtx& ctx, const IdPassword& rec) -> Result<void, Failure> {
        if (auto ok = folder_lock::check(c, ctx, rec.id, rec.password); !ok)
            return ok;
        return core_result(ctx.lib->locks().set_vfolder_unlocked(rec.id, true));
    });
}

void cmd_vfolder_lock_remove(const Locks& f, CommandCall& call) {
    const LibraryContext& c = f.c();
    password_command<IdPassword>(c, call, [&c](LibCtx& ctx, const IdPassword& rec) -> Result<void, Failure> {
        if (auto ok = folder_lock::check(c, ctx, rec.id, rec.password); !ok)
            return ok;
        return core_result(ctx.lib->locks().remove_vfolder_lock(rec.id));
    });
}

// No password and no wait: never behind a running password operation. A folder without a lock
// changes nothing and still answers null with the event.
void cmd_vfolder_lock_now(const Locks& f, CommandCall& call) {
    cmd::LibArgs a;
    cmd::args::Id rec;
    if (!cmd::take_lib_args(call, f.c().library, a) || !cmd::take_record(call, rec))
        return;
    cmd::run_library_job(
        call, a, [&](LibCtx& ctx) { return ctx.lib->locks().set_vfolder_unlocked(rec.id, false); },
        [&f](const std::shared_ptr<LibCtx>& ctx) {
            hide_from_windows(f.c(), f.windows, *ctx);
            f.c().library.changed();
        });
}

constexpr auto kCheckRefusals = refusals<RefusalCode::wrong_password>;
constexpr auto kSetRefusals =
    refusals<RefusalCode::wrong_password, RefusalCode::empty_password, RefusalCode::password_too_long>;

} // namespace
} // namespace folder_lock_commands

Result<void, std::string> register_folder_lock_commands(CommandRouter& router, LibraryContextPtr c,
                                                        LockedWindows windows) {
    using namespace folder_lock_commands;
    auto f = std::make_shared<const Locks>(Locks{std::move(c), std::move(windows)});
    return router.declare(
        Owner::Locks,
        {
            command<NoArgs, std::vector<core::VFolderLock>>("vfolder_locks",
                                                            with_context(f, cmd_vfolder_locks)),
            command<LockSet, void, kSetRefusals>("vfolder_lock_set", with_context(f, cmd_vfolder_lock_set)),
            command<IdPassword, void, kCheckRefusals>("vfolder_unlock", with_context(f, cmd_vfolder_unlock)),
            command<IdPassword, void, kCheckRefusals>("vfolder_lock_remove",
                                                      with_context(f, cmd_vfolder_lock_remove)),
            command<cmd::args::Id, void>("vfolder_lock_now", with_context(f, cmd_vfolder_lock_now)),
        });
}

} // namespace kesta::app
