// The Dorsk album commands. Create, publish and retry do their own short work first and then start
// the album job, so they answer as soon as its thread runs; the job reports through its events.
// The job slot and the change cache are each locked only for one read, never across a request or a
// database call.
#include "dorsk/dorsk_albums.hpp"

#include "dorsk/check.hpp"
#include "dorsk/codes.hpp"
#include "dorsk/dorsk.hpp"
#include "dorsk/errors.hpp"
#include "dorsk/feature.hpp"
#include "dorsk/final_review.hpp"
#include "dorsk/job.hpp"
#include "dorsk/marks.hpp"
#include "dorsk/refusals.hpp"
#include "dorsk/state.hpp"
#include "road/arg_records.hpp"
#include "road/contract.hpp"
#include "road/wrapper.hpp"

#include "kesta/app/app.hpp"
#include "kesta/base/diag.hpp"
#include "kesta/base/utf8.hpp"
#include "kesta/cloud/dorsk_client.hpp"
#include "kesta/cloud/dorsk_command_records.hpp"
#include "kesta/cloud/links.hpp"
#include "kesta/core/library/items.hpp"
#include "kesta/core/library/locks.hpp"
#include "kesta/dorsk/store.hpp"

#include <algorithm>
#include <cstdint>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace kesta::app {

namespace dorsk_album_args {
// Serves the album commands, from creating a draft to deleting an album. A handler reads its
// record and the checked library through the shared frame, calls a body that returns a Result, and
// answers from it. Bodies work on up to three places: the library's album rows, the service
// through a paired client, and the access code kept under a key made from the library key, album
// id and creation time. Long work goes through start_job, and the job slot in the shared Dorsk
// state tells the other commands which album is busy. The order of steps inside a body decides
// what remains after a failure, so keep it when changing one.
struct Create {
    std::vector<std::int64_t> ids;
    cloud::CreateRequest req;
    static constexpr auto keys() {
        using cmd::key;
        return StaticList{key("ids", &Create::ids), key("req", &Create::req)};
    }
};
struct Publish {
    std::int64_t album_id = 0;
    bool force = false;
    static constexpr auto keys() {
        using cmd::key;
        return StaticList{key("albumId", &Publish::album_id), key("force", &Publish::force)};
    }
};
// Shared by the commands that need nothing but an album: retry, item list and delete.
struct Album {
    std::int64_t album_id = 0;
    static constexpr auto keys() { return StaticList{cmd::key("albumId", &Album::album_id)}; }
};
// A missing flag counts as false, so codes are read only on request.
struct List {
    std::optional<bool> with_codes;
    static constexpr auto keys() { return StaticList{cmd::key("withCodes", &List::with_codes)}; }
};
struct PrintLimit {
    std::int64_t album_id = 0;
    std::int64_t limit = 0;
    static constexpr auto keys() {
        using cmd::key;
        return StaticList{key("albumId", &PrintLimit::album_id), key("limit", &PrintLimit::limit)};
    }
};
} // namespace dorsk_album_args

namespace dorsk_cmd {

// Rates an item as a cover: 100 points per star, up to 40 for shape and up to 10 for size. Shape
// and size together reach at most 50, so one more star beats both. Four stars at 6000x4000 give
// 400 + 40 + 8 = 448; the same picture upright gives 408. The height must not be 0; suggest_cover
// drops such items before calling.
std::int64_t cover_score(std::int64_t rating, std::int64_t width, std::int64_t height) {
    std::int64_t score = std::clamp<std::int64_t>(rating, 0, 5) * 100;
    if (width >= height) {
        const double ratio = static_cast<double>(width) / static_cast<double>(height);
        // Ratios such as 4:3, 3:2 and 16:9 fall in the band and earn 40. A square (1.0) or a 2:1
        // panorama earns 30, and an upright picture nothing.
        score += ratio >= 1.3 && ratio <= 1.8 ? 40 : 30;
    }
    // Both sides become double before the product, so large sizes cannot overflow an integer.
    const double mp = static_cast<double>(width) * static_cast<double>(height) / 1'000'000.0;
    // The cast drops the fraction: 20 megapixels give 6.67, counted as 6. From 30 megapixels on
    // the share stays at 10.
    score += static_cast<std::int64_t>(std::min(mp, 30.0) / 30.0 * 10.0);
    return score;
}

} // namespace dorsk_cmd

// Named, so that the unity batch of this level never meets a helper of another file.
namespace dorsk_album_body {
namespace {

using core::dorsk::DorskAlbum;

// The highest limit accepted from the user; 0 is accepted too.
constexpr std::int64_t kMaxPrintLimit = 5000;
// Bounds the work of one cover suggestion, as each group can cost an item lookup. Groups past this
// count are not considered.
constexpr std::size_t kCoverGroups = 5000;

using dorsk::DorskFeature;

// The one way into the album job for create, publish and retry. A start function set on the
// feature takes the place of the real thread. With zoom_only true the job is asked for the zoom
// pass alone.
Result<void, Failure> start_job(DorskFeature& f, std::shared_ptr<LibCtx> ctx, std::int64_t album_id,
                                bool zoom_only) {
    if (const auto& seam = f.album_job_start(); seam.start)
        return seam.start(f, std::move(ctx), album_id, zoom_only);
    return dorsk::spawn_job(f, std::move(ctx), album_id, zoom_only);
}

// Returns a copy, so the caller holds no lock while using it. The copy is a snapshot: the job may
// end, or another begin, right after.
std::optional<Dorsk::Job> running_job(Dorsk& d) {
    std::lock_guard lock(d.job_mu);
    return d.job;
}

// ---- dorsk_create_album

// The ids outside closed folder locks; the cover goes with them when it was left out, so a locked
// item never becomes the album's cover either.
Result<cloud::CreateRequest, Failure> open_request(core::Library& lib, cloud::CreateRequest req,
                                                   std::vector<std::int64_t>& ids) {
    // The list is changed in place for the caller, which goes on with the shortened one. With ids
    // 4, 7, 9, item 7 locked and cover 7, the result is ids 4, 9 and no cover.
    auto open = lib.locks().without_locked(ids);
    if (!open)
        return fail(dorsk::store_err(open.error()));
    ids = std::move(*open);
    // A cover that was not among the given ids at all is dropped by the same test.
    if (req.cover_item_id && std::ranges::find(ids, *req.cover_item_id) == ids.end())
        req.cover_item_id.reset();
    return req;
}

// Writes the draft row and its access code, and returns the album id. The refusals for photos,
// account, running job and request come before the row is written, so they leave no draft behind.
Result<std::int64_t, Failure> create_album(const DorskFeature& f, LibCtx& ctx, cloud::CreateRequest req,
                                           std::vector<std::int64_t> ids) {
    auto& lib = *ctx.lib;
    auto open = open_request(lib, std::move(req), ids);
    if (!open)
        return fail(std::move(open.error()));
    // Also reached when ids were given but each of them sits behind a closed lock.
    if (ids.empty())
        return fail(Failure::of(dorsk_codes::no_photos));
    // Ids the library does not know leave nothing to send, as an empty choice does.
    auto shots = core::dorsk::dorsk_group_items(lib, ids);
    if (!shots)
        return fail(dorsk::store_err(shots.error()));
    if (shots->empty())
        return fail(Failure::of(dorsk_codes::no_photos));
    auto paired = dorsk::paired_client(f);
    if (!paired)
        return fail(std::move(paired.error()));
    Dorsk& d = f.state();
    if (running_job(d))
        return fail(Failure::of(dorsk_codes::busy));
    // Parts the access code from the settings, so that the row is written with the code-free half
    // and the code takes its own path below.
    auto split = dorsk::split_code(*open);
    if (!split)
        return fail(std::move(split.error()));
    auto id = core::dorsk::dorsk_create_album(lib, paired->account.server_url, utf8::trim(open->album.title),
                                              split->settings, ids);
    if (!id)
        return fail(dorsk::store_err(id.error()));
    // A blank code means no code: the album is kept and nothing is stored for it.
    if (split->code && !utf8::trim(*split->code).empty()) {
        // A code that cannot be kept takes the album with it: no album without its code.
        auto kept = [&]() -> Result<void, Failure> {
            // Creating gave back only the id, so the row is read again for apply_album_code, which
            // takes the whole album.
            auto album = core::dorsk::dorsk_album(lib, *id);
            if (!album)
                return fail(dorsk::store_err(album.error()));
            return dorsk::apply_album_code(d, ctx.key, *split->code, std::move(*album));
        }();
        if (!kept) {
            (void)core::dorsk::dorsk_forget_album(lib, *id);
            // The caller hears why the code could not be kept; the outcome of the cleanup above is
            // dropped so that it cannot hide that reason.
            return fail(std::move(kept.error()));
        }
    }
    (void)dorsk::smart_folders(lib, *id, f.english());
    return *id;
}

void cmd_dorsk_create_album(DorskFeature& f, CommandCall& call) {
    dorsk_album_args::Create args;
    auto ctx = dorsk_cmd::dorsk_ctx(call, f.library(), args);
    if (!ctx)
        return;
    // Checks the request as it was sent, before locked items are filtered out, and before the
    // library is touched.
    if (auto refused = dorsk::check_request(args.req, args.ids)) {
        call.responder.refuse(*refused);
        return;
    }
    auto id = create_album(f, *ctx, std::move(args.req), std::move(args.ids));
    if (!id) {
        call.responder.fail(id.error());
        return;
    }
    // Comes before the start, so the change is announced even when the start is refused and only
    // the draft remains.
    f.library().changed_if_current(ctx);
    // A refused start leaves the draft; the album list shows it and retry starts it.
    if (auto started = start_job(f, ctx, *id, false); !started) {
        call.responder.fail(started.error());
        return;
    }
    // The id is the answer once the job has started; whether the uploads succeed is not known
    // here.
    answer(call.responder, Result<std::int64_t, Failure>(*id));
}

// ---- dorsk_publish

Result<std::string, Failure> publish(const DorskFeature& f, core::Library& lib, std::int64_t album_id,
                                     bool force) {
    // The account and the album's remote id are settled first, so a missing one of either fails
    // before any publish request.
    auto sending = dorsk::sending_client(f);
    if (!sending)
        return fail(std::move(sending.error()));
    auto found = dorsk::album_remote(lib, album_id);
    if (!found)
        return fail(std::move(found.error()));
    auto published = sending->client->publish(found->remote_id, force);
    if (!published)
        return fail(dorsk::cloud_err(published.error()));
    // From here on the service has published; a refusal below leaves the library's status as it was.
    const auto& album = found->album;
    // The link in the reply is checked against the album's own server and, when it has one, its
    // slug. Only the checked result is handed on, never the raw text of the reply.
    auto link =
        cloud::check_client_link(album.server_url, published->url,
                                 album.slug ? std::optional<std::string_view>(*album.slug) : std::nullopt);
    if (!link)
        return fail(Failure::of(dorsk_codes::untrusted_url));
    // The status is written after the link check, so an album is marked published here only when
    // there is a link to give out.
    if (auto set = core::dorsk::dorsk_set_album_status(lib, album_id, "published"); !set)
        return fail(dorsk::store_err(set.error()));
    return std::move(*link);
}

// Photos uploaded before publishing still want their zoom variants; the link is the answer
// whatever happens here.
void second_pass(DorskFeature& f, const std::shared_ptr<LibCtx>& ctx, std::int64_t album_id) {
    // An unreadable photo list ends the pass quietly, because the publish itself has already
    // succeeded.
    auto photos = core::dorsk::dorsk_photos(*ctx->lib, album_id);
    if (!photos)
        return;
    // These two states mark the photos that still wait for a zoom pass. Without one of them no job
    // is started, and the slot stays free for other albums.
    const bool waiting = std::ranges::any_of(*photos, [](const core::dorsk::DorskPhoto& p) {
        return p.state == "ready" || p.state == "zoom_queued";
    });
    if (!waiting)
        return;
    // A start can fail, for instance while the slot is taken; that goes to the diagnostics alone
    // and the link is still answered.
    if (auto started = start_job(f, ctx, album_id, true); !started)
        diag("dorsk", "pass 2 after publish {}: {}", album_id, started.error().message);
}

void cmd_dorsk_publish(DorskFeature& f, CommandCall& call) {
    dorsk_album_args::Publish args;
    auto ctx = dorsk_cmd::dorsk_ctx(call, f.library(), args);
    if (!ctx)
        return;
    // The second pass runs only after a successful publish, and before the answer goes out, since
    // starting the job is short work.
    auto link = publish(f, *ctx->lib, args.album_id, args.force);
    if (link)
        second_pass(f, ctx, args.album_id);
    answer(call.responder, link);
}

// ---- dorsk_retry_failed and dorsk_cancel

void cmd_dorsk_retry_failed(DorskFeature& f, CommandCall& call) {
    dorsk_album_args::Album args;
    auto ctx = dorsk_cmd::dorsk_ctx(call, f.library(), args);
    if (!ctx)
        return;
    // Taking the client follows a moved server before the job asks for it again.
    if (auto paired = dorsk::paired_client(f); !paired) {
        // No job is started without a paired account.
        call.responder.fail(paired.error());
        return;
    }
    // The answer tells whether the job started, not how the photos fared. False asks for the full
    // job, not just the zoom pass.
    answer(call.responder, start_job(f, ctx, args.album_id, false));
}

// No library and no job: only the running job's flag; the job empties its slot itself.
void cmd_dorsk_cancel(const DorskFeature& f, CommandCall& call) {
    NoArgs none;
    if (!cmd::take_record(call, none))
        return;
    Dorsk& d = f.state();
    {
        // The lock covers the test and the writes together, so the job cannot leave the slot
        // between them.
        std::lock_guard lock(d.job_mu);
        if (d.job && d.job->cancel) {
            // This only asks the job to stop. The slot stays filled after the command has
            // answered, so commands that test it can still refuse as busy for a moment.
            d.job->cancel->store(true);
            d.job->by_studio = true;
            // Counts requests, not jobs: cancelling the same running job twice adds two.
            ++d.cancelled_jobs;
        }
    }
    // Succeeds with null even when no job was running, so a late cancel is no error.
    call.responder.ok(json::Value());
}

// ---- dorsk_suggest_cover

Result<std::optional<std::int64_t>, Failure> suggest_cover(core::Library& lib,
                                                           std::span<const std::int64_t> given) {
    // No ids, only locked ids, and no fitting item all give a successful empty answer; a failure
    // means that the library could not be read.
    if (given.empty())
        return std::optional<std::int64_t>();
    auto open = lib.locks().without_locked(given);
    if (!open)
        return fail(dorsk::store_err(open.error()));
    if (open->empty())
        return std::optional<std::int64_t>();
    // A group may hold members that were not chosen, or that are locked. The set lets the loop
    // pick from the open choice alone.
    const std::set<std::int64_t> ids(open->begin(), open->end());
    auto groups = core::dorsk::dorsk_group_items(lib, *open);
    if (!groups)
        return fail(dorsk::store_err(groups.error()));
    std::optional<std::int64_t> best;
    std::int64_t best_score = 0;
    const std::size_t n = std::min(groups->size(), kCoverGroups);
    for (std::size_t g = 0; g < n; ++g) {
        const auto& group = (*groups)[g];
        std::optional<std::int64_t> chosen;
        // The primary stands for its group when it was chosen; otherwise the first chosen
        // companion does. With primary 10, companions 11 and 12, and only 12 chosen, item 12 is
        // taken. It must still pass the item checks below.
        if (ids.contains(group.primary.id))
            chosen = group.primary.id;
        for (std::size_t m = 0; !chosen && m < group.companions.size(); ++m)
            if (ids.contains(group.companions[m].id))
                chosen = group.companions[m].id;
        if (!chosen)
            continue;
        auto item = lib.items().item(*chosen);
        if (!item)
            return fail(dorsk::store_err(item.error()));
        // An id without an item is passed over, not treated as a failure.
        if (!*item)
            continue;
        const core::Item& it = **item;
        // Leaves out items that are missing or trashed, have a duration, or belong to another item
        // as a companion.
        if (it.missing || it.trashed || it.duration_ms || it.companion_of)
            continue;
        // Unknown sizes become 0 and are dropped, which also keeps cover_score from dividing by
        // zero.
        const std::int64_t w = it.width.value_or(0), h = it.height.value_or(0);
        if (w <= 0 || h <= 0)
            continue;
        const std::int64_t score = dorsk_cmd::cover_score(it.rating, w, h);
        // The strict comparison keeps the earlier group on a tie. The test for an empty best
        // matters at score 0: an unrated upright 1000x1500 picture scores 0 and can still be the
        // cover when nothing beats it.
        if (!best || score > best_score) {
            best = it.id;
            best_score = score;
        }
    }
    return best;
}

void cmd_dorsk_suggest_cover(const DorskFeature& f, CommandCall& call) {
    cmd::args::Ids args;
    auto ctx = dorsk_cmd::dorsk_ctx(call, f.library(), args);
    if (!ctx)
        return;
    answer(call.responder, suggest_cover(*ctx->lib, args.ids));
}

// ---- dorsk_albums

std::optional<dorsk_cmd::AlbumLiveDto> live_of(Dorsk& d, core::Library& lib, const DorskAlbum& album) {
    // An album the service does not know has no live numbers.
    if (!album.remote_id)
        return std::nullopt;
    dorsk_cmd::AlbumLiveDto live;
    std::int64_t rev = 0;
    {
        std::lock_guard lock(d.changes.mu);
        auto it = d.changes.albums.find(*album.remote_id);
        // Nothing cached gives no live part at all, so the caller can tell "not known yet" from
        // zero hearts and prints.
        if (it == d.changes.albums.end())
            return std::nullopt;
        live.hearts = it->second.hearts;
        live.prints = it->second.prints;
        // Copied out under the lock, because the entry may change once it is released and the
        // library read below must run without it.
        rev = it->second.rev;
    }
    auto last = core::dorsk::dorsk_last_round_rev(lib, album.id);
    // Unsent means that the cached revision is past the last round: 12 against 9 is unsent, 12
    // against 12 is not. When no last revision can be had, 0 stands in, so any positive revision
    // counts as unsent.
    live.unsent = rev > (last ? *last : 0);
    return live;
}

// Builds one row of the album list. The album comes by value and its fields are moved out, so the
// steps that read it (code, link, live numbers) must stay above the moves. A code that cannot be
// read just leaves its field empty.
dorsk_cmd::AlbumDto album_dto(Dorsk& d, LibCtx& ctx, DorskAlbum album, bool with_codes,
                              const std::optional<Dorsk::Job>& job) {
    dorsk_cmd::AlbumDto out;
    // Only the JSON true asks the keychain: a text "true" or a missing flag never does.
    if (with_codes && album.settings.is_object() && cloud::has_access_code(album.settings))
        if (auto code = dorsk::album_code(d, dorsk::code_key(ctx.key, album.id, album.created_ms)))
            out.access_code = std::string(code->view());
    // The stored link is checked again each time it is shown. One that does not pass is left out,
    // and the rest of the row stays usable.
    if (album.url) {
        auto link = cloud::check_client_link(album.server_url, *album.url,
                                             album.slug ? std::optional<std::string_view>(*album.slug)
                                                        : std::nullopt);
        if (link)
            out.url = std::move(*link);
    }
    // Needs the remote id, which is moved away a few lines below.
    out.live = live_of(d, *ctx.lib, album);
    out.busy = job && job->album_id == album.id;
    out.id = album.id;
    out.remote_id = std::move(album.remote_id);
    out.server_url = std::move(album.server_url);
    out.title = std::move(album.title);
    out.slug = std::move(album.slug);
    out.settings = std::move(album.settings);
    out.status = std::move(album.status);
    out.last_seq = album.last_seq;
    out.last_sync_ms = album.last_sync_ms;
    out.created_ms = album.created_ms;
    out.published_ms = album.published_ms;
    out.photo_count = album.photo_count;
    out.ready_count = album.ready_count;
    out.failed_count = album.failed_count;
    out.zoom_done_count = album.zoom_done_count;
    out.zoom_failed_count = album.zoom_failed_count;
    out.cover_ids = std::move(album.cover_ids);
    // The list tells only whether a cancel time is recorded, not the time itself.
    out.cancelled = album.cancelled_ms.has_value();
    return out;
}

Result<std::vector<dorsk_cmd::AlbumDto>, Failure> albums(const DorskFeature& f, LibCtx& ctx,
                                                         bool with_codes) {
    Dorsk& d = f.state();
    // Taken once for the whole list, so all rows are judged against the same job and at most that
    // job's album shows as busy.
    const auto job = running_job(d);
    auto list = core::dorsk::dorsk_albums(*ctx.lib);
    if (!list)
        return fail(dorsk::store_err(list.error()));
    std::vector<dorsk_cmd::AlbumDto> out;
    out.reserve(list->size());
    for (auto& album : *list)
        out.push_back(album_dto(d, ctx, std::move(album), with_codes, job));
    return out;
}

void cmd_dorsk_albums(const DorskFeature& f, CommandCall& call) {
    dorsk_album_args::List args;
    auto ctx = dorsk_cmd::dorsk_ctx(call, f.library(), args);
    if (!ctx)
        return;
    answer(call.responder, albums(f, *ctx, args.with_codes.value_or(false)));
}

// ---- dorsk_album_items

Result<std::vector<std::int64_t>, Failure> album_items(core::Library& lib, std::int64_t album_id) {
    auto photos = core::dorsk::dorsk_photos(lib, album_id);
    if (!photos)
        return fail(dorsk::store_err(photos.error()));
    std::vector<std::int64_t> out;
    std::set<std::int64_t> seen;
    // Photos without a library item are skipped and repeats are dropped, in order of first
    // appearance: items 5, none, 3, 5 give 5, 3.
    for (const auto& photo : *photos)
        if (photo.item_id && seen.insert(*photo.item_id).second)
            out.push_back(*photo.item_id);
    return out;
}

void cmd_dorsk_album_items(const DorskFeature& f, CommandCall& call) {
    dorsk_album_args::Album args;
    auto ctx = dorsk_cmd::dorsk_ctx(call, f.library(), args);
    if (!ctx)
        return;
    answer(call.responder, album_items(*ctx->lib, args.album_id));
}

// ---- dorsk_set_print_limit

// The service is the authority: the library stores the limit its reply holds, and a reply
// without one leaves the limit unknown (none), not 0.
Result<std::optional<std::int64_t>, Failure> set_print_limit(const DorskFeature& f, core::Library& lib,
                                                             std::int64_t album_id, std::int64_t limit) {
    auto found = dorsk::album_remote(lib, album_id);
    if (!found)
        return fail(std::move(found.error()));
    auto paired = dorsk::paired_client(f);
    if (!paired)
        return fail(std::move(paired.error()));
    // Only the print limit is set in the patch; the other fields keep their defaults.
    cloud::AlbumPatch patch;
    patch.print_limit = limit;
    auto updated = paired->client->update_album(found->remote_id, patch);
    if (!updated)
        return fail(dorsk::shown(updated.error()));
    // The service has already taken the new limit here. If this write fails, the call fails while
    // the library still holds the old value.
    if (auto stored = core::dorsk::dorsk_set_print_limit(lib, album_id, updated->print_limit); !stored)
        return fail(dorsk::store_err(stored.error()));
    // The answer is the limit from the reply, which can differ from the one asked for.
    return updated->print_limit;
}

// Reads its arguments and checks the library in two steps, unlike the other handlers, so that a
// limit out of range is refused before the library check.
void cmd_dorsk_set_print_limit(const DorskFeature& f, CommandCall& call) {
    cmd::LibArgs a;
    dorsk_album_args::PrintLimit args;
    if (!dorsk_cmd::dorsk_args(call, f.library(), a, args))
        return;
    // Both ends are allowed: 0 and 5000 pass, -1 and 5001 are refused.
    if (args.limit < 0 || args.limit > kMaxPrintLimit) {
        call.responder.refuse(dorsk_codes::print_limit);
        return;
    }
    auto ctx = cmd::checked_ctx(call, a);
    if (!ctx)
        return;
    auto stored = set_print_limit(f, *ctx->lib, args.album_id, args.limit);
    // Sent only when the service and the library have both taken the change.
    if (stored)
        f.events().albums_changed.emit();
    answer(call.responder, stored);
}

// ---- dorsk_delete_album

// Each step keeps what the earlier ones did; a draft never reached the service and needs no account.
Result<void, Failure> delete_album(const DorskFeature& f, LibCtx& ctx, std::int64_t album_id) {
    Dorsk& d = f.state();
    // Only a job on this very album blocks the delete; a job on another album does not.
    if (auto job = running_job(d); job && job->album_id == album_id)
        return fail(Failure::of(dorsk_codes::busy));
    auto& lib = *ctx.lib;
    auto album = core::dorsk::dorsk_album(lib, album_id);
    if (!album)
        return fail(dorsk::store_err(album.error()));
    if (album->remote_id) {
        auto paired = dorsk::paired_client(f);
        if (!paired)
            return fail(std::move(paired.error()));
        if (auto gone = paired->client->delete_album(*album->remote_id); !gone) {
            // A 404 means the album is already gone from the service, which is the wanted end.
            // This lets a delete that failed later on be repeated; other errors stop here with the
            // library row untouched.
            const auto* service = gone.error().get<cloud::CloudError::Service>();
            if (!service || service->status != 404)
                return fail(dorsk::shown(gone.error()));
        }
    }
    if (auto forgot = core::dorsk::dorsk_forget_album(lib, album_id); !forgot)
        return fail(dorsk::store_err(forgot.error()));
    // The row is gone by now, so the key is made from the copy read earlier. Passing no code
    // clears the stored one. A failure here is reported although the album itself is already
    // deleted.
    if (auto cleared =
            dorsk::set_album_code(d, dorsk::code_key(ctx.key, album->id, album->created_ms), std::nullopt);
        !cleared)
        return fail(dorsk::shown(cleared.error()));
    return {};
}

void cmd_dorsk_delete_album(const DorskFeature& f, CommandCall& call) {
    dorsk_album_args::Album args;
    auto ctx = dorsk_cmd::dorsk_ctx(call, f.library(), args);
    if (!ctx)
        return;
    answer(call.responder, delete_album(f, *ctx, args.album_id));
}

} // namespace
} // namespace dorsk_album_body

// Declares the album commands in one call and hands back its result. Each entry ties a name to its
// argument record, its answer type and the refusals it lists, so a body that gains a new refusal
// needs its entry here changed too. The handlers keep a reference to f, which must outlive them.
Result<void, std::string> register_dorsk_album_commands(CommandRouter& router, dorsk::DorskFeature& f) {
    using enum RefusalCode;
    using namespace dorsk_album_body;
    return router.declare(
        Owner::Dorsk,
        {
            command<dorsk_album_args::Create, std::int64_t,
                    refusals<dorsk_codes::bad_request, dorsk_codes::bad_title, dorsk_codes::title_hidden,
                             dorsk_codes::no_photos, dorsk_codes::too_many, dorsk_codes::bad_code,
                             dorsk_codes::bad_rule, dorsk_codes::bad_package, dorsk_codes::bad_tags,
                             dorsk_codes::bad_welcome, dorsk_codes::not_paired, dorsk_codes::busy>>(
                "dorsk_create_album", [&f](CommandCall& c) { cmd_dorsk_create_album(f, c); }),
            command<dorsk_album_args::Publish, std::string,
                    refusals<dorsk_codes::not_paired, not_found, dorsk_codes::not_created,
                             dorsk_codes::server_moved, dorsk_codes::server_moved_bad,
                             dorsk_codes::maintenance, dorsk_codes::quota_albums, dorsk_codes::quota_bytes,
                             dorsk_codes::quota_studio, dorsk_codes::untrusted_url>>(
                "dorsk_publish", [&f](CommandCall& c) { cmd_dorsk_publish(f, c); }),
            command<dorsk_album_args::Album, void, refusals<dorsk_codes::not_paired, dorsk_codes::busy>>(
                "dorsk_retry_failed", [&f](CommandCall& c) { cmd_dorsk_retry_failed(f, c); }),
            command<NoArgs, void>("dorsk_cancel", [&f](CommandCall& c) { cmd_dorsk_cancel(f, c); }),
            command<cmd::args::Ids, std::optional<std::int64_t>>(
                "dorsk_suggest_cover", [&f](CommandCall& c) { cmd_dorsk_suggest_cover(f, c); }),
            command<dorsk_album_args::List, std::vector<dorsk_cmd::AlbumDto>>(
                "dorsk_albums", [&f](CommandCall& c) { cmd_dorsk_albums(f, c); }),
            command<dorsk_album_args::Album, std::vector<std::int64_t>>(
                "dorsk_album_items", [&f](CommandCall& c) { cmd_dorsk_album_items(f, c); }),
            command<dorsk_album_args::PrintLimit, std::optional<std::int64_t>,
                    refusals<dorsk_codes::print_limit, not_found, dorsk_codes::not_created,
                             dorsk_codes::not_paired>>(
                "dorsk_set_print_limit", [&f](CommandCall& c) { cmd_dorsk_set_print_limit(f, c); }),
            command<dorsk_album_args::Album, void,
                    refusals<dorsk_codes::busy, not_found, dorsk_codes::not_paired>>(
                "dorsk_delete_album", [&f](CommandCall& c) { cmd_dorsk_delete_album(f, c); }),
        });
}

} // namespace kesta::app
