// The Drive upload commands. Every check of drive_upload answers before the slot is touched, so a
// request that is refused changes nothing, and "drive-busy" comes only after all of them.
#include "drive/drive_upload.hpp"

#include "drive/codes.hpp"
#include "drive/drive_state.hpp"
#include "drive/feature.hpp"
#include "drive/history.hpp"
#include "drive/upload_args.hpp"
#include "drive/upload_job.hpp"
#include "drive/upload_journal.hpp"
#include "road/binder.hpp"
#include "road/contract.hpp"
#include "road/frame.hpp"

#include "kesta/app/threads.hpp"
#include "kesta/base/clock.hpp"
#include "kesta/platform/paths.hpp"

#include <atomic>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace kesta::app {
namespace drive_upload_args {

// What drive_summary is asked about: photo ids or, when `finals` is present, an album's finals, in
// which case `ids` is not looked at. keys() ties the fields to their names in the page's request.
struct Summary {
    std::vector<std::int64_t> ids;
    std::optional<drive::Finals> finals;
    static constexpr auto keys() {
        using cmd::key;
        return StaticList{key("ids", &Summary::ids), key("finals", &Summary::finals)};
    }
};

// What drive_upload receives. The names on the wire can differ from the fields, as "folderName"
// does from `folder_name`, so renaming a key changes what the page must send.
struct Upload {
    std::vector<std::int64_t> ids;
    std::string folder_name;
    drive::Mode mode;
    drive::Share share;
    std::optional<drive::Finals> finals;
    static constexpr auto keys() {
        using cmd::key;
        return StaticList{key("ids", &Upload::ids), key("folderName", &Upload::folder_name),
                          key("mode", &Upload::mode), key("share", &Upload::share),
                          key("finals", &Upload::finals)};
    }
};

// An unfinished upload by the link of its folder, as the history and the result name it.
struct Folder {
    std::string link;
    static constexpr auto keys() { return StaticList{cmd::key("link", &Folder::link)}; }
};

// What an upload would send, before anything is sent.
struct DriveSummary {
    std::uint64_t count = 0;
    std::uint64_t bytes = 0;
    std::uint64_t missing = 0;
};

} // namespace drive_upload_args
} // namespace kesta::app

// Stands outside kesta::app because a specialization has to be declared in a namespace that
// encloses its template, and before the command table below makes use of it.
template <>
struct kesta::json::Record<kesta::app::drive_upload_args::DriveSummary> {
    using T = kesta::app::drive_upload_args::DriveSummary;
    static constexpr std::string_view name = "DriveSummary";
    static constexpr auto fields =
        StaticList{req("count", &T::count), req("bytes", &T::bytes), req("missing", &T::missing)};
};

namespace kesta::app {
namespace {

using drive::DriveFeature;
using drive_upload_args::DriveSummary;

// What the upload would read: a hidden id, one without a row or whose file is gone counts as missing.
DriveSummary item_summary(core::Library& lib, const std::vector<std::int64_t>& ids) {
    // Every id ends up in one of the two counts: with 10 ids of which 2 land in `failed`, `count`
    // is 8 and `missing` is 2. `bytes` adds up the sizes of the files that item_files returned.
    DriveSummary s;
    std::vector<drive::FailedDto> failed;
    for (const auto& f : drive::item_files(lib, ids, failed))
        s.bytes += f.size;
    s.count = ids.size() - failed.size();
    s.missing = failed.size();
    return s;
}

Result<DriveSummary, std::string> summary(LibCtx& ctx, const drive_upload_args::Summary& a) {
    if (!a.finals)
        return item_summary(*ctx.lib, a.ids);
    auto files = drive::final_files(*ctx.lib, a.finals->album_id, a.finals->with_originals, now_ms());
    if (!files)
        return fail(std::move(files.error()));
    // `missing` stays 0 here: finals are listed from the album, not looked up from ids the page
    // sent, and a list that cannot be made is an error above.
    DriveSummary s;
    s.count = files->size();
    for (const auto& f : *files)
        s.bytes += f.size;
    return s;
}

// The library handlers share this shape: take the library arguments, then the command's own
// record, then a checked context. When a step fails the handler returns at once and gives no
// answer of its own.
void cmd_drive_summary(const DriveFeature& f, CommandCall& call) {
    cmd::LibArgs a;
    drive_upload_args::Summary args;
    if (!cmd::take_lib_args(call, f.library(), a) || !cmd::take_record(call, args))
        return;
    auto ctx = cmd::checked_ctx(call, a);
    if (!ctx)
        return;
    answer(call.responder, summary(*ctx, args));
}

drive::UploadHooks product_hooks(const DriveFeature& f) {
    drive::UploadHooks hooks;
    hooks.delivered = f.delivered();
    return hooks;
}

// The signed-in client, the cache, the slot taken and the thread started: the last steps of
// every upload.
Result<void, Failure> start_thread(DriveFeature& f, drive::UploadRequest r) {
    Drive& d = f.state();
    // Checked here, for new and resumed uploads alike, and before the slot is claimed, so a
    // missing account leaves nothing to undo.
    auto client = drive::drive_signed_in(d);
    if (!client)
        return fail(std::move(client.error()));
    auto cache = platform::cache_dir();
    if (!cache)
        return fail(Failure("unknown path"));
    r.client = std::move(*client);
    r.cache_dir = std::move(*cache);
    // One flag, shared by the request and the slot: drive_cancel_upload raises it through the
    // slot, and the thread gets it with its request. Each upload has a new one, so a cancel meant
    // for an earlier upload cannot stop this one.
    r.cancel = std::make_shared<std::atomic<bool>>(false);
    {
        // Testing and filling the slot under one lock lets a single upload through when two arrive
        // together; the other gets drive_busy.
        std::lock_guard lock(d.upload_mu);
        if (d.upload_cancel)
            return fail(Failure::of(drive_codes::busy));
        d.upload_cancel = r.cancel;
    }
    // The feature joins the thread before it goes.
    DriveFeature* handle = &f;
    // The request moves into the lambda only after the slot has taken its share of the cancel
    // flag; `r` must not be used from here on.
    auto body = [handle, request = std::move(r)](std::stop_token stop) {
        drive::upload_thread(handle->events().upload, handle->state(), request, product_hooks(*handle), stop);
    };
    // No thread exists to empty the slot in this case, so it is done here; otherwise later uploads
    // would be refused as busy until the program ends.
    if (auto started = f.threads().start("drive-upload", std::move(body)); !started) {
        std::lock_guard lock(d.upload_mu);
        d.upload_cancel.reset();
        return fail(Failure("thread: " + started.error()));
    }
    return {};
}

// Two kinds of upload meet here. Finals are listed now and travel in the request as files; photos
// travel as ids, and their files are looked up here only to see whether there are any.
Result<void, Failure> start_upload(DriveFeature& f, std::shared_ptr<LibCtx> ctx,
                                   drive_upload_args::Upload args) {
    drive::UploadRequest r;
    if (args.finals) {
        auto files =
            drive::final_files(*ctx->lib, args.finals->album_id, args.finals->with_originals, now_ms());
        if (!files)
            return fail(Failure(std::move(files.error())));
        // Returns the folder name to use, or the refusal. The count given is that of the files
        // found, so an album without finals is judged by 0 and not by the ids in the request.
        auto name = drive::check_request(args.folder_name, files->size(), args.share);
        if (!name)
            return fail(std::move(name.error()));
        // The job the thread will build, built here only for its refusal.
        if (auto planned = drive::upload_job(*name, *files, args.share); !planned)
            return fail(std::move(planned.error()));
        r.name = std::move(*name);
        r.final_files = std::move(*files);
    } else {
        auto name = drive::check_request(args.folder_name, args.ids.size(), args.share);
        if (!name)
            return fail(std::move(name.error()));
        // Photos of which nothing can be read are refused now, as an empty choice is, not after a
        // thread has started for them.
        std::vector<drive::FailedDto> unreadable;
        // One readable photo is enough to go on: with 5 ids and 4 unreadable the upload starts,
        // with 5 unreadable it is refused. The list of failures is dropped here.
        if (drive::item_files(*ctx->lib, args.ids, unreadable).empty())
            return fail(Failure(drive_codes::no_photos, std::string(drive::kNoPhotos)));
        r.name = std::move(*name);
    }
    r.jpeg = drive::jpeg_settings(args.mode);
    // The context is moved only now, because the checks above still read the library through it.
    r.ctx = std::move(ctx);
    r.ids = std::move(args.ids);
    r.share = std::move(args.share);
    r.finals = args.finals;
    return start_thread(f, std::move(r));
}

// The rest of an unfinished upload, as its plan has it, into its folder.
Result<void, Failure> resume_upload(DriveFeature& f, std::shared_ptr<LibCtx> ctx, const std::string& link) {
    auto dir = drive::data_dir();
    if (!dir)
        return fail(Failure(std::move(dir.error())));
    std::optional<drive::UploadPlan> plan;
    {
        // The lock covers just the reading of the plan; `plan` is a copy of its own, so the rest
        // runs without holding up other users of the history.
        std::lock_guard lock(f.state().history_lock);
        plan = drive::plan_for_link(*dir, link);
    }
    if (!plan)
        return fail(Failure::of(drive_codes::nothing_to_resume));
    // Its items are ids of the library it was made from.
    if (plan->lib != ctx->key)
        return fail(Failure::of(drive_codes::resume_library));
    // Name, JPEG settings, sharing and items come from the plan and not from the page, which sends
    // only the link. The rest of the upload is therefore made with the choices it began with, even
    // if the page shows others by now.
    drive::UploadRequest r;
    r.ctx = std::move(ctx);
    r.name = plan->name;
    r.jpeg = plan->jpeg;
    r.share = plan->share;
    r.finals = plan->finals;
    r.ids = plan->ids;
    for (const auto& file : plan->files)
        r.final_files.push_back(drive::from_plan(file));
    // The plan is moved last, since the lines above copy their values out of it.
    r.rest = std::move(*plan);
    return start_thread(f, std::move(r));
}

void cmd_drive_resume_upload(DriveFeature& f, CommandCall& call) {
    cmd::LibArgs a;
    drive_upload_args::Folder args;
    if (!cmd::take_lib_args(call, f.library(), a) || !cmd::take_record(call, args))
        return;
    auto ctx = cmd::checked_ctx(call, a);
    if (!ctx)
        return;
    answer(call.responder, resume_upload(f, std::move(ctx), args.link));
}

// The history's line of the folder goes, and with it the rest an unfinished one had to send; the
// folder itself stays on Drive. Not while an upload runs, whose end writes the history.
Result<void, Failure> remove_history(Drive& d, const std::string& link) {
    {
        std::lock_guard lock(d.upload_mu);
        if (d.upload_cancel)
            return fail(Failure::of(drive_codes::busy));
    }
    auto dir = drive::data_dir();
    if (!dir)
        return fail(Failure(std::move(dir.error())));
    // Taken after the upload lock has been released, so the two are not held together here. It
    // covers the lookup and both removals, and resume_upload reads its plan under the same lock,
    // so it cannot find the entry half removed.
    std::lock_guard lock(d.history_lock);
    // The page knows the upload by its link, but the journal is removed by folder id, so the plan
    // has to be read first. A link without a plan skips this step and loses only its line in the
    // history.
    if (auto plan = drive::plan_for_link(*dir, link))
        drive::remove_journal(*dir, plan->folder_id);
    if (auto removed = drive::remove_history(*dir, link); !removed)
        return fail(Failure(std::move(removed.error())));
    return {};
}

void cmd_drive_remove_history(DriveFeature& f, CommandCall& call) {
    drive_upload_args::Folder args;
    if (!cmd::take_record(call, args))
        return;
    answer(call.responder, remove_history(f.state(), args.link));
}

// Decodes and hands over; the checks and their order are in start_upload. Success means the thread
// has started, not that anything has been sent.
void cmd_drive_upload(DriveFeature& f, CommandCall& call) {
    cmd::LibArgs a;
    drive_upload_args::Upload args;
    if (!cmd::take_lib_args(call, f.library(), a) || !cmd::take_record(call, args))
        return;
    auto ctx = cmd::checked_ctx(call, a);
    if (!ctx)
        return;
    answer(call.responder, start_upload(f, std::move(ctx), std::move(args)));
}

// Raises the flag and leaves the slot filled, so drive_status still shows an upload and a new one
// is still refused as busy until the slot is emptied. Without a running upload this changes
// nothing and answers success.
void cmd_drive_cancel_upload(DriveFeature& f, CommandCall& call) {
    NoArgs none;
    if (!cmd::take_record(call, none))
        return;
    Drive& d = f.state();
    {
        std::lock_guard lock(d.upload_mu);
        if (d.upload_cancel)
            d.upload_cancel->store(true);
    }
    answer(call.responder, Result<void, std::string>());
}

// Needs only the data folder, neither a client nor an account, so the list can be read while
// signed out.
Result<std::vector<drive::HistoryEntry>, std::string> history() {
    auto dir = drive::data_dir();
    if (!dir)
        return fail(std::move(dir.error()));
    return drive::load_history(*dir);
}

void cmd_drive_history(CommandCall& call) {
    NoArgs none;
    if (!cmd::take_record(call, none))
        return;
    answer(call.responder, history());
}

} // namespace

// The handlers keep a reference to the feature, so it has to outlive the router's calls. The codes
// in refusals<...> are the ones a command declares to the page; a new coded refusal in
// start_upload, resume_upload or remove_history belongs in the matching list too.
Result<void, std::string> register_drive_upload_commands(CommandRouter& router, DriveFeature& feature) {
    auto& f = feature;
    return router.declare(
        Owner::Drive,
        {
            command<drive_upload_args::Summary, DriveSummary>(
                "drive_summary", [&f](CommandCall& c) { cmd_drive_summary(f, c); }),
            command<drive_upload_args::Upload, void,
                    refusals<drive_codes::busy, drive_codes::not_signed_in, drive_codes::empty_name,
                             drive_codes::bad_name, drive_codes::no_photos, drive_codes::no_emails,
                             drive_codes::bad_email, drive_codes::bad_subfolder>>(
                "drive_upload", [&f](CommandCall& c) { cmd_drive_upload(f, c); }),
            command<NoArgs, void>("drive_cancel_upload",
                                  [&f](CommandCall& c) { cmd_drive_cancel_upload(f, c); }),
            command<NoArgs, std::vector<drive::HistoryEntry>>("drive_history", cmd_drive_history),
            command<drive_upload_args::Folder, void,
                    refusals<drive_codes::busy, drive_codes::not_signed_in, drive_codes::nothing_to_resume,
                             drive_codes::resume_library>>(
                "drive_resume_upload", [&f](CommandCall& c) { cmd_drive_resume_upload(f, c); }),
            command<drive_upload_args::Folder, void, refusals<drive_codes::busy>>(
                "drive_remove_history", [&f](CommandCall& c) { cmd_drive_remove_history(f, c); }),
        });
}

} // namespace kesta::app
