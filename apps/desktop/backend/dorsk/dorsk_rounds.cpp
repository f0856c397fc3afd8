/*
 * Brings the rounds clients have sent for an album into the library and reports on them. Each
 * handler resolves its arguments and library first, runs a body that returns a value or a Failure,
 * and announces a library change before it answers. An album's stored last_seq is the cursor:
 * update asks the server for results from it, and check_new compares it with the change feed to
 * find albums with news. The summaries check_new builds live in the feature's shared state behind
 * a mutex, keyed by remote id, so repeated checks need not ask the server again.
 */
#include "dorsk/dorsk_rounds.hpp"

#include "dorsk/changes.hpp"
#include "dorsk/dorsk.hpp"
#include "dorsk/errors.hpp"
#include "dorsk/feature.hpp"
#include "dorsk/final_review.hpp"
#include "dorsk/marks.hpp"
#include "dorsk/refusals.hpp"
#include "dorsk/state.hpp"
#include "road/contract.hpp"
#include "road/wrapper.hpp"

#include "kesta/app/app.hpp"
#include "kesta/base/diag.hpp"
#include "kesta/cloud/dorsk_client.hpp"
#include "kesta/cloud/dorsk_command_records.hpp"
#include "kesta/dorsk/docs.hpp"
#include "kesta/dorsk/store.hpp"

#include <algorithm>
#include <cstdint>
#include <optional>
#include <vector>

namespace kesta::app::dorsk_cmd {

// One album with rounds the library has not fetched, as dorsk_check_new lists it: the album and
// the summary of its new rounds.
struct PendingDto {
    // check_new fills this by position, so the order of these members is part of the contract with
    // that call.
    std::int64_t album_id = 0;
    std::string title;
    std::int64_t seq = 0;
    std::int64_t submitted_at = 0;
    std::optional<std::string> client;
    std::int64_t rounds = 0;
    std::int64_t picked = 0;
    std::int64_t notes = 0;
    std::int64_t regions = 0;
    std::int64_t region_photos = 0;
    bool general_note = false;
};

} // namespace kesta::app::dorsk_cmd

namespace kesta::json {

// Pairs each member with the camelCase key it has in the answer. client is the one optional entry,
// matching its std::optional member.
template <>
struct Record<app::dorsk_cmd::PendingDto> {
    using R = app::dorsk_cmd::PendingDto;
    static constexpr std::string_view name = "PendingDto";
    static constexpr auto fields = StaticList{
        req("albumId", &R::album_id),
        req("title", &R::title),
        req("seq", &R::seq),
        req("submittedAt", &R::submitted_at),
        opt("client", &R::client),
        req("rounds", &R::rounds),
        req("picked", &R::picked),
        req("notes", &R::notes),
        req("regions", &R::regions),
        req("regionPhotos", &R::region_photos),
        req("generalNote", &R::general_note),
    };
};

// Must stand before the command declarations below, since a template specialization has to be
// declared before the first use that would instantiate it. The opt entries are clientName,
// appliedMs, digest and device.
template <>
struct Record<core::dorsk::DorskHistoryEntry> {
    using R = core::dorsk::DorskHistoryEntry;
    static constexpr std::string_view name = "DorskHistoryEntry";
    static constexpr auto fields = StaticList{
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
    static constexpr auto keys() { return StaticList{cmd::key("albumId", &Album::album_id)}; }
};
// item_ids keeps "not given" apart from an empty list, and both are handed to the library call as
// they came.
struct Resolve {
    std::int64_t album_id = 0;
    std::optional<std::vector<std::int64_t>> item_ids;
    static constexpr auto keys() {
        return StaticList{cmd::key("albumId", &Resolve::album_id), cmd::key("itemIds", &Resolve::item_ids)};
    }
};
} // namespace dorsk_round_args

namespace {

using dorsk::DorskFeature;

// ---- dorsk_update

struct Updated {
    // The reply goes to the caller. The flag beside it stays in the backend and decides whether
    // the library change is announced.
    cloud::UpdateReply reply;
    bool changed = false; // hearts moved or the report changed items
};

// Checks run from pairing to album to settings, and all of them precede the results request, so a
// failure there costs no such request. The same order decides which failure is reported when
// several apply: an unpaired computer is told so even if the album does not exist.
Result<Updated, Failure> update(const DorskFeature& f, core::Library& lib, std::int64_t album_id) {
    auto paired = dorsk::paired_client(f);
    if (!paired)
        return fail(std::move(paired.error()));
    auto found = dorsk::album_remote(lib, album_id);
    if (!found)
        return fail(std::move(found.error()));
    auto settings = core::dorsk::dorsk_settings(lib);
    if (!settings)
        return fail(dorsk::store_err(settings.error()));
    // Only the exact text "client_wins" turns the first option on; every other policy value gives
    // false.
    const core::dorsk::DorskApplyOpts opts{settings->conflict_policy == "client_wins",
                                           settings->apply_rating};
    auto results = paired->client->results(found->remote_id, found->album.last_seq);
    if (!results)
        return fail(dorsk::shown(results.error()));

    // The live figures are copied before the check for new rounds, so a reply without any still
    // carries them.
    Updated out;
    out.reply.live_picked = results->live.picked_count;
    out.reply.live_clients = results->live.clients.size();
    out.reply.last_activity_at = results->live.last_activity_at;
    // With nothing new, hearts are still migrated, while the reply's tier and report keep their
    // defaults. No round is applied, yet changed can be true here.
    if (results->submissions.empty()) {
        out.changed = dorsk::migrate_hearts(lib);
        return out;
    }
    // The batch is read before the first heart is moved or round applied, so a read failure ends
    // the update with neither done.
    auto fetched = cloud::read_rounds_strict(results->submissions);
    if (!fetched)
        return fail(std::move(fetched.error()));
    out.changed = dorsk::migrate_hearts(lib);
    // rounds and texts run in parallel: texts[i] belongs to rounds[i], so both must grow together.
    // Inside the loop f is a fetched round and hides the feature parameter.
    std::vector<core::DorskSubmission> rounds;
    std::vector<std::string> texts;
    rounds.reserve(fetched->size());
    texts.reserve(fetched->size());
    for (auto& f : *fetched) {
        rounds.push_back(std::move(f.round));
        texts.push_back(std::move(f.text));
    }
    auto report = core::dorsk::dorsk_apply_results(lib, album_id, rounds, texts, opts);
    if (!report)
        return fail(dorsk::store_err(report.error()));
    // The tier and the changed flag are taken from the report before it is moved into the reply.
    out.reply.tier = cloud::tier_of(results->submissions, report->applied_seq);
    // Either source is enough: hearts not moved but 3 items changed gives true, and so does moved
    // hearts with a report of 0 items.
    out.changed = out.changed || report->changed.items != 0;
    out.reply.report = std::move(*report);
    return out;
}

// An empty context ends the handler with no answer of its own.
void cmd_dorsk_update(const DorskFeature& f, CommandCall& call) {
    dorsk_round_args::Album args;
    auto ctx = dorsk_cmd::dorsk_ctx(call, f.library(), args);
    if (!ctx)
        return;
    auto done = update(f, *ctx->lib, args.album_id);
    if (!done) {
        call.responder.fail(done.error());
        return;
    }
    // Announced ahead of the answer, and skipped when the fetch altered nothing. The flag is
    // needed because a successful update may find no new rounds.
    if (done->changed)
        f.library().changed_if_current(ctx);
    answer(call.responder, Result<cloud::UpdateReply, Failure>(std::move(done->reply)));
}

// ---- dorsk_check_new

// The summary of the album's new rounds: the stored one while neither its last fetched seq nor
// the feed's newest has moved, else made from one results request. None: the album is left out.
std::optional<core::dorsk::DorskSubmissionSummary>
summary_of(Dorsk& d, cloud::DorskClient& client, const core::dorsk::DorskAlbum& album, std::int64_t newest) {
    // Precondition: the album has a remote_id, as it is dereferenced without a check.
    const std::string& remote = *album.remote_id;
    {
        // The lock covers the lookup and the copy of the summary, then ends with this block, so no
        // other check waits on it during the request below.
        std::lock_guard lock(d.summaries.mu);
        auto it = d.summaries.by_album.find(remote);
        // Both numbers must match. An entry made at last_seq 4 with newest 6 stops matching once
        // the library has fetched up to 6, or once the feed reports 7.
        if (it != d.summaries.by_album.end() && it->second.last_seq == album.last_seq &&
            it->second.newest_seq == newest)
            return it->second.summary;
    }
    auto results = client.results(remote, album.last_seq);
    if (!results) {
        // A failed request is only logged, so one unreachable album does not cost the caller the
        // others.
        diag("dorsk", "check {}: {}", album.id, results.error().display_text());
        return std::nullopt;
    }
    std::vector<core::DorskSubmission> rounds;
    // Uses the lenient reader where update uses the strict one; the rounds here only feed a
    // summary and are then discarded.
    for (auto& f : cloud::read_rounds_lenient(results->submissions))
        rounds.push_back(std::move(f.round));
    // An empty summary is not cached, so the next check that finds this album in the news asks the
    // server again.
    auto summary = core::dorsk::dorsk_submission_summary(rounds);
    if (!summary)
        return std::nullopt;
    // The lock was free during the request, so another call may have stored an entry meanwhile;
    // insert_or_assign replaces it with this one.
    std::lock_guard lock(d.summaries.mu);
    d.summaries.by_album.insert_or_assign(remote, DorskSummaries::Entry{album.last_seq, newest, *summary});
    return summary;
}

// One poll of the feed narrows the albums down, and only those with news go on to summary_of. It
// applies no round and leaves last_seq alone, so an album stays listed until it is updated.
Result<std::vector<dorsk_cmd::PendingDto>, Failure> check_new(const DorskFeature& f, core::Library& lib) {
    auto albums = core::dorsk::dorsk_albums(lib);
    if (!albums)
        return fail(dorsk::store_err(albums.error()));
    // Without a published album that has a remote_id there can be no news, and the answer is an
    // empty list before pairing is even looked at. An unpaired computer with no such album
    // therefore gets no refusal.
    const bool any = std::ranges::any_of(*albums, [](const core::dorsk::DorskAlbum& album) {
        return album.status == "published" && album.remote_id;
    });
    std::vector<dorsk_cmd::PendingDto> out;
    if (!any)
        return out;
    auto paired = dorsk::paired_client(f);
    if (!paired)
        return fail(std::move(paired.error()));
    Dorsk& d = f.state();
    auto latest = dorsk::poll_changes(d.changes, *paired->client, paired->account.server_url);
    if (!latest)
        return fail(dorsk::shown(latest.error()));
    for (const auto& [album, newest] : dorsk::albums_with_news(*albums, *latest)) {
        auto summary = summary_of(d, *paired->client, *album, newest);
        if (!summary)
            continue;
        // Positional initialisation: most of these values share one integer type, so swapping two
        // of them, or two members of PendingDto, would compile and silently mix up the figures.
        out.push_back(dorsk_cmd::PendingDto{album->id, album->title, summary->seq, summary->submitted_at,
                                            summary->client, summary->rounds, summary->picked, summary->notes,
                                            summary->regions, summary->region_photos, summary->general_note});
    }
    return out;
}

// Sends no change announcement, because summarising applies nothing to the library.
void cmd_dorsk_check_new(const DorskFeature& f, CommandCall& call) {
    NoArgs none;
    auto ctx = dorsk_cmd::dorsk_ctx(call, f.library(), none);
    if (!ctx)
        return;
    answer(call.responder, check_new(f, *ctx->lib));
}

void cmd_dorsk_history(const DorskFeature& f, CommandCall& call) {
    dorsk_cmd::library_body<dorsk_round_args::Album>(
        call, f.library(), [](core::Library& lib, const auto& args) {
            auto rounds = core::dorsk::dorsk_history(lib, args.album_id);
            // The library lists the newest round first; the answer is oldest first.
            if (rounds)
                std::reverse(rounds->begin(), rounds->end());
            return rounds;
        });
}

// The result is optional, so a missing report is a valid answer and differs from a failed read.
void cmd_dorsk_last_report(const DorskFeature& f, CommandCall& call) {
    dorsk_cmd::library_body<dorsk_round_args::Album>(
        call, f.library(), [](core::Library& lib, const auto& args) {
            return core::dorsk::dorsk_last_report(lib, args.album_id);
        });
}

// Answers with the ids of the items that changed, which may be an empty list.
void cmd_dorsk_resolve_conflicts(const DorskFeature& f, CommandCall& call) {
    dorsk_round_args::Resolve args;
    auto ctx = dorsk_cmd::dorsk_ctx(call, f.library(), args);
    if (!ctx)
        return;
    auto changed = core::dorsk::dorsk_resolve_conflicts(*ctx->lib, args.album_id, args.item_ids);
    if (!changed) {
        call.responder.fail(dorsk::store_err(changed.error()));
        return;
    }
    // Has to be tested before the list is moved into the answer below.
    if (!changed->empty())
        f.library().changed_if_current(ctx);
    answer(call.responder, Result<std::vector<std::int64_t>, Failure>(std::move(*changed)));
}

// The answer counts points of change: 1 if any hearts moved, plus 1 for each album whose
// smart_folders call returned true. Moved hearts and two such albums give 3; 0 means nothing was
// done and nothing is announced.
void cmd_dorsk_migrate_hearts(const DorskFeature& f, CommandCall& call) {
    NoArgs none;
    auto ctx = dorsk_cmd::dorsk_ctx(call, f.library(), none);
    if (!ctx)
        return;
    auto& lib = *ctx->lib;
    std::int64_t points = dorsk::migrate_hearts(lib) ? 1 : 0;
    auto albums = core::dorsk::dorsk_albums(lib);
    if (!albums) {
        // Hearts may already have moved when the album listing fails, so that change is announced
        // even though the command ends in a failure.
        if (points > 0)
            f.library().changed_if_current(ctx);
        call.responder.fail(dorsk::store_err(albums.error()));
        return;
    }
    const bool english = f.english();
    // The status test comes first, so smart_folders is not called at all for a deleted album.
    for (const auto& album : *albums)
        if (album.status != "deleted" && dorsk::smart_folders(lib, album.id, english))
            ++points;
    if (points > 0)
        f.library().changed_if_current(ctx);
    answer(call.responder, Result<std::int64_t, Failure>(points));
}

} // namespace

// The handlers capture the feature by reference, so it must outlive the router's use of them. Each
// declaration ties a name to its argument record, its answer type and the refusals it lists.
Result<void, std::string> register_dorsk_round_commands(CommandRouter& router, dorsk::DorskFeature& f) {
    return router.declare(
        Owner::Dorsk,
        {
            command<dorsk_round_args::Album, cloud::UpdateReply,
                    refusals<dorsk_codes::not_paired, RefusalCode::not_found, dorsk_codes::not_created>>(
                "dorsk_update", [&f](CommandCall& c) { cmd_dorsk_update(f, c); }),
            command<NoArgs, std::vector<dorsk_cmd::PendingDto>, refusals<dorsk_codes::not_paired>>(
                "dorsk_check_new", [&f](CommandCall& c) { cmd_dorsk_check_new(f, c); }),
            command<dorsk_round_args::Album, std::vector<core::dorsk::DorskHistoryEntry>>(
                "dorsk_history", [&f](CommandCall& c) { cmd_dorsk_history(f, c); }),
            command<dorsk_round_args::Album, std::optional<core::DorskApplyReport>>(
                "dorsk_last_report", [&f](CommandCall& c) { cmd_dorsk_last_report(f, c); }),
            command<dorsk_round_args::Resolve, std::vector<std::int64_t>, refusals<RefusalCode::not_found>>(
                "dorsk_resolve_conflicts", [&f](CommandCall& c) { cmd_dorsk_resolve_conflicts(f, c); }),
            command<NoArgs, std::int64_t>("dorsk_migrate_hearts",
                                          [&f](CommandCall& c) { cmd_dorsk_migrate_hearts(f, c); }),
        });
}

} // namespace kesta::app
