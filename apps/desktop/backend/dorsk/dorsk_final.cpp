// The message and finished-photo review commands. Only the news run without the service: they
// read the change cache as the last poll left it. The evidence is the one answer of bytes, the
// picture as the service sent it.
#include "dorsk/dorsk_final.hpp"

#include "dorsk/changes.hpp"
#include "dorsk/dorsk.hpp"
#include "dorsk/errors.hpp"
#include "dorsk/feature.hpp"
#include "dorsk/final_log.hpp"
#include "dorsk/final_review.hpp"
#include "dorsk/final_send.hpp"
#include "dorsk/final_summary.hpp"
#include "dorsk/refusals.hpp"
#include "dorsk/state.hpp"
#include "road/contract.hpp"
#include "road/wrapper.hpp"

#include "kesta/app/app.hpp"
#include "kesta/base/try.hpp"
#include "kesta/base/utf8.hpp"
#include "kesta/cloud/dorsk_client.hpp"
#include "kesta/cloud/dorsk_command_records.hpp"
#include "kesta/cloud/dorsk_review_records.hpp"
#include "kesta/dorsk/store.hpp"

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace kesta::app::dorsk_cmd {

// The album a delivery folder belongs to, as dorsk_final_album answers it.
struct FinalAlbumDto {
    // The id and the title travel together, so the interface can name the album without a second
    // command.
    std::int64_t album_id = 0;
    std::string album_title;
};

} // namespace kesta::app::dorsk_cmd

namespace kesta::json {

// Placed here, between two parts of kesta::app, because a specialisation must sit in an enclosing
// namespace of its template and be declared before the command declarations below use it.
template <>
struct Record<app::dorsk_cmd::FinalAlbumDto> {
    using R = app::dorsk_cmd::FinalAlbumDto;
    static constexpr std::string_view name = "FinalAlbumDto";
    static constexpr auto fields =
        StaticList{req("albumId", &R::album_id), req("albumTitle", &R::album_title)};
};

} // namespace kesta::json

namespace kesta::app {

namespace dorsk_final_args {
// Shared by the commands that need nothing but the album, from dorsk_messages to
// dorsk_final_summary. A command that needs more gets its own struct, so that this frame stays the
// same for the others.
struct Album {
    std::int64_t album_id = 0;
    static constexpr auto keys() { return StaticList{cmd::key("albumId", &Album::album_id)}; }
};
// The photo id is optional and goes to the client as it came, absent or not; nothing here checks
// that it belongs to the album.
struct Post {
    std::int64_t album_id = 0;
    std::string text;
    std::optional<std::string> photo_id;
    static constexpr auto keys() {
        return StaticList{cmd::key("albumId", &Post::album_id), cmd::key("text", &Post::text),
                          cmd::key("photoId", &Post::photo_id)};
    }
};
// The mark is a string handed to the service unread, so its form is a matter between the interface
// and the service.
struct MarkRead {
    std::int64_t album_id = 0;
    std::string up_to;
    static constexpr auto keys() {
        return StaticList{cmd::key("albumId", &MarkRead::album_id), cmd::key("upTo", &MarkRead::up_to)};
    }
};
// A photo id alone does not name one picture: the version picks which of its sendings is wanted.
struct Evidence {
    std::int64_t album_id = 0;
    std::string photo_id;
    std::int64_t version = 0;
    static constexpr auto keys() {
        return StaticList{cmd::key("albumId", &Evidence::album_id), cmd::key("photoId", &Evidence::photo_id),
                          cmd::key("version", &Evidence::version)};
    }
};
struct Folder {
    std::string path;
    static constexpr auto keys() { return StaticList{cmd::key("path", &Folder::path)}; }
};
} // namespace dorsk_final_args

namespace {

using dorsk::DorskFeature;

// The paired client and the album's service id, both before any request about the album.
struct Remote {
    // A shared pointer of its own, so the client lives until the command ends. The id is a plain
    // string, so nothing here points back into the library.
    std::shared_ptr<cloud::DorskClient> client;
    std::string id;
};

// Pairing is asked first, so an unpaired studio hears that even when the album does not exist
// either. No request is made here: the service id comes from the library, and an album without one
// fails before the service is reached.
Result<Remote, Failure> remote_of(const DorskFeature& feature, core::Library& lib, std::int64_t album_id) {
    auto paired = dorsk::paired_client(feature);
    if (!paired)
        return fail(std::move(paired.error()));
    auto album = dorsk::album_remote(lib, album_id);
    if (!album)
        return fail(std::move(album.error()));
    return Remote{std::move(paired->client), std::move(album->remote_id)};
}

// The frame's reading and `lib` check, then `body(feature, ctx, args)` answered as its record.
template <class Args, class Body>
void final_command(const DorskFeature& feature, CommandCall& call, Body&& body) {
    Args args;
    // Fills args and yields the library to work on. The shared pointer keeps that library alive
    // for the whole command, even during a slow request. When it is empty the body is not run.
    auto ctx = dorsk_cmd::dorsk_ctx(call, feature.library(), args);
    if (!ctx)
        return;
    // The body gets the feature, context and arguments as parameters, so the handlers' lambdas
    // capture nothing and cannot hold on to something that has gone.
    answer(call.responder, std::forward<Body>(body)(feature, ctx, args));
}

// ---- Messages

void cmd_dorsk_messages(const DorskFeature& feature, CommandCall& call) {
    final_command<dorsk_final_args::Album>(
        feature, call,
        [](const DorskFeature& feature, const std::shared_ptr<LibCtx>& ctx,
           const dorsk_final_args::Album& args) -> Result<cloud::MessageList, Failure> {
            // KESTA_TRY declares remote from the result, or leaves the lambda with remote_of's
            // failure, so the lines after it can count on a client and an id.
            KESTA_TRY(remote, remote_of(feature, *ctx->lib, args.album_id));
            // The first list the service gives; the view does not page further.
            auto list = remote.client->messages(remote.id, std::nullopt);
            if (!list)
                return fail(dorsk::shown(list.error()));
            return std::move(*list);
        });
}

void cmd_dorsk_post_message(const DorskFeature& feature, CommandCall& call) {
    final_command<dorsk_final_args::Post>(
        feature, call,
        [](const DorskFeature& feature, const std::shared_ptr<LibCtx>& ctx,
           const dorsk_final_args::Post& args) -> Result<cloud::Message, Failure> {
            // Comes before the length check, so a text that does not fit still answers with the
            // pairing or album refusal when one applies.
            KESTA_TRY(remote, remote_of(feature, *ctx->lib, args.album_id));
            // The length refusal is the interface's own text, without the invalid-data prefix.
            if (!cloud::message_fits(utf8::trim(args.text)))
                return fail(Failure(std::string(cloud::kMessageLength)));
            // Gets the text as typed; the trimmed copy served the length check only. "  hi  " is
            // therefore judged as "hi" but handed over with its spaces.
            auto posted = remote.client->post_message(remote.id, args.text, args.photo_id);
            if (!posted)
                return fail(dorsk::shown(posted.error()));
            return std::move(*posted);
        });
}

void cmd_dorsk_mark_read(const DorskFeature& feature, CommandCall& call) {
    final_command<dorsk_final_args::MarkRead>(
        feature, call,
        [](const DorskFeature& feature, const std::shared_ptr<LibCtx>& ctx,
           const dorsk_final_args::MarkRead& args) -> Result<void, Failure> {
            KESTA_TRY(remote, remote_of(feature, *ctx->lib, args.album_id));
            // Success carries nothing back, so the interface learns only that the mark was taken,
            // not a new count.
            if (auto read = remote.client->mark_read(remote.id, args.up_to); !read)
                return fail(dorsk::shown(read.error()));
            return {};
        });
}

// ---- News and evidence

void cmd_dorsk_final_news(const DorskFeature& feature, CommandCall& call) {
    // Does not call remote_of, so it answers without a pairing and cannot fail on the network.
    final_command<NoArgs>(feature, call,
                          [](const DorskFeature& feature, const std::shared_ptr<LibCtx>& ctx,
                             const NoArgs&) -> Result<std::vector<dorsk::FinalNews>, Failure> {
                              // The library decides which albums are looked at and the cache
                              // supplies what changed in them. A failure here is a store error,
                              // hence store_err where the service commands use dorsk::shown.
                              auto albums = core::dorsk::dorsk_albums(*ctx->lib);
                              if (!albums)
                                  return fail(dorsk::store_err(albums.error()));
                              return dorsk::final_news(*albums, feature.state().changes);
                          });
}

// Written out instead of going through final_command, because that one answers a record and this
// answer is raw bytes. The steps are otherwise the same: context, remote, request, answer.
void cmd_dorsk_final_evidence(const DorskFeature& feature, CommandCall& call) {
    dorsk_final_args::Evidence args;
    auto ctx = dorsk_cmd::dorsk_ctx(call, feature.library(), args);
    if (!ctx)
        return;
    auto remote = remote_of(feature, *ctx->lib, args.album_id);
    if (!remote)
        return call.responder.fail(remote.error());
    auto picture = remote->client->final_evidence(remote->id, args.photo_id, args.version);
    // Has its own translation of the client's error instead of dorsk::shown; the declaration below
    // lists final_no_evidence for this command alone.
    if (!picture)
        return call.responder.fail(dorsk::evidence_err(picture.error()));
    call.responder.bytes(std::move(*picture));
}

// ---- The review

// The review read into the library; "library-changed" when that changed it.
Result<dorsk::SyncedFinal, cloud::CloudError> refresh(const DorskFeature& feature,
                                                      const std::shared_ptr<LibCtx>& ctx,
                                                      const Remote& remote, std::int64_t album_id) {
    // The one place in this file where the service's review is written into the library. The
    // caller decides what a failure means: cmd_dorsk_final_get answers it, cmd_dorsk_final_reopen
    // lets it go.
    auto synced = dorsk::sync_final(*ctx->lib, *remote.client, album_id, remote.id);
    // Announced only for a real change. A view that reads the review again on each announcement
    // would otherwise be set off by its own read.
    if (synced && synced->changed)
        feature.library().changed_if_current(ctx);
    return synced;
}

void cmd_dorsk_final_get(const DorskFeature& feature, CommandCall& call) {
    final_command<dorsk_final_args::Album>(
        feature, call,
        [](const DorskFeature& feature, const std::shared_ptr<LibCtx>& ctx,
           const dorsk_final_args::Album& args) -> Result<std::optional<cloud::FinalDto>, Failure> {
            KESTA_TRY(remote, remote_of(feature, *ctx->lib, args.album_id));
            // Although the command is a read, it may write to the library and announce that,
            // before its answer goes out.
            auto synced = refresh(feature, ctx, remote, args.album_id);
            if (!synced)
                return fail(dorsk::shown(synced.error()));
            // A reference into synced, valid only while that local lives. All three tests below
            // must hold for null: with another phase than "final", round 0 and no photos give
            // null, but round 1 without photos is still answered as a review, and so is phase
            // "final" at round 0.
            const cloud::StudioFinal& f = synced->final;
            // A review that has not begun is no review: null, not an empty one.
            if (f.phase != "final" && f.round == 0 && f.photos.empty())
                return std::optional<cloud::FinalDto>();
            return std::optional(dorsk::final_dto(args.album_id, f));
        });
}

void cmd_dorsk_final_reopen(const DorskFeature& feature, CommandCall& call) {
    final_command<dorsk_final_args::Album>(
        feature, call,
        [](const DorskFeature& feature, const std::shared_ptr<LibCtx>& ctx,
           const dorsk_final_args::Album& args) -> Result<void, Failure> {
            KESTA_TRY(remote, remote_of(feature, *ctx->lib, args.album_id));
            // Errors go through reopen_err, not dorsk::shown, since the command can also be
            // refused with final_not_approved. The library is not touched unless the service has
            // accepted.
            if (auto reopened = remote.client->final_reopen(remote.id, std::nullopt); !reopened)
                return fail(dorsk::reopen_err(reopened.error()));
            // The review is open again on the service whatever the read back says.
            (void)refresh(feature, ctx, remote, args.album_id);
            // Success even when the refresh failed. The library then keeps the older review until
            // a later read brings it up to date; reporting an error would invite a second
            // reopening of a review that is already open.
            return {};
        });
}

void cmd_dorsk_final_log(const DorskFeature& feature, CommandCall& call) {
    final_command<dorsk_final_args::Album>(
        feature, call,
        [](const DorskFeature& feature, const std::shared_ptr<LibCtx>& ctx,
           const dorsk_final_args::Album& args) -> Result<std::vector<cloud::FinalLogItem>, Failure> {
            KESTA_TRY(remote, remote_of(feature, *ctx->lib, args.album_id));
            // Asked of the service each time and not stored by this handler, so the log needs a
            // pairing even when the review is already in the library.
            auto entries = dorsk::final_log_entries(*remote.client, remote.id);
            if (!entries)
                return fail(dorsk::shown(entries.error()));
            return std::move(*entries);
        });
}

void cmd_dorsk_final_send(const DorskFeature& feature, CommandCall& call) {
    // Handled without final_command, because the claim has to be given back between the work and
    // the answer, and final_command answers straight after its body.
    dorsk_final_args::Album args;
    auto ctx = dorsk_cmd::dorsk_ctx(call, feature.library(), args);
    if (!ctx)
        return;
    // One send in the whole process, whatever the album or library.
    auto claim = dorsk::SendingClaim::try_claim(feature.shared_state());
    // Refused at once instead of waiting for the running send. This comes before send_final looks
    // at anything, so a second send answers busy even for another album, or for one that could not
    // be sent anyway.
    if (!claim)
        return call.responder.refuse(dorsk_codes::busy);
    auto sent = dorsk::send_final(feature, *ctx->lib, args.album_id);
    // Free before the answer, so that a send asked for once this one has answered is taken.
    claim.reset();
    // Only a send that succeeded is announced, and before its answer, so that the views hear of
    // the new state no later than the caller.
    if (sent)
        feature.library().changed_if_current(ctx);
    answer(call.responder, std::move(sent));
}

// ---- Delivery folders

std::int64_t now_ms() {
    // Wall-clock milliseconds since the Unix epoch, not a steady clock, so the value can jump when
    // the system time is set.
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(
                        std::chrono::system_clock::now().time_since_epoch())
                        .count();
    // A clock set before 1970 gives a negative count, which becomes 0. The type is named because
    // count() may return another integer type than std::int64_t, and std::max needs both sides
    // alike.
    return std::max<std::int64_t>(0, ms);
}

void cmd_dorsk_final_summary(const DorskFeature& feature, CommandCall& call) {
    final_command<dorsk_final_args::Album>(
        feature, call,
        [](const DorskFeature&, const std::shared_ptr<LibCtx>& ctx, const dorsk_final_args::Album& args) {
            // Needs the library only, so it works without a pairing. The time is read here and
            // passed in, which lets final_summary be called with a chosen moment.
            return dorsk::final_summary(*ctx->lib, args.album_id, now_ms());
        });
}

void cmd_dorsk_final_album(const DorskFeature& feature, CommandCall& call) {
    final_command<dorsk_final_args::Folder>(
        feature, call,
        [](const DorskFeature&, const std::shared_ptr<LibCtx>& ctx,
           const dorsk_final_args::Folder& args) -> Result<std::optional<dorsk_cmd::FinalAlbumDto>, Failure> {
            auto& lib = *ctx->lib;
            // Two layers come back: the outer result says whether the lookup worked, the inner
            // optional whether the folder belongs to an album. kFinalDir is the directory name the
            // lookup goes by.
            auto found = core::dorsk::dorsk_final_album_for(lib, args.path, dorsk::kFinalDir);
            if (!found)
                return fail(dorsk::store_err(found.error()));
            // A folder of no album is an ordinary answer, null, and not a refusal; the interface
            // may ask about whichever folder is open.
            if (!*found)
                return std::optional<dorsk_cmd::FinalAlbumDto>();
            // The double star takes off the result and then the optional, which is allowed only
            // after both tests above. The album is read separately because the lookup gives just
            // its id.
            auto album = core::dorsk::dorsk_album(lib, **found);
            if (!album)
                return fail(dorsk::store_err(album.error()));
            return std::optional(dorsk_cmd::FinalAlbumDto{album->id, album->title});
        });
}

} // namespace

// Each declaration pairs a handler with its argument and answer types and the refusals it can
// give, so a change to what a handler refuses must be matched here. Commands on top of remote_of
// share kRemote or repeat its three codes beside their own. The two folder commands list not_found
// alone, as they never ask for a pairing, and the news lists none. Lambdas hold f by reference, so
// the feature must outlive the router's commands.
Result<void, std::string> register_dorsk_final_commands(CommandRouter& router, dorsk::DorskFeature& f) {
    using namespace dorsk_final_args;
    using enum RefusalCode;
    // Every command about an album on the service first takes the paired client and the album's
    // service id (remote_of).
    static constexpr auto& kRemote = refusals<dorsk_codes::not_paired, not_found, dorsk_codes::not_created>;
    return router.declare(
        Owner::Dorsk,
        {
            command<Album, cloud::MessageList, kRemote>("dorsk_messages",
                                                        [&f](CommandCall& c) { cmd_dorsk_messages(f, c); }),
            command<Post, cloud::Message, kRemote>("dorsk_post_message",
                                                   [&f](CommandCall& c) { cmd_dorsk_post_message(f, c); }),
            command<MarkRead, void, kRemote>("dorsk_mark_read",
                                             [&f](CommandCall& c) { cmd_dorsk_mark_read(f, c); }),
            command<NoArgs, std::vector<dorsk::FinalNews>>(
                "dorsk_final_news", [&f](CommandCall& c) { cmd_dorsk_final_news(f, c); }),
            command<Evidence, ByteAnswer,
                    refusals<dorsk_codes::not_paired, not_found, dorsk_codes::not_created,
                             dorsk_codes::final_no_evidence>>(
                "dorsk_final_evidence", [&f](CommandCall& c) { cmd_dorsk_final_evidence(f, c); }),
            command<Album, std::optional<cloud::FinalDto>, kRemote>(
                "dorsk_final_get", [&f](CommandCall& c) { cmd_dorsk_final_get(f, c); }),
            command<Album, dorsk::FinalSendOutcome,
                    refusals<dorsk_codes::busy, dorsk_codes::not_paired, not_found, dorsk_codes::not_created,
                             dorsk_codes::final_approved, dorsk_codes::final_nothing,
                             dorsk_codes::final_not_ready, dorsk_codes::server_moved,
                             dorsk_codes::server_moved_bad, dorsk_codes::maintenance,
                             dorsk_codes::quota_albums, dorsk_codes::quota_bytes, dorsk_codes::quota_studio>>(
                "dorsk_final_send", [&f](CommandCall& c) { cmd_dorsk_final_send(f, c); }),
            command<Album, void,
                    refusals<dorsk_codes::not_paired, not_found, dorsk_codes::not_created,
                             dorsk_codes::final_not_approved>>(
                "dorsk_final_reopen", [&f](CommandCall& c) { cmd_dorsk_final_reopen(f, c); }),
            command<Album, std::vector<cloud::FinalLogItem>, kRemote>(
                "dorsk_final_log", [&f](CommandCall& c) { cmd_dorsk_final_log(f, c); }),
            command<Album, cloud::FinalSummary, refusals<RefusalCode::not_found>>(
                "dorsk_final_summary", [&f](CommandCall& c) { cmd_dorsk_final_summary(f, c); }),
            command<Folder, std::optional<dorsk_cmd::FinalAlbumDto>, refusals<RefusalCode::not_found>>(
                "dorsk_final_album", [&f](CommandCall& c) { cmd_dorsk_final_album(f, c); }),
        });
}

} // namespace kesta::app
