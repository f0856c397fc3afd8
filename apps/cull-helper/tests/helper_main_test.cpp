// The helper's run in process, over string streams, with stand-ins for the models and the
// measuring: the init line, load failures, replies in finishing order, and the lines it ignores.
#include "helper_main.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <map>
#include <set>
#include <sstream>
#include <stdexcept>
#include <streambuf>
#include <thread>

namespace {

namespace fs = std::filesystem;
using namespace kesta;
using namespace kesta::cull::helper;
using kesta::cull_helper::Services;

// Ends with a line feed because run() puts one back on each line it collects.
const std::string kExpectedInitLine = "{\"error\":\"cull-helper-failed: expected init\"}\n";

// The path is ignored, so any pack loads. The one detector part is what makes the ready line and
// the results name their models "fake".
Result<std::unique_ptr<cull::ml::ModelSet>, std::string> fake_models(const fs::path&) {
    auto set = std::make_unique<cull::ml::ModelSet>();
    set->detector_parts = {"fake"};
    return set;
}

// Measures by the primary's name: "throw", "error", "slow" (waits for "fast"), anything else ok.
struct FakeMeasure {
    // Both members are atomic because the pool's workers call the same object at once.
    std::atomic<int> calls{0};
    std::atomic<bool> fast_done{false};
    cull_helper::MeasureFn fn() {
        // The function keeps a pointer to this object, which must be alive whenever the function
        // is called.
        return [this](const fs::path& primary, const std::vector<fs::path>& companions,
                      std::optional<std::uint64_t> size,
                      const cull::ml::ModelSet* models) -> Result<cull::measure::WireMeasured, std::string> {
            // Counted before the name is looked at, so jobs that throw or fail are in the total
            // too.
            ++calls;
            const std::string name = primary.filename().string();
            if (name == "throw")
                throw std::runtime_error("decoder broke");
            if (name == "error")
                return fail(std::string("cannot decode"));
            if (name == "slow") {
                // Needs a second worker: with a single one, "slow" would hold it for ever and
                // "fast" would never start.
                while (!fast_done)
                    std::this_thread::sleep_for(std::chrono::milliseconds(5));
                // fast_done is set before the reply of "fast" is written, so this pause gives that
                // reply time to go out first.
                std::this_thread::sleep_for(std::chrono::milliseconds(200));
            }
            cull::measure::WireMeasured w;
            // Puts what the job carried into the result, so a test can read from the reply line
            // what reached the measuring function.
            w.measures.edge = static_cast<std::uint32_t>(companions.size());
            w.measures.exif.file_size = size;
            w.models = models ? models->models_id() : "none";
            if (name == "fast")
                fast_done = true;
            return w;
        };
    }
};

struct Outcome {
    int status = -1;
    std::vector<std::string> lines;
};

Outcome run(const std::string& input, const Services& services) {
    std::istringstream in(input);
    std::ostringstream out;
    Outcome r;
    // main returns only after the queued jobs are answered, so out can be read afterwards without
    // a lock.
    r.status = cull_helper::main(in, out, services);
    std::istringstream lines(out.str());
    for (std::string l; std::getline(lines, l);)
        r.lines.push_back(l + "\n");
    return r;
}

// The thread count is text, not a number, so a test can also send values such as -1 or 2.5.
std::string init_line(std::string threads = "2") {
    return "{\"init\":{\"pack\":\"/p\",\"threads\":" + threads + "}}\n";
}
// extra lands inside the measure object, after the primary, and so has to begin with its own
// comma.
std::string measure_line(std::int64_t id, std::string primary, std::string extra = "") {
    return "{\"measure\":{\"id\":" + std::to_string(id) + ",\"primary\":\"" + primary + "\"" + extra + "}}\n";
}

TEST(HelperMain, WithoutAValidInitItAnswersExpectedInit) {
    int loads = 0;
    Services services{[&](const fs::path& p) {
                          ++loads;
                          return fake_models(p);
                      },
                      FakeMeasure{}.fn()};
    // Among these are no init at all, an init without threads, thread counts that are negative or
    // fractional, and a well-formed init spoilt by a byte that is not UTF-8, which next_line
    // refuses before the line is decoded.
    const std::string inputs[] = {
        "",
        "\n",
        "{}\n",
        measure_line(1, "/x"),
        "{\"init\":{\"pack\":\"/p\"}}\n",
        init_line("-1"),
        init_line("2.5"),
        "\"init\"\n",
        "{\"init\":{\"pack\":\"/p\",\"threads\":1}}\xff\n",
    };
    for (const auto& input : inputs) {
        // The measure request after each input must get no answer. With the empty input, that
        // request is itself the first line.
        const Outcome r = run(input + measure_line(2, "/y"), services);
        EXPECT_EQ(r.status, 2) << input;
        EXPECT_EQ(r.lines, std::vector<std::string>{kExpectedInitLine}) << input;
    }
    // The init line is judged before the load service is called, so a refused one never costs a
    // load.
    EXPECT_EQ(loads, 0);
}

TEST(HelperMain, LoadFailuresEndWithStatusOne) {
    FakeMeasure measure;
    const Outcome failed = run(init_line() + measure_line(1, "/x"),
                           {[](const fs::path&) -> Result<std::unique_ptr<cull::ml::ModelSet>, std::string> {
                                return fail(std::string("cull-pack-missing: model file missing: m.onnx"));
                            },
                            measure.fn()});
    EXPECT_EQ(failed.status, 1);
    EXPECT_EQ(failed.lines,
              std::vector<std::string>{"{\"error\":\"cull-pack-missing: model file missing: m.onnx\"}\n"});
    const Outcome thrown =
        run(init_line(), {[](const fs::path&) -> Result<std::unique_ptr<cull::ml::ModelSet>, std::string> {
                              // A loader that throws is answered like one that fails, with status
                              // 1, but the reply has a fixed text and "boom" does not appear in
                              // it.
                              throw std::runtime_error("boom");
                          },
                          measure.fn()});
    EXPECT_EQ(thrown.status, 1);
    EXPECT_EQ(thrown.lines,
              std::vector<std::string>{"{\"error\":\"cull-helper-failed: panic while loading models\"}\n"});
    // In the first run a measure request was already in the input; main returned before reading
    // it.
    EXPECT_EQ(measure.calls, 0);
}

TEST(HelperMain, EveryAcceptedJobAnswersOnceAndTheRestIsIgnored) {
    FakeMeasure measure;
    std::string crlf = measure_line(4, "/crlf");
    // Put in before the last character, the line feed, so the line ends in a carriage return and a
    // line feed and must still be measured as job 4.
    crlf.insert(crlf.size() - 1, "\r");
    // Five requests are accepted, with the ids 1, 1, 2, 3 and 4. The other five lines are skipped
    // without a reply: a negative size, an id written as 1.0, an id above the signed 64-bit range,
    // text that is not JSON, and a second init.
    const std::string input =
        init_line("4") + measure_line(1, "/a", ",\"companions\":[\"/b\",\"/c\"],\"size\":42") +
        measure_line(1, "/same-id") + measure_line(2, "/throw") + measure_line(3, "/error") +
        measure_line(9, "/x", ",\"size\":-1") + "{\"measure\":{\"id\":1.0,\"primary\":\"/x\"}}\n" +
        "{\"measure\":{\"id\":18446744073709551615,\"primary\":\"/x\"}}\n" + "not json\n" + init_line("1") +
        crlf;
    const Outcome r = run(input, {fake_models, measure.fn()});
    EXPECT_EQ(r.status, 0);
    ASSERT_FALSE(r.lines.empty());
    EXPECT_EQ(r.lines[0], "{\"ready\":{\"models\":\"fake\",\"protocol\":1}}\n");
    // A multimap, because id 1 is sent twice: ids are handed back as they came and need not be
    // unique. Four workers also leave the order of the replies open.
    std::multimap<std::int64_t, JobResult> results;
    // Starts at 1 to pass over the ready line, which is written before any job is queued.
    for (std::size_t i = 1; i < r.lines.size(); ++i) {
        auto reply = read_reply(strip_line(r.lines[i]));
        ASSERT_TRUE(reply) << r.lines[i];
        const auto* f = std::get_if<Finished>(&*reply);
        ASSERT_NE(f, nullptr) << r.lines[i];
        EXPECT_FALSE(f->result.ok && f->result.err) << r.lines[i];
        results.emplace(f->result.id, f->result);
    }
    ASSERT_EQ(results.size(), 5u);
    EXPECT_EQ(results.count(1), 2u);
    EXPECT_EQ(measure.calls, 5);
    // The text of the exception, "decoder broke", is not passed on, while an error returned by the
    // measuring function arrives word for word.
    EXPECT_EQ(results.find(2)->second.err, "panic");
    EXPECT_EQ(results.find(3)->second.err, "cannot decode");
    // The ready line and five results: an ignored line leaves nothing in the output.
    EXPECT_EQ(r.lines.size(), 6u);
    ASSERT_TRUE(results.find(4)->second.ok);
    // The two results for id 1 may come in either order, so their sizes are compared as a set: 42
    // from the first request and none from the second.
    std::set<std::optional<std::uint64_t>> sizes;
    for (auto [it, end] = results.equal_range(1); it != end; ++it) {
        ASSERT_TRUE(it->second.ok);
        EXPECT_EQ(it->second.ok->models, "fake");
        sizes.insert(it->second.ok->measures.exif.file_size);
    }
    EXPECT_EQ(sizes, (std::set<std::optional<std::uint64_t>>{42u, std::nullopt}));
}

TEST(HelperMain, RepliesInFinishingOrder) {
    FakeMeasure measure;
    // The slow job is queued first and yet must be answered last, which shows that a finished job
    // does not wait for earlier ones.
    const Outcome r = run(init_line("2") + measure_line(1, "/slow") + measure_line(2, "/fast"),
                      {fake_models, measure.fn()});
    EXPECT_EQ(r.status, 0);
    ASSERT_EQ(r.lines.size(), 3u);
    EXPECT_TRUE(r.lines[1].starts_with("{\"result\":{\"id\":2,")) << r.lines[1];
    EXPECT_TRUE(r.lines[2].starts_with("{\"result\":{\"id\":1,")) << r.lines[2];
}

TEST(HelperMain, InputNotUtf8EndsItLikeTheEndOfInput) {
    FakeMeasure measure;
    // The byte c3 opens a two-byte sequence and 28 cannot continue it, so reading stops there. Job
    // 1, queued before, is still answered, and job 2 is never read although its own line is valid.
    const Outcome r = run(init_line("1") + measure_line(1, "/a") + "\xc3\x28\n" + measure_line(2, "/b"),
                      {fake_models, measure.fn()});
    EXPECT_EQ(r.status, 0);
    ASSERT_EQ(r.lines.size(), 2u);
    EXPECT_TRUE(r.lines[1].starts_with("{\"result\":{\"id\":1,")) << r.lines[1];
    EXPECT_EQ(measure.calls, 1);
}

// An output whose reader has gone: every write fails.
struct BrokenBuf : std::streambuf {
    int_type overflow(int_type) override { return traits_type::eof(); }
    // With 0 characters taken, write() marks the stream as bad, and it would refuse all later
    // output until ReplyWriter clears that state.
    std::streamsize xsputn(const char*, std::streamsize) override { return 0; }
};

TEST(HelperMain, AFailingOutputLosesRepliesButTheRunGoesOn) {
    FakeMeasure measure;
    BrokenBuf buf;
    std::ostream out(&buf);
    std::istringstream in(init_line("2") + measure_line(1, "/a") + measure_line(2, "/b") +
                          measure_line(3, "/c"));
    // The ready line is lost as well, so the exit status and the call count are all there is to
    // check: three jobs measured and status 0, as with a working output.
    EXPECT_EQ(cull_helper::main(in, out, {fake_models, measure.fn()}), 0);
    EXPECT_EQ(measure.calls, 3);
}

TEST(HelperMain, WorkerCount) {
    // Covers zero, both sides of the limit at 16 and 17, and the largest 64-bit value, which must
    // come down to 16 and not wrap.
    const std::pair<std::uint64_t, std::size_t> cases[] = {
        {0, 1}, {1, 1}, {2, 2}, {16, 16}, {17, 16}, {100, 16}, {18446744073709551615u, 16}};
    for (auto [threads, want] : cases)
        EXPECT_EQ(cull_helper::worker_count(threads), want) << threads;
}

} // namespace
