// Rating, label, title and note edits. Each runs one library operation as the job; ratings then
// go to the Dorsk star update and the sidecar write-back, labels to the write-back, titles and
// notes tell the windows that the item's details changed. Items in a closed virtual-folder lock
// are treated as unknown: "not found" for one item, skipped in a list.
#include "commands/item_edit.hpp"

#include "commands/family.hpp"
#include "commands/hand_args.hpp"
#include "road/frame.hpp"

#include "kesta/core/edit.hpp"
#include "kesta/core/library/edits.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace kesta::app {

namespace {

using cmd::detail_changed;
using cmd::edit_open;
using cmd::LibArgs;
using cmd::run_library_job;
using cmd::take_lib_args;

// The ids as the call gave them: after-effects see unknown and unchanged items too.
auto stars_then_sidecars(const LibraryContext& c, std::vector<std::int64_t> ids) {
    // The closure owns its ids, because the record they came from is a local of the command, but
    // it only refers to the context, which must outlive it. It is not mutable, so the ids stay
    // const and both calls below receive the same full list.
    return [&c, ids = std::move(ids)](const std::shared_ptr<LibCtx>& ctx, const auto&...) {
        // The trailing pack accepts and ignores whatever else is passed, so one closure can follow
        // both the single edits, which answer nothing, and the list edits, which answer a number.
        c.after.stars_after(ctx, ids);
        c.after.sidecars_after(ctx, ids);
    };
}

auto sidecars(const LibraryContext& c, std::vector<std::int64_t> ids) {
    // Ownership is as in stars_then_sidecars: ids held by value, context by reference.
    return [&c, ids = std::move(ids)](const std::shared_ptr<LibCtx>& ctx, const auto&...) {
        c.after.sidecars_after(ctx, ids);
    };
}

void cmd_set_rating(const LibraryContext& c, CommandCall& call) {
    LibArgs a;
    cmd::args::IdRating rec;
    // The record is read only once the library arguments were taken; if either step fails, no job
    // starts and no after-effect is handed over.
    if (!take_lib_args(call, c.library, a) || !cmd::take_record(call, rec))
        return;
    const auto [id, rating] = rec;
    // The work refers to locals of this function, so it is valid only while this call is running.
    // The braces around the id build a one-element list: id 7 gives a list holding 7, not seven
    // zeros.
    run_library_job(call, a,
                    cmd::item_job(id, [&](LibCtx& ctx) { return ctx.lib->edits().set_rating(id, rating); }),
                    stars_then_sidecars(c, {id}));
}

void cmd_set_label(const LibraryContext& c, CommandCall& call) {
    LibArgs a;
    cmd::args::IdLabel rec;
    if (!take_lib_args(call, c.library, a) || !cmd::take_record(call, rec))
        return;
    const auto& [id, label] = rec;
    run_library_job(call, a,
                    cmd::item_job(id, [&](LibCtx& ctx) { return ctx.lib->edits().set_label(id, label); }),
                    sidecars(c, {id}));
}

// The edit and its after-effects work on different lists. With ids 4, 5 and 6, where 5 lies in a
// closed lock, set_rating_many gets 4 and 6, while the star update and the sidecars get 4, 5 and
// 6.
void cmd_set_rating_many(const LibraryContext& c, CommandCall& call) {
    LibArgs a;
    cmd::args::IdsRating rec;
    if (!take_lib_args(call, c.library, a) || !cmd::take_record(call, rec))
        return;
    // These names refer into the record without copying. The after-effect below copies the ids and
    // must not move them out, since the job still reads them from the record.
    const auto& [ids, rating] = rec;
    run_library_job(
        call, a,
        [&](LibCtx& ctx) {
            // The edit must use the list handed to the inner lambda, not the outer ids; passing
            // ids would also change items in closed locks.
            return edit_open(*ctx.lib, ids,
                             [&](auto open) { return ctx.lib->edits().set_rating_many(open, rating); });
        },
        stars_then_sidecars(c, ids));
}

void cmd_set_label_many(const LibraryContext& c, CommandCall& call) {
    LibArgs a;
    cmd::args::IdsLabel rec;
    if (!take_lib_args(call, c.library, a) || !cmd::take_record(call, rec))
        return;
    // As for ratings, the after-effect gets its own copy of the full list and the job reads the
    // record's.
    const auto& [ids, label] = rec;
    run_library_job(
        call, a,
        [&](LibCtx& ctx) {
            return edit_open(*ctx.lib, ids,
                             [&](auto open) { return ctx.lib->edits().set_label_many(open, label); });
        },
        sidecars(c, ids));
}

void cmd_set_title(const LibraryContext& c, CommandCall& call) {
    LibArgs a;
    cmd::args::IdTitle rec;
    if (!take_lib_args(call, c.library, a) || !cmd::take_record(call, rec))
        return;
    const auto& [id, title] = rec;
    // The id is used three times: for the item check around the job, for the edit itself and for
    // the event.
    run_library_job(call, a,
                    cmd::item_job(id, [&](LibCtx& ctx) { return ctx.lib->edits().set_title(id, title); }),
                    detail_changed(c.library, id));
}

void cmd_set_note(const LibraryContext& c, CommandCall& call) {
    LibArgs a;
    cmd::args::IdNote rec;
    if (!take_lib_args(call, c.library, a) || !cmd::take_record(call, rec))
        return;
    const auto& [id, note] = rec;
    run_library_job(call, a,
                    cmd::item_job(id,
                                  [&](LibCtx& ctx) {
                                      // Unlike the title, the note has no setter of its own here;
                                      // the ItemField value alone decides which field is
                                      // overwritten.
                                      return ctx.lib->edits().set_item_field(id, core::ItemField::Note, note);
                                  }),
                    detail_changed(c.library, id));
}

} // namespace

Result<void, std::string> register_item_edit_commands(CommandRouter& router, LibraryContextPtr c) {
    using namespace cmd::args;
    // The record type named in each entry has to be the one its handler takes from the call. Only
    // the single-item commands declare not_found; the list commands skip such items and answer a
    // number instead.
    return router.declare(
        Owner::Items,
        {
            command<IdRating, void, refusals<RefusalCode::not_found>>("set_rating",
                                                                      with_context(c, cmd_set_rating)),
            command<IdLabel, void, refusals<RefusalCode::not_found>>("set_label",
                                                                     with_context(c, cmd_set_label)),
            command<IdsRating, std::uint64_t>("set_rating_many", with_context(c, cmd_set_rating_many)),
            command<IdsLabel, std::uint64_t>("set_label_many", with_context(c, cmd_set_label_many)),
            command<IdTitle, void, refusals<RefusalCode::not_found>>("set_title",
                                                                     with_context(c, cmd_set_title)),
            command<IdNote, void, refusals<RefusalCode::not_found>>("set_note",
                                                                    with_context(c, cmd_set_note)),
        });
}

} // namespace kesta::app
