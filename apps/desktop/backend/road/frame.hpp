#pragma once
// The shape every library command shares on top of the road: the arguments read in parameter
// order (state, `lib` where the command takes it, then its own keys), the current library context
// checked against `lib`, one job on the library whose error becomes its display text, the
// after-effects only on success, then the answer. The road already runs the wrapper on the
// blocking pool and turns an escaping exception into "task: …".
#include "road/feature.hpp"
#include "road/router.hpp"
#include "road/wrapper.hpp"

#include "kesta/core/error.hpp"
#include "kesta/core/library/locks.hpp"
#include "kesta/core/library_core.hpp"
#include "library/state.hpp"

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>

namespace kesta::app::cmd {

// The argument readers of the road, under the names the library commands use.
using app::take;
using app::take_optional;

// The leading arguments of a library command.
struct LibArgs {
    std::shared_ptr<AppState> state;
    std::optional<std::string> lib; // read only when the command takes `lib`
};

// Whether a command addressed by item id must treat the item as unknown: the library does not
// hold it now (never did, purged, its folder removed) or it lies in a closed virtual-folder lock.
// A failed check counts as hidden. Asks the library, never a cache of items met before.
bool item_hidden(core::Library& lib, std::int64_t id);

// NotFound "item {id}": how a command addressed by one item answers for an item that is hidden.
core::CoreError hidden_item(std::int64_t id);

// The job of a command addressed by one item: `op(ctx)` for an item outside closed locks, the
// library's "not found" for one inside (or when the check fails).
template <class Op>
auto item_job(std::int64_t id, Op op) {
    return [id, op = std::move(op)](LibCtx& ctx) -> std::invoke_result_t<Op&, LibCtx&> {
        if (item_hidden(*ctx.lib, id))
            return fail(hidden_item(id));
        return op(ctx);
    };
}

// The edit over the ids outside closed locks, asked once. A failed lock check fails the edit: it
// must neither touch locked items nor answer "nothing changed" for an edit it never made.
template <class Edit>
auto edit_open(core::Library& lib, std::span<const std::int64_t> ids, Edit&& edit)
    -> decltype(edit(std::span<const std::int64_t>{})) {
    auto open = lib.locks().without_locked(ids);
    if (!open)
        return fail(std::move(open.error()));
    return std::forward<Edit>(edit)(std::span<const std::int64_t>(*open));
}

// Takes the application state of `library` (the family's or the feature's, as its entry binds
// it), then reads `lib` when the table says the command takes it. On failure the call is answered
// and false returned.
bool take_lib_args(CommandCall& call, const CurrentLibrary& library, LibArgs& out);

// The current context checked against `lib`, for commands whose work needs the shared context
// itself (events, threads); on failure the call is answered and null returned.
std::shared_ptr<LibCtx> checked_ctx(CommandCall& call, const LibArgs& args);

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
        call.responder.fail(ctx.error());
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

// After-effect of a change that lists show: "library-changed" to every window.
inline auto library_changed(const CurrentLibrary& library) {
    return [&library](const std::shared_ptr<LibCtx>&, const auto&...) { library.changed(); };
}

// After-effect of an edit of one item: "detail-changed" with its id.
inline auto detail_changed(const CurrentLibrary& library, std::int64_t id) {
    return [&library, id](const std::shared_ptr<LibCtx>&, const auto&...) {
        library.detail_changed(std::span(&id, 1));
    };
}

// A command without arguments of its own that answers one library operation.
template <class Op>
void answer_library_op(CommandCall& call, const CurrentLibrary& library, Op&& op) {
    LibArgs a;
    if (!take_lib_args(call, library, a))
        return;
    run_library_job(call, a, std::forward<Op>(op), no_after);
}

} // namespace kesta::app::cmd
