#pragma once
// The Dorsk command family: the frame its commands share and the account commands dorsk_status,
// dorsk_pair_invite and dorsk_unpair. Later Dorsk commands register here and use the frame.
#include "dorsk/errors.hpp"
#include "road/binder.hpp"
#include "road/frame.hpp"
#include "road/refusal.hpp"

#include "kesta/base/result.hpp"

#include <memory>
#include <string>
#include <type_traits>
#include <utility>

namespace kesta::app {

class CommandRouter;

namespace dorsk {
class DorskFeature;
}

namespace dorsk_cmd {

// The frame's reading, in the commands' parameter order: AppState, `lib` where the table says the
// command takes it, then the command's keys; the first failure answers the call.
template <class Rec>
bool dorsk_args(CommandCall& call, const CurrentLibrary& library, cmd::LibArgs& lib_args, Rec& rec) {
    return cmd::take_lib_args(call, library, lib_args) && cmd::take_record(call, rec);
}

// The frame's reading into `rec`, then the current library checked against `lib`; null when
// either answered the call.
template <class Rec>
std::shared_ptr<LibCtx> dorsk_ctx(CommandCall& call, const CurrentLibrary& library, Rec& rec) {
    cmd::LibArgs lib_args;
    if (!dorsk_args(call, library, lib_args, rec))
        return nullptr;
    return cmd::checked_ctx(call, lib_args);
}

// The body on the road's blocking pool (the road runs the wrapper there): for a command that takes
// `lib`, the current library checked against it first ("Kho ảnh vừa đổi, thao tác bị huỷ"); then
// `body()` -> Result<T, Failure>, answered as T's record (null for void) or the failure's text and
// code.
template <class Body>
void dorsk_job(CommandCall& call, const cmd::LibArgs& lib_args, Body&& body) {
    if (call.row->takes_lib && !cmd::checked_ctx(call, lib_args))
        return;
    answer(call.responder, std::forward<Body>(body)());
}

// A command that answers one library operation: `op(library, rec)` -> Result<T, CoreError> in
// dorsk_job, on the current library, answered as T's record or the error's text and store code.
template <class Rec, class Op>
void library_body(CommandCall& call, const CurrentLibrary& library, Op&& op) {
    cmd::LibArgs a;
    Rec args;
    if (!dorsk_args(call, library, a, args))
        return;
    dorsk_job(call, a, [&] {
        auto ctx = call_ctx(*a.state, a.lib);
        using T = typename decltype(op(*(*ctx)->lib, args))::value_type;
        if (!ctx)
            return Result<T, Failure>(fail(std::move(ctx.error())));
        auto done = op(*(*ctx)->lib, args);
        if (!done)
            return Result<T, Failure>(fail(dorsk::store_err(done.error())));
        if constexpr (std::is_void_v<T>)
            return Result<T, Failure>();
        else
            return Result<T, Failure>(std::move(*done));
    });
}

} // namespace dorsk_cmd

// Registers the Dorsk family; its handlers hold `feature`.
Result<void, std::string> register_dorsk_commands(CommandRouter& router, dorsk::DorskFeature& feature);

} // namespace kesta::app
