/*
 * Runs one album job at a time on a feature-owned thread. The slot in the shared Dorsk state,
 * guarded by job_mu, is claimed before the thread starts and emptied by BusyGuard when the
 * thread's work ends, which also wakes whoever waits on job_ended. In between, the thread obtains
 * a client, clears the album's old cancel mark, hands control to the job body and stores a new
 * mark if the studio cancelled. Reports travel through a JobSink to the feature's events, and
 * unforced progress can be thinned by ProgressGate.
 */
#include "dorsk/job.hpp"

#include "dorsk/feature.hpp"
#include "dorsk/refusals.hpp"
#include "dorsk/state.hpp"

#include "kesta/app/threads.hpp"
#include "kesta/base/clock.hpp"
#include "kesta/base/diag.hpp"
#include "kesta/base/log.hpp"
#include "kesta/dorsk/store.hpp"

#include <exception>
#include <stop_token>
#include <utility>

namespace kesta::app::dorsk {

void AppSink::progress(const JobProgress& progress) {
    events_.progress.emit(progress);
}

void AppSink::done(const cloud::JobDone& done) {
    events_.done.emit(done);
}

void AppSink::albums_changed() {
    events_.albums_changed.emit();
}

ProgressGate::ProgressGate(JobSink& sink, MonoClock clock)
    : sink_(sink), throttle_(kIntervalMs, Throttle::Open{}, std::move(clock)) {}

// An unforced report may be dropped, so a state that has to be seen, such as the last count of a
// phase, needs force.
void ProgressGate::report(const JobProgress& progress, bool force) {
    auto send = [&] { sink_.progress(progress); };
    if (force)
        throttle_.force(send);
    else
        throttle_.offer(false, send);
}

void set_error(cloud::JobDone& report, const Failure& failure) {
    report.error = failure.message;
    // Assigned even without a code, so a report used twice does not keep the code of an earlier
    // failure.
    report.code = failure.code ? std::optional<std::string>(code_name(*failure.code)) : std::nullopt;
}

cloud::JobDone early_report(std::int64_t album_local_id, const Failure& error) {
    cloud::JobDone d;
    d.album_local_id = album_local_id;
    set_error(d, error);
    return d;
}

BusyGuard::~BusyGuard() {
    if (!state_)
        return;
    {
        // The lock ends before the notify, so a woken waiter does not run straight into a held
        // mutex.
        std::lock_guard lock(state_->job_mu);
        state_->job.reset();
    }
    state_->job_ended.notify_all();
}

Result<void, Failure> spawn_job(DorskFeature& feature, std::shared_ptr<LibCtx> ctx, std::int64_t album_id,
                                bool zoom_only, JobBody body) {
    auto cancel = std::make_shared<std::atomic<bool>>(false);
    auto d = feature.shared_state();
    {
        // Check and claim share one lock; otherwise two callers could both find the slot empty.
        std::lock_guard lock(d->job_mu);
        if (d->job)
            return fail(Failure::of(dorsk_codes::busy));
        d->job = Dorsk::Job{album_id, cancel};
    }
    auto started =
        feature.threads().start("dorsk-upload", [&feature, d, ctx = std::move(ctx), album_id, zoom_only,
                                                 cancel, body = std::move(body)](std::stop_token stop) {
            // Declared first and so destroyed last: the slot frees only after the stop callbacks,
            // client and sink below are gone.
            BusyGuard guard(d);
            // The exit asks the feature's threads to stop, and a library switch the old library's
            // runtime; the job sees either as a cancel, as dorsk_cancel sets it, and ends.
            std::stop_callback on_stop(stop, [&cancel] { cancel->store(true); });
            std::stop_callback on_switch(ctx->runtime.threads.token(), [&cancel] { cancel->store(true); });
            auto client = sending_client(feature);
            if (!client) {
                feature.events().done.emit(early_report(album_id, client.error()));
                return;
            }
            // A job of the album is the studio's word again: whatever cancel it kept is over.
            if (auto cleared = core::dorsk::dorsk_set_album_cancelled(*ctx->lib, album_id, std::nullopt);
                !cleared)
                diag("dorsk", "album {} cancel mark: {}", album_id, cleared.error().text());
            AppSink sink(feature.events());
            try {
                // The body gets the library as a plain reference; the ctx held by this thread
                // keeps it alive until the job ends.
                body(sink, std::move(client->client), *ctx->lib, ctx->key, album_id, zoom_only, cancel);
            } catch (const std::exception& e) {
                // The exception stops here, so the cancel mark below is still stored.
                log::error(kLogTarget, "dorsk: album job {} ended by an exception: {}", album_id, e.what());
            }
            // Kept before the slot frees, so that no resume waiting for it takes the album up again.
            bool by_studio = false;
            {
                std::lock_guard lock(d->job_mu);
                // Copied out under the lock so that the library write below runs without holding
                // job_mu.
                by_studio = d->job && d->job->by_studio;
            }
            if (by_studio) {
                if (auto kept = core::dorsk::dorsk_set_album_cancelled(*ctx->lib, album_id, kesta::now_ms());
                    !kept)
                    log::warn(kLogTarget, "dorsk: album {}: the cancel was not kept: {}", album_id,
                              kept.error().text());
                feature.events().albums_changed.emit();
            }
        });
    if (!started) {
        {
            // No thread ran, so no BusyGuard exists to empty the slot; left filled, it would
            // refuse every later job as busy.
            std::lock_guard lock(d->job_mu);
            d->job.reset();
        }
        d->job_ended.notify_all();
        return fail(Failure("thread: " + started.error()));
    }
    return {};
}

Result<void, Failure> spawn_job(DorskFeature& feature, std::shared_ptr<LibCtx> ctx, std::int64_t album_id,
                                bool zoom_only) {
    JobBody body = feature.job_body();
    if (!body)
        return fail(Failure("thread: no album job is set up"));
    return spawn_job(feature, std::move(ctx), album_id, zoom_only, std::move(body));
}

} // namespace kesta::app::dorsk
