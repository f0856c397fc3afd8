// Digest text, hash_file, the verifier loop and record_error.
#include <kesta/ingest/verify.hpp>

#include <algorithm>
#include <filesystem>
#include <thread>
#include <unordered_map>

#include <cstdio>
#include <sys/stat.h>

#include <kesta/ingest/lanes.hpp>

#include <atomic>
#include <cerrno>
#include <memory>
#include <vector>

#include <fmt/format.h>
#include <xxhash.h>

#include <kesta/base/byte_buffer.hpp>
#include <kesta/base/pool.hpp>

#include "engine_detail.hpp"

namespace kesta::ingest::engine {
namespace {

using ingest::detail::FileOps;

// Both thread starters pass this on as 262,144. The hashing thread needs little stack of its own,
// since the XXH3 state and the chunk buffers live elsewhere.
constexpr std::size_t kHashStack = 256 * 1024;

// Owns one XXH3 streaming state. Copying is deleted because two owners would free the same state
// twice.
struct XxhState {
    XXH3_state_t* s = XXH3_createState();
    XxhState() {
        // In hash_entry this throw is caught and becomes `failed`; in copy_hashed and in the
        // single-threaded path of hash_file_with it passes on to the caller.
        if (!s)
            throw std::bad_alloc();
        XXH3_64bits_reset(s);
    }
    ~XxhState() { XXH3_freeState(s); }
    XxhState(const XxhState&) = delete;
    XxhState& operator=(const XxhState&) = delete;
};

// `state` must be the XXH3_state_t of an XxhState. The digest does not depend on where the chunks
// are cut: feeding 3 bytes and then 5 gives the same result as feeding all 8 at once.
void xxh3_feed(void* state, std::span<const std::uint8_t> bytes) {
    XXH3_64bits_update(static_cast<XXH3_state_t*>(state), bytes.data(), bytes.size());
}

// Shared by hash_file_with and its hashing thread. The thread writes `digest` and `failed`, and
// the reader looks at them after joining it, so they need no lock. `feed` points at the caller's
// function, which must outlive the thread.
struct HashThread {
    BoundedReceiver<ByteBuffer> full;
    BoundedSender<ByteBuffer> back;
    const ingest::detail::HashFeed* feed = nullptr;
    std::uint64_t digest = 0;
    // Starts true, so a digest counts once the thread has reached its end and cleared this.
    bool failed = true;
};

void* hash_entry(void* arg) {
    auto& t = *static_cast<HashThread*>(arg);
    set_thread_name("kesta-hash");
    // An exception leaving a thread's entry function would end the whole process, so it is turned
    // into a flag for the reader.
    try {
        XxhState state;
        for (;;) {
            auto buf = t.full.recv();
            if (!buf)
                break;
            (*t.feed)(state.s, *buf);
            // Offered back without waiting: the reader makes a new one when none returns.
            (void)t.back.try_send(*buf);
        }
        t.digest = XXH3_64bits_digest(state.s);
        t.failed = false;
    } catch (...) {
        t.failed = true;
    }
    // The reader's next send fails instead of waiting on a thread that is gone.
    t.full.close();
    t.back.close();
    return nullptr;
}

// Owns a descriptor and closes it through the same FileOps that opened it. A negative value stands
// for a failed open and is not closed.
class Fd {
public:
    Fd(FileOps& ops, int fd) : ops_(ops), fd_(fd) {}
    ~Fd() {
        if (fd_ >= 0)
            ops_.close(fd_);
    }
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    int get() const { return fd_; }

private:
    FileOps& ops_;
    int fd_;
};

error::IoError os_error(int err) {
    return error::IoError{std::error_code(err, std::generic_category()), {}};
}

// Writes `from` to the new file `to` (created, never replacing), hashing what it reads, sets the
// copy's modification time and flushes it: the digest of the bytes written.
Result<std::uint64_t, std::error_code> copy_hashed(FileOps& ops, const std::string& from,
                                                   const std::string& to, std::int64_t mtime_ms,
                                                   std::size_t chunk) {
    // Called inside the return expressions, so errno is read before the Fd destructors run their
    // closes, which could overwrite it.
    const auto err = [] { return std::error_code(errno, std::generic_category()); };
    Fd in(ops, ops.open(from.c_str(), O_RDONLY | O_CLOEXEC, 0));
    if (in.get() < 0)
        return fail(err());
    // O_EXCL makes this fail when the name exists, which is why rewrite_copy unlinks the temporary
    // name before each attempt.
    Fd out(ops, ops.open(to.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666));
    if (out.get() < 0)
        return fail(err());
    XxhState state;
    // An empty buffer would make the first read return 0 and look like the end of the file, so the
    // size is at least one byte.
    ByteBuffer buf(std::max<std::size_t>(chunk, 1));
    for (;;) {
        auto got = ingest::detail::read_full(ops, in.get(), buf);
        if (!got)
            return fail(got.error());
        if (*got == 0)
            break;
        XXH3_64bits_update(state.s, buf.data(), *got);
        // A write may take fewer bytes than offered: if 6 of 10 are taken, the next call offers
        // the remaining 4 from offset 6.
        for (std::size_t put = 0; put < *got;) {
            const ssize_t n = ops.write(out.get(), buf.data() + put, *got - put);
            if (n < 0 && errno == EINTR)
                continue;
            // A write that returns 0 sets no errno and would repeat forever, so it is reported as
            // an I/O error.
            if (n <= 0)
                return fail(n < 0 ? err() : std::make_error_code(std::errc::io_error));
            put += static_cast<std::size_t>(n);
        }
        // A short read means the end of the file. With a chunk of 4, a 10-byte file is read as 4,
        // 4, 2 and ends here; an 8-byte file needs a third read that returns 0.
        if (*got < buf.size())
            break;
    }
    // Negative times become 0, because the remainder of a negative number would give an invalid
    // nanosecond field. For example, 1700000001234 ms becomes 1700000001 s and 234,000,000 ns.
    const std::int64_t ms = std::max<std::int64_t>(mtime_ms, 0);
    const timespec times[2] = {{0, UTIME_OMIT},
                               {static_cast<time_t>(ms / 1000), static_cast<long>(ms % 1000) * 1'000'000}};
    (void)ops.futimens(out.get(), times);
    // Comes after the time is set, so that the flush covers it too. A failed flush fails the copy,
    // while a refused time does not.
    if (ops.fsync(out.get()) != 0)
        return fail(err());
    return XXH3_64bits_digest(state.s);
}

// A copy that failed its read-back, written again: from the card while it is there, else from a
// copy of the file that was read back and matched. The new bytes go under the copy's temporary
// name, are read back themselves and only then renamed over the bad copy, which is this run's own.
bool rewrite_copy(const VerifyJob& job, RunState& state, FileOps& ops,
                  const ingest::detail::ThreadStarter& start) {
    // A cancelled run starts no rewrite; the verifier then marks the copy as mismatched.
    if (state.cancel.load())
        return false;
    std::int64_t mtime_ms = 0;
    std::vector<std::string> sources;
    if (!state.card_removed.load())
        sources.push_back((std::filesystem::path(state.card.root) / job.rel).string());
    // Only the time and the paths are gathered inside `with`; the slow reading and writing happens
    // after it returns. The copy being replaced is skipped as a source.
    state.record.with([&](CardRecord& record) {
        const auto it = record.files.find(job.rel);
        if (it == record.files.end())
            return;
        mtime_ms = it->second.mtime_ms;
        for (std::size_t i = 0; i < it->second.dests.size(); ++i)
            if (i != job.dest && store::copy_state(it->second, i) == store::CopyState::Verified)
                sources.push_back(it->second.dests[i]);
    });
    const std::string temp = temp_name(state.tag, job.path);
    // Each source gets one attempt, the card first if present. A source that cannot be read, or
    // whose bytes no longer match the job's hash, gives way to the next.
    for (const auto& source : sources) {
        (void)ops.unlink(temp.c_str());
        auto written = copy_hashed(ops, source, temp, mtime_ms, state.chunk);
        const bool good = written && digest_text(*written) == job.hash;
        // The 0 is a placeholder for an attempt that already failed; `good` is tested first below,
        // so it is not compared.
        auto again = good ? ingest::detail::hash_file_with(temp, state.chunk, ops, start, xxh3_feed)
                          : Result<std::uint64_t, error::IoError>(0);
        // The rename replaces the bad copy in one step, so a failure before it leaves job.path as
        // it was.
        if (good && again && digest_text(*again) == job.hash && ::rename(temp.c_str(), job.path.c_str()) == 0)
            return true;
        (void)ops.unlink(temp.c_str());
    }
    return false;
}

// What the read-back found of the copy at its place in the record; a file the record no longer
// holds, or a place beyond its copies, is left alone.
void mark_copy(RunState& state, const VerifyJob& job, store::CopyState copy) {
    state.record.with([&](CardRecord& record) {
        auto it = record.files.find(job.rel);
        if (it != record.files.end() && job.dest < it->second.dests.size())
            store::set_copy_state(it->second, job.dest, copy);
    });
}

} // namespace

// Sixteen lowercase hex digits with leading zeros, so 255 gives 00000000000000ff. Digests are
// compared as text, so a change of width or case would make good copies fail against stored
// hashes.
std::string digest_text(std::uint64_t digest) {
    return fmt::format("{:016x}", digest);
}

Result<std::uint64_t, error::IoError> hash_file(const std::string& path, std::size_t chunk) {
    const ingest::detail::ThreadStarter start = [](void* (*entry)(void*), void* arg) {
        return start_thread(kHashStack, false, entry, arg);
    };
    return ingest::detail::hash_file_with(path, chunk, FileOps::system(), start, xxh3_feed);
}

void record_error(RunState& state, std::string_view rel, IngestErr error) {
    error.rel = std::string(rel);
    // The list gets its copy first, because the sink then takes the error by move. The sink runs
    // outside `with`, when the error is already in the list.
    state.errors.with([&](std::vector<IngestErr>& errors) { errors.push_back(error); });
    if (state.sink)
        state.sink(FileError{std::move(error)});
}

// Reads a card's recorded copies again, stores in the record what was found, and reports errors
// and status. `stop` is looked at between copies, so a copy already being read is finished.
CopyCheck check_copies(const CardInfo& card, const store::Store& store, const std::atomic<bool>& stop) {
    CardRecord record = store.load(card);
    struct Copy {
        std::string rel;
        std::size_t dest = 0;
        std::string path;
        std::string hash;
        std::optional<IngestErr> error;
        // Tells copies that were read from those skipped after a stop; the skipped ones keep their
        // earlier state in the record.
        bool read = false;
    };
    // One list per destination slot, read on a thread of its own.
    std::vector<std::vector<Copy>> slots(2);
    for (const auto& f : card.files) {
        const auto it = record.files.find(f.rel);
        // A file with another size or time than recorded is not the one the stored hash describes,
        // so its copies are left out.
        if (it == record.files.end() || it->second.size != f.size || it->second.mtime_ms != f.mtime_ms)
            continue;
        // Destination 0 goes to the first list and all later ones to the second: with three
        // copies, 0 goes to list 0, and 1 and 2 to list 1.
        for (std::size_t i = 0; i < it->second.dests.size(); ++i)
            slots[std::min<std::size_t>(i, 1)].push_back(
                Copy{f.rel, i, it->second.dests[i], it->second.hash, {}});
    }
    {
        // The jthreads join at the end of this block, so the lists are complete before they are
        // used below. Each thread writes to its own list, so no lock is needed.
        std::vector<std::jthread> readers;
        for (auto& slot : slots)
            readers.emplace_back([&stop, &slot] {
                for (auto& c : slot) {
                    if (stop.load())
                        return;
                    c.read = true;
                    auto digest = hash_file(c.path, kDefaultChunk);
                    if (!digest) {
                        c.error = IngestErr::io(error::IngestErrKind::verifyRead,
                                                std::filesystem::path(c.path), digest.error().code);
                    } else if (digest_text(*digest) != c.hash) {
                        IngestErr e;
                        e.kind = error::IngestErrKind::verifyMismatch;
                        e.detail = c.path;
                        c.error = std::move(e);
                    }
                    if (c.error)
                        c.error->rel = c.rel;
                }
            });
    }
    CopyCheck out;
    // Points into `slots`, which must not change from here on.
    std::vector<const Copy*> done;
    for (const auto& slot : slots)
        for (const auto& c : slot)
            if (c.read)
                done.push_back(&c);
    // Errors in card order, the first destination's before the second's.
    std::unordered_map<std::string, std::size_t> order;
    for (std::size_t k = 0; k < card.files.size(); ++k)
        order.emplace(card.files[k].rel, k);
    // Copies (b, 0), (a, 1), (a, 0) on a card listing a before b come out as (a, 0), (a, 1), (b,
    // 0). Every name is found in `order`, since the copies were taken from card.files.
    std::stable_sort(done.begin(), done.end(), [&](const Copy* a, const Copy* b) {
        const auto oa = order[a->rel], ob = order[b->rel];
        return oa != ob ? oa < ob : a->dest < b->dest;
    });
    for (const Copy* c : done) {
        auto& rec = record.files.at(c->rel);
        // From now on each copy says what the check found: good, or read back and wrong.
        store::set_copy_state(rec, c->dest,
                              c->error ? store::CopyState::Mismatch : store::CopyState::Verified);
        ++out.checked;
        if (c->error)
            out.errors.push_back(*c->error);
    }
    // If nothing was read, the record is not saved. A failed save is added to the errors, and the
    // status below still reflects this check because it uses the record in memory.
    if (out.checked > 0) {
        if (auto saved = store.save(record); !saved) {
            IngestErr e;
            e.kind = error::IngestErrKind::saveRecord;
            e.detail = saved.error().text();
            out.errors.push_back(std::move(e));
        }
    }
    out.status = store::card_status(card, record);
    return out;
}

void verifier(Receiver<VerifyJob>& jobs, RunState& state) {
    detail::verifier_with(jobs, state, FileOps::system());
}

namespace detail {

void verifier_with(Receiver<VerifyJob>& jobs, RunState& state, FileOps& ops) {
    const ingest::detail::ThreadStarter start = [](void* (*entry)(void*), void* arg) {
        return start_thread(kHashStack, false, entry, arg);
    };
    for (;;) {
        auto job = jobs.recv();
        if (!job)
            break;
        auto digest = ingest::detail::hash_file_with(job->path, state.chunk, ops, start, xxh3_feed);
        if (!digest) {
            IngestErr err;
            // A detail text means the hashing thread failed rather than a file call, so the error
            // carries that text in place of an OS code.
            if (digest.error().detail.empty()) {
                err = IngestErr::io(error::IngestErrKind::verifyRead, std::filesystem::path(job->path),
                                    digest.error().code);
            } else {
                err = IngestErr::io(error::IngestErrKind::verifyRead, std::filesystem::path(job->path), {});
                err.os.reset();
                err.os_text = digest.error().detail;
            }
            mark_copy(state, *job, store::CopyState::Mismatch);
            record_error(state, job->rel, std::move(err));
        } else if (digest_text(*digest) == job->hash) {
            mark_copy(state, *job, store::CopyState::Verified);
        } else if (rewrite_copy(*job, state, ops, start)) {
            // Put right, and said so: a copy that went wrong on its disk is the first sign of a
            // failing disk or cable.
            mark_copy(state, *job, store::CopyState::Verified);
            state.repairs.with(
                [&](std::vector<Repair>& r) { r.push_back(Repair{job->rel, job->path, job->dest}); });
            state.repaired.fetch_add(1);
        } else {
            mark_copy(state, *job, store::CopyState::Mismatch);
            IngestErr err =
                IngestErr::io(error::IngestErrKind::verifyMismatch, std::filesystem::path(job->path), {});
            // The read itself succeeded and only the digest differs, so there is no OS error to
            // show.
            err.os.reset();
            err.os_text.reset();
            record_error(state, job->rel, std::move(err));
        }
        // Counted down last, so whoever sees the count fall finds the copy's state and any error
        // already recorded.
        state.verify_pending.fetch_sub(1);
    }
}

} // namespace detail
} // namespace kesta::ingest::engine

namespace kesta::ingest::detail {

using engine::Fd;
using engine::HashThread;
using engine::XxhState;

// The calling thread reads while a second one hashes, with buffers passing to it through `full`
// and returning through `back`. If no thread can be started, both steps run here in turn.
Result<std::uint64_t, error::IoError> hash_file_with(const std::string& path, std::size_t chunk, FileOps& ops,
                                                     const ThreadStarter& start, const HashFeed& feed) {
    chunk = std::max<std::size_t>(chunk, 1);
    Fd fd(ops, ops.open(path.c_str(), O_RDONLY | O_CLOEXEC, 0));
    if (fd.get() < 0)
        return fail(engine::os_error(errno));
    // A fresh copy's pages are clean after its fsync: dropping them makes this read come from the
    // device instead of comparing the cache with itself. Advice only; its answer is ignored.
    (void)ops.fadvise(fd.get(), 0, 0, POSIX_FADV_DONTNEED);

    // With two chunks waiting, the next send blocks, which keeps a fast disk from filling memory
    // ahead of the hashing.
    auto [full_tx, full_rx] = bounded_channel<ByteBuffer>(2);
    auto [back_tx, back_rx] = bounded_channel<ByteBuffer>(4);
    // On the heap at a fixed address, which the thread uses until it is joined.
    auto thread =
        std::make_unique<HashThread>(HashThread{std::move(full_rx), std::move(back_tx), &feed, 0, true});
    auto started = start(engine::hash_entry, thread.get());

    if (!started) {
        // No second thread: read and hash in turn here, with the same digest.
        thread->full.close();
        XxhState state;
        ByteBuffer buf(chunk);
        for (;;) {
            auto got = read_full(ops, fd.get(), buf);
            if (!got)
                return fail(error::IoError{got.error(), {}});
            if (*got == 0)
                break;
            feed(state.s, std::span<const std::uint8_t>(buf.data(), *got));
            if (*got < chunk)
                break;
        }
        return XXH3_64bits_digest(state.s);
    }

    // Kept until after the join: returning at once would destroy the HashThread while the other
    // thread still uses it.
    std::optional<std::error_code> read_error;
    for (;;) {
        ByteBuffer buf;
        if (auto back = back_rx.try_recv())
            buf = std::move(*back);
        // A returned buffer is brought back to full chunk size before it is filled.
        buf.resize(chunk);
        auto got = read_full(ops, fd.get(), buf);
        if (!got) {
            read_error = got.error();
            break;
        }
        if (*got == 0)
            break;
        // Cut to the bytes read, so that the tail of the buffer is not hashed.
        buf.resize(*got);
        if (!full_tx.send(std::move(buf)))
            break; // the hashing thread is gone
        if (*got < chunk)
            break;
    }
    // Must come before the join: the hashing thread leaves its loop when the channel is closed,
    // and would otherwise wait for more while this thread waits for it.
    full_tx.close();
    pthread_join(*started, nullptr);

    if (thread->failed)
        return fail(error::IoError{std::make_error_code(std::errc::io_error), "hash thread"});
    // After a read error the digest covers just the part that was read, so it is not returned.
    if (read_error)
        return fail(error::IoError{*read_error, {}});
    return thread->digest;
}

} // namespace kesta::ingest::detail
