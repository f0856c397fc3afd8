// Rating, label, title and note edits. Each runs one library operation as the job; ratings then
// go to the Dorsk star update and the sidecar write-back, labels to the write-back, titles and
// notes tell the windows that the item's details changed. Items in a closed virtual-folder lock
// are treated as unknown: "not found" for one item, skipped in a list.
#include "commands/item_edit.hpp"

#include "commands/hand_args.hpp"
#include "desktop/dorsk_stars.hpp"
#include "desktop/sidecar_writers.hpp"
#include "road/contract.hpp"
#include "road/emitters.hpp"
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
auto stars_then_sidecars(const App& app, std::vector<std::int64_t> ids) {
    return [&app, ids = std::move(ids)](const std::shared_ptr<LibCtx>& ctx, const auto&...) {
        dorsk::stars_after(app, ctx, ids);
        xmp_after(app, ctx, ids);
    };
}

auto sidecars(const App& app, std::vector<std::int64_t> ids) {
    return [&app, ids = std::move(ids)](const std::shared_ptr<LibCtx>& ctx, const auto&...) {
        xmp_after(app, ctx, ids);
    };
}

void cmd_set_rating(CommandCall& call) {
    LibArgs a;
    cmd::args::IdRating rec;
    if (!take_lib_args(call, a) || !cmd::take_record(call, rec))
        return;
    const auto [id, rating] = rec;
    run_library_job(call, a,
                    cmd::item_job(id, [&](LibCtx& ctx) { return ctx.lib->edits().set_rating(id, rating); }),
                    stars_then_sidecars(*call.app, {id}));
}

void cmd_set_label(CommandCall& call) {
    LibArgs a;
    cmd::args::IdLabel rec;
    if (!take_lib_args(call, a) || !cmd::take_record(call, rec))
        return;
    const auto& [id, label] = rec;
    run_library_job(call, a,
                    cmd::item_job(id, [&](LibCtx& ctx) { return ctx.lib->edits().set_label(id, label); }),
                    sidecars(*call.app, {id}));
}

void cmd_set_rating_many(CommandCall& call) {
    LibArgs a;
    cmd::args::IdsRating rec;
    if (!take_lib_args(call, a) || !cmd::take_record(call, rec))
        return;
    const auto& [ids, rating] = rec;
    run_library_job(
        call, a,
        [&](LibCtx& ctx) {
            return edit_open(*ctx.lib, ids,
                             [&](auto open) { return ctx.lib->edits().set_rating_many(open, rating); });
        },
        stars_then_sidecars(*call.app, ids));
}

void cmd_set_label_many(CommandCall& call) {
    LibArgs a;
    cmd::args::IdsLabel rec;
    if (!take_lib_args(call, a) || !cmd::take_record(call, rec))
        return;
    const auto& [ids, label] = rec;
    run_library_job(
        call, a,
        [&](LibCtx& ctx) {
            return edit_open(*ctx.lib, ids,
                             [&](auto open) { return ctx.lib->edits().set_label_many(open, label); });
        },
        sidecars(*call.app, ids));
}

void cmd_set_title(CommandCall& call) {
    LibArgs a;
    cmd::args::IdTitle rec;
    if (!take_lib_args(call, a) || !cmd::take_record(call, rec))
        return;
    const auto& [id, title] = rec;
    run_library_job(call, a,
                    cmd::item_job(id, [&](LibCtx& ctx) { return ctx.lib->edits().set_title(id, title); }),
                    detail_changed(*call.app, id));
}

void cmd_set_note(CommandCall& call) {
    LibArgs a;
    cmd::args::IdNote rec;
    if (!take_lib_args(call, a) || !cmd::take_record(call, rec))
        return;
    const auto& [id, note] = rec;
    run_library_job(call, a,
                    cmd::item_job(id,
                                  [&](LibCtx& ctx) {
                                      return ctx.lib->edits().set_item_field(id, core::ItemField::Note, note);
                                  }),
                    detail_changed(*call.app, id));
}

constexpr CommandContract kItemEditContracts[] = {
    contract<cmd::args::IdRating, void>("set_rating", refusals<RefusalCode::not_found>),
    contract<cmd::args::IdLabel, void>("set_label", refusals<RefusalCode::not_found>),
    contract<cmd::args::IdsRating, std::uint64_t>("set_rating_many"),
    contract<cmd::args::IdsLabel, std::uint64_t>("set_label_many"),
    contract<cmd::args::IdTitle, void>("set_title", refusals<RefusalCode::not_found>),
    contract<cmd::args::IdNote, void>("set_note", refusals<RefusalCode::not_found>),
};

} // namespace

Result<void, std::string> register_item_edit_commands(CommandRouter& router) {
    if (auto r = router.declare_contracts(Owner::Items, kItemEditContracts); !r)
        return r;
    return router.register_family(Owner::Items, {
                                                    {"set_rating", cmd_set_rating},
                                                    {"set_label", cmd_set_label},
                                                    {"set_rating_many", cmd_set_rating_many},
                                                    {"set_label_many", cmd_set_label_many},
                                                    {"set_title", cmd_set_title},
                                                    {"set_note", cmd_set_note},
                                                });
}

} // namespace kesta::app
