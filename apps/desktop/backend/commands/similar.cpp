// similar_groups runs the scan on the blocking pool against the library that was current when it
// was called: a library switch stops new hash jobs and silences its progress, and the answer still
// holds the groups of that library's stored hashes.
#include "commands/similar.hpp"

#include "commands/frame.hpp"
#include "similar_scan/similar_scan.hpp"

#include "kesta/base/log.hpp"
#include "kesta/wire/command_records.hpp"

#include <fmt/format.h>

#include <optional>
#include <vector>

namespace kesta::app {

namespace {

// Each group under the id of the picture it was grown from.
std::vector<core::DuplicateGroup> similar_answer(std::vector<std::vector<std::int64_t>> groups) {
    std::vector<core::DuplicateGroup> out;
    out.reserve(groups.size());
    for (auto& g : groups)
        out.push_back({fmt::format("similar-{}", g.front()), std::move(g)});
    return out;
}

void cmd_similar_groups(CommandCall& call) {
    cmd::LibArgs a;
    std::optional<std::vector<std::int64_t>> restrict_ids;
    float similarity = 0;
    if (!cmd::take_lib_args(call, a) || !cmd::take_optional(call, "restrict", restrict_ids) ||
        !cmd::take(call, "similarity", similarity))
        return;
    auto ctx = cmd::checked_ctx(call, a);
    if (!ctx)
        return;
    const App& app = *call.app;
    auto run = similar_scan::hash_and_group(
        *ctx->lib, a.state->thumbs.get(), restrict_ids,
        [&](std::uint64_t done, std::uint64_t total) { emit_similar_progress_if_current(app, ctx, done, total); },
        similarity, [&] { return similar_keep_going(app, ctx); });
    if (!run) {
        call.responder.error_text(run.error());
        return;
    }
    log::info(similar_scan::kLogTarget, "{}", similar_scan::run_summary(*run));
    using Groups = Result<std::vector<core::DuplicateGroup>, std::string>;
    answer(call.responder, Groups(similar_answer(std::move(run->groups))));
}

} // namespace

Result<void, std::string> register_similar_commands(CommandRouter& router) {
    return router.register_family(Owner::Cull, {{"similar_groups", cmd_similar_groups}});
}

} // namespace kesta::app
