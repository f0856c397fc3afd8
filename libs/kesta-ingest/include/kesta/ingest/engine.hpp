#pragma once
// The records one ingest run shares among its plan, copy workers, lanes and verifiers: the options
// it is given, the jobs and targets the plan makes, the state its threads update, the events it
// sends and the summary it returns.
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <variant>
#include <vector>

#include <kesta/base/channel.hpp>
#include <kesta/ingest/card.hpp>
#include <kesta/ingest/error.hpp>
#include <kesta/ingest/segments.hpp>
#include <kesta/ingest/store.hpp>
#include <kesta/platform/card_volumes.hpp>

namespace kesta::ingest::engine {

using card::CardFileKind;
using card::CardInfo;
using error::IngestErr;
using segments::SegmentDef;
using store::CardRecord;
using store::CardStatus;

inline constexpr std::uint64_t kDefaultChunk = 16'777'216;
inline constexpr std::uint64_t kMinChunk = 65'536;
inline constexpr std::uint64_t kMaxChunk = 67'108'864;
inline constexpr std::uint64_t kMaxWorkers = 16;

// The texts written into the sidecars of the copies.
struct XmpFields {
    std::string copyright;
    std::string client;
    std::string studio;
    std::string show;
    friend bool operator==(const XmpFields&, const XmpFields&) = default;
};

struct RunOptions {
    std::optional<std::uint64_t> workers; // absent: the card's own
    std::optional<std::uint64_t> chunk;   // absent: 16 MiB
    std::string show;
    std::string client;
    std::vector<std::string> dests; // 1 or 2
    std::string folder_template;
    std::string file_template;
    std::vector<SegmentDef> segments;
    std::optional<XmpFields> xmp; // absent: no sidecars
    std::int64_t clock_offset_s = 0;
    bool verify = false;
    bool backup_later = false;
    bool priority = false;
    std::uint8_t lock_stars = 0;
};

// 1..16; absent takes the card's count.
std::uint64_t effective_workers(const RunOptions& options, const CardInfo& card);
// 64 KiB..64 MiB; absent is 16 MiB.
std::uint64_t effective_chunk(const RunOptions& options);
// The first ten ASCII letters and digits of the fingerprint, others skipped.
std::string tag_of(std::string_view fingerprint);
// clock_offset_s in milliseconds, saturating at the 64-bit limits.
std::int64_t offset_ms(const RunOptions& options);

// A copy that was read back, did not match the card, and was written again and read back good.
struct Repair {
    std::string rel;
    std::string path;
    std::size_t dest = 0; // 0 for destination 1
    friend bool operator==(const Repair&, const Repair&) = default;
};

struct RunSummary {
    CardStatus status;
    std::uint64_t copied = 0;
    std::uint64_t skipped = 0;
    std::vector<IngestErr> errors;
    std::optional<IngestErr> fatal;
    std::uint64_t bytes_copied = 0;
    std::uint64_t elapsed_ms = 0;
    double mbps = 0;
    std::vector<std::string> show_dirs;
    std::vector<std::string> reports;
    std::int64_t started_ms = 0;
    std::int64_t finished_ms = 0;
    std::optional<std::int64_t> card_done_ms;
    std::uint64_t backed_up = 0;
    bool cancelled = false;
    bool card_removed = false;
    // Every copy this run found wrong and put right, in the order the verifiers did.
    std::vector<Repair> repaired;
    // `fatal` refused the run before it copied anything (a destination or space check).
    bool refused = false;
};

// The values are one byte each; never renumber.
enum class TargetMode : std::uint8_t { Write = 0, Compare = 1, Keep = 2 };

struct Target {
    std::string path;
    bool verified = false;
    bool deferred = false;
    TargetMode mode = TargetMode::Write;
    // Not Keep and not left to the backup phase.
    bool selected() const { return mode != TargetMode::Keep && !deferred; }
    friend bool operator==(const Target&, const Target&) = default;
};

struct Job {
    std::string rel;
    std::uint64_t size = 0;
    std::int64_t mtime_ms = 0;
    std::int64_t shot_ms = 0;
    bool locked = false;
    CardFileKind kind = CardFileKind::Photo;
    std::uint8_t rating = 0;
    std::vector<Target> targets;       // one per destination, in order
    std::vector<std::string> sidecars; // one per destination, or none
    std::optional<std::string> known_hash;
    std::int64_t time_ms = 0;
    bool starred = false;
    bool xmp = false;
    std::uint8_t stars = 0;
    // The card's stem group (1 for the first); the files of a group are listed together and put
    // in place as one, so a raw file, its JPEG and its sidecar always share one name. 0: alone.
    std::uint64_t group = 0;
};

struct VerifyJob {
    std::string rel;
    std::string path;
    std::string hash;
    std::size_t dest = 0;
};

struct BackupJob {
    std::string rel;
    std::uint64_t size = 0;
    std::int64_t mtime_ms = 0;
    std::int64_t shot_ms = 0;
    bool locked = false;
    CardFileKind kind = CardFileKind::Photo;
    std::uint8_t rating = 0;
    std::int64_t time_ms = 0;
    std::uint8_t stars = 0;
    std::string src;
    std::string hash;
    Target dst;
    std::optional<std::string> sidecar;
    std::uint64_t group = 0; // the job's
    // The first copy was there before this run (its card file was skipped): the backup is the
    // only time this run moves the file's bytes.
    bool first_kept = false;
};

struct Usb2 {
    std::uint32_t link_mbps = 0;
};
struct Card {
    float mbps = 0;
};
struct Dest {
    std::uint8_t index = 0; // 0 for destination 1
    float mbps = 0;
};
using Slowdown = std::variant<Usb2, Card, Dest>;

struct Progress {
    std::optional<double> eta_s;
    std::optional<std::string> current;
    std::optional<Slowdown> slow;
    std::uint64_t bytes_done = 0;
    std::uint64_t bytes_total = 0;
    std::uint64_t files_done = 0;
    std::uint64_t files_total = 0;
    std::uint64_t skipped = 0;
    std::uint64_t errors = 0;
    double mbps = 0;
    std::uint64_t verify_pending = 0;
    bool backup = false;
    std::uint64_t repaired = 0; // copies found wrong and written again so far
};
struct FileDone {
    std::string rel;
    std::vector<std::string> dests;
    std::string hash; // empty when none is known
    std::int64_t time_ms = 0;
    bool skipped = false;
    bool xmp = false;
    CardFileKind kind = CardFileKind::Photo;
    std::uint8_t stars = 0;
};
struct FileError {
    IngestErr error;
};
struct CardDone {
    CardStatus status;
    std::uint64_t errors = 0;
    std::uint64_t backup_files = 0;
    bool card_removed = false; // the card went during the card phase
};
using RunEvent = std::variant<Progress, FileDone, FileError, CardDone>;
// May be called from several threads at once.
using EventSink = std::function<void(const RunEvent&)>;

namespace detail {
// Set while this thread holds one of a run's list locks.
bool& run_lock_held() noexcept;
[[noreturn]] void second_run_lock();
} // namespace detail

// A value behind its own lock, reached for one short step at a time. A thread holds at most one
// such lock of a run: taking a second aborts at once rather than risking an order nobody checks.
template <class T>
class RunLocked {
public:
    RunLocked() = default;
    explicit RunLocked(T value) : value_(std::move(value)) {}

    template <class F>
    decltype(auto) with(F&& f) {
        bool& held = detail::run_lock_held();
        if (held)
            detail::second_run_lock();
        std::lock_guard lock(mutex_);
        held = true;
        struct Clear {
            bool& h;
            ~Clear() { h = false; }
        } clear{held};
        return std::forward<F>(f)(value_);
    }

private:
    std::mutex mutex_;
    T value_;
};

// The claimed destination names of a run: lower-cased path texts, and the lower-cased entry names
// of every destination folder the plan named, each folder listed once (keyed by its exact text).
// An entry's exact spellings are kept so that a case variant on a case-sensitive volume still
// counts as taken: the library later pairs files by lower-cased stem.
struct Taken {
    std::unordered_set<std::string> keys;
    std::unordered_map<std::string, std::unordered_map<std::string, std::vector<std::string>>> listings;

    // The folder's listing, read on first use; a missing or unreadable folder lists nothing.
    const std::unordered_map<std::string, std::vector<std::string>>& listing(const std::string& folder);
};

// The names claimed by the runs going on now. Runs that write into the same folders must share
// one set, or two cards of one camera model plan the same names and tear each other's pairs
// apart when they are put in place; a run joins the set for its duration, and the set is gone
// (its claims with it) once the last run has left.
class ClaimRegistry {
public:
    std::shared_ptr<RunLocked<Taken>> join();

private:
    std::mutex mu_;
    std::weak_ptr<RunLocked<Taken>> current_;
};

// What the card root was when the run began: the device it answered from and, when it was a mount
// point, that mount. A read failure compares the root with it to tell a pulled card from a bad file.
struct CardMark {
    std::uint64_t dev = 0;
    std::optional<std::string> mount_point; // the canonical root, when the mount table listed it
};

struct RunState {
    // `claims`: the set shared with the runs going on now; null: one of the run's own.
    RunState(const CardInfo& card, const RunOptions& options, std::atomic<bool>& cancel,
             const EventSink& sink, CardRecord record, std::shared_ptr<RunLocked<Taken>> claims = nullptr);

    // Notes the card root's device and mount (nothing when the root cannot be read now).
    void mark_card(const platform::CardVolumes& volumes);
    // The card root is no longer what mark_card saw: unreadable (ENOTCONN of a dead FUSE daemon,
    // ENODEV, EIO, ENOENT ...), on another device (a lazy unmount leaves the empty mount folder), or
    // no longer a mount point. Without a mark only readability is asked.
    bool card_gone() const;
    // The workers stop taking and reading card files: cancelled, the card gone (except while the
    // source is the first copy), or a destination full.
    bool stop_reading() const {
        return cancel.load() || (card_removed.load() && !backup_phase.load()) || dest_full.load() >= 0;
    }

    std::string tag;
    const CardInfo& card;
    const RunOptions& options;
    std::atomic<bool>& cancel;
    const EventSink& sink;
    std::uint64_t chunk;

    std::atomic<std::uint64_t> dest_ns[2] = {0, 0};
    std::atomic<std::uint64_t> dest_bytes[2] = {0, 0};
    std::atomic<std::uint64_t> card_ns{0};
    std::atomic<std::uint64_t> card_bytes{0};
    std::atomic<std::uint64_t> wait_ns{0};
    std::atomic<std::uint64_t> bytes_done{0};
    std::atomic<std::uint64_t> files_done{0};
    std::atomic<std::uint64_t> skipped{0};
    std::atomic<std::uint64_t> copied{0};

    RunLocked<std::vector<IngestErr>> errors;
    RunLocked<std::optional<std::string>> current;
    RunLocked<CardRecord> record;
    std::shared_ptr<RunLocked<Taken>> claims;
    RunLocked<Taken>& taken;
    RunLocked<std::vector<Sender<VerifyJob>>> verify_senders;
    RunLocked<std::vector<BackupJob>> backup_jobs;

    std::atomic<std::uint64_t> verify_pending{0};
    RunLocked<std::vector<Repair>> repairs;
    std::atomic<std::uint64_t> repaired{0};
    std::atomic<std::uint64_t> bytes_total{0};
    std::atomic<std::uint64_t> files_total{0};
    std::atomic<std::uint64_t> backed_up{0};
    // Bytes the backup phase copied of files whose first copy was there before the run.
    std::atomic<std::uint64_t> backup_only_bytes{0};
    std::atomic<bool> card_removed{false};
    std::atomic<bool> backup_phase{false};
    // The destination (its index) that ran out of space mid-run, -1 while none did: the run ends
    // with one fatal error naming it instead of one error per file.
    std::atomic<int> dest_full{-1};
    // The error that found it full: its OS code and text go into the fatal error.
    RunLocked<std::optional<IngestErr>> full_error;

    std::optional<CardMark> card_mark;
    const platform::CardVolumes* volumes = nullptr;
    // The store the run saves into; the first file that lands saves the record at once, so a run
    // that dies in its first seconds still leaves the card known.
    const store::Store* store = nullptr;
    std::atomic<bool> landed{false};

    // Held by every save of the run from its snapshot until the save returns, so the ticker's,
    // the card phase's and the final save land one at a time and in snapshot order.
    std::mutex save_mutex;
};

} // namespace kesta::ingest::engine

// The sidecar texts as a start request carries them: all four required.
template <>
struct kesta::json::Record<kesta::ingest::engine::XmpFields> {
    using X = kesta::ingest::engine::XmpFields;
    static constexpr std::string_view name = "XmpFields";
    static constexpr auto fields = StaticList{req("studio", &X::studio), req("copyright", &X::copyright),
                                              req("client", &X::client), req("show", &X::show)};
};

template <>
struct kesta::json::Record<kesta::ingest::engine::Repair> {
    using R = kesta::ingest::engine::Repair;
    static constexpr std::string_view name = "Repair";
    static constexpr auto fields =
        StaticList{req("rel", &R::rel), req("path", &R::path), req("dest", &R::dest)};
};

// The keys of a run's summary as the application reports it, every key written; the application's
// own keys follow them.
template <>
struct kesta::json::Record<kesta::ingest::engine::RunSummary> {
    using S = kesta::ingest::engine::RunSummary;
    static constexpr std::string_view name = "RunSummary";
    static constexpr auto fields = StaticList{
        req("cancelled", &S::cancelled),
        req("cardRemoved", &S::card_removed),
        opt("fatal", &S::fatal),
        req("copied", &S::copied),
        req("skipped", &S::skipped),
        req("errors", &S::errors),
        req("bytesCopied", &S::bytes_copied),
        req("elapsedMs", &S::elapsed_ms),
        req("mbps", &S::mbps),
        req("status", &S::status),
        req("showDirs", &S::show_dirs),
        req("reports", &S::reports),
        req("startedMs", &S::started_ms),
        req("finishedMs", &S::finished_ms),
        opt("cardDoneMs", &S::card_done_ms),
        req("backedUp", &S::backed_up),
        req("repaired", &S::repaired),
    };
};
