// Commands that read facts about the whole library. None takes `lib` or sends an event, though
// duplicate_groups stores the hashes it computes. Names and counts cover every live item, locked
// folders included (they name no item); the duplicate groups leave out items of closed locks.
#include "commands/library_facts.hpp"

#include "commands/family.hpp"
#include "commands/hand_args.hpp"
#include "road/binder.hpp"
#include "road/contract.hpp"
#include "road/frame.hpp"

#include "kesta/core/library/hashes.hpp"
#include "kesta/core/library/items.hpp"
#include "kesta/core/library_core.hpp"
#include "kesta/wire/command_records.hpp"

#include <algorithm>

namespace kesta::app {

Result<std::vector<core::DuplicateGroup>, core::CoreError>
hash_then_group(core::Library& lib, std::int64_t limit, const MonoClock& clock, const FillHashes& fill) {
    const std::int64_t deadline = clock() + kHashBudgetMs;
    while (clock() < deadline) {
        // A failure only ends the hashing: the groups of what is hashed are still worth answering.
        auto stored = fill(lib, kHashBatch);
        if (!stored || *stored == 0)
            break;
    }
    return lib.hashes().duplicate_groups(std::clamp<std::int64_t>(limit, 1, kMaxDuplicateGroups));
}

namespace {

void cmd_duplicate_groups(const LibraryContext& c, CommandCall& call) {
    cmd::LibArgs a;
    cmd::args::Limit rec;
    if (!cmd::take_lib_args(call, c.library, a) || !cmd::take_record(call, rec))
        return;
    const auto limit = rec.limit;
    cmd::run_library_job(
        call, a,
        [&](LibCtx& ctx) {
            return hash_then_group(*ctx.lib, limit, steady_ms, [](core::Library& lib, std::int64_t n) {
                return lib.hashes().fill_missing_hashes(n);
            });
        },
        cmd::no_after);
}

} // namespace

Result<void, std::string> register_library_fact_commands(CommandRouter& router, LibraryContextPtr c) {
    // list_cameras, list_lenses and unhashed_count are rows of the binder.
    return cmd::declare_with_rows(router, Owner::Tags, cmd::RowGroup::LibraryFacts, c->library,
                                  {
                                      command<cmd::args::Limit, std::vector<core::DuplicateGroup>>(
                                          "duplicate_groups", with_context(c, cmd_duplicate_groups)),
                                  });
}

} // namespace kesta::app
