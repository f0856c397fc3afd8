#include "drive/upload_job.hpp"

#include "background/data_arena.hpp"
#include "desktop/shell_helpers.hpp"
#include "drive/codes.hpp"
#include "drive/drive_state.hpp"
#include "drive/history.hpp"

#include "kesta/app/app.hpp"
#include "kesta/base/clock.hpp"
#include "kesta/base/diag.hpp"
#include "kesta/base/temp_dir.hpp"
#include "kesta/base/utf8.hpp"
#include "kesta/core/library/folders.hpp"
#include "kesta/core/library/items.hpp"
#include "kesta/core/library/locks.hpp"
#include "kesta/dorsk/store.hpp"

#include <oneapi/tbb/task_group.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <mutex>
#include <set>
#include <system_error>
#include <unordered_set>
#include <utility>
#include <variant>

namespace kesta::app::drive {

namespace fs = std::filesystem;

namespace {

// A name that reads otherwise than it is stored ("Lan\u202Egpj.exe"), or hides a part of it, would
// be shared under a false face.
bool name_ok(std::string_view name) {
    return utf8::reads_as_typed(name) && utf8::scalar_count(name) <= kNameChars;
}

std::uint64_t size_of(std::int64_t size) {
    return static_cast<std::uint64_t>(std::max<std::int64_t>(size, 0));
}

std::uint64_t total_of(const UploadRequest& r) {
    return r.finals ? r.final_files.size() : r.ids.size();
}

// Keeps the first 200 failures; the rest are counted.
void cap_failed(DoneDto& done) {
    if (done.failed.size() > kFailedShown) {
        done.failed_more = done.failed.size() - kFailedShown;
        done.failed.resize(kFailedShown);
    }
}

DoneDto done_for(const UploadRequest& r) {
    DoneDto d;
    d.name = r.name;
    d.total = total_of(r);
    return d;
}

// The end's error and, for a refusal the page tells apart, its code beside.
void set_failure(DoneDto& d, const Failure& f) {
    d.error = f.message;
    if (f.code)
        d.code = std::string(code_name(*f.code));
}

DoneDto error_done(const UploadRequest& r, std::string error) {
    DoneDto d = done_for(r);
    d.error = std::move(error);
    return d;
}

std::int64_t now_ns() {
    const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(
                        std::chrono::system_clock::now().time_since_epoch())
                        .count();
    return std::max<std::int64_t>(ns, 0);
}

// Stale job folders of a run that never ended: only real folders directly in `dir`; a link of that
// name is left alone, so nothing outside the cache is ever removed.
void remove_stale_jobs(const fs::path& dir) {
    std::error_code ec;
    fs::directory_iterator it(dir, ec);
    if (ec)
        return;
    for (const auto& entry : it) {
        if (!utf8::lossy(entry.path().filename().native()).starts_with(kJobPrefix))
            continue;
        std::error_code type_ec;
        if (fs::symlink_status(entry.path(), type_ec).type() != fs::file_type::directory)
            continue;
        std::error_code rm;
        fs::remove_all(entry.path(), rm);
    }
}

struct Converted {
    std::optional<DoneDto> ended; // the job ends here
    std::vector<DriveFile> files;
    std::vector<std::size_t> origin; // the place of each copy's source in the list converted
    std::vector<FailedDto> failed;
};

Converted convert(const UploadRequest& r, const JpegSettings& jpeg, std::span<const DriveFile> files,
                  ProgressEmitter& emitter, const UploadHooks& hooks, std::optional<TempDir>& job_dir) {
    Converted out;
    const fs::path parent = r.cache_dir / kUploadCache;
    std::error_code ec;
    fs::create_directories(parent, ec);
    if (ec) {
        out.ended = error_done(r, std::string(kNoTempDir) + ec.message());
        return out;
    }
    remove_stale_jobs(parent);
    const fs::path dir = parent / (std::string(kJobPrefix) + std::to_string(now_ns()));
    if (::mkdir(dir.c_str(), 0777) != 0) {
        out.ended =
            error_done(r, std::string(kNoTempDir) + std::error_code(errno, std::system_category()).message());
        return out;
    }
    job_dir.emplace(dir, [](const std::error_code& failed) {
        diag("drive", "could not remove temp folder: {}", failed.message());
    });

    std::vector<std::string> roots;
    if (auto folders = r.ctx->lib->folders().folders())
        for (const auto& f : *folders)
            roots.push_back(f.path);
    if (under_any_root(utf8::lossy(dir.native()), roots)) {
        job_dir.reset();
        out.ended = error_done(r, std::string(kCacheInSource));
        return out;
    }

    decode::ExportOptions options;
    options.format = decode::ExportFormat::Jpeg;
    options.quality = jpeg.quality;
    options.max_edge = jpeg.max_edge;
    options.keep_metadata = true;
    options.strip_gps = true;
    PrepareContext prep(*r.cancel, options, dir, emitter, files.size(), hooks.export_image);
    std::vector<PrepareResult> slots(files.size());
    std::atomic<std::size_t> next{0};
    auto worker = [&] {
        for (std::size_t i = next.fetch_add(1); i < files.size(); i = next.fetch_add(1))
            prepare_one(prep, files[i], slots[i]);
    };
    run_in_own_arena(kJpegWorkers, "drive-jpg", [&] {
        tbb::task_group group;
        for (int w = 0; w < kJpegWorkers; ++w)
            group.run(worker);
        group.wait();
    });

    if (r.cancel->load()) {
        job_dir.reset();
        DoneDto d = done_for(r);
        d.cancelled = true;
        out.ended = std::move(d);
        return out;
    }
    for (std::size_t i = 0; i < slots.size(); ++i) {
        auto& slot = slots[i];
        if (auto* ready = std::get_if<DriveFile>(&slot)) {
            out.files.push_back(std::move(*ready));
            out.origin.push_back(i);
        } else {
            auto& f = std::get<PrepareFailed>(slot);
            out.failed.push_back({std::move(f.name), std::move(f.error), f.kind});
        }
    }
    return out;
}

// A Drive failure's name for the user: the first listed file of that path, else its last component.
std::string failed_name(std::span<const DriveFile> files, const std::string& path) {
    const fs::path p(path);
    for (const auto& f : files)
        if (f.path == p)
            return f.name;
    if (p.has_filename())
        return utf8::lossy(p.filename().native());
    return utf8::lossy(path);
}

// The history's line of this upload from the moment its Drive folder exists, and the plan its rest
// would follow; a run that never ends leaves both, with the folder's link.
void note_unfinished(Drive& d, const UploadPlan& plan) {
    auto dir = data_dir();
    if (!dir)
        return;
    std::lock_guard lock(d.history_lock);
    if (auto written = write_plan(*dir, plan); !written)
        diag("drive", "upload plan: {}", written.error());
    if (auto pushed = push_history(*dir, {plan.name, plan.link, now_ms(), 0, true}); !pushed)
        diag("drive", "history: {}", pushed.error());
}

void note_shared(Drive& d, UploadPlan plan) {
    auto dir = data_dir();
    if (!dir)
        return;
    plan.shared = true;
    std::lock_guard lock(d.history_lock);
    if (auto written = write_plan(*dir, plan); !written)
        diag("drive", "upload plan: {}", written.error());
}

// The code's name as the page reads it.
std::optional<std::string> code_of(const Failure& f) {
    return f.code ? std::optional(std::string(code_name(*f.code))) : std::nullopt;
}

void upload_error(DoneDto& d, const cloud::CloudError& e) {
    if (e.is<cloud::CloudError::Cancelled>()) {
        d.cancelled = true;
    } else if (const auto* bad = e.get<cloud::CloudError::InvalidData>();
               bad && bad->about != cloud::CloudError::InvalidData::About::Reply) {
        if (bad->about == cloud::CloudError::InvalidData::About::Subfolder)
            set_failure(d, Failure(drive_codes::bad_subfolder, std::string(kBadSubfolder)));
        else
            set_failure(d, Failure(drive_codes::bad_input, std::string(kBadInput) + bad->text));
    } else {
        set_failure(d, drive_failure(e));
    }
}

} // namespace

std::vector<DriveFile> item_files(core::Library& lib, const std::vector<std::int64_t>& ids,
                                  std::vector<FailedDto>& failed) {
    // An id the lock area hides is handled as an id without a row, so its file is never read.
    const auto gone = [&](std::string label) {
        failed.push_back({std::move(label), std::string(kFileGone), std::nullopt,
                          std::string(code_name(drive_codes::file_gone))});
    };
    std::vector<DriveFile> files;
    auto open = lib.locks().without_locked(ids);
    std::unordered_set<std::int64_t> shown;
    if (open)
        shown.insert(open->begin(), open->end());
    for (std::int64_t id : ids) {
        // A g++ 12 false positive at -O3 (GCC bugs 88443 and 105651, the bogus -Wstringop-overflow
        // and -Wrestrict reports of std::string's operator+): inlined into the upload, the insert of
        // "#" before to_string's digits is given a length range past the largest object. An int64
        // has at most 20 characters.
#pragma GCC diagnostic push
#ifndef __clang__ // groups of g++ alone
#pragma GCC diagnostic ignored "-Wstringop-overflow"
#pragma GCC diagnostic ignored "-Wrestrict"
#endif
        const std::string label = "#" + std::to_string(id);
#pragma GCC diagnostic pop
        if (!open) {
            failed.push_back({label, open.error().text(), file_error_kind(open.error())});
            continue;
        }
        if (!shown.contains(id)) {
            gone(label);
            continue;
        }
        auto item = lib.items().item(id);
        if (!item) {
            failed.push_back({label, item.error().text(), file_error_kind(item.error())});
            continue;
        }
        // A file deleted before the library noticed is gone as well: nothing of it can be sent.
        std::error_code ec;
        if (!*item || (*item)->missing || !fs::is_regular_file((*item)->path, ec)) {
            gone(label);
            continue;
        }
        files.push_back({fs::path((*item)->path), (*item)->name, "", size_of((*item)->size)});
    }
    return files;
}

Result<std::string, Failure> check_request(std::string_view name, std::size_t count, const Share& share) {
    const std::string_view trimmed = utf8::trim(name);
    if (trimmed.empty())
        return fail(Failure(drive_codes::empty_name, std::string(kEmptyName)));
    if (!name_ok(trimmed))
        return fail(Failure(drive_codes::bad_name, std::string(kBadName)));
    if (count == 0)
        return fail(Failure(drive_codes::no_photos, std::string(kNoPhotos)));
    if (const auto* emails = std::get_if<share::Emails>(&share)) {
        std::vector<std::string_view> given;
        for (const auto& e : emails->list)
            if (auto t = utf8::trim(e); !t.empty())
                given.push_back(t);
        if (given.empty())
            return fail(Failure(drive_codes::no_emails, std::string(kNoEmails)));
        for (auto address : given)
            if (!cloud::email_ok(address))
                return fail(Failure(drive_codes::bad_email, std::string(kBadEmail) + std::string(address)));
    }
    return std::string(trimmed);
}

Result<PlannedUpload, Failure> upload_job(std::string_view name, std::span<const DriveFile> files,
                                          const Share& share) {
    bool any = false;
    for (const auto& f : files) {
        if (utf8::trim(f.rel_dir).empty())
            continue;
        // The client's own reading of a subfolder, so a request that passes here passes there.
        if (!cloud::subfolder_parts(f.rel_dir))
            return fail(Failure(drive_codes::bad_subfolder, std::string(kBadSubfolder) + ":" + f.rel_dir));
        any = true;
    }
    PlannedUpload out;
    out.tree.folder_name = std::string(name);
    out.tree.share = cloud_share(share);
    out.tree.files.reserve(files.size());
    for (const auto& f : files) {
        out.tree.files.push_back(f.path.string());
        if (any)
            out.subfolders.push_back(f.rel_dir);
    }
    return out;
}

Result<std::vector<DriveFile>, std::string> final_files(core::Library& lib, std::int64_t album_id,
                                                        bool with_originals, std::int64_t now_ms) {
    using core::dorsk_final::FinalFileState;
    auto scan = core::dorsk::dorsk_final_scan(lib, album_id, kDeliveryFolder, now_ms);
    if (!scan)
        return fail(scan.error().text());
    std::vector<DriveFile> out;
    std::set<std::int64_t> sources;
    for (const auto& f : scan->files) {
        if (f.state != FinalFileState::New && f.state != FinalFileState::Changed &&
            f.state != FinalFileState::Unchanged)
            continue;
        std::uint64_t size = 0;
        if (auto item = lib.items().item(f.item_id); item && *item)
            size = size_of((*item)->size);
        out.push_back({fs::path(f.path), f.name, f.rel_dir, size});
        if (f.photo_id)
            sources.insert(*f.photo_id);
    }
    if (!with_originals)
        return out;
    auto photos = core::dorsk::dorsk_photos(lib, album_id);
    if (!photos)
        return fail(photos.error().text());
    std::unordered_set<std::int64_t> added;
    for (const auto& photo : *photos) {
        if (!sources.contains(photo.id))
            continue;
        std::vector<std::int64_t> ids;
        if (photo.item_id)
            ids.push_back(*photo.item_id);
        ids.insert(ids.end(), photo.twins.begin(), photo.twins.end());
        for (std::int64_t id : ids) {
            auto item = lib.items().item(id);
            if (!item || !*item || (*item)->missing || !added.insert(id).second)
                continue;
            out.push_back({fs::path((*item)->path), (*item)->name, std::string(kOriginalsFolder),
                           size_of((*item)->size)});
        }
    }
    return out;
}

ProgressEmitter::ProgressEmitter(Send send, MonoClock clock)
    : send_(std::move(send)), throttle_(kProgressMs, std::move(clock)) {}

void ProgressEmitter::report(const DriveProgress& progress, bool force) {
    auto send = [&] { send_(progress); };
    if (force)
        throttle_.force(send);
    else
        throttle_.offer(false, send);
}

ProgressEmitter::Send progress_events(const UploadEvents& events) {
    return [progress = events.progress](const DriveProgress& p) { progress.emit(p); };
}

DoneDto run_upload(const UploadEvents& events, Drive& drive, const UploadRequest& r,
                   const UploadHooks& hooks) {
    ProgressEmitter emitter(progress_events(events), hooks.clock);
    std::vector<FailedDto> failed;
    const std::vector<DriveFile> files = r.finals ? r.final_files : item_files(*r.ctx->lib, r.ids, failed);
    const std::vector<std::string> keys = file_keys(files);
    const auto data = data_dir();

    // The rest of an earlier upload leaves out the files its log has as in; the others go, each
    // in the session its log names.
    UploadLog log;
    if (r.rest && data)
        log = read_log(*data, r.rest->folder_id);
    std::uint64_t already = 0;
    std::set<std::string> accounted; // the Drive ids of those files
    std::vector<DriveFile> todo;
    std::vector<std::size_t> origin; // the place in `files` of each file of `todo`
    for (std::size_t i = 0; i < files.size(); ++i) {
        if (auto in = r.rest ? log.done.find(keys[i]) : log.done.end(); in != log.done.end()) {
            ++already;
            accounted.insert(in->second);
            continue;
        }
        todo.push_back(files[i]);
        origin.push_back(i);
    }

    if (r.jpeg && !todo.empty())
        emitter.report({.phase = "prepare", .total = todo.size()}, true);
    else
        emitter.report({.phase = "upload", .done = already, .total = files.size()}, true);

    DoneDto done = done_for(r);
    // Whatever ends the job once the folder exists leaves the rest to go.
    std::optional<std::string> folder_link = r.rest ? std::optional(r.rest->link) : std::nullopt;
    auto unfinished = [&](DoneDto d) {
        d.resume_link = folder_link;
        return d;
    };

    // Lives until this function returns, after the upload that reads the copies.
    std::optional<TempDir> job_dir;
    if (r.jpeg && !todo.empty()) {
        Converted c = convert(r, *r.jpeg, todo, emitter, hooks, job_dir);
        if (c.ended)
            return unfinished(std::move(*c.ended));
        std::vector<std::size_t> kept;
        for (std::size_t j : c.origin)
            kept.push_back(origin[j]);
        origin = std::move(kept);
        todo = std::move(c.files);
        failed.insert(failed.end(), std::make_move_iterator(c.failed.begin()),
                      std::make_move_iterator(c.failed.end()));
    }

    if (todo.empty()) {
        done.failed = std::move(failed);
        cap_failed(done);
        if (r.rest && already == files.size() && !files.empty()) {
            // Every file was in already: the log's last line came before the end was written.
            done.link = r.rest->link;
            done.uploaded = already;
            return done;
        }
        set_failure(done, Failure(drive_codes::nothing_sent, std::string(kNothingSent)));
        return unfinished(std::move(done));
    }
    auto planned = upload_job(r.name, todo, r.share);
    if (!planned) {
        set_failure(done, planned.error());
        return unfinished(std::move(done));
    }

    // The plan of a new upload: what its rest would be asked to send.
    UploadPlan plan;
    if (r.rest) {
        plan = *r.rest;
        planned->tree.into = cloud::ExistingFolder{plan.folder_id, plan.link, plan.shared};
        planned->tree.accounted = std::move(accounted);
        const auto sizes = cloud::file_sizes(planned->tree.files);
        for (std::size_t j = 0; j < todo.size(); ++j) {
            auto it = log.sessions.find(keys[origin[j]]);
            // A session made for a file of another size would refuse every byte of this one.
            planned->tree.sessions.push_back(it != log.sessions.end() && it->second.size == sizes[j]
                                                 ? std::optional(it->second.address)
                                                 : std::nullopt);
        }
    } else {
        plan.name = r.name;
        plan.lib = r.ctx->key;
        plan.total = total_of(r);
        plan.share = r.share;
        plan.jpeg = r.jpeg;
        plan.finals = r.finals;
        if (r.finals)
            for (const auto& f : r.final_files)
                plan.files.push_back(planned_file(f));
        else
            plan.ids = r.ids;
    }
    planned->tree.folder_made = [&](std::string_view id, std::string_view link) {
        plan.folder_id = std::string(id);
        plan.link = std::string(link);
        folder_link = plan.link;
        note_unfinished(drive, plan);
    };
    planned->tree.folder_shared = [&] { note_shared(drive, plan); };
    if (data) {
        // Called from the workers, one at a time, after folder_made on this thread.
        const auto sizes = cloud::file_sizes(planned->tree.files);
        planned->tree.session_started = [&, sizes](std::size_t j, std::string_view address) {
            if (auto logged = log_session(*data, plan.folder_id, keys[origin[j]], sizes[j], address); !logged)
                diag("drive", "upload log: {}", logged.error());
        };
        planned->tree.file_done = [&](std::size_t j, std::string_view id) {
            if (auto logged = log_done(*data, plan.folder_id, keys[origin[j]], id); !logged)
                diag("drive", "upload log: {}", logged.error());
        };
    }

    const std::int64_t started = hooks.clock();
    auto callback = [&](const cloud::UploadProgress& p) {
        const double seconds = static_cast<double>(hooks.clock() - started) / 1000.0;
        const double speed = seconds > 0.2 ? static_cast<double>(p.sent) / seconds : 0.0;
        emitter.report({.phase = "upload",
                        .done = already + p.done,
                        .failed = p.failed,
                        .total = already + p.total_files,
                        .bytes_sent = p.sent,
                        .bytes_total = p.total_bytes,
                        .speed = speed},
                       false);
    };
    auto result = hooks.upload_tree
                      ? hooks.upload_tree(planned->tree, planned->subfolders, callback, *r.cancel)
                      : r.client->upload_tree(planned->tree, planned->subfolders, callback, *r.cancel);
    if (!result) {
        upload_error(done, result.error());
        done.failed = std::move(failed);
        cap_failed(done);
        return unfinished(std::move(done));
    }
    for (const auto& f : result->failed) {
        std::optional<std::string> code;
        if (f.cause)
            code = code_of(drive_failure(*f.cause));
        failed.push_back({failed_name(files, f.path), f.error, std::nullopt, std::move(code)});
    }
    done.link = result->folder_link;
    done.uploaded = already + result->uploaded.size();
    for (const auto& f : result->share_failures)
        done.share_failed.push_back(
            {f.email, f.error, f.cause ? code_of(drive_failure(*f.cause)) : std::nullopt});
    done.cancelled = result->cancelled;
    done.failed = std::move(failed);
    cap_failed(done);
    // The upload is finished once every file it could send is in.
    if (done.uploaded < files.size() || done.cancelled)
        done.resume_link = result->folder_link;
    return done;
}

namespace {

// The job's end in the history: the finished entry, or the unfinished line with what is in now.
// A finished upload's plan goes, and so do the plans of lines the history no longer holds.
void settle(Drive& d, const DoneDto& done) {
    const std::optional<std::string>& link = done.resume_link ? done.resume_link : done.link;
    if (!link)
        return;
    auto dir = data_dir();
    if (!dir)
        return;
    std::lock_guard lock(d.history_lock);
    const bool finished = !done.resume_link;
    if (finished)
        if (auto plan = plan_for_link(*dir, *link))
            remove_journal(*dir, plan->folder_id);
    if (auto settled = settle_history(*dir, *link, {done.name, *link, now_ms(), done.uploaded, !finished});
        !settled)
        diag("drive", "history: {}", settled.error());
    std::set<std::string> links;
    for (const auto& e : load_history(*dir))
        links.insert(e.link);
    prune_journals(*dir, links);
}

void follow_up(Drive& drive, const UploadRequest& r, const UploadHooks& hooks, const DoneDto& done) {
    settle(drive, done);
    if (!done.link || done.uploaded == 0 || !r.finals || done.cancelled || !hooks.delivered)
        return;
    std::uint64_t bytes = 0;
    for (const auto& f : r.final_files)
        bytes += f.size;
    hooks.delivered(*r.ctx->lib, r.finals->album_id, *done.link, r.finals->with_originals,
                    static_cast<std::int64_t>(done.uploaded), static_cast<std::int64_t>(bytes));
}

} // namespace

void upload_thread(const UploadEvents& events, Drive& drive, const UploadRequest& r, const UploadHooks& hooks,
                   std::stop_token stop) {
    BusyGuard guard(drive);
    // The exit raises the flag, so the upload ends within the stop budget.
    std::stop_callback on_stop(stop, [flag = r.cancel] { flag->store(true); });
    std::optional<DoneDto> done;
    // One catch for the whole body: the interface's bar stays until "drive-done" arrives, so a
    // failure must still send it.
    try {
        done = hooks.run ? hooks.run(r, hooks) : run_upload(events, drive, r, hooks);
        follow_up(drive, r, hooks, *done);
    } catch (const std::exception& e) {
        if (!done)
            done = error_done(r, std::string(kInternal) + e.what());
    } catch (...) {
        if (!done)
            done = error_done(r, std::string(kInternal) + "unknown exception");
    }
    try {
        events.done.emit(*done);
    } catch (...) {
        // An event that cannot be sent is dropped like any other.
    }
}

BusyGuard::~BusyGuard() {
    std::lock_guard lock(drive_.upload_mu);
    drive_.upload_cancel.reset();
}

} // namespace kesta::app::drive
