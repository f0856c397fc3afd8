#pragma once
// The album job runner: one album job at a time in the Dorsk state's slot, on a thread the Dorsk
// feature owns, reporting through a JobSink. The job's body is handed in by whoever sets the family up.
#include "dorsk/state.hpp"
#include "library/state.hpp"
#include "road/event_bus.hpp"
#include "road/refusal.hpp"
#include "road/throttle.hpp"

#include "kesta/base/json.hpp"
#include "kesta/base/result.hpp"
#include "kesta/cloud/dorsk_command_records.hpp"

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

namespace kesta::cloud {
class DorskClient;
}
namespace kesta::core {
class Library;
}

namespace kesta::app::dorsk {

class DorskFeature;
struct DorskEvents;

// The payload of "dorsk://progress".
struct JobProgress {
    std::int64_t album_local_id = 0;
    std::string phase;
    std::uint64_t done = 0;
    std::uint64_t failed = 0;
    std::uint64_t total = 0;
    std::uint64_t bytes_sent = 0;
    std::uint64_t bytes_total = 0;
    std::optional<std::uint64_t> eta_sec;
    friend bool operator==(const JobProgress&, const JobProgress&) = default;
};

// Where a job reports. None of these fails towards the job.
class JobSink {
public:
    virtual ~JobSink() = default;
    virtual void progress(const JobProgress& progress) = 0;
    virtual void done(const cloud::JobDone& done) = 0;
    virtual void albums_changed() = 0;
};

// The feature's events: "dorsk://progress" and "dorsk-albums-changed" to every window, every call;
// "dorsk://done" (it carries the album's access code) to the main window only.
class AppSink final : public JobSink {
public:
    explicit AppSink(const DorskEvents& events) : events_(events) {}
    void progress(const JobProgress& progress) override;
    void done(const cloud::JobDone& done) override;
    void albums_changed() override;

private:
    const DorskEvents& events_;
};

// At most one unforced report per 200 ms reaches the sink; forced ones always do. Never waits:
// a report that finds another thread reporting is dropped (or, forced, sent past the gate).
class ProgressGate {
public:
    static constexpr std::int64_t kIntervalMs = 200;
    explicit ProgressGate(JobSink& sink, MonoClock clock = steady_ms);
    void report(const JobProgress& progress, bool force);

private:
    JobSink& sink_;
    Throttle throttle_;
};

// The report's error: the failure's text and, beside it, its code's name.
void set_error(cloud::JobDone& report, const Failure& failure);
// The report of a job that stopped before any photo work.
cloud::JobDone early_report(std::int64_t album_local_id, const Failure& error);

// Empties the job slot when it goes, however the job thread ends; nothing without the Dorsk state.
class BusyGuard {
public:
    explicit BusyGuard(std::shared_ptr<Dorsk> state) : state_(std::move(state)) {}
    BusyGuard(const BusyGuard&) = delete;
    BusyGuard& operator=(const BusyGuard&) = delete;
    ~BusyGuard();

private:
    std::shared_ptr<Dorsk> state_;
};

using CancelFlag = std::shared_ptr<std::atomic<bool>>;

// What an album job does once it has its client: sink, client, library, library key, album,
// zoom_only and the cancel flag. It sends its own reports.
using JobBody = std::function<void(JobSink& sink, std::shared_ptr<cloud::DorskClient> client,
                                   core::Library& lib, std::string_view lib_key, std::int64_t album_id,
                                   bool zoom_only, const CancelFlag& cancel)>;

// Takes the slot (dorsk_busy while another job holds it) and starts "dorsk-upload" on the Dorsk
// feature's threads; their stop (the App's exit asks for it) sets the job's cancel flag, and so does
// the stop of `ctx`'s runtime (a library switch). "thread: {text}" when no thread starts, the slot
// emptied again.
Result<void, Failure> spawn_job(DorskFeature& feature, std::shared_ptr<LibCtx> ctx, std::int64_t album_id,
                                bool zoom_only, JobBody body);
// The same with the feature's job body (DorskFeature::start installs it).
Result<void, Failure> spawn_job(DorskFeature& feature, std::shared_ptr<LibCtx> ctx, std::int64_t album_id,
                                bool zoom_only);

} // namespace kesta::app::dorsk

namespace kesta::json {

template <>
struct Record<app::dorsk::JobProgress> {
    using R = app::dorsk::JobProgress;
    static constexpr std::string_view name = "JobProgress";
    static constexpr auto fields = StaticList{
        req("albumLocalId", &R::album_local_id),
        req("phase", &R::phase),
        req("done", &R::done),
        req("failed", &R::failed),
        req("total", &R::total),
        req("bytesSent", &R::bytes_sent),
        req("bytesTotal", &R::bytes_total),
        opt("etaSec", &R::eta_sec),
    };
};

} // namespace kesta::json
