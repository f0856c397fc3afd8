#pragma once
// The album job's encoders: a bounded set of named threads that turn each photo into its web
// variants, the first pass (grid, view and the ThumbHash) handed on through a small channel, the
// second pass (zoom, dl1000) through Pass2Queue, whose permits and byte bound keep at most a few
// large encodes running and at most 256 MiB of them waiting for upload.
#include "road/refusal.hpp"

#include "kesta/base/channel.hpp"
#include "kesta/base/result.hpp"
#include "kesta/decode/error.hpp"
#include "kesta/decode/export_options.hpp"
#include "kesta/decode/web.hpp"
#include "kesta/dorsk/dorsk.hpp"

#include <pthread.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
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
#include <variant>
#include <vector>

namespace kesta::core {
class Library;
}

namespace kesta::app::dorsk {

// ---- Threads ----------------------------------------------------------------------------------

// How a thread is started; kesta::start_thread outside tests.
using StartThreadFn = Result<pthread_t, std::string> (*)(std::size_t stack_bytes, bool detached,
                                                         void* (*entry)(void*), void* arg);

// Calls op(i) once for every i below `count`, on up to `threads` threads named "{name}-{i}",
// claiming indexes in order. A thread that cannot start is skipped; with none started the caller
// does the work. Returns once every call has ended; the first exception is rethrown then.
void each_index_on_threads(std::size_t count, std::size_t threads, std::string_view name,
                           const std::function<void(std::size_t)>& op, StartThreadFn start = nullptr);
// The threads each_index_on_threads starts for `count` calls: `threads`, but no more than the calls
// (or than one, for none).
std::size_t threads_for(std::size_t count, std::size_t threads);

template <class T, class Op>
void each_on_threads(std::span<const T> items, std::size_t threads, std::string_view name, Op&& op,
                     StartThreadFn start = nullptr) {
    each_index_on_threads(items.size(), threads, name, [&](std::size_t i) { op(items[i]); }, start);
}

// The processors this process may use (kesta::processor_count); always a value.
std::optional<long> online_processors();
// 1 below 3 processors, else n - 2 up to 6; 2 when unknown.
std::size_t encoder_threads(std::optional<long> processors);
// 1 up to 3 processors, 2 for 4, 3 from 5; 2 when unknown.
std::size_t pass2_slots(std::optional<long> processors);

// ---- One encode -------------------------------------------------------------------------------

// After an encode the allocator's free pages go back to the system once the process holds more
// than this: an encode frees tens of megabytes (a zoom encode over a hundred), and kept without a
// limit they would stay resident, one working set per thread.
inline constexpr std::size_t kGiveBackOverBytes = std::size_t{384} << 20;
// The album job's first pass holds its encoders' freed memory up to this instead: its grid and view
// encodes are alike, so what one frees the next takes again, where pages given back would be
// faulted in (and zeroed) once more. Below the job's 1 GiB with its six encoders.
inline constexpr std::size_t kFirstPassGiveBackOverBytes = std::size_t{896} << 20;

struct MadeVariant {
    std::vector<std::uint8_t> bytes;
    std::string kind;   // "grid", "view", "zoom" or "dl1000"
    std::string format; // "avif" or "jpeg"
    std::uint32_t width = 0;
    std::uint32_t height = 0;
};

struct Made {
    std::string thumbhash; // empty when the encoder made none
    std::vector<MadeVariant> variants;
    std::uint64_t byte_count() const;
};

// An encode that failed: its display text, and the decoder's kind of failure where the decoder
// gave one (none for the job's own texts, a source gone or a cancel before the encode).
struct EncodeError {
    std::string text;
    std::optional<decode::DecodeErrorKind> kind{};
    // A failure that is none of the decoder's: its refusal code, where the page tells it apart.
    std::optional<Code> code{};

    EncodeError(std::string t) : text(std::move(t)) {}
    EncodeError(std::string t, decode::DecodeErrorKind k) : text(std::move(t)), kind(k) {}
    friend bool operator==(const EncodeError&, const EncodeError&) = default;
};

using Encoded = Result<Made, EncodeError>;

// The web variants of `path` with AVIF and the ThumbHash on; the decoder's text and kind on failure.
// The job's cancel flag, set while the encode runs, stops it at the encoder's next check.
// Afterwards the allocator's free pages go back once the process holds more than `give_back_over`.
Encoded encode_variants(const std::string& path, std::span<const decode::web::VariantKind> kinds,
                        const std::optional<decode::Watermark>& watermark, const std::atomic<bool>& cancel,
                        std::size_t give_back_over = kGiveBackOverBytes);

inline constexpr std::string_view kCancelled = "đã huỷ";
inline constexpr std::string_view kSourceGone = "file gốc không còn";
inline constexpr std::string_view kNoThumbhash = "không tạo được thumbhash";

// How one photo is encoded: encode_variants unless a test stands in for it.
using EncodeFn = std::function<Encoded(
    const std::string& path, std::span<const decode::web::VariantKind> kinds,
    const std::optional<decode::Watermark>& watermark, const std::atomic<bool>& cancel)>;

// The picture a photo is encoded from: its JPEG twin, else its own file unless missing.
std::optional<std::string> source_file(const core::dorsk::DorskPhoto& photo);

// ---- The album job's encoders -----------------------------------------------------------------

enum class Pass { first, second };

struct Job {
    Pass pass = Pass::first;
    bool wait_first = false; // second pass: this job also runs the photo's first pass
    std::shared_ptr<const core::dorsk::DorskPhoto> photo;
};

// The first passes' ThumbHashes by photo id; none where the first pass failed.
struct ThumbBoard {
    std::mutex mu;
    std::condition_variable cv;
    std::map<std::int64_t, std::optional<std::string>> entries;
};

struct NothingToUpload {};
using Pass2Outcome = std::variant<Made, NothingToUpload, std::string>;

class Pass2Queue;

// One running second-pass encode; gives its permit back when it goes.
class Pass2Slot {
public:
    explicit Pass2Slot(Pass2Queue& queue) : queue_(&queue) {}
    Pass2Slot(Pass2Slot&& o) noexcept : queue_(std::exchange(o.queue_, nullptr)) {}
    Pass2Slot(const Pass2Slot&) = delete;
    Pass2Slot& operator=(const Pass2Slot&) = delete;
    Pass2Slot& operator=(Pass2Slot&&) = delete;
    ~Pass2Slot();

private:
    Pass2Queue* queue_;
};

// The hand-over between the second-pass encoders and the zoom uploader, which runs beside them
// from the job's start. A result waits here until its photo's first pass is confirmed ("open"); once
// the first pass is over, results of photos it did not confirm are dropped.
class Pass2Queue {
public:
    static constexpr std::uint64_t kMaxQueuedBytes = 268'435'456;
    static constexpr std::chrono::milliseconds kSlotWait{100};
    static constexpr std::chrono::milliseconds kBoundWait{200};

    // `bound` is the byte bound; tests shrink it to reach it with small albums.
    explicit Pass2Queue(std::size_t slots, std::uint64_t bound = kMaxQueuedBytes)
        : slots(slots), bound(bound) {}

    // Ends every wait of the encoders and the uploader; never undone.
    void abort();
    // A permit, waiting in 100 ms steps while none is free; none once aborted or cancelled.
    std::optional<Pass2Slot> take_slot(const std::atomic<bool>* cancel = nullptr);
    // The photo's first pass is confirmed: its result may go up.
    void open(std::int64_t photo_id);
    // No first pass will confirm anything more.
    void first_pass_over();

    std::mutex mu;
    std::condition_variable signal;
    std::deque<std::pair<core::dorsk::DorskPhoto, Pass2Outcome>> items;
    std::uint64_t queued_bytes = 0;
    bool finished = false;
    std::set<std::int64_t> opened;
    bool first_over = false;

    std::mutex slot_mu;
    std::condition_variable slot_signal;
    std::size_t slots;

    const std::uint64_t bound;

    std::atomic<bool> aborted{false};
};

using FirstPassMessage = std::pair<core::dorsk::DorskPhoto, Encoded>;
inline constexpr std::size_t kFirstPassCapacity = 16;

struct EncodeContext {
    std::shared_ptr<std::atomic<bool>> cancel;
    std::shared_ptr<core::Library> lib;
    std::optional<decode::Watermark> watermark;
    std::shared_ptr<ThumbBoard> board;
    BoundedSender<FirstPassMessage> first;
    std::shared_ptr<Pass2Queue> pass2;
    bool dl1000_wanted = false;
    std::size_t threads = 2;
    StartThreadFn start = nullptr; // kesta::start_thread
    EncodeFn encode;               // encode_variants
};

// One job of either pass.
void worker(const EncodeContext& ctx, const Job& job);

// Every job on the "dorsk-enc" threads, then the first-pass channel closed and the second pass
// marked finished.
void encode_all(std::span<const Job> jobs, EncodeContext& ctx);

// ---- Finished photos --------------------------------------------------------------------------

struct FinalResults {
    std::mutex mu;
    std::vector<std::pair<std::size_t, Encoded>> results; // in the order they ended
};

// Grid and view of file `index`, appended to `out`.
void encode_final(std::span<const std::string> paths, std::size_t index,
                  const std::optional<decode::Watermark>& watermark, const std::atomic<bool>& cancel,
                  FinalResults& out);

// Every file on the "dorsk-final" threads.
void encode_finals(std::span<const std::string> paths, const std::optional<decode::Watermark>& watermark,
                   const std::atomic<bool>& cancel, FinalResults& out, std::size_t threads);

} // namespace kesta::app::dorsk
