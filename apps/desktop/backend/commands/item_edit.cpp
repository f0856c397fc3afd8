// Rating, label, title and note edits. Each runs one library operation as the job; ratings then
// go to the Dorsk star update and the sidecar write-back, labels to the write-back, titles and
// notes tell the windows that the item's details changed. Items in a closed virtual-folder lock
// are treated as unknown: "not found" for one item, skipped in a list.
#include "commands/item_edit.hpp"

#include "commands/dorsk_stars.hpp"
#include "commands/frame.hpp"
#include "desktop/sidecar_writers.hpp"
#include "road/emitters.hpp"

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
using cmd::take;
using cmd::take_lib_args;
using cmd::take_optional;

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
    std::int64_t id = 0;
    std::uint8_t rating = 0;
    if (!take_lib_args(call, a) || !take(call, "id", id) || !take(call, "rating", rating))
        return;
    run_library_job(call, a,
                    cmd::item_job(id, [&](LibCtx& ctx) { return ctx.lib->edits().set_rating(id, rating); }),
                    stars_then_sidecars(*call.app, {id}));
}

void cmd_set_label(CommandCall& call) {
    LibArgs a;
    std::int64_t id = 0;
    std::optional<std::string> label;
    if (!take_lib_args(call, a) || !take(call, "id", id) || !take_optional(call, "label", label))
        return;
    run_library_job(call, a,
                    cmd::item_job(id, [&](LibCtx& ctx) { return ctx.lib->edits().set_label(id, label); }),
                    sidecars(*call.app, {id}));
}

void cmd_set_rating_many(CommandCall& call) {
    LibArgs a;
    std::vector<std::int64_t> ids;
    std::uint8_t rating = 0;
    if (!take_lib_args(call, a) || !take(call, "ids", ids) || !take(call, "rating", rating))
        return;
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
    std::vector<std::int64_t> ids;
    std::optional<std::string> label;
    if (!take_lib_args(call, a) || !take(call, "ids", ids) || !take_optional(call, "label", label))
        return;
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
    std::int64_t id = 0;
    std::optional<std::string> title;
    if (!take_lib_args(call, a) || !take(call, "id", id) || !take_optional(call, "title", title))
        return;
    run_library_job(call, a,
                    cmd::item_job(id, [&](LibCtx& ctx) { return ctx.lib->edits().set_title(id, title); }),
                    detail_changed(*call.app, id));
}

void cmd_set_note(CommandCall& call) {
    LibArgs a;
    std::int64_t id = 0;
    std::string note;
    if (!take_lib_args(call, a) || !take(call, "id", id) || !take(call, "note", note))
        return;
    run_library_job(call, a,
                    cmd::item_job(id,
                                  [&](LibCtx& ctx) {
                                      return ctx.lib->edits().set_item_field(id, core::ItemField::Note, note);
                                  }),
                    detail_changed(*call.app, id));
}

} // namespace

Result<void, std::string> register_item_edit_commands(CommandRouter& router) {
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
