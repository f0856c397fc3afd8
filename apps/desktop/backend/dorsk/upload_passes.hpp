#pragma once
// The album job's uploads: a batch of encoded photos registered with the service, their needed
// variants sent and confirmed (one retry after an expired ticket), and the two passes around it —
// the first pass gathering the encoders' results into batches of 25 for four upload threads, the
// second pass taking zoom results from the Pass2Queue beside it, as soon as each photo's first
// pass is confirmed, and reporting once the album is online.
#include "dorsk/encode.hpp"
#include "dorsk/errors.hpp"
#include "dorsk/job.hpp"
#include "road/file_errors.hpp"
#include "road/refusal.hpp"

#include "kesta/base/channel.hpp"
#include "kesta/base/result.hpp"
#include "kesta/cloud/dorsk_command_records.hpp"
#include "kesta/cloud/dorsk_upload_records.hpp"
#include "kesta/cloud/error.hpp"
#include "kesta/dorsk/dorsk.hpp"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace kesta::cloud {
class DorskClient;
}
namespace kesta::core {
class Library;
}

namespace kesta::app::dorsk {

using WorkItem = std::pair<core::dorsk::DorskPhoto, Made>;

inline constexpr std::size_t kUploadBatch = 25;
inline constexpr std::size_t kBatchChannel = 4;
inline constexpr std::size_t kUploadThreads = 4;
// Room for the transfer code and the sanitizer builds' larger frames.
inline constexpr std::size_t kJobThreadStack = 8u << 20;

inline constexpr std::string_view kItemGone = "ảnh không còn trong kho ảnh";

struct GroupEntry {
    std::optional<std::string> scene;
    std::optional<std::string> group_key;
};
// By library item id; empty in the second pass.
using GroupMap = std::map<std::int64_t, GroupEntry>;

struct PassCounters {
    std::atomic<std::uint64_t> done{0};
    std::atomic<std::uint64_t> failed{0};
    std::atomic<std::uint64_t> bytes_sent{0};
    std::atomic<std::uint64_t> bytes_total{0};
    std::chrono::steady_clock::time_point started = std::chrono::steady_clock::now();
    std::uint64_t done_at_start = 0;
};

// Whole seconds left at the pace since the start, once more than a second has passed and some
// photo got done in that time; none otherwise.
std::optional<std::uint64_t> eta_seconds(const PassCounters& counters, std::uint64_t total,
                                         std::chrono::steady_clock::time_point now);

struct ReadyPhoto {
    std::string remote_id;
    std::int64_t photo_id = 0;
    std::string variants_json;
};

struct UploadFailure {
    core::dorsk::DorskPhoto photo;
    std::string message;
    std::optional<Code> code{};
};

struct UploadOutcome {
    std::vector<ReadyPhoto> ready;
    std::vector<UploadFailure> failed;
};

// None when the photo's library item is gone.
std::optional<cloud::PhotoInput> photo_input(const WorkItem& item);

// The service's slots by library item id, the inputs announced in list order.
Result<std::map<std::int64_t, cloud::PhotoSlots>, cloud::CloudError>
upsert_slots(cloud::DorskClient& client, std::string_view remote_album,
             std::span<const std::pair<std::size_t, cloud::PhotoInput>> inputs,
             const std::atomic<bool>* cancel = nullptr);

// The stored record with each new variant in place of entries of its kind and format (an
// unreadable record counts as empty); compact, keys sorted.
std::string merged_variants(const std::optional<std::string>& stored,
                            std::span<const cloud::VariantInput> variants);

// One batch registered, uploaded and confirmed. An error fails the whole batch and nothing of it
// is recorded; per-photo failures come back in the outcome. The cancel flag also ends the batch's
// requests in flight and their waits.
Result<UploadOutcome, cloud::CloudError>
upload_batch(cloud::DorskClient& client, std::string_view remote_album, std::span<const WorkItem> items,
             const GroupMap& groups, PassCounters& counters, const std::function<void()>& on_bytes,
             const std::atomic<bool>& cancel);

// Runs `produce`, whose hand-over gives each batch to one of four threads "{name}-0".."-3" through
// a channel of four batches; with no thread started the batch runs on the caller's thread. Every
// thread is joined before this returns.
using HandOver = std::function<void(std::vector<WorkItem>)>;
void with_upload_threads(std::string_view name, StartThreadFn start, const HandOver& run,
                         const std::function<void(const HandOver&)>& produce);

// ---- First pass -------------------------------------------------------------------------------

struct Pass1 {
    std::int64_t album_local_id = 0;
    std::uint64_t total = 0;
    cloud::DorskClient* client = nullptr;
    std::string remote_album;
    core::Library* lib = nullptr;
    const GroupMap* groups = nullptr;
    ProgressGate* gate = nullptr;
    CancelFlag cancel;
    StartThreadFn start = nullptr;
    // Told of every photo set "ready", so its zoom result may go up; none in tests of this pass.
    std::shared_ptr<Pass2Queue> pass2;

    PassCounters counters;
    std::mutex ready_mu;
    std::set<std::int64_t> ready;
    std::mutex failed_mu;
    std::vector<cloud::FailedDto> failures;
    std::mutex error_mu;
    std::optional<Failure> error; // the service error that stopped the job

    void report(std::string_view phase, bool force);
    bool has_error();
    // With its code or its file's kind, when it has one.
    void add_failure(const core::dorsk::DorskPhoto& photo, const std::string& message,
                     std::optional<Code> code = std::nullopt,
                     std::optional<FileErrorKind> kind = std::nullopt);
};

void upload_pass1_batch(Pass1& pass, std::vector<WorkItem> batch);
// Until the encoders close the channel and every batch is uploaded.
void receive_first_pass(Pass1& pass, BoundedReceiver<FirstPassMessage>& rx);

// ---- Second pass ------------------------------------------------------------------------------

// The zoom uploader. It drains the Pass2Queue from the job's start, recording quietly; its phase
// ("zoom", then "done" and albums_changed) begins once the album is online, or never, when the
// job ends otherwise.
struct Pass2 {
    std::int64_t album_local_id = 0;
    cloud::DorskClient* client = nullptr;
    std::string remote_album;
    core::Library* lib = nullptr;
    ProgressGate* gate = nullptr;
    JobSink* sink = nullptr;
    std::shared_ptr<Pass2Queue> queue;
    CancelFlag cancel;
    StartThreadFn start = nullptr;

    PassCounters counters;
    // The photos whose second pass this job runs, known when the phase begins.
    std::set<std::int64_t> zoom_set;

    // Photo records of this pass, and the photos it has finished, so that marking the zoom set
    // "zoom_queued" never undoes a photo's "done".
    std::mutex record_mu;
    std::set<std::int64_t> finished;

    enum class Phase { waiting, zoom, dropped };
    std::mutex phase_mu;
    std::condition_variable phase_cv;
    Phase phase = Phase::waiting;
    // The pass began and ended on a cancel: the job's cancelled report ends it, not "done".
    std::atomic<bool> ended_cancelled{false};

    // Reports only once the phase has begun.
    void report(std::string_view phase, bool force);
    // The album is online: the zoom set marked "zoom_queued" where not finished, and the forced
    // "zoom" report. Runs on the job's thread.
    void begin(std::set<std::int64_t> zoom);
    // The album did not go online: the queue aborted, nothing reported.
    void drop();
};

// Up to 25 results of opened photos: at once when 25 wait, else when the encoders finished or
// nothing more came for 300 ms; results of photos the first pass did not confirm are dropped once it
// is over. None at the end, once aborted or cancelled.
std::vector<std::pair<core::dorsk::DorskPhoto, Pass2Outcome>>
take_pass2_items(Pass2Queue& queue, const std::atomic<bool>* cancel = nullptr);

void upload_pass2_batch(Pass2& pass, std::vector<WorkItem> batch);
// The uploader's loop until the queue is finished and empty, or aborted; then, once the phase is
// decided and only if it began, the end of the pass: the forced "done" report and albums_changed,
// or on a cancel "zoom_queued" photos back to "ready" and `ended_cancelled`, nothing reported.
void pass2_drain(Pass2& pass);
// The pass alone, on this thread, over `zoom` (every photo's first pass is over).
void pass2_upload(Pass2& pass, std::set<std::int64_t> zoom);

} // namespace kesta::app::dorsk
