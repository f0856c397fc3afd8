/*
 * Answers four commands from the rounds stored in the library. Each takes its arguments with
 * dorsk_args, finds the library context the call is meant for, and works through lib->dorsk(). The
 * two reading commands do this inside dorsk_job and return a result for it to answer; the two
 * changing ones work in the handler itself, answer on their own and tell the windows when
 * something changed. Three commands address one album, while dorsk_migrate_hearts goes through the
 * whole library.
 */
#include "commands/dorsk_rounds.hpp"

#include "commands/dorsk.hpp"
#include "desktop/menu_language.hpp"
#include "dorsk/marks.hpp"
#include "road/contract.hpp"
#include "road/emitters.hpp"
#include "road/wrapper.hpp"

#include "kesta/app/app.hpp"
#include "kesta/core/dorsk_docs.hpp"
#include "kesta/core/library/dorsk.hpp"

#include <algorithm>
#include <cstdint>
#include <optional>
#include <vector>

namespace kesta::json {

// Pairs each JSON key of a history entry with its member. The specialization has to stand before
// the first use of the entry as JSON in this file, hence its place above the handlers.
template <>
struct Record<core::dorsk::DorskHistoryEntry> {
    using R = core::dorsk::DorskHistoryEntry;
    static constexpr std::string_view name = "DorskHistoryEntry";
    static constexpr auto fields = std::tuple{
        req("seq", &R::seq),
        opt("clientName", &R::client_name),
        req("submittedMs", &R::submitted_ms),
        req("fetchedMs", &R::fetched_ms),
        opt("appliedMs", &R::applied_ms),
        req("heartCount", &R::heart_count),
        req("printCount", &R::print_count),
        req("notes", &R::notes),
        req("generalNote", &R::general_note),
        req("added", &R::added),
        req("removed", &R::removed),
        req("printsAdded", &R::prints_added),
        req("printsRemoved", &R::prints_removed),
        opt("digest", &R::digest),
        opt("device", &R::device),
    };
};

} // namespace kesta::json

namespace kesta::app {

namespace dorsk_round_args {
struct Album {
    std::int64_t album_id = 0;
    static constexpr auto keys() { return std::tuple(cmd::key("albumId", &Album::album_id)); }
};
// An absent itemIds and an empty list are different values, and the handler passes either one on
// to the library unchanged.
struct Resolve {
    std::int64_t album_id = 0;
    std::optional<std::vector<std::int64_t>> item_ids;
    static constexpr auto keys() {
        return std::tuple(cmd::key("albumId", &Resolve::album_id), cmd::key("itemIds", &Resolve::item_ids));
    }
};
} // namespace dorsk_round_args

namespace {

// Finds the context for the call but leaves the error to the caller. cmd::checked_ctx, used by the
// resolve command, differs: after it fails the handler just returns, without an answer of its own.
Result<std::shared_ptr<LibCtx>, std::string> current(const cmd::LibArgs& a) {
    return call_ctx(*a.state, a.lib);
}

void cmd_dorsk_history(CommandCall& call) {
    cmd::LibArgs a;
    dorsk_round_args::Album args;
    if (!dorsk_cmd::dorsk_args(call, a, args))
        return;
    // The job borrows a and args from the handler's frame, so it must be finished before the
    // handler returns. A missing library is returned as the job's error, not sent from in here.
    dorsk_cmd::dorsk_job(call, a, [&]() -> Result<std::vector<core::dorsk::DorskHistoryEntry>, std::string> {
        auto ctx = current(a);
        if (!ctx)
            return fail(std::move(ctx.error()));
        auto rounds = (*ctx)->lib->dorsk().dorsk_history(args.album_id);
        if (!rounds)
            return fail(rounds.error().text());
        // The library lists the newest round first; the answer is oldest first.
        std::reverse(rounds->begin(), rounds->end());
        return std::move(*rounds);
    });
}

void cmd_dorsk_last_report(CommandCall& call) {
    cmd::LibArgs a;
    dorsk_round_args::Album args;
    if (!dorsk_cmd::dorsk_args(call, a, args))
        return;
    dorsk_cmd::dorsk_job(call, a, [&]() -> Result<std::optional<core::DorskApplyReport>, std::string> {
        auto ctx = current(a);
        if (!ctx)
            return fail(std::move(ctx.error()));
        auto report = (*ctx)->lib->dorsk().dorsk_last_report(args.album_id);
        if (!report)
            return fail(report.error().text());
        // An empty optional is a success too: the album has no report, which is not an error.
        return std::move(*report);
    });
}

void cmd_dorsk_resolve_conflicts(CommandCall& call) {
    cmd::LibArgs a;
    dorsk_round_args::Resolve args;
    if (!dorsk_cmd::dorsk_args(call, a, args))
        return;
    auto ctx = cmd::checked_ctx(call, a);
    if (!ctx)
        return;
    auto changed = ctx->lib->dorsk().dorsk_resolve_conflicts(args.album_id, args.item_ids);
    if (!changed) {
        call.responder.error_text(changed.error().text());
        return;
    }
    // An empty list means nothing changed, so the windows are left alone; the caller still gets
    // the empty list as its answer.
    if (!changed->empty())
        emit_library_changed_if_current(*call.app, ctx);
    answer(call.responder, Result<std::vector<std::int64_t>, std::string>(std::move(*changed)));
}

void cmd_dorsk_migrate_hearts(CommandCall& call) {
    cmd::LibArgs a;
    NoArgs none;
    if (!dorsk_cmd::dorsk_args(call, a, none))
        return;
    auto ctx = current(a);
    if (!ctx) {
        call.responder.error_text(ctx.error());
        return;
    }
    auto& lib = *(*ctx)->lib;
    // The answer counts steps that did something, not hearts: one for the migration and one for
    // each album where smart_folders returns true. With a migration and three albums, one deleted
    // and one of the others returning true, it is 1 + 1 = 2.
    std::int64_t points = dorsk::migrate_hearts(lib) ? 1 : 0;
    auto albums = lib.dorsk().dorsk_albums();
    if (!albums) {
        // The heart migration has already happened by now, so the windows must hear of it even
        // though the command goes on to answer an error.
        if (points > 0)
            emit_library_changed_if_current(*call.app, *ctx);
        call.responder.error_text(albums.error().text());
        return;
    }
    // Read once before the loop, so a change of the menu language midway cannot give the albums of
    // one run different languages.
    const bool english = menu_language(*call.app)->english.load();
    // The status is tested first, so smart_folders is not called for a deleted album.
    for (const auto& album : *albums)
        if (album.status != "deleted" && dorsk::smart_folders(lib, album.id, english))
            ++points;
    if (points > 0)
        emit_library_changed_if_current(*call.app, *ctx);
    answer(call.responder, Result<std::int64_t, std::string>(points));
}

} // namespace

Result<void, std::string> register_dorsk_round_commands(CommandRouter& router) {
    static constexpr CommandContract contracts[] = {
        contract<dorsk_round_args::Album, std::vector<core::dorsk::DorskHistoryEntry>>("dorsk_history"),
        contract<dorsk_round_args::Album, std::optional<core::DorskApplyReport>>("dorsk_last_report"),
        contract<dorsk_round_args::Resolve, std::vector<std::int64_t>>("dorsk_resolve_conflicts"),
        contract<NoArgs, std::int64_t>("dorsk_migrate_hearts"),
    };
    // Contracts go first; if they are refused, none of the four handlers is registered.
    if (auto r = router.declare_contracts(Owner::Dorsk, contracts); !r)
        return r;
    return router.register_family(Owner::Dorsk, {{"dorsk_history", cmd_dorsk_history},
                                                 {"dorsk_last_report", cmd_dorsk_last_report},
                                                 {"dorsk_resolve_conflicts", cmd_dorsk_resolve_conflicts},
                                                 {"dorsk_migrate_hearts", cmd_dorsk_migrate_hearts}});
}

} // namespace kesta::app
