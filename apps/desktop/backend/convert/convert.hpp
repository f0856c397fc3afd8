#pragma once
// The conversion job: a selection of library items turned into new files of another format, one
// job per process at a time. The check of the selection runs on the command's pool; the job runs
// on the feature's thread "convert" with a pool of its own, imports what lands inside an ordinary
// source folder, carries the source's tags, rating, label, texts and virtual folders over, writes
// sidecars, and reports through "convert-progress" and "convert-done".
#include "road/event_bus.hpp"
#include "road/file_errors.hpp"
#include "road/refusal.hpp"

#include "kesta/base/json.hpp"
#include "kesta/base/pool.hpp"
#include "kesta/base/result.hpp"
#include "kesta/decode/transcode.hpp"
#include "library/state.hpp"

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

namespace kesta::core {
class Library;
}

namespace kesta::app::convert {

using decode::ConvertKind;
using decode::ConvertOptions;
using decode::transcode::CancelFlag;

inline constexpr std::string_view kLogTarget = "zelvik_kesta_lib::convert";
inline constexpr std::int64_t kProgressIntervalMs = 150;

class ConvertFeature;

// The job slot (JOB): the cancel flag of the job that runs, none while the slot is free. Held by
// the feature; the mutex is held only to test-and-set, set the flag or clear it.
struct JobSlot {
    std::mutex mu;
    std::shared_ptr<CancelFlag> flag;
};

// One accepted item: its file, its id and its recorded size (negative sizes count as 0).
struct Source {
    std::string path;
    std::int64_t id = 0;
    std::uint64_t size = 0;
};

struct Checked {
    std::vector<Source> entries;
    std::uint64_t skipped = 0;
    std::optional<std::filesystem::path> out_dir; // canonical; none for "beside"
};

// The selection check. Unknown, hidden (closed folder lock, or a failed lock check), missing,
// trashed and unaccepted items are skipped; `folder` is the "folder" destination as received.
Result<Checked, Failure> check_sources(core::Library& lib, std::span<const std::int64_t> ids,
                                       ConvertKind kind, const std::optional<std::filesystem::path>& folder);

// True when `folder` is, or lies below, a source folder of kind "dir" (by path_key); false when
// the folders cannot be listed.
bool in_dir_source(core::Library& lib, const std::filesystem::path& folder);

struct Failed {
    std::string name;
    std::string error;
    std::optional<FileErrorKind> kind; // the decoder's failures; none for the others
    friend bool operator==(const Failed&, const Failed&) = default;
};

// The payload of "convert-done".
struct Summary {
    std::vector<std::int64_t> ids;
    std::uint64_t made = 0;
    std::vector<Failed> failed;
    std::uint64_t skipped = 0;
    std::uint64_t existed = 0;
    bool outside = false;
    bool cancelled = false;
    std::uint64_t bytes_before = 0;
    std::uint64_t bytes_after = 0;
    std::optional<std::string> dir;
    std::optional<std::string> error;
};

// The payload of "convert-progress".
struct ProgressEvent {
    std::uint64_t done = 0;
    std::uint64_t total = 0;
    std::string current;
    float fraction = 0;
};

// The progress of one job: at most one unforced report per 150 ms on `clock` (a clock that reads
// earlier than the last report sends nothing); forced reports always go and restart the interval.
class Progress {
public:
    using Send = std::function<void(const ProgressEvent&)>;
    Progress(std::uint64_t total, MonoClock clock, Send send)
        : total(total), clock_(std::move(clock)), send_(std::move(send)) {}

    void report(std::string_view current, bool force, float fraction);

    std::atomic<std::uint64_t> done{0};
    const std::uint64_t total;

private:
    MonoClock clock_;
    Send send_;
    std::mutex mu_;
    std::optional<std::int64_t> last_ms_;
};

using ConvertFn = std::function<Result<decode::transcode::ConvertResult, decode::transcode::ConvertFailure>(
    const std::filesystem::path& source, const ConvertOptions& options, const std::filesystem::path& dest,
    const CancelFlag& cancel, const decode::transcode::Progress& progress)>;
using PoolFn = std::function<Result<std::shared_ptr<ThreadPool>, std::error_code>(
    std::size_t threads, const ThreadPool::NameFn& name)>;

// What the job uses of the world, replaced by tests; an empty member takes the real one
// (convert_file, steady_ms, ThreadPool::start).
struct ConvertSeams {
    ConvertFn convert;
    MonoClock clock;
    PoolFn pool;
};

// The job's workers: one for movies (one encoder at a time is what the machine can feed), three
// for pictures.
std::size_t worker_count(ConvertKind kind);

// The job proper, on the thread "convert": converts every entry on a pool of its own and answers
// the summary (`skipped` left 0 for the caller).
Summary run(const ConvertFeature& feature, const std::shared_ptr<LibCtx>& ctx, const ConvertOptions& options,
            std::vector<Source> entries, const std::optional<std::filesystem::path>& out_dir,
            bool skip_existing, const std::shared_ptr<CancelFlag>& cancel);

// convert_start after its arguments: occupies the slot (busy "busy" when taken), checks the
// selection, starts the thread "convert" and answers the number of entries. Every failure but
// "busy" leaves the slot free.
Result<std::uint64_t, Failure> start(ConvertFeature& feature, const std::shared_ptr<LibCtx>& ctx,
                                     std::vector<std::int64_t> ids, const ConvertOptions& options,
                                     const std::optional<std::filesystem::path>& folder, bool skip_existing);

// Sets the cancel flag of the running job, if any.
void cancel(ConvertFeature& feature);
// True while the slot is occupied.
bool running(ConvertFeature& feature);

} // namespace kesta::app::convert

namespace kesta::json {

template <>
struct Record<app::convert::Failed> {
    using T = app::convert::Failed;
    static constexpr std::string_view name = "Failed";
    static constexpr auto fields =
        StaticList{req("name", &T::name), req("error", &T::error), opt("errorKind", &T::kind).omit_none()};
};

template <>
struct Record<app::convert::Summary> {
    using T = app::convert::Summary;
    static constexpr std::string_view name = "ConvertSummary";
    static constexpr auto fields = StaticList{
        req("ids", &T::ids),
        req("made", &T::made),
        req("failed", &T::failed),
        req("skipped", &T::skipped),
        req("existed", &T::existed),
        req("outside", &T::outside),
        req("cancelled", &T::cancelled),
        req("bytesBefore", &T::bytes_before),
        req("bytesAfter", &T::bytes_after),
        opt("dir", &T::dir),
        opt("error", &T::error),
    };
};

template <>
struct Record<app::convert::ProgressEvent> {
    using T = app::convert::ProgressEvent;
    static constexpr std::string_view name = "ConvertProgress";
    static constexpr auto fields = StaticList{req("done", &T::done), req("total", &T::total),
                                              req("current", &T::current), req("fraction", &T::fraction)};
};

} // namespace kesta::json
