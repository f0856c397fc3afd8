/*
 * Answers measure requests that arrive as lines on an input stream, with one reply line for each
 * on an output stream. The first line must decode to an init request: its pack path goes to the
 * load service and its thread count sets the size of the pool. The reading thread then queues
 * jobs, while the workers share one model set and one writer, whose lock keeps reply lines whole.
 * A counter of unanswered jobs holds the run open after the input ends, until the last reply has
 * been attempted.
 */
#include "helper_main.hpp"

#include "kesta/base/pool.hpp"
#include "kesta/base/utf8.hpp"
#include "kesta/cull/pack.hpp"

#include <fmt/core.h>

#include <condition_variable>
#include <istream>
#include <ostream>

namespace kesta::cull::helper {

Result<std::unique_ptr<ml::ModelSet>, std::string> load_models(const std::filesystem::path& pack) {
    // The runtime goes first: its failure ends the load before the model set is touched, and it
    // brings a code of its own, while model errors get theirs below.
    if (auto runtime = pack::load_runtime_copy(pack); !runtime)
        return fail(fmt::format("{}: {}", runtime.error().code(), runtime.error().display()));
    ml::LoadOptions options;
    options.use_cache = false;
    auto set = ml::ModelSet::load(pack, options);
    if (!set) {
        const char* code = "cull-failed";
        if (set.error().kind == ml::MlError::Kind::MissingFile)
            code = "cull-pack-missing";
        else if (set.error().kind == ml::MlError::Kind::ChecksumMismatch)
            code = "cull-pack-damaged";
        return fail(fmt::format("{}: {}", code, set.error().display()));
    }
    return std::make_unique<ml::ModelSet>(std::move(*set));
}

} // namespace kesta::cull::helper

namespace kesta::cull_helper {

namespace fs = std::filesystem;
using namespace cull::helper;

namespace {

// Queued jobs whose reply is not written yet.
class Outstanding {
public:
    void add() {
        std::lock_guard lock(mu_);
        ++count_;
    }
    void done() {
        std::lock_guard lock(mu_);
        // Notified with the lock still held, so the waiter cannot return and let this object be
        // destroyed before notify_all is through.
        if (--count_ == 0)
            cv_.notify_all();
    }
    void wait_zero() {
        std::unique_lock lock(mu_);
        cv_.wait(lock, [&] { return count_ == 0; });
    }

private:
    std::mutex mu_;
    std::condition_variable cv_;
    std::size_t count_ = 0;
};

// A line without its line feed and one carriage return; false at the end of input, on a read
// failure and for a line that is not UTF-8, all of which end the input.
bool next_line(std::istream& in, std::string& line) {
    // A last line without a line feed still counts: getline fails only when it could take nothing
    // from the stream.
    if (!std::getline(in, line))
        return false;
    if (line.ends_with('\r'))
        line.pop_back();
    return utf8::is_valid(line);
}

} // namespace

std::size_t worker_count(std::uint64_t threads) {
    // The minimum is taken in 64 bits before the cast, so a huge count cannot be cut down to a
    // small one where size_t is narrower.
    return threads == 0 ? 1 : static_cast<std::size_t>(std::min<std::uint64_t>(threads, kMaxWorkers));
}

void ReplyWriter::write_reply(const Reply& reply) {
    const std::string line = reply_line(reply);
    std::lock_guard lock(mu_);
    out_.write(line.data(), static_cast<std::streamsize>(line.size()));
    out_.flush();
    // The reader may have gone: this reply is lost, the next ones are still tried.
    out_.clear();
}

void run_job(const Job& job, const cull::ml::ModelSet& models, ReplyWriter& writer,
             const MeasureFn& measure) {
    JobResult result{job.id, std::nullopt, std::nullopt};
    try {
        const std::vector<fs::path> companions(job.companions.begin(), job.companions.end());
        auto got = measure(fs::path(job.primary), companions, job.size, &models);
        if (got)
            result.ok = std::move(*got);
        else
            result.err = std::move(got.error());
    } catch (...) {
        // A result carries either ok or err, so anything put in ok before the exception is
        // dropped.
        result.ok.reset();
        result.err = std::string(kMeasurePanicked);
    }
    writer.write_reply(Finished{std::move(result)});
}

int main(std::istream& in, std::ostream& out, const Services& services) {
    ReplyWriter writer(out);
    std::string line;
    std::optional<Request> first;
    if (next_line(in, line))
        if (auto r = read_request(line))
            first = std::move(*r);
    // Points into first, which therefore has to stay unchanged while init is in use.
    const Init* init = first ? std::get_if<Init>(&*first) : nullptr;
    if (!init) {
        writer.write_reply(Error{std::string(kExpectedInit)});
        return 2;
    }
    const std::size_t workers = worker_count(init->threads);

    Result<std::unique_ptr<cull::ml::ModelSet>, std::string> models = fail(std::string());
    try {
        models = services.load(fs::path(init->pack));
    } catch (...) {
        models = fail(std::string("cull-helper-failed: panic while loading models"));
    }
    if (!models) {
        writer.write_reply(Error{models.error()});
        return 1;
    }
    writer.write_reply(Ready{(*models)->models_id(), kProtocol});

    auto pool = ThreadPool::start(workers, [](std::size_t i) { return fmt::format("cull-{}", i); });
    if (!pool) {
        writer.write_reply(Error{"cull-helper-failed: " + pool.error().message()});
        return 1;
    }
    Outstanding outstanding;
    const cull::ml::ModelSet& set = **models;
    while (next_line(in, line)) {
        auto request = read_request(line);
        if (!request)
            continue;
        if (auto* measure = std::get_if<Measure>(&*request)) {
            // Counted before the spawn: a quick worker could otherwise call done() first and take
            // the unsigned count below zero.
            outstanding.add();
            (*pool)->spawn([&, job = std::move(measure->job)] {
                // Counted down on every path, so the end of input never waits for ever.
                struct Done {
                    Outstanding& o;
                    ~Done() { o.done(); }
                } done{outstanding};
                // done is destroyed after this call returns, so the count drops only once the
                // reply has gone through the writer.
                run_job(job, set, writer, services.measure);
            });
        }
    }
    outstanding.wait_zero();
    // Left to the end of the scope, the pool would outlive outstanding, which is declared after it
    // and which the jobs reach by reference.
    pool->reset();
    return 0;
}

} // namespace kesta::cull_helper
