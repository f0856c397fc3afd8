// Digest text, hash_file, the verifier loop and record_error.
#include <kesta/ingest/verify.hpp>

#include <atomic>
#include <cerrno>
#include <memory>
#include <vector>

#include <fmt/format.h>
#include <xxhash.h>

#include <kesta/base/pool.hpp>

#include "engine_detail.hpp"

namespace kesta::ingest::engine {
namespace {

using ingest::detail::FileOps;
using Buffer = std::vector<std::uint8_t>;

constexpr std::size_t kHashStack = 256 * 1024;

struct XxhState {
    XXH3_state_t* s = XXH3_createState();
    XxhState() {
        if (!s)
            throw std::bad_alloc();
        XXH3_64bits_reset(s);
    }
    ~XxhState() { XXH3_freeState(s); }
    XxhState(const XxhState&) = delete;
    XxhState& operator=(const XxhState&) = delete;
};

void xxh3_feed(void* state, std::span<const std::uint8_t> bytes) {
    XXH3_64bits_update(static_cast<XXH3_state_t*>(state), bytes.data(), bytes.size());
}

struct HashThread {
    BoundedReceiver<Buffer> full;
    BoundedSender<Buffer> back;
    const ingest::detail::HashFeed* feed = nullptr;
    std::uint64_t digest = 0;
    bool failed = true;
};

void* hash_entry(void* arg) {
    auto& t = *static_cast<HashThread*>(arg);
    set_thread_name("kesta-hash");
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

} // namespace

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
    state.errors.with([&](std::vector<IngestErr>& errors) { errors.push_back(error); });
    if (state.sink)
        state.sink(FileError{std::move(error)});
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
            if (digest.error().detail.empty()) {
                err = IngestErr::io(error::IngestErrKind::verifyRead, std::filesystem::path(job->path),
                                    digest.error().code);
            } else {
                err = IngestErr::io(error::IngestErrKind::verifyRead, std::filesystem::path(job->path), {});
                err.os.reset();
                err.os_text = digest.error().detail;
            }
            record_error(state, job->rel, std::move(err));
        } else if (digest_text(*digest) == job->hash) {
            state.record.with([&](CardRecord& record) {
                auto it = record.files.find(job->rel);
                if (it != record.files.end() && job->dest < it->second.verified.size())
                    it->second.verified[job->dest] = true;
            });
        } else {
            IngestErr err =
                IngestErr::io(error::IngestErrKind::verifyMismatch, std::filesystem::path(job->path), {});
            err.os.reset();
            err.os_text.reset();
            record_error(state, job->rel, std::move(err));
        }
        state.verify_pending.fetch_sub(1);
    }
}

} // namespace detail
} // namespace kesta::ingest::engine

namespace kesta::ingest::detail {

using engine::Buffer;
using engine::Fd;
using engine::HashThread;
using engine::XxhState;

Result<std::uint64_t, error::IoError> hash_file_with(const std::string& path, std::size_t chunk, FileOps& ops,
                                                     const ThreadStarter& start, const HashFeed& feed) {
    chunk = std::max<std::size_t>(chunk, 1);
    Fd fd(ops, ops.open(path.c_str(), O_RDONLY | O_CLOEXEC, 0));
    if (fd.get() < 0)
        return fail(engine::os_error(errno));
    // A fresh copy's pages are clean after its fsync: dropping them makes this read come from the
    // device instead of comparing the cache with itself. Advice only; its answer is ignored.
    (void)ops.fadvise(fd.get(), 0, 0, POSIX_FADV_DONTNEED);

    auto [full_tx, full_rx] = bounded_channel<Buffer>(2);
    auto [back_tx, back_rx] = bounded_channel<Buffer>(4);
    auto thread =
        std::make_unique<HashThread>(HashThread{std::move(full_rx), std::move(back_tx), &feed, 0, true});
    auto started = start(engine::hash_entry, thread.get());

    if (!started) {
        // No second thread: read and hash in turn here, with the same digest.
        thread->full.close();
        XxhState state;
        Buffer buf(chunk);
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

    std::optional<std::error_code> read_error;
    for (;;) {
        Buffer buf;
        if (auto back = back_rx.try_recv())
            buf = std::move(*back);
        buf.resize(chunk);
        auto got = read_full(ops, fd.get(), buf);
        if (!got) {
            read_error = got.error();
            break;
        }
        if (*got == 0)
            break;
        buf.resize(*got);
        if (!full_tx.send(std::move(buf)))
            break; // the hashing thread is gone
        if (*got < chunk)
            break;
    }
    full_tx.close();
    pthread_join(*started, nullptr);

    if (thread->failed)
        return fail(error::IoError{std::make_error_code(std::errc::io_error), "hash thread"});
    if (read_error)
        return fail(error::IoError{*read_error, {}});
    return thread->digest;
}

} // namespace kesta::ingest::detail
