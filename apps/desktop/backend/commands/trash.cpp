// Trash, restore and purge. Only rows change: no file on disk is deleted or moved, not even to the
// desktop's trash. Ids in closed virtual-folder locks are dropped first, as unknown ids are, so an
// id-addressed call cannot reach an item the folder's password hides. Every success, also one that
// changed nothing, tells the windows to reload; none writes sidecars or sends "detail-changed".
#include "commands/trash.hpp"

#include "commands/family.hpp"
#include "commands/hand_args.hpp"
#include "road/contract.hpp"
#include "road/frame.hpp"

#include "kesta/base/log.hpp"
#include "kesta/core/library/edits.hpp"
#include "kesta/core/library/hashes.hpp"

#include <cstdint>
#include <string_view>

namespace kesta::app {

namespace {

using cmd::edit_open;
using cmd::LibArgs;
using cmd::run_library_job;
using cmd::take_lib_args;

constexpr std::string_view kTrashLog = "zelvik_kesta_lib";

void set_trashed(const LibraryContext& c, CommandCall& call, bool trashed) {
    LibArgs a;
    cmd::args::Ids rec;
    if (!take_lib_args(call, c.library, a) || !cmd::take_record(call, rec))
        return;
    const auto& ids = rec.ids;
    run_library_job(
        call, a,
        [&](LibCtx& ctx) {
            return edit_open(*ctx.lib, ids,
                             [&](auto open) { return ctx.lib->edits().set_trashed(open, trashed); });
        },
        cmd::library_changed(c.library));
}

void cmd_trash_items(const LibraryContext& c, CommandCall& call) {
    set_trashed(c, call, true);
}

void cmd_restore_items(const LibraryContext& c, CommandCall& call) {
    set_trashed(c, call, false);
}

// The rows go in one transaction; then the cached pictures of every file that left the library.
// A cache that cannot be cleaned only costs disk space: the purge stands and is answered.
void cmd_purge_items(const LibraryContext& c, CommandCall& call) {
    LibArgs a;
    cmd::args::Ids rec;
    if (!take_lib_args(call, c.library, a) || !cmd::take_record(call, rec))
        return;
    const auto& ids = rec.ids;
    run_library_job(
        call, a,
        [&](LibCtx& ctx) -> Result<std::uint64_t, core::CoreError> {
            auto purged =
                edit_open(*ctx.lib, ids, [&](auto open) { return ctx.lib->hashes().purge_items(open); });
            if (!purged)
                return fail(std::move(purged.error()));
            for (const auto& [file, error] : drop_cached_pictures(*a.state, purged->second))
                log::warn(kTrashLog, "purge: thumbnail cache of {}: {}", file.string(), error);
            return purged->first;
        },
        cmd::library_changed(c.library));
}

} // namespace

std::vector<std::pair<std::filesystem::path, std::string>>
drop_cached_pictures(const AppState& state, std::span<const std::filesystem::path> files) {
    std::vector<std::pair<std::filesystem::path, std::string>> failed;
    for (const auto& cache : {state.thumbs, state.large}) {
        if (!cache || files.empty())
            continue;
        const auto results = cache->invalidate_many(files);
        for (std::size_t i = 0; i < results.size(); ++i)
            if (!results[i])
                failed.emplace_back(files[i], results[i].error().text());
    }
    return failed;
}

Result<void, std::string> register_trash_commands(CommandRouter& router, LibraryContextPtr c) {
    return router.declare(
        Owner::Items,
        {
            command<cmd::args::Ids, std::uint64_t>("trash_items", with_context(c, cmd_trash_items)),
            command<cmd::args::Ids, std::uint64_t>("restore_items", with_context(c, cmd_restore_items)),
            command<cmd::args::Ids, std::uint64_t>("purge_items", with_context(c, cmd_purge_items)),
        });
}

} // namespace kesta::app
