/*
 * Encodes an album's photos into web variants on a bounded set of threads that are joined before
 * the call returns. encode_all hands each job to a thread: a first-pass job posts its ThumbHash on
 * the board and sends its result into the channel, while a second-pass job may wait for that board
 * entry, takes a slot, encodes, and appends its outcome to the Pass2Queue. The cancel flag and the
 * queue's aborted flag are shared by both sides and end the waits. encode_finals uses the same
 * thread helper for finished files, with neither board nor queue.
 */
#include "dorsk/encode.hpp"

#include "kesta/base/allocator.hpp"
#include "kesta/base/json.hpp"
#include "kesta/base/pool.hpp"
#include "kesta/base/processors.hpp"
#include "kesta/core/library_core.hpp"
#include "kesta/dorsk/store.hpp"

#include <unistd.h>

#include <algorithm>
#include <exception>

namespace kesta::app::dorsk {

using decode::web::VariantKind;

// ---- Threads ----------------------------------------------------------------------------------

namespace {

// The platform's default stack size for new threads; 8 MiB stands when the attributes cannot be
// initialised.
std::size_t default_stack_bytes() {
    pthread_attr_t attr;
    std::size_t bytes = 8u << 20;
    if (pthread_attr_init(&attr) == 0) {
        pthread_attr_getstacksize(&attr, &bytes);
        pthread_attr_destroy(&attr);
    }
    return bytes;
}

// Lives on the stack of each_index_on_threads and borrows `op`. The threads hold plain pointers to
// it, so it stays valid only because every started thread is joined before that function returns.
struct Shared {
    Shared(std::size_t n, const std::function<void(std::size_t)>* f) : count(n), op(f) {}
    std::size_t count;
    const std::function<void(std::size_t)>* op;
    std::atomic<std::size_t> next{0};
    std::mutex mu;
    std::exception_ptr error;

    // fetch_add gives each index to one thread only; `next` may run past `count` by one step per
    // thread, which the range check absorbs. An exception ends this thread's loop alone, and the
    // others go on claiming indexes.
    void loop() {
        try {
            for (;;) {
                const std::size_t i = next.fetch_add(1);
                if (i >= count)
                    return;
                (*op)(i);
            }
        } catch (...) {
            std::lock_guard lock(mu);
            if (!error)
                error = std::current_exception();
        }
    }
};

struct ThreadArg {
    Shared* shared;
    std::string name;
};

// Takes over the ThreadArg allocated by the starter. Exceptions from the calls are kept inside
// loop(), since one leaving a thread's entry would end the process.
void* thread_entry(void* raw) {
    std::unique_ptr<ThreadArg> arg(static_cast<ThreadArg*>(raw));
    set_thread_name(arg->name);
    arg->shared->loop();
    return nullptr;
}

} // namespace

void each_index_on_threads(std::size_t count, std::size_t threads, std::string_view name,
                           const std::function<void(std::size_t)>& op, StartThreadFn start) {
    if (!start)
        start = &kesta::start_thread;
    Shared shared(count, &op);
    const std::size_t t = threads_for(count, threads);
    const std::size_t stack = default_stack_bytes();
    std::vector<pthread_t> started;
    for (std::size_t i = 0; i < t; ++i) {
        auto* arg = new ThreadArg{&shared, std::string(name) + "-" + std::to_string(i)};
        auto handle = start(stack, false, &thread_entry, arg);
        if (!handle) {
            delete arg; // the entry never ran
            continue;
        }
        started.push_back(*handle);
    }
    if (started.empty())
        shared.loop();
    // The joins come before `error` is read: after them no thread can write it, so no lock is
    // needed.
    for (auto h : started)
        pthread_join(h, nullptr);
    if (shared.error)
        std::rethrow_exception(shared.error);
}

// 3 calls with 8 threads give 3, and 0 calls with 4 threads give 1. With `threads` 0 the answer is
// 0, which leaves the work to the calling thread.
std::size_t threads_for(std::size_t count, std::size_t threads) {
    return std::min(threads, std::max<std::size_t>(count, 1));
}

std::optional<long> online_processors() {
    return static_cast<long>(kesta::processor_count());
}

// 4 processors give 2, 8 give 6 and 16 still give 6. Values below 3, zero and negatives included,
// return early, so the cast never sees a negative number.
std::size_t encoder_threads(std::optional<long> processors) {
    if (!processors)
        return 2;
    if (*processors < 3)
        return 1;
    return static_cast<std::size_t>(std::min<long>(*processors - 2, 6));
}

std::size_t pass2_slots(std::optional<long> processors) {
    if (!processors)
        return 2;
    if (*processors < 3)
        return 1;
    return static_cast<std::size_t>(std::min<long>(*processors - 2, 3));
}

// ---- One encode -------------------------------------------------------------------------------

std::uint64_t Made::byte_count() const {
    std::uint64_t n = 0;
    for (const auto& v : variants)
        n += v.bytes.size();
    return n;
}

Encoded encode_variants(const std::string& path, std::span<const VariantKind> kinds,
                        const std::optional<decode::Watermark>& watermark, const std::atomic<bool>& cancel,
                        std::size_t give_back_over) {
    decode::web::WebVariantOptions options;
    options.kinds.assign(kinds.begin(), kinds.end());
    options.watermark = watermark;
    options.avif = true;
    // The job's own flag: a cancel stops an encode at the encoder's next check.
    auto r = decode::web::web_variants_cancellable(path, options, cancel);
    // Runs before the result is checked, so a failed or cancelled encode gives its freed pages
    // back too.
    kesta::give_back_free_memory_over(give_back_over);
    if (!r)
        return fail(EncodeError(r.error().text(), r.error().kind()));
    Made made;
    // A missing ThumbHash becomes the empty string, which second_pass reads as "none known".
    made.thumbhash = r->thumbhash.value_or("");
    made.variants.reserve(r->variants.size());
    for (auto& v : r->variants)
        made.variants.push_back(MadeVariant{std::move(v.data), std::string(decode::web::kind_name(v.kind)),
                                            v.format == decode::web::WebFormat::jpeg ? "jpeg" : "avif",
                                            v.width, v.height});
    return made;
}

// A JPEG twin is used even when the photo is marked missing; that mark only rules out the photo's
// own path.
std::optional<std::string> source_file(const core::dorsk::DorskPhoto& photo) {
    if (photo.jpeg_twin_path)
        return photo.jpeg_twin_path;
    if (photo.path && !photo.missing)
        return photo.path;
    return std::nullopt;
}

// ---- The album job's encoders -----------------------------------------------------------------

Pass2Slot::~Pass2Slot() {
    // A slot that was moved from holds no queue, so the permit is counted back once, by the last
    // holder.
    if (!queue_)
        return;
    {
        std::lock_guard lock(queue_->slot_mu);
        ++queue_->slots;
    }
    queue_->slot_signal.notify_one();
}

// The flag is set before the signals, and each signal is sent under its mutex, so a waiter that
// has just read the old flag is already waiting when the signal comes. The board's condition
// variable is not signalled here; wait_board sees the flag at its next timed step.
void Pass2Queue::abort() {
    aborted.store(true);
    {
        std::lock_guard lock(mu);
        signal.notify_all();
    }
    {
        std::lock_guard lock(slot_mu);
        slot_signal.notify_all();
    }
}

// The wait is timed because setting the cancel flag signals nothing. The stop test is repeated
// after the loop so that a free permit is not handed out once stopped, and `slots` is above 0
// whenever it is decremented.
std::optional<Pass2Slot> Pass2Queue::take_slot(const std::atomic<bool>* cancel) {
    auto stopped = [&] { return aborted.load() || (cancel && cancel->load()); };
    std::unique_lock lock(slot_mu);
    while (slots == 0 && !stopped())
        slot_signal.wait_for(lock, kSlotWait);
    if (stopped())
        return std::nullopt;
    --slots;
    return std::optional<Pass2Slot>(std::in_place, *this);
}

// Opening the same photo twice changes nothing, as the ids form a set.
void Pass2Queue::open(std::int64_t photo_id) {
    {
        std::lock_guard lock(mu);
        opened.insert(photo_id);
    }
    signal.notify_all();
}

void Pass2Queue::first_pass_over() {
    {
        std::lock_guard lock(mu);
        first_over = true;
    }
    signal.notify_all();
}

namespace {

// Absent, unreadable or non-array JSON counts as not listing dl1000, so the variant is encoded.
// [{"kind":"view"},{"kind":"dl1000"}] gives true.
bool lists_dl1000(const std::optional<std::string>& variants_json) {
    if (!variants_json)
        return false;
    auto v = json::from_json<json::Value>(*variants_json);
    if (!v || !v->is_array())
        return false;
    for (const auto& e : *v->as_array()) {
        const json::Value* kind = e.find("kind");
        if (kind && kind->is_string() && *kind->as_string() == "dl1000")
            return true;
    }
    return false;
}

// The result starts as a cancellation, so a job that finds the flag set still posts to the board
// and sends its message, and neither reader is left without an answer for the photo.
void first_pass(const EncodeContext& ctx, const core::dorsk::DorskPhoto& photo) {
    Encoded out = fail(std::string(kCancelled));
    if (!ctx.cancel->load()) {
        // A failed state write does not stop the encode; the upload side writes the outcome.
        (void)core::dorsk::dorsk_set_photo_state(*ctx.lib, photo.id, "encoding", std::nullopt, std::nullopt,
                                                 std::nullopt);
        if (auto source = source_file(photo)) {
            constexpr VariantKind kinds[] = {VariantKind::grid, VariantKind::view};
            out = ctx.encode ? ctx.encode(*source, kinds, ctx.watermark, *ctx.cancel)
                             : encode_variants(*source, kinds, ctx.watermark, *ctx.cancel,
                                               kFirstPassGiveBackOverBytes);
        } else {
            EncodeError gone{std::string(kSourceGone)};
            gone.code = RefusalCode::not_found;
            out = fail(std::move(gone));
        }
    }
    {
        // Posted before the send, which moves `out` away. A failure is posted as an empty
        // optional, so that a second pass waiting for this photo stops instead of waiting on.
        std::lock_guard lock(ctx.board->mu);
        ctx.board->entries[photo.id] = out ? std::optional<std::string>(out->thumbhash) : std::nullopt;
    }
    ctx.board->cv.notify_all();
    (void)ctx.first.send(FirstPassMessage{photo, std::move(out)});
}

// The first pass's ThumbHash of the photo once it is on the board; none when the queue was
// aborted, the job cancelled or that pass failed.
std::optional<std::optional<std::string>> wait_board(const EncodeContext& ctx, std::int64_t id) {
    std::unique_lock lock(ctx.board->mu);
    for (;;) {
        if (ctx.pass2->aborted.load() || ctx.cancel->load())
            return std::nullopt;
        if (auto it = ctx.board->entries.find(id); it != ctx.board->entries.end()) {
            // No value means the first pass failed; an empty string means it succeeded without a
            // ThumbHash, and is returned as such.
            if (!it->second)
                return std::nullopt;
            return std::optional<std::string>(*it->second);
        }
        ctx.board->cv.wait_for(lock, Pass2Queue::kSlotWait);
    }
}

// Returning early queues nothing for the photo: this happens on abort, on cancel and when the
// awaited first pass failed. Otherwise one outcome is queued, and its string alternative is the
// failure text.
void second_pass(const EncodeContext& ctx, const Job& job) {
    Pass2Queue& q = *ctx.pass2;
    if (q.aborted.load() || ctx.cancel->load())
        return;
    const auto& photo = *job.photo;
    std::optional<std::string> known;
    // Indexes are claimed in order, so the photo's first-pass job has to stand earlier in the job
    // list. Listed later, it could stay unclaimed while the threads wait here for it.
    if (job.wait_first) {
        auto entry = wait_board(ctx, photo.id);
        if (!entry)
            return;
        if (!(*entry)->empty())
            known = std::move(**entry);
    }
    // Taken after the board wait, so a job that is only waiting for its first pass does not hold a
    // permit.
    auto slot = q.take_slot(ctx.cancel.get());
    if (!slot)
        return;

    Pass2Outcome outcome = std::string(kSourceGone);
    if (auto source = source_file(photo)) {
        std::vector<VariantKind> kinds{VariantKind::zoom};
        if (ctx.dl1000_wanted && !lists_dl1000(photo.variants_json))
            kinds.push_back(VariantKind::dl1000);
        // With no known ThumbHash and dl1000 wanted but not yet listed, the kinds are zoom, dl1000
        // and grid; with a known one, grid is left out.
        if (!known)
            kinds.push_back(VariantKind::grid);
        // What the first pass kept is given back before the larger zoom encodes start to add theirs.
        kesta::give_back_free_memory_over(kGiveBackOverBytes);
        auto made = ctx.encode ? ctx.encode(*source, kinds, ctx.watermark, *ctx.cancel)
                               : encode_variants(*source, kinds, ctx.watermark, *ctx.cancel);
        if (!made) {
            outcome = std::move(made.error().text);
        } else {
            // Grid is asked for only to get a ThumbHash.
            std::erase_if(made->variants, [](const MadeVariant& v) { return v.kind == "grid"; });
            if (made->variants.empty())
                outcome = NothingToUpload{};
            else {
                // The first pass's ThumbHash replaces this encode's, so both passes report the
                // same one for the photo.
                if (known)
                    made->thumbhash = std::move(*known);
                if (made->thumbhash.empty())
                    outcome = std::string(kNoThumbhash);
                else
                    outcome = std::move(*made);
            }
        }
    }
    // The permit goes back before the wait for queue space below, which may last as long as the
    // uploads do; held until then, it would keep other encodes from starting.
    slot.reset();

    if (q.aborted.load())
        return;
    // The result is added first and the wait follows, so the queue can pass its bound and a result
    // larger than the bound still gets in. With a bound of 256 MiB, 250 queued and 20 added make
    // 270, and this thread waits until 256 or less remain.
    std::unique_lock lock(q.mu);
    // The bytes are counted before the next statement moves the outcome away; failures and
    // NothingToUpload add none.
    if (auto* made = std::get_if<Made>(&outcome))
        q.queued_bytes += made->byte_count();
    q.items.emplace_back(photo, std::move(outcome));
    q.signal.notify_all();
    // The uploader drains beside the encoders, so this wait ends as uploads go out; a cancel ends
    // it too, the uploader's abort following within its own wait.
    while (q.queued_bytes > q.bound && !q.aborted.load() && !ctx.cancel->load())
        q.signal.wait_for(lock, Pass2Queue::kBoundWait);
}

} // namespace

void worker(const EncodeContext& ctx, const Job& job) {
    if (job.pass == Pass::first)
        first_pass(ctx, *job.photo);
    else
        second_pass(ctx, job);
}

void encode_all(std::span<const Job> jobs, EncodeContext& ctx) {
    // The channel closes with the last first-pass message, not with the last encode: the first
    // pass, and the album's link, do not wait for the zoom variants.
    std::atomic<std::size_t> first_left =
        static_cast<std::size_t>(std::ranges::count(jobs, Pass::first, &Job::pass));
    // With no first-pass job no thread would reach the close below, and the receiver would wait
    // for the whole second pass.
    if (first_left.load() == 0)
        ctx.first.close();
    each_on_threads(
        jobs, ctx.threads, "dorsk-enc",
        [&](const Job& job) {
            worker(ctx, job);
            // Every first-pass send has returned once the count reaches 0; nothing sends after.
            if (job.pass == Pass::first && first_left.fetch_sub(1) == 1)
                ctx.first.close();
        },
        ctx.start);
    // The channel has normally been closed by now, so this relies on close() being repeatable.
    ctx.first.close();
    {
        // Set after every encoder thread has been joined, so no item is appended once `finished`
        // is seen.
        std::lock_guard lock(ctx.pass2->mu);
        ctx.pass2->finished = true;
    }
    ctx.pass2->signal.notify_all();
}

// ---- Finished photos --------------------------------------------------------------------------

void encode_final(std::span<const std::string> paths, std::size_t index,
                  const std::optional<decode::Watermark>& watermark, const std::atomic<bool>& cancel,
                  FinalResults& out) {
    constexpr VariantKind kinds[] = {VariantKind::grid, VariantKind::view};
    auto result = encode_variants(paths[index], kinds, watermark, cancel);
    // Locked only after the encode, so encodes run side by side. Results land as they end, perhaps
    // 1, 0, 2, hence the stored index; failures are stored as well.
    std::lock_guard lock(out.mu);
    out.results.emplace_back(index, std::move(result));
}

void encode_finals(std::span<const std::string> paths, const std::optional<decode::Watermark>& watermark,
                   const std::atomic<bool>& cancel, FinalResults& out, std::size_t threads) {
    each_index_on_threads(paths.size(), std::min(threads, std::max<std::size_t>(paths.size(), 1)),
                          "dorsk-final",
                          [&](std::size_t i) { encode_final(paths, i, watermark, cancel, out); });
}

} // namespace kesta::app::dorsk
