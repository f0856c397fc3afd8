// The web link and the viewed time of one item, and the refresh of chosen items' cached pictures.
// An item in a closed virtual-folder lock is unknown here: "not found" for one item, skipped in a
// list, so its password is not bypassed by addressing the item directly.

// With few callers here, g++ 12 inlines the null answer's json::Value move and then reports the
// variant's other alternatives as "may be used uninitialized", a false positive of std::variant
// moves; it has to be silenced before the headers that hold that code.
#ifndef __clang__ // groups of g++ alone
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#endif

#include "commands/item_fields.hpp"

#include "commands/family.hpp"
#include "commands/hand_args.hpp"
#include "commands/trash.hpp"
#include "road/binder.hpp"
#include "road/contract.hpp"
#include "road/emitters.hpp"
#include "road/frame.hpp"

#include "kesta/core/library/edits.hpp"
#include "kesta/core/library/locks.hpp"

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace kesta::app {

namespace {

using cmd::LibArgs;
using cmd::run_library_job;
using cmd::take_lib_args;

// The link trimmed and written when it changed; the details are reloaded either way.
void cmd_set_url(const LibraryContext& c, CommandCall& call) {
    LibArgs a;
    cmd::args::IdUrl rec;
    if (!take_lib_args(call, c.library, a) || !cmd::take_record(call, rec))
        return;
    run_library_job(
        call, a,
        cmd::item_job(rec.id, [&](LibCtx& ctx) { return ctx.lib->edits().set_url(rec.id, rec.url); }),
        cmd::detail_changed(c.library, rec.id));
}

// Drops the cached pictures of the known, open items and marks their palettes as still to be
// computed; the pictures are made again when the windows ask for them. Nothing here fails the
// call: a skipped item is left as it was, a failing step is passed over, and every id sent goes
// into the event.
void cmd_refresh_thumbnail(const LibraryContext& c, CommandCall& call) {
    LibArgs a;
    cmd::args::Ids rec;
    if (!take_lib_args(call, c.library, a) || !cmd::take_record(call, rec))
        return;
    const auto& ids = rec.ids;
    run_library_job(
        call, a,
        [&](LibCtx& ctx) -> Result<void, std::string> {
            // A failed check skips every id; items gone since they were listed are skipped too.
            const std::vector<std::int64_t> open =
                ctx.lib->locks().shown_ids(ids).value_or(std::vector<std::int64_t>{});
            std::vector<std::int64_t> found;
            std::vector<std::filesystem::path> files;
            for (std::int64_t id : open)
                if (auto known = ctx.known(id)) {
                    found.push_back(id);
                    files.push_back(std::move(known->path));
                }
            (void)drop_cached_pictures(*a.state, files);
            for (std::int64_t id : found)
                (void)ctx.lib->edits().set_palette(id, {});
            return {};
        },
        [&c, &ids](const std::shared_ptr<LibCtx>&) { c.library.detail_changed(ids); });
}

} // namespace

Result<void, std::string> register_item_field_commands(CommandRouter& router, LibraryContextPtr c) {
    // touch_viewed is a row of the binder.
    return cmd::declare_with_rows(
        router, Owner::Items, cmd::RowGroup::ItemFields, c->library,
        {
            command<cmd::args::IdUrl, void, refusals<RefusalCode::not_found>>("set_url",
                                                                              with_context(c, cmd_set_url)),
            command<cmd::args::Ids, void>("refresh_thumbnail", with_context(c, cmd_refresh_thumbnail)),
        });
}

} // namespace kesta::app
