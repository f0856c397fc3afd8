// similar_groups runs the scan on the blocking pool against the library that was current when it
// was called: a library switch stops new hash jobs and silences its progress, and the answer still
// holds the groups of that library's stored hashes.
#include "commands/similar.hpp"

#include "commands/family.hpp"
#include "road/binder.hpp"
#include "road/frame.hpp"
#include "road/road_events.hpp"
#include "similar_scan/similar_scan.hpp"

#include "kesta/base/log.hpp"
#include "kesta/wire/command_records.hpp"

#include <fmt/format.h>

#include <optional>
#include <vector>

namespace kesta::app {

namespace similar_args {
// Only these pictures when given; how alike two pictures must be to group.
struct Groups {
    std::optional<std::vector<std::int64_t>> restrict_ids;
    float similarity = 0;
    static constexpr auto keys() {
        using cmd::key;
        return StaticList{key("restrict", &Groups::restrict_ids), key("similarity", &Groups::similarity)};
    }
};
} // namespace similar_args

namespace {

// Each group under the id of the picture it was grown from.
std::vector<core::DuplicateGroup> similar_answer(std::vector<std::vector<std::int64_t>> groups) {
    std::vector<core::DuplicateGroup> out;
    out.reserve(groups.size());
    for (auto& g : groups)
        out.push_back({fmt::format("similar-{}", g.front()), std::move(g)});
    return out;
}

void cmd_similar_groups(const LibraryContext& c, CommandCall& call) {
    cmd::LibArgs a;
    similar_args::Groups args;
    if (!cmd::take_lib_args(call, c.library, a) || !cmd::take_record(call, args))
        return;
    const auto& restrict_ids = args.restrict_ids;
    const float similarity = args.similarity;
    auto ctx = cmd::checked_ctx(call, a);
    if (!ctx)
        return;
    // The scan goes on while its library is current.
    auto run = similar_scan::hash_and_group(
        *ctx->lib, a.state->thumbs.get(), restrict_ids,
        [&](std::uint64_t done, std::uint64_t total) {
            c.library.send_if_current(ctx, road_events::similar_progress, Progress{done, total});
        },
        similarity, [&] { return c.library.is_current(ctx); });
    if (!run) {
        call.responder.error_text(run.error());
        return;
    }
    log::info(similar_scan::kLogTarget, "{}", similar_scan::run_summary(*run));
    using Groups = Result<std::vector<core::DuplicateGroup>, std::string>;
    answer(call.responder, Groups(similar_answer(std::move(run->groups))));
}

} // namespace

Result<void, std::string> register_similar_commands(CommandRouter& router, LibraryContextPtr c) {
    return router.declare(Owner::Items, {
                                            command<similar_args::Groups, std::vector<core::DuplicateGroup>,
                                                    refusals<RefusalCode::cancelled>>(
                                                "similar_groups", with_context(c, cmd_similar_groups)),
                                        });
}

} // namespace kesta::app
