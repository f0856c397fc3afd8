// Comment and primary colour commands. Each runs one library operation as the job; none takes
// `lib`. Only set_primary_color tells the windows, also when the colour did not change: the viewer
// re-reads its comments itself. An item in a closed virtual-folder lock is unknown here as in every
// command addressed by id, and so are its comments: an empty list, "not found" for an edit. The
// text and region are checked first, as the library does, so a hidden item answers exactly as a
// missing one.
#include "commands/comments.hpp"

#include "commands/family.hpp"
#include "commands/hand_args.hpp"
#include "road/contract.hpp"
#include "road/emitters.hpp"
#include "road/frame.hpp"

#include "kesta/core/edit.hpp"
#include "kesta/core/library/edits.hpp"
#include "kesta/core/library_core.hpp"
#include "kesta/wire/command_records.hpp"

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace kesta::app {

namespace {

using cmd::item_hidden;
using cmd::LibArgs;
using cmd::no_after;
using cmd::run_library_job;
using cmd::take_lib_args;

// A comment of a hidden item is hidden; a failed check hides it too. An unknown comment is left
// to the library's own answer.
bool comment_hidden(core::Library& lib, std::int64_t comment_id) {
    auto item = lib.edits().comment_item(comment_id);
    return !item || (*item && item_hidden(lib, **item));
}

void cmd_list_comments(const LibraryContext& c, CommandCall& call) {
    LibArgs a;
    cmd::args::ItemId rec;
    if (!take_lib_args(call, c.library, a) || !cmd::take_record(call, rec))
        return;
    const auto item_id = rec.item_id;
    run_library_job(
        call, a,
        [&](LibCtx& ctx) -> Result<std::vector<core::Comment>, core::CoreError> {
            if (item_hidden(*ctx.lib, item_id))
                return std::vector<core::Comment>{};
            return ctx.lib->edits().comments(item_id, true);
        },
        no_after);
}

void cmd_add_comment(const LibraryContext& c, CommandCall& call) {
    LibArgs a;
    cmd::args::NewComment rec;
    if (!take_lib_args(call, c.library, a) || !cmd::take_record(call, rec))
        return;
    const auto& [item_id, text, rect] = rec;
    run_library_job(
        call, a,
        [&](LibCtx& ctx) -> Result<std::int64_t, core::CoreError> {
            if (auto checked = core::check_comment(text, rect); !checked)
                return fail(std::move(checked.error()));
            if (item_hidden(*ctx.lib, item_id))
                return fail(core::item_not_found(item_id));
            return ctx.lib->edits().add_comment(item_id, text, rect);
        },
        no_after);
}

void cmd_update_comment(const LibraryContext& c, CommandCall& call) {
    LibArgs a;
    cmd::args::CommentEdit rec;
    if (!take_lib_args(call, c.library, a) || !cmd::take_record(call, rec))
        return;
    const auto& [id, text, rect] = rec;
    run_library_job(
        call, a,
        [&](LibCtx& ctx) -> Result<void, core::CoreError> {
            if (auto checked = core::check_comment(text, rect); !checked)
                return fail(std::move(checked.error()));
            if (comment_hidden(*ctx.lib, id))
                return fail(core::comment_not_found(id));
            return ctx.lib->edits().update_comment(id, text, rect);
        },
        no_after);
}

void cmd_delete_comment(const LibraryContext& c, CommandCall& call) {
    LibArgs a;
    cmd::args::Id rec;
    if (!take_lib_args(call, c.library, a) || !cmd::take_record(call, rec))
        return;
    const auto id = rec.id;
    run_library_job(
        call, a,
        [&](LibCtx& ctx) -> Result<void, core::CoreError> {
            if (comment_hidden(*ctx.lib, id))
                return fail(core::comment_not_found(id));
            return ctx.lib->edits().delete_comment(id);
        },
        no_after);
}

void cmd_set_primary_color(const LibraryContext& c, CommandCall& call) {
    LibArgs a;
    cmd::args::IdRgb rec;
    if (!take_lib_args(call, c.library, a) || !cmd::take_record(call, rec))
        return;
    const auto& [id, rgb] = rec;
    run_library_job(
        call, a, cmd::item_job(id, [&](LibCtx& ctx) { return ctx.lib->edits().set_primary_color(id, rgb); }),
        cmd::detail_changed(c.library, id));
}

} // namespace

Result<void, std::string> register_comment_commands(CommandRouter& router, LibraryContextPtr c) {
    return router.declare(Owner::Tags,
                          {
                              command<cmd::args::ItemId, std::vector<core::Comment>>(
                                  "list_comments", with_context(c, cmd_list_comments)),
                              command<cmd::args::NewComment, std::int64_t, refusals<RefusalCode::not_found>>(
                                  "add_comment", with_context(c, cmd_add_comment)),
                              command<cmd::args::CommentEdit, void, refusals<RefusalCode::not_found>>(
                                  "update_comment", with_context(c, cmd_update_comment)),
                              command<cmd::args::Id, void, refusals<RefusalCode::not_found>>(
                                  "delete_comment", with_context(c, cmd_delete_comment)),
                              command<cmd::args::IdRgb, void, refusals<RefusalCode::not_found>>(
                                  "set_primary_color", with_context(c, cmd_set_primary_color)),
                          });
}

} // namespace kesta::app
