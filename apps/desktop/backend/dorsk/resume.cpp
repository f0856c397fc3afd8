/*
 * Restarts the jobs of the open library's unfinished albums, one at a time, on a thread of its
 * own. `ask` raises a counter under `mu_` and wakes `loop`, which runs one `sweep` for the newest
 * count; the sweep compares that count again before each album and gives way once it has moved on.
 * Between albums it waits for the job slot to empty. `job_mu` and `mu_` are taken one after the
 * other, never nested.
 */
#include "dorsk/resume.hpp"

#include "dorsk/feature.hpp"
#include "dorsk/job.hpp"
#include "dorsk/state.hpp"
#include "road/emitters.hpp"

#include "kesta/app/app.hpp"
#include "kesta/base/log.hpp"
#include "kesta/dorsk/store.hpp"

#include <algorithm>
#include <memory>
#include <utility>

namespace kesta::app::dorsk {

using core::dorsk::DorskAlbum;

bool needs_finishing(const DorskAlbum& a) {
    // The studio's cancel holds for both passes until the studio starts the album again.
    if (a.failed_count > 0 || a.cancelled_ms)
        return false;
    // Uploading with every photo ready: the job ended before it published.
    if (a.status == "uploading")
        return a.photo_count > 0;
    if (a.status == "published") {
        // Zoom versions still missing among the ready photos. With 10 ready and 7 done, 3 are
        // pending: 2 failures leave one worth sending, so the album counts, while 3 failures leave
        // none and it does not.
        const std::int64_t pending = a.ready_count - a.zoom_done_count;
        return pending > 0 && a.zoom_failed_count < pending;
    }
    return false;
}

std::vector<DorskAlbum> albums_to_finish(std::vector<DorskAlbum> albums) {
    std::erase_if(albums, [](const DorskAlbum& a) { return !needs_finishing(a); });
    std::ranges::sort(albums, [](const DorskAlbum& a, const DorskAlbum& b) {
        // The id breaks ties, so albums created in the same millisecond keep a fixed order.
        return a.created_ms != b.created_ms ? a.created_ms < b.created_ms : a.id < b.id;
    });
    return albums;
}

void Resumer::ask() {
    std::uint64_t cancels = 0;
    {
        Dorsk& d = feature_.state();
        std::lock_guard lock(d.job_mu);
        // Read before the ask is recorded: a cancel that falls between the two locks counts as
        // later than the ask and stops the sweep.
        cancels = d.cancelled_jobs;
    }
    bool start = false;
    {
        std::lock_guard lock(mu_);
        ++asked_;
        cancels_at_ask_ = cancels;
        start = !std::exchange(started_, true);
    }
    cv_.notify_all();
    if (!start)
        return;
    auto started =
        feature_.threads().start("dorsk-resume", [this](std::stop_token stop) { loop(std::move(stop)); });
    if (!started) {
        log::warn(kLogTarget, "dorsk: no thread to resume unfinished albums: {}", started.error());
        // `asked_` stays raised, so the thread a later ask starts finds work at once.
        std::lock_guard lock(mu_);
        started_ = false;
    }
}

void Resumer::loop(std::stop_token stop) {
    std::uint64_t done = 0;
    for (;;) {
        std::uint64_t asked = 0;
        {
            std::unique_lock lock(mu_);
            // False only when a stop comes with nothing new asked. Asks made during a sweep fold
            // into one: if the count goes from 1 to 4 meanwhile, the next sweep runs once, for 4.
            if (!cv_.wait(lock, stop, [&] { return asked_ != done; }))
                return;
            asked = asked_;
        }
        sweep(stop, asked);
        done = asked;
    }
}

bool Resumer::superseded(const std::stop_token& stop, std::uint64_t asked) {
    if (stop.stop_requested())
        return true;
    std::lock_guard lock(mu_);
    return asked_ != asked;
}

bool Resumer::slot_free(const std::stop_token& stop) {
    Dorsk& d = feature_.state();
    std::unique_lock lock(d.job_mu);
    // A free slot answers true even after a stop request, so callers that go on to start a job
    // must test the stop as well.
    return d.job_ended.wait(lock, stop, [&] { return !d.job.has_value(); });
}

bool Resumer::studio_cancelled() {
    std::uint64_t now = 0;
    {
        Dorsk& d = feature_.state();
        std::lock_guard lock(d.job_mu);
        now = d.cancelled_jobs;
    }
    std::lock_guard lock(mu_);
    if (now == cancels_at_ask_)
        return false;
    log::info(kLogTarget, "dorsk: unfinished albums wait: an album job was cancelled");
    return true;
}

void Resumer::sweep(const std::stop_token& stop, std::uint64_t asked) {
    const auto& app_state = feature_.app_state();
    auto ctx = app_state ? app_state->ctx() : nullptr;
    // A job of the library left behind may still be ending; this library's jobs come after it.
    if (!ctx || !slot_free(stop) || superseded(stop, asked) || app_state->ctx() != ctx || studio_cancelled())
        return;
    if (auto paired = paired_client(feature_); !paired) {
        log::info(kLogTarget, "dorsk: unfinished albums wait: {}", paired.error().message);
        return;
    }
    auto albums = core::dorsk::dorsk_albums(*ctx->lib);
    if (!albums) {
        log::warn(kLogTarget, "dorsk: unfinished albums: {}", albums.error().text());
        return;
    }
    for (const auto& listed : albums_to_finish(std::move(*albums))) {
        // The slot comes first because its wait can be long; the tests after it then see any stop,
        // newer ask, library switch or cancel that happened during the wait.
        if (!slot_free(stop) || superseded(stop, asked) || app_state->ctx() != ctx || studio_cancelled())
            return;
        // Read again: the studio may have finished, retried or deleted it meanwhile.
        auto album = core::dorsk::dorsk_album(*ctx->lib, listed.id);
        if (!album || !needs_finishing(*album))
            continue;
        // A published album whose photos are all on the service needs only its zoom pass.
        const bool zoom_only = album->status == "published" && album->ready_count == album->photo_count;
        const auto& seam = feature_.album_job_start();
        auto started = seam.start ? seam.start(feature_, ctx, album->id, zoom_only)
                                  : spawn_job(feature_, ctx, album->id, zoom_only);
        if (!started) {
            // A refused start costs only this album its turn; the sweep goes on with the next.
            log::info(kLogTarget, "dorsk: album {} not resumed: {}", album->id, started.error().message);
            continue;
        }
        log::info(kLogTarget, "dorsk: resuming album {}{}", album->id, zoom_only ? " (zoom versions)" : "");
        feature_.events().resumed.emit(ResumedAlbum{album->id, album->title, album->photo_count});
        // The flag is shared, so it can be read after the job has left the slot. It stays null
        // when the job ended before this lock or another album holds the slot; the sweep then goes
        // on, and `studio_cancelled` still notices a cancel by the studio.
        std::shared_ptr<std::atomic<bool>> cancel;
        {
            Dorsk& d = feature_.state();
            std::lock_guard lock(d.job_mu);
            if (d.job && d.job->album_id == album->id)
                cancel = d.job->cancel;
        }
        if (!slot_free(stop))
            return;
        // Cancelled by the studio, or by a switch that asks anew: the sweep goes no further.
        if (cancel && cancel->load())
            return;
    }
}

} // namespace kesta::app::dorsk
