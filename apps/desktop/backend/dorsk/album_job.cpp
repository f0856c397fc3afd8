#include "dorsk/album_job.hpp"

#include "dorsk/codes.hpp"
#include "dorsk/errors.hpp"
#include "dorsk/refusals.hpp"
#include "dorsk/state.hpp"
#include "dorsk/steps.hpp"

#include "kesta/app/app.hpp"
#include "kesta/base/diag.hpp"
#include "kesta/base/log.hpp"
#include "kesta/base/pool.hpp"
#include "kesta/cloud/dorsk_client.hpp"
#include "kesta/cloud/links.hpp"
#include "kesta/core/hashes.hpp"
#include "kesta/core/library/hashes.hpp"
#include "kesta/core/library_core.hpp"
#include "kesta/dorsk/store.hpp"

#include <pthread.h>

#include <algorithm>
#include <filesystem>
#include <set>

namespace kesta::app::dorsk {

using core::dorsk::DorskPhoto;

std::optional<std::string> event_date(std::span<const std::string> taken_at) {
    std::map<std::string, std::size_t> counts;
    for (const auto& t : taken_at) {
        std::string day = t.substr(0, 10);
        std::ranges::replace(day, ':', '-');
        auto digit = [&](std::size_t i) { return day[i] >= '0' && day[i] <= '9'; };
        if (day.size() != 10 || day[4] != '-' || day[7] != '-' || day.starts_with("0000"))
            continue;
        if (!(digit(0) && digit(1) && digit(2) && digit(3) && digit(5) && digit(6) && digit(8) && digit(9)))
            continue;
        ++counts[day];
    }
    std::optional<std::string> best;
    std::size_t best_count = 0;
    for (const auto& [day, n] : counts) // in day order, so the earliest wins a tie
        if (n > best_count) {
            best = day;
            best_count = n;
        }
    return best;
}

namespace {

std::vector<std::string> folders_of(const std::string& path) {
    std::vector<std::string> out;
    for (const auto& part : std::filesystem::path(path).parent_path())
        if (part != "/" && !part.empty())
            out.push_back(part.string());
    return out;
}

// At most `n` characters of UTF-8 text.
std::string first_chars(const std::string& text, std::size_t n) {
    std::size_t i = 0, chars = 0;
    while (i < text.size() && chars < n) {
        ++i;
        while (i < text.size() && (static_cast<unsigned char>(text[i]) & 0xC0) == 0x80)
            ++i;
        ++chars;
    }
    return text.substr(0, i);
}

std::string trimmed(std::string s) {
    const auto ws = " \t\r\n\f\v";
    s.erase(s.find_last_not_of(ws) + 1);
    s.erase(0, std::min(s.find_first_not_of(ws), s.size()));
    return s;
}

} // namespace

std::map<std::int64_t, std::string> scenes(std::span<const DorskPhoto> photos) {
    std::vector<std::pair<std::int64_t, std::vector<std::string>>> lists;
    for (const auto& p : photos)
        if (p.item_id && p.path)
            lists.emplace_back(*p.item_id, folders_of(*p.path));
    std::map<std::int64_t, std::string> out;
    if (lists.empty())
        return out;
    std::size_t shared = lists.front().second.size();
    for (const auto& [_, folders] : lists) {
        std::size_t i = 0;
        while (i < shared && i < folders.size() && folders[i] == lists.front().second[i])
            ++i;
        shared = i;
    }
    for (const auto& [item, folders] : lists) {
        std::span<const std::string> rest(folders);
        rest = rest.subspan(shared);
        if (rest.size() > 2)
            rest = rest.subspan(rest.size() - 2);
        std::string joined;
        for (const auto& label : folder_labels(rest)) {
            if (!joined.empty())
                joined += " / ";
            joined += label;
        }
        joined = trimmed(first_chars(joined, 60));
        if (!joined.empty())
            out[item] = std::move(joined);
    }
    return out;
}

std::map<std::int64_t, std::string> group_keys(std::span<const std::vector<std::int64_t>> groups,
                                               std::span<const std::int64_t> album_items) {
    const std::set<std::int64_t> in_album(album_items.begin(), album_items.end());
    std::map<std::int64_t, std::string> out;
    for (const auto& group : groups) {
        std::vector<std::int64_t> kept;
        for (auto id : group)
            if (in_album.contains(id))
                kept.push_back(id);
        if (kept.size() < 2)
            continue;
        const std::string key = "s" + std::to_string(*std::ranges::min_element(kept));
        for (auto id : kept)
            out[id] = key;
    }
    return out;
}

namespace {

std::optional<std::int64_t> cover_item(const json::Value& settings) {
    const auto* o = settings.as_object();
    if (!o)
        return std::nullopt;
    auto it = o->find("coverItemId");
    if (it == o->end())
        return std::nullopt;
    if (const auto* i = it->second.as_i64())
        return *i;
    if (const auto* u = it->second.as_u64(); u && *u <= static_cast<std::uint64_t>(INT64_MAX))
        return static_cast<std::int64_t>(*u);
    return std::nullopt;
}

bool dl1000(const json::Value& settings) {
    const auto* o = settings.as_object();
    if (!o)
        return false;
    auto album = o->find("album");
    if (album == o->end() || !album->second.as_object())
        return false;
    auto perms = album->second.as_object()->find("permissions");
    if (perms == album->second.as_object()->end() || !perms->second.as_object())
        return false;
    auto dl = perms->second.as_object()->find("download");
    return dl != perms->second.as_object()->end() && dl->second.as_string() &&
           *dl->second.as_string() == "1000";
}

// A watermarked album whose stored watermark is missing or unreadable would go out unmarked.
bool watermark_broken(const json::Value& settings, const std::optional<cloud::AlbumInput>& album) {
    if (!album || !album->watermarked)
        return false;
    const auto* o = settings.as_object();
    if (!o)
        return true;
    auto it = o->find("watermark");
    if (it == o->end())
        return true;
    return !it->second.is_null() && !cloud::stored_album_watermark(settings);
}

bool settled(const DorskPhoto& p) {
    return p.state == "done" || p.state == "ready" || p.state == "zoom_queued";
}

// One thread of the job's scope, joined by its owner before the records it borrows go.
class ScopedThread {
public:
    // Runs `body` on a thread named `name`; when none starts, started() is false and nothing ran.
    ScopedThread(StartThreadFn start, std::string name, std::function<void()> body)
        : arg_(std::make_unique<Arg>(Arg{std::move(name), std::move(body)})) {
        if (!start)
            start = &kesta::start_thread;
        auto handle = start(kJobThreadStack, false, &entry, arg_.get());
        if (handle)
            handle_ = *handle;
        else
            failure_ = std::move(handle.error());
    }
    ScopedThread(const ScopedThread&) = delete;
    ScopedThread& operator=(const ScopedThread&) = delete;
    ~ScopedThread() { join(); }

    bool started() const { return handle_.has_value(); }
    const std::string& failure() const { return failure_; }
    void join() {
        if (handle_)
            pthread_join(*std::exchange(handle_, std::nullopt), nullptr);
    }

private:
    struct Arg {
        std::string name;
        std::function<void()> body;
    };
    static void* entry(void* raw) {
        auto* a = static_cast<Arg*>(raw);
        set_thread_name(a->name);
        a->body();
        return nullptr;
    }
    std::unique_ptr<Arg> arg_;
    std::optional<pthread_t> handle_;
    std::string failure_;
};

} // namespace

namespace {

// What the job reads of its album before it sends anything, and what puts the album online: its
// row and the settings it keeps, then the remote album, the link and the access code.
struct AlbumStart {
    core::dorsk::DorskAlbum row;
    std::optional<cloud::AlbumInput> album;
    std::optional<decode::Watermark> watermark;
    bool has_code = false;
    std::optional<std::int64_t> cover_id;
    bool dl1000_wanted = false;
    std::string code_key_text;
    std::string remote_id;
    std::optional<std::string> link;
    std::optional<std::string> access_code;
};

// The album's row, its half-done photos settled, and its settings read; none, with the early
// report sent, when the row cannot be read or its settings are broken.
std::optional<AlbumStart> read_album(JobSink& sink, core::Library& lib, std::string_view lib_key,
                                     std::int64_t album_id) {
    auto row = core::dorsk::dorsk_album(lib, album_id);
    if (!row) {
        sink.done(early_report(album_id, store_err(row.error())));
        return std::nullopt;
    }
    // The slot is this job's: what a killed job of the album left half way is stale now.
    if (auto settled_now = core::dorsk::dorsk_settle_photos(lib, album_id); settled_now && *settled_now > 0)
        log::info(kLogTarget, "dorsk: album {}: {} photos left half way go back", album_id, *settled_now);
    AlbumStart a;
    a.row = std::move(*row);
    const json::Value& settings = a.row.settings;
    a.album = cloud::stored_album(settings);
    a.watermark = cloud::stored_album_watermark(settings);
    a.has_code = cloud::has_access_code(settings);
    a.cover_id = cover_item(settings);
    a.dl1000_wanted = a.album && dl1000(settings);
    if (watermark_broken(settings, a.album)) {
        sink.done(early_report(album_id, std::string(kBrokenSettings)));
        return std::nullopt;
    }
    a.code_key_text = code_key(lib_key, a.row.id, a.row.created_ms);
    return a;
}

// The album online: the link it has (checked against its server), or a new remote album with
// its access code and event date; false, with the early report sent, when neither can be had.
bool bind_remote(const AlbumJobDeps& deps, JobSink& sink, cloud::DorskClient& client, core::Library& lib,
                 std::int64_t album_id, AlbumStart& a) {
    const auto& row = a.row;
    if (row.remote_id && row.url) {
        auto checked = cloud::check_client_link(
            row.server_url, *row.url, row.slug ? std::optional<std::string_view>(*row.slug) : std::nullopt);
        if (!checked) {
            sink.done(early_report(album_id, Failure::of(dorsk_codes::untrusted_url)));
            return false;
        }
        a.remote_id = *row.remote_id;
        a.link = *checked;
        return true;
    }
    if (!a.album) {
        sink.done(early_report(album_id, std::string(kBrokenSettings)));
        return false;
    }
    if (a.has_code) {
        if (auto code = deps.read_code ? deps.read_code(a.code_key_text) : std::nullopt)
            a.access_code = std::string(code->view());
        if (!a.access_code) {
            sink.done(early_report(album_id, Failure::of(dorsk_codes::code_missing)));
            return false;
        }
    }
    cloud::AlbumInput input = *a.album;
    input.access_code = a.access_code;
    if (!input.event_date)
        if (auto photos = core::dorsk::dorsk_photos(lib, album_id)) {
            std::vector<std::string> times;
            for (const auto& t : taken_at_texts(*photos, lib))
                times.push_back(t);
            input.event_date = event_date(times);
        }
    auto created = client.create_album(input);
    if (!created) {
        sink.done(early_report(album_id, cloud_err(created.error())));
        return false;
    }
    if (auto stored =
            core::dorsk::dorsk_set_album_remote(lib, album_id, created->id, created->slug, created->url);
        !stored) {
        // Left alone it would count against the studio's quota with nothing here knowing it.
        const bool deleted = client.delete_album(created->id).has_value();
        log::warn(kLogTarget, "dorsk: orphan remote album {} deleted: {}", created->id, deleted);
        sink.done(early_report(album_id, store_err(stored.error())));
        return false;
    }
    a.remote_id = created->id;
    a.link = created->url;
    return true;
}

// What the passes work through: the queued photos (none for a zoom-only job), every photo of the
// album, their scenes and similar groups, and the encodes of both passes in their order.
struct AlbumWork {
    std::vector<DorskPhoto> queue;
    std::vector<DorskPhoto> photos;
    GroupMap groups;
    std::vector<Job> jobs;
};

AlbumWork plan_work(core::Library& lib, std::int64_t album_id, bool zoom_only) {
    AlbumWork w;
    if (!zoom_only)
        if (auto q = core::dorsk::dorsk_queue(lib, album_id))
            w.queue = std::move(*q);
    if (auto all = core::dorsk::dorsk_photos(lib, album_id))
        w.photos = std::move(*all);

    for (auto& [item, scene] : scenes(w.photos))
        w.groups[item].scene = std::move(scene);
    std::vector<std::int64_t> items;
    for (const auto& p : w.photos)
        if (p.item_id)
            items.push_back(*p.item_id);
    if (auto entries = lib.hashes().phash_entries(items)) {
        const auto similar = core::group_similar(*entries, kGroupThreshold);
        for (auto& [item, key] : group_keys(similar, items))
            w.groups[item].group_key = std::move(key);
    } else {
        log::warn(kLogTarget, "dorsk: similar_groups: {}", entries.error().text());
    }

    auto shared = [](const DorskPhoto& p) { return std::make_shared<const DorskPhoto>(p); };
    for (const auto& p : w.queue)
        w.jobs.push_back({Pass::first, false, shared(p)});
    for (const auto& p : w.photos)
        if (p.state == "ready" || p.state == "zoom_queued")
            w.jobs.push_back({Pass::second, false, shared(p)});
    for (const auto& p : w.queue)
        w.jobs.push_back({Pass::second, true, shared(p)});
    return w;
}

// The album's part of every done report: its title, link and access code.
cloud::JobDone album_report(const AlbumJobDeps& deps, std::int64_t album_id, const AlbumStart& a) {
    cloud::JobDone report;
    report.album_local_id = album_id;
    report.title = a.row.title;
    report.url = a.link;
    if (a.access_code)
        report.access_code = a.access_code;
    else if (a.has_code && deps.read_code)
        if (auto code = deps.read_code(a.code_key_text))
            report.access_code = std::string(code->view());
    return report;
}

// The tail once every photo's first pass is over: one done report, and whether the album is
// online, so that the zoom pass goes on. The cover and the stars go before it publishes; a
// publication's link is the album's from then on.
bool finish_first_pass(const AlbumJobDeps& deps, JobSink& sink, cloud::DorskClient& client,
                       core::Library& lib, std::int64_t album_id, AlbumStart& a, const AlbumWork& w,
                       Pass1& pass1, bool was_published, const CancelFlag& cancel) {
    cloud::JobDone report = album_report(deps, album_id, a);
    report.ready = pass1.counters.done.load();
    report.total = w.photos.size();
    bool any_failed = false;
    {
        std::lock_guard lock(pass1.failed_mu);
        any_failed = !pass1.failures.empty();
        const std::size_t listed = std::min(pass1.failures.size(), kListedFailures);
        report.failed.assign(pass1.failures.begin(), pass1.failures.begin() + listed);
        report.failed_more = pass1.failures.size() - listed;
    }
    std::optional<Failure> job_error;
    {
        std::lock_guard lock(pass1.error_mu);
        job_error = pass1.error;
    }
    if (job_error) {
        set_error(report, *job_error);
        sink.done(report);
        return false;
    }
    const auto cancelled = [&] {
        if (!cancel->load())
            return false;
        report.cancelled = true;
        sink.done(report);
        return true;
    };
    if (cancelled())
        return false;

    if (a.cover_id)
        if (auto again = core::dorsk::dorsk_photos(lib, album_id)) {
            auto it = std::ranges::find_if(*again, [&](const DorskPhoto& p) {
                return (p.item_id == a.cover_id ||
                        std::ranges::find(p.twins, *a.cover_id) != p.twins.end()) &&
                       settled(p);
            });
            if (it != again->end() && it->remote_id) {
                cloud::AlbumPatch patch;
                patch.cover_photo_id = std::optional<std::string>(*it->remote_id);
                (void)client.update_album(a.remote_id, patch, cancel.get());
            }
        }

    if (auto stars = core::dorsk::dorsk_album_stars(lib, album_id); !stars) {
        diag("dorsk", "stars {}: {}", album_id, stars.error().text());
    } else if (!stars->empty() && !cancel->load()) {
        std::vector<cloud::StarItem> entries;
        for (const auto& s : *stars)
            entries.push_back({s.item_id, s.stars});
        if (auto sent = client.set_stars(a.remote_id, entries, cancel.get()); !sent)
            diag("dorsk", "stars {}: {}", album_id, sent.error().display_text());
    }
    // A cancel during the cover or the stars ends the job before it publishes.
    if (cancelled())
        return false;

    if (report.ready > 0 && !any_failed) {
        if (auto published = client.publish(a.remote_id, false, cancel.get())) {
            (void)core::dorsk::dorsk_set_album_status(lib, album_id, "published");
            report.published = true;
            report.url = published->url;
            a.link = published->url;
        } else if (published.error().is<cloud::CloudError::Cancelled>()) {
            report.cancelled = true;
            sink.done(report);
            return false;
        } else {
            set_error(report, cloud_err(published.error()));
        }
    } else if (!any_failed) {
        set_error(report, Failure(std::string(kNothingUploaded)));
    }
    sink.done(report);
    sink.albums_changed();
    return report.published || was_published;
}

} // namespace

void run_job_with(const AlbumJobDeps& deps, JobSink& sink, std::shared_ptr<cloud::DorskClient> client,
                  core::Library& lib, std::string_view lib_key, std::int64_t album_id, bool zoom_only,
                  const CancelFlag& cancel) {
    ProgressGate gate(sink);
    auto start = read_album(sink, lib, lib_key, album_id);
    if (!start || !bind_remote(deps, sink, *client, lib, album_id, *start))
        return;
    AlbumStart& a = *start;
    const bool was_published = a.row.status == "published";
    (void)core::dorsk::dorsk_set_album_status(lib, album_id, was_published ? "published" : "uploading");
    AlbumWork work = plan_work(lib, album_id, zoom_only);
    const auto& photos = work.photos;

    Pass1 pass1;
    pass1.album_local_id = album_id;
    pass1.total = photos.size();
    pass1.client = client.get();
    pass1.remote_album = a.remote_id;
    pass1.lib = &lib;
    pass1.groups = &work.groups;
    pass1.gate = &gate;
    pass1.cancel = cancel;
    pass1.start = deps.start;
    auto pass2_queue = std::make_shared<Pass2Queue>(pass2_slots(deps.processors), deps.pass2_bound);
    pass1.pass2 = pass2_queue;
    for (const auto& p : photos) {
        if (settled(p))
            ++pass1.counters.done;
        if (p.state == "ready" || p.state == "zoom_queued") {
            pass1.ready.insert(p.id);
            pass2_queue->open(p.id);
        }
    }
    pass1.counters.done_at_start = pass1.counters.done.load();

    Pass2 pass2;
    pass2.album_local_id = album_id;
    pass2.client = client.get();
    pass2.remote_album = a.remote_id;
    pass2.lib = &lib;
    pass2.gate = &gate;
    pass2.sink = &sink;
    pass2.queue = pass2_queue;
    pass2.cancel = cancel;
    pass2.start = deps.start;

    pass1.counters.started = pass2.counters.started = std::chrono::steady_clock::now();
    pass1.report("encoding", true);

    auto [tx, rx] = bounded_channel<FirstPassMessage>(kFirstPassCapacity);
    EncodeContext ctx;
    ctx.cancel = cancel;
    ctx.lib = std::shared_ptr<core::Library>(std::shared_ptr<void>(), &lib); // outlives the scope
    ctx.watermark = a.watermark;
    ctx.board = std::make_shared<ThumbBoard>();
    ctx.first = std::move(tx);
    ctx.pass2 = pass2_queue;
    ctx.dl1000_wanted = a.dl1000_wanted;
    ctx.threads = encoder_threads(deps.processors);
    log::info(kLogTarget, "dorsk: album {}: {} encodes, encoder threads: {}", album_id, work.jobs.size(),
              threads_for(work.jobs.size(), ctx.threads));
    ctx.start = deps.start;
    ctx.encode = deps.encode;

    // The job's thread scope: the zoom uploader and the encoders run beside the first pass on this
    // thread, so the queue's bound only slows the encoders and the link does not wait for the zoom
    // variants. Both are joined before the records above go.
    ScopedThread zoom(deps.start, "dorsk-zoom", [&pass2] { pass2_drain(pass2); });
    ScopedThread encoders(deps.start, "dorsk-encode", [&] { encode_all(work.jobs, ctx); });
    if (encoders.started()) {
        receive_first_pass(pass1, rx);
    } else {
        // No thread for the encoders: the job stops with the reason, nothing half-sent.
        {
            std::lock_guard lock(pass1.error_mu);
            pass1.error = Failure("thread: " + encoders.failure());
        }
        cancel->store(true);
        rx.close();
        encode_all(work.jobs, ctx);
    }
    pass2_queue->first_pass_over();

    const bool online = zoom_only || finish_first_pass(deps, sink, *client, lib, album_id, a, work, pass1,
                                                       was_published, cancel);
    if (online) {
        std::set<std::int64_t> zoom_set;
        {
            std::lock_guard lock(pass1.ready_mu);
            zoom_set = pass1.ready;
        }
        pass2.begin(std::move(zoom_set));
    } else {
        pass2.drop();
    }
    // Without a thread of its own the uploader drains here, the album already online.
    if (!zoom.started())
        pass2_drain(pass2);
    zoom.join();
    encoders.join();
    // A cancel in the zoom pass ends the job as one in the first pass does, with a cancelled report;
    // the album stays online with what it has.
    if (pass2.ended_cancelled) {
        cloud::JobDone report = album_report(deps, album_id, a);
        report.published = true;
        report.ready = pass1.counters.done.load();
        report.total = photos.size();
        report.cancelled = true;
        sink.done(report);
        sink.albums_changed();
    }
}

JobBody album_job_body(Dorsk& state) {
    AlbumJobDeps deps;
    deps.read_code = [&state](std::string_view key) { return album_code(state, key); };
    return [deps](JobSink& sink, std::shared_ptr<cloud::DorskClient> client, core::Library& lib,
                  std::string_view lib_key, std::int64_t album_id, bool zoom_only, const CancelFlag& cancel) {
        run_job_with(deps, sink, std::move(client), lib, lib_key, album_id, zoom_only, cancel);
    };
}

} // namespace kesta::app::dorsk
