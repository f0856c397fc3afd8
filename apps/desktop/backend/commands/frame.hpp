#pragma once
// The shape every library command shares on top of the road: the arguments read in parameter
// order (state, `lib` where the command takes it, then its own keys), the current library context
// checked against `lib`, one job on the library whose error becomes its display text, the
// after-effects only on success, then the answer. The road already runs the wrapper on the
// blocking pool and turns an escaping exception into "task: …".
#include "shell-core/router.hpp"
#include "shell-core/wrapper.hpp"

#include "kesta/app/state.hpp"

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>

namespace kesta::core {
class Library;
}

namespace kesta::app::cmd {

// The argument readers of the road, under the names the library commands use.
using app::take;
using app::take_optional;

// The leading arguments of a library command.
struct LibArgs {
    std::shared_ptr<AppState> state;
    std::optional<std::string> lib; // read only when the command takes `lib`
};

// Whether an item lies in a closed virtual-folder lock; a failed lock check counts as locked, so
// commands addressed by item id treat such items as unknown.
bool item_hidden(core::Library& lib, std::int64_t id);

// Reads the application state, then `lib` when the table says the command takes it. On failure
// the call is answered and false returned.
bool take_lib_args(CommandCall& call, LibArgs& out);

// Steps after the arguments: the current context (held for the whole call), the `lib` check, the
// job, the after-effects, the answer.
//   job(LibCtx&) -> Result<T, E> where E has text() (CoreError, DecodeError) or is a string;
//   after(const std::shared_ptr<LibCtx>&, const T&) for a value, after(ctx) for none.
// After-effects get the job's own context, never whatever library is current by then: item ids
// belong to one library.
template <class Job, class After>
void run_library_job(CommandCall& call, const LibArgs& args, Job&& job, After&& after) {
    auto ctx = call_ctx(*args.state, args.lib);
    if (!ctx) {
        call.responder.error_text(ctx.error());
        return;
    }
    auto result = std::forward<Job>(job)(**ctx);
    if (result) {
        using T = typename decltype(result)::value_type;
        if constexpr (std::is_void_v<T>)
            std::forward<After>(after)(*ctx);
        else
            std::forward<After>(after)(*ctx, *result);
    }
    answer(call.responder, result);
}

// No after-effect.
inline constexpr auto no_after = [](const auto&...) {};

// A command without arguments of its own that answers one library operation.
template <class Op>
void answer_library_op(CommandCall& call, Op&& op) {
    LibArgs a;
    if (!take_lib_args(call, a))
        return;
    run_library_job(call, a, std::forward<Op>(op), no_after);
}

} // namespace kesta::app::cmd
