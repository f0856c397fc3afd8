// Copy lanes: the lane loop, start_copy, finish_copy and rename_into_place.
#include <kesta/ingest/lanes.hpp>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <filesystem>

#include <fmt/format.h>
#include <unistd.h>
#include <xxhash.h>

#include <kesta/base/pool.hpp>
#include <kesta/base/utf8.hpp>

#include <kesta/ingest/verify.hpp>

#include "engine_detail.hpp"

namespace kesta::ingest::engine {
namespace {

using ingest::detail::FileOps;
using Clock = std::chrono::steady_clock;
using error::IngestErrKind;

// File data stays out of this stack: chunks are shared buffers and the compare buffer belongs to
// LaneJob. A large local array in a lane function would have to fit into these 256 KiB.
constexpr std::size_t kLaneStack = 256 * 1024;

std::uint64_t ns_since(Clock::time_point t0) {
    return static_cast<std::uint64_t>(
        std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now() - t0).count());
}

// Reads errno, so it has to run before another call can overwrite it. lane_end, for one, builds
// its error first and closes the descriptor after.
std::error_code last_error() {
    return std::error_code(errno, std::generic_category());
}

// The error for a lane that no longer takes messages or has ended without an answer; there is no
// errno to report for it.
IngestErr gone_error() {
    IngestErr e;
    e.kind = IngestErrKind::writeThread;
    return e;
}

// What a lane works on between Start and End.
struct LaneJob {
    // Writing, Comparing and Hashing take chunks. Failed and Differs are final: later chunks are
    // ignored and lane_end turns the state into the error answer.
    enum class State { Writing, Comparing, Hashing, Failed, Differs };
    Start start;
    State state = State::Failed;
    // Negative means none, as for a hash job. The destructor does not close it, since it has no
    // FileOps; close_fd must run before the job is destroyed.
    int fd = -1;
    // Bytes compared so far, which is where the next range to drop from the page cache begins.
    std::uint64_t offset = 0;
    XXH3_state_t* xxh = nullptr;
    ByteBuffer compare;
    IngestErr error;

    LaneJob(Start s) : start(std::move(s)) {}
    ~LaneJob() {
        if (xxh)
            XXH3_freeState(xxh);
    }
    // The destructor frees `xxh`, so a copy would free it twice. With no move either, a job is
    // built in place in its slot.
    LaneJob(const LaneJob&) = delete;
    LaneJob& operator=(const LaneJob&) = delete;
};

// What one lane thread works with. A copy reaches it through `rx` as Start, then Chunks, then End,
// and its one answer goes back through the reply channel carried by Start. `state` and `ops` are
// borrowed and must outlive the thread, which with_lanes_using joins before it returns.
struct Lane {
    BoundedReceiver<Msg> rx;
    RunState* state;
    FileOps* ops;
};

void close_fd(FileOps& ops, LaneJob& job) {
    if (job.fd >= 0)
        ops.close(job.fd);
    // Makes a second call harmless: the number may already belong to another file opened by
    // another thread.
    job.fd = -1;
}

// `abort` is shared by every job of the same copy, so start_copy_using stops reading at its next
// round. The error itself waits in the job until End asks for the answer.
void fail_job(LaneJob& job, IngestErr error, FileOps& ops) {
    job.state = LaneJob::State::Failed;
    job.error = std::move(error);
    job.start.abort->store(true);
    close_fd(ops, job);
}

// Turns a Start into an open job. A failure here is not answered at once: the job stays in the
// slot as Failed, so the worker still gets exactly one answer, at End.
void lane_start(Lane& lane, std::optional<LaneJob>& slot, Start start) {
    FileOps& ops = *lane.ops;
    if (slot) {
        close_fd(ops, *slot); // an unfinished file: its temporary stays for the worker to remove
        slot.reset();
    }
    slot.emplace(std::move(start));
    LaneJob& job = *slot;
    if (auto* w = std::get_if<WriteTo>(&job.start.kind)) {
        // A leftover under this name would make the O_EXCL open below fail. ENOENT is the usual
        // case and no error.
        if (ops.unlink(w->temp.c_str()) != 0 && errno != ENOENT)
            return fail_job(
                job, IngestErr::io(IngestErrKind::write, std::filesystem::path(w->temp), last_error()), ops);
        // O_EXCL makes sure the lane writes a file it has just created, never through a link or
        // into a file that appeared after the unlink.
        job.fd = ops.open(w->temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        if (job.fd < 0)
            return fail_job(
                job, IngestErr::io(IngestErrKind::write, std::filesystem::path(w->temp), last_error()), ops);
        job.state = LaneJob::State::Writing;
    } else if (auto* c = std::get_if<CompareWith>(&job.start.kind)) {
        job.fd = ops.open(c->path.c_str(), O_RDONLY | O_CLOEXEC, 0);
        if (job.fd < 0)
            return fail_job(
                job, IngestErr::io(IngestErrKind::readDest, std::filesystem::path(c->path), last_error()),
                ops);
        (void)ops.fadvise(job.fd, 0, 0, POSIX_FADV_SEQUENTIAL);
        job.state = LaneJob::State::Comparing;
    } else {
        job.xxh = XXH3_createState();
        // lane_entry catches this and ends the lane. The worker learns of it from a failed send or
        // a reply channel without an answer.
        if (!job.xxh)
            throw std::bad_alloc();
        XXH3_64bits_reset(job.xxh);
        job.state = LaneJob::State::Hashing;
    }
}

void lane_chunk(Lane& lane, LaneJob& job, const ByteBuffer& bytes) {
    FileOps& ops = *lane.ops;
    switch (job.state) {
    case LaneJob::State::Writing: {
        const auto& w = std::get<WriteTo>(job.start.kind);
        const auto t0 = Clock::now();
        std::size_t done = 0;
        // A write may take less than it was given, so the loop goes on from `done`: of 10 bytes
        // with 6 written, the next call gets the last 4. One call is never given more than kMaxIo.
        while (done < bytes.size()) {
            const ssize_t n =
                ops.write(job.fd, bytes.data() + done, std::min(bytes.size() - done, ingest::detail::kMaxIo));
            // Interrupted before a byte was written: the same range is tried again.
            if (n < 0 && errno == EINTR)
                continue;
            if (n <= 0) {
                auto err = IngestErr::io(IngestErrKind::write, std::filesystem::path(w.temp),
                                         n < 0 ? last_error() : std::error_code());
                // A write of 0 bytes sets no errno, so the error gets a text in place of a system
                // code.
                if (n == 0) {
                    err.os.reset();
                    err.os_text = "failed to write whole buffer";
                }
                return fail_job(job, std::move(err), ops);
            }
            done += static_cast<std::size_t>(n);
        }
        // Counted once the whole chunk is written; a chunk that fails adds neither time nor bytes.
        // Slot 0 is the first target, slot 1 every later one.
        lane.state->dest_ns[w.slot].fetch_add(ns_since(t0));
        lane.state->dest_bytes[w.slot].fetch_add(bytes.size());
        break;
    }
    case LaneJob::State::Comparing: {
        job.compare.resize(bytes.size());
        auto got = ingest::detail::read_full(ops, job.fd, job.compare);
        // A short read means the existing file ends too early. It counts as a difference, and so
        // does a read error, since neither shows that the existing file holds these bytes.
        if (!got || *got != bytes.size() ||
            std::memcmp(job.compare.data(), bytes.data(), bytes.size()) != 0) {
            job.state = LaneJob::State::Differs;
            job.start.abort->store(true);
            close_fd(ops, job);
            return;
        }
        (void)ops.fadvise(job.fd, static_cast<off_t>(job.offset), static_cast<off_t>(bytes.size()),
                          POSIX_FADV_DONTNEED);
        job.offset += bytes.size();
        break;
    }
    case LaneJob::State::Hashing:
        XXH3_64bits_update(job.xxh, bytes.data(), bytes.size());
        break;
    // Chunks queued before the worker saw `abort` are taken and dropped, so a full channel cannot
    // block it.
    case LaneJob::State::Failed:
    case LaneJob::State::Differs:
        break;
    }
}

// Gives the job's one answer. For a write or a compare the value 0 just means success; the hash
// lane's value is the digest that finish_copy_using turns into text.
LaneAnswer lane_end(Lane& lane, LaneJob& job, bool complete) {
    FileOps& ops = *lane.ops;
    switch (job.state) {
    case LaneJob::State::Writing: {
        const auto& w = std::get<WriteTo>(job.start.kind);
        // An incomplete file is closed without times or flush, because finish_copy_using removes
        // it. The plain 0 hides nothing: the worker's error, another lane's error or the size
        // check fails the copy.
        if (complete) {
            // The access time is left alone; a time that cannot be set is no reason to fail.
            const struct timespec times[2] = {{0, UTIME_OMIT},
                                              {static_cast<time_t>(w.sec), static_cast<long>(w.nsec)}};
            (void)ops.futimens(job.fd, times);
            // The flush is the destination's work too: writes into the page cache are quick, the
            // disk's own pace shows here.
            const auto t0 = Clock::now();
            // The flush comes before the answer, and so before any rename: a final name is not
            // given to data whose write-back failed. The time set above is flushed with it.
            const int synced = ops.fsync(job.fd);
            lane.state->dest_ns[w.slot].fetch_add(ns_since(t0));
            if (synced != 0) {
                auto err = IngestErr::io(IngestErrKind::write, std::filesystem::path(w.temp), last_error());
                close_fd(ops, job);
                return fail(CopyErr(std::move(err)));
            }
            // Clean pages now: dropping them spares other data and makes the verifier read the device.
            (void)ops.fadvise(job.fd, 0, 0, POSIX_FADV_DONTNEED);
        }
        close_fd(ops, job);
        return 0;
    }
    case LaneJob::State::Comparing:
        close_fd(ops, job);
        return 0;
    case LaneJob::State::Hashing:
        return XXH3_64bits_digest(job.xxh);
    case LaneJob::State::Failed:
        return fail(CopyErr(job.error));
    case LaneJob::State::Differs:
        return fail(CopyErr(Differs{}));
    }
    return 0;
}

// The thread's loop, with at most one job open at a time. A Chunk or End without a job is ignored.
// It ends when the senders are closed or something throws; no exception may leave a thread entry
// called from C.
void* lane_entry(void* arg) {
    auto& lane = *static_cast<Lane*>(arg);
    std::optional<LaneJob> slot;
    try {
        for (;;) {
            auto msg = lane.rx.recv();
            if (!msg)
                break;
            if (auto* s = std::get_if<Start>(&*msg)) {
                lane_start(lane, slot, std::move(*s));
            } else if (auto* c = std::get_if<Chunk>(&*msg)) {
                if (slot)
                    lane_chunk(lane, *slot, *c->bytes);
            } else if (slot) {
                // The reply channel lives in the job, so the answer goes out before the slot is
                // cleared. It holds one message and each Start brings its own, so try_send finds
                // room.
                LaneAnswer answer = lane_end(lane, *slot, std::get<End>(*msg).complete);
                (void)slot->start.reply.try_send(answer); // a worker that is gone gets nothing
                slot.reset();
            }
        }
    } catch (...) {
        // Gone: the worker's next send fails instead of waiting for an answer that never comes.
    }
    // Reached with an open job when the channel closed before End or a step threw.
    if (slot)
        close_fd(*lane.ops, *slot);
    slot.reset();
    // Closed last, so that a worker still sending gets a failure instead of filling a queue nobody
    // reads.
    lane.rx.close();
    return nullptr;
}

// Try first; wait only when the lane is full, and count the wait on its own.
bool send_chunk(RunState& state, const BoundedSender<Msg>& lane, const ChunkBuffer& bytes) {
    Msg msg = Chunk{bytes};
    switch (lane.try_send(msg)) {
    case TrySend::Sent:
        return true;
    case TrySend::Closed:
        return false;
    case TrySend::Full:
        break;
    }
    const auto t0 = Clock::now();
    const bool ok = lane.send(std::move(msg));
    state.wait_ns.fetch_add(ns_since(t0));
    return ok;
}

// A pooled buffer no lane holds any more, or a new one.
std::shared_ptr<ByteBuffer> take_buffer(Lanes& lanes, std::size_t chunk) {
    for (auto it = lanes.pool.begin(); it != lanes.pool.end(); ++it) {
        // A count of 1 means the pool alone holds the buffer. It cannot rise again behind our
        // back, as new references are handed out by this worker only. The capacity test keeps the
        // resize below from allocating.
        if (it->use_count() == 1 && (*it)->capacity() >= chunk) {
            // The lanes' releases are ordered before our reuse of the bytes.
            std::atomic_thread_fence(std::memory_order_acquire);
            auto buf = std::move(*it);
            lanes.pool.erase(it);
            // The last read of a file may have left it shorter than a chunk.
            buf->resize(chunk);
            return buf;
        }
    }
    return std::make_shared<ByteBuffer>(chunk);
}

} // namespace

// Queues about 32 MiB per lane, but never fewer than 2 or more than 8 chunks: 8 MiB chunks give 4,
// 1 MiB chunks would give 32 and get 8, 64 MiB chunks would give 0 and get 2. A chunk of 0 is
// counted as 1.
std::size_t lane_capacity(std::uint64_t chunk) {
    return static_cast<std::size_t>(
        std::clamp<std::uint64_t>(33'554'432 / std::max<std::uint64_t>(chunk, 1), 2, 8));
}

void with_lanes(RunState& state, std::size_t writes, const std::function<void(Lanes&)>& body) {
    const ingest::detail::ThreadStarter start = [](void* (*entry)(void*), void* arg) {
        return start_thread(kLaneStack, false, entry, arg);
    };
    detail::with_lanes_using(state, writes, body, FileOps::system(), start);
}

Result<PendingCopy, IngestErr> start_copy(RunState& state, Lanes& lanes, const std::string& source,
                                          std::uint64_t size, std::int64_t mtime_ms,
                                          const std::vector<Target>& targets) {
    return detail::start_copy_using(state, lanes, source, size, mtime_ms, targets, FileOps::system());
}

Result<std::string, CopyErr> finish_copy(RunState& state, PendingCopy pending) {
    return detail::finish_copy_using(state, std::move(pending), FileOps::system());
}

Result<void, IngestErr> rename_into_place(RunState& state, Target& target, bool with_sidecar) {
    return rename_into_place(state, target, ClaimOps::system(), with_sidecar);
}

Result<void, IngestErr> rename_into_place(RunState& state, Target& target, const ClaimOps& ops,
                                          bool with_sidecar) {
    // Taken once, before the loop: target.path changes with each new name, but the bytes stay
    // under the temporary's first name.
    const std::string temp = temp_name(state.tag, target.path);
    for (int attempt = 1;; ++attempt) {
        // Under the lock of taken, so the lanes of this run never race each other for a name.
        const std::filesystem::path dest = target.path;
        auto placed = state.taken.with([&](Taken&) {
            // Offers the wanted name and no other, so a taken name comes back as EEXIST and
            // free_name below picks the next one, with the sidecar in mind.
            return claim_free_name(
                temp, [&](int k) { return k == 1 ? std::optional(dest) : std::nullopt; }, ops);
        });
        if (placed) {
            return {};
        }
        // Another name would not help against other errors, so the temporary is removed and the
        // copy gives up.
        if (placed.error().value() != EEXIST) {
            ::unlink(temp.c_str());
            return fail(
                IngestErr::io(IngestErrKind::write, std::filesystem::path(target.path), placed.error()));
        }
        // Five names are tried in all, the first and four from free_name.
        if (attempt == 5) {
            ::unlink(temp.c_str());
            IngestErr err;
            err.kind = IngestErrKind::noFreeName;
            err.detail = utf8::lossy(target.path);
            return fail(std::move(err));
        }
        // free_name takes the lock of taken itself, so it is called outside the locked step above.
        // With every number used up it returns the path unchanged, and the attempt limit ends the
        // loop.
        target.path = free_name(state, target.path, with_sidecar);
    }
}

namespace detail {

// Opens the hash lane and the write lanes, runs `body` with them, then closes and joins them.
// Lanes serve many copies in turn, so every copy must have been sent its End before the next one
// starts.
void with_lanes_using(RunState& state, std::size_t writes, const std::function<void(Lanes&)>& body,
                      FileOps& ops, const ingest::detail::ThreadStarter& start) {
    Lanes lanes;
    lanes.capacity = lane_capacity(state.chunk);
    std::vector<std::unique_ptr<Lane>> bodies;
    std::vector<pthread_t> threads;
    const auto open_lane = [&]() {
        auto [tx, rx] = bounded_channel<Msg>(lanes.capacity);
        auto lane = std::make_unique<Lane>(Lane{std::move(rx), &state, &ops});
        // The thread keeps this address, so each Lane sits in its own allocation and stays put
        // when `bodies` grows. `bodies` is declared before `join` and is therefore destroyed after
        // the threads have ended.
        if (auto t = start(lane_entry, lane.get())) {
            threads.push_back(*t);
            bodies.push_back(std::move(lane));
        }
        // A lane that cannot start is gone from the start: its receiver went with `lane`.
        return std::move(tx);
    };
    lanes.hash = open_lane();
    // At least one, as start_copy_using falls back to writes[0].
    for (std::size_t i = 0; i < std::max<std::size_t>(writes, 1); ++i)
        lanes.writes.push_back(open_lane());
    // Runs also when `body` throws. Every sender is closed before the first join, because a lane
    // leaves its loop only when its channel is closed; joining first would wait forever.
    struct Join {
        Lanes& lanes;
        std::vector<pthread_t>& threads;
        ~Join() {
            lanes.hash.close();
            for (auto& w : lanes.writes)
                w.close();
            for (auto t : threads)
                pthread_join(t, nullptr);
        }
    } join{lanes, threads};
    body(lanes);
}

// Reads the source once and hands each chunk to the hash lane and to one lane per selected target.
// Once the hash lane has its Start, failures go into pending.worker_error instead of being
// returned, so that End is still sent and finish_copy_using can collect the answers and remove the
// temporaries.
Result<PendingCopy, IngestErr> start_copy_using(RunState& state, Lanes& lanes, const std::string& source,
                                                std::uint64_t size, std::int64_t mtime_ms,
                                                const std::vector<Target>& targets, FileOps& ops) {
    // Indexes, not targets: the position in `targets` also picks the lane and the statistics slot.
    std::vector<std::size_t> selected;
    for (std::size_t i = 0; i < targets.size(); ++i)
        if (targets[i].selected())
            selected.push_back(i);

    for (auto i : selected) {
        const auto folder = std::filesystem::path(targets[i].path).parent_path();
        std::error_code ec;
        std::filesystem::create_directories(folder, ec);
        if (ec)
            return fail(IngestErr::io(IngestErrKind::write, folder, ec));
    }

    const IngestErrKind read_kind =
        state.backup_phase.load() ? IngestErrKind::readFirstCopy : IngestErrKind::readCard;
    const int src = ops.open(source.c_str(), O_RDONLY | O_CLOEXEC, 0);
    if (src < 0)
        return fail(IngestErr::io(read_kind, std::nullopt, last_error()));
    struct CloseSrc {
        FileOps& ops;
        int fd;
        ~CloseSrc() { ops.close(fd); }
    } close_src{ops, src};
    // Card pages are read once: marked so, they are the first the kernel reclaims and never push the
    // library's own data out. Dropping each chunk as it was read cost a tenth of the copy's time.
    (void)ops.fadvise(src, 0, 0, POSIX_FADV_SEQUENTIAL);
    (void)ops.fadvise(src, 0, 0, POSIX_FADV_NOREUSE);

    PendingCopy pending;
    pending.expected = size;
    // Shared ownership, because a lane may still hold its job after the worker has left this
    // function.
    auto abort = std::make_shared<std::atomic<bool>>(false);
    std::vector<const BoundedSender<Msg>*> used;
    {
        auto [reply, answer] = bounded_channel<LaneAnswer>(1);
        if (!lanes.hash.send(Start{std::move(reply), HashIt{}, abort}))
            return fail(gone_error());
        used.push_back(&lanes.hash);
        pending.hash.emplace(std::move(answer));
    }

    // Times before 1970 become 0. Otherwise 1234567 ms is split below into 1234 s and 567000000
    // ns.
    const std::int64_t ms = std::max<std::int64_t>(mtime_ms, 0);
    for (auto i : selected) {
        const Target& t = targets[i];
        std::variant<WriteTo, CompareWith, HashIt> kind;
        if (t.mode == TargetMode::Compare) {
            kind = CompareWith{t.path};
        } else {
            std::string temp = temp_name(state.tag, t.path);
            // Noted before the Start is sent, so the file is removed on failure whatever the lane
            // got done.
            pending.temps.push_back(temp);
            kind = WriteTo{std::move(temp), ms / 1000, (ms % 1000) * 1'000'000, std::uint8_t(i == 0 ? 0 : 1)};
        }
        auto [reply, answer] = bounded_channel<LaneAnswer>(1);
        // Two selected targets of one copy must not share a lane, since the second Start would
        // discard the first job. The fallback to lane 0 therefore suits a single selected target.
        const auto& lane = lanes.writes[i < lanes.writes.size() ? i : 0];
        if (!lane.send(Start{std::move(reply), std::move(kind), abort})) {
            pending.worker_error = CopyErr(gone_error());
            break;
        }
        used.push_back(&lane);
        pending.writes.push_back(std::move(answer));
    }

    const std::size_t chunk = static_cast<std::size_t>(state.chunk);
    while (!pending.worker_error) {
        if (state.stop_reading()) {
            pending.worker_error = CopyErr(Stopped{});
            break;
        }
        // A lane failed or found a difference. Its answer carries the reason, so no worker error
        // is set here.
        if (abort->load())
            break;
        auto buf = take_buffer(lanes, chunk);
        const auto t0 = Clock::now();
        auto got = ingest::detail::read_full(ops, src, *buf);
        if (!got) {
            pending.worker_error = CopyErr(IngestErr::io(read_kind, std::nullopt, got.error()));
            break;
        }
        state.card_ns.fetch_add(ns_since(t0));
        state.card_bytes.fetch_add(*got);
        if (*got == 0)
            break;
        state.bytes_done.fetch_add(*got);
        // Lanes take the buffer's size as the chunk's length, so it must match what was read.
        buf->resize(*got);
        // Beyond this number a buffer is not kept and is freed by the last lane that lets go of
        // it.
        if (lanes.pool.size() < lanes.capacity + 3)
            lanes.pool.push_back(buf);
        const ChunkBuffer shared = buf;
        buf.reset();
        pending.bytes += *got;
        for (const auto* lane : used) {
            if (!send_chunk(state, *lane, shared)) {
                pending.worker_error = CopyErr(gone_error());
                break;
            }
        }
        // A short read is the end of the file, which saves one more read: 10 MiB in 4 MiB chunks
        // ends after 4, 4 and 2. A file of an exact multiple ends at the zero read above.
        if (*got < chunk)
            break;
    }

    const bool complete = !pending.worker_error && pending.bytes == size && !abort->load();
    // Goes to every lane that got a Start, after a failure too: without End a living lane sends no
    // answer and finish_copy_using would wait for it.
    for (const auto* lane : used)
        (void)lane->send(End{complete});
    return pending;
}

// Waits for every lane's answer before it decides or removes anything. A temporary unlinked
// earlier could be created again by a lane that had not yet reached its Start. On success the
// temporaries stay for the caller to rename.
Result<std::string, CopyErr> finish_copy_using(RunState& state, PendingCopy pending, FileOps& ops) {
    const auto receive = [](BoundedReceiver<LaneAnswer>& rx) -> LaneAnswer {
        auto got = rx.recv();
        if (!got)
            return fail(CopyErr(gone_error()));
        return std::move(*got);
    };
    LaneAnswer hashed = pending.hash ? receive(*pending.hash) : LaneAnswer(fail(CopyErr(gone_error())));
    std::optional<CopyErr> lane_error;
    for (auto& rx : pending.writes) {
        auto answer = receive(rx);
        if (answer)
            continue;
        // A difference outranks every other lane error: it says the existing file is not ours.
        if (!lane_error || (std::holds_alternative<Differs>(answer.error()) &&
                            !std::holds_alternative<Differs>(*lane_error)))
            lane_error = std::move(answer.error());
    }

    std::optional<CopyErr> result;
    // The worker's own error comes first, then the lanes', then a changed size, then the hash
    // lane's. A stopped or failed read would otherwise show up as a mere size change.
    if (pending.worker_error) {
        // Progress was counted while reading; a copy that failed gives it back.
        state.bytes_done.fetch_sub(pending.bytes);
        result = std::move(pending.worker_error);
    } else if (lane_error) {
        state.bytes_done.fetch_sub(pending.bytes);
        result = std::move(lane_error);
    } else if (pending.bytes != pending.expected) {
        IngestErr err;
        err.kind = IngestErrKind::sizeChanged;
        err.detail = fmt::format("{} → {} byte", pending.expected, pending.bytes);
        result = CopyErr(std::move(err));
    } else if (!hashed) {
        result = std::move(hashed.error());
    }
    if (!result)
        return digest_text(*hashed);
    for (const auto& temp : pending.temps)
        (void)ops.unlink(temp.c_str());
    return fail(std::move(*result));
}

} // namespace detail
} // namespace kesta::ingest::engine
