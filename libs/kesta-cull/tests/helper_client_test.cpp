// The culling helper client against the fake helper program (tests/fakes/fake_cull_helper.cpp),
// started for real: handshake refusals, the batch window, outcomes, failures, and that every
// helper is killed and reaped whatever the path.
#include "kesta/base/testing/paths.hpp"
#include "kesta/cull/helper_client.hpp"

#include "kesta/base/temp_dir.hpp"

#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <fcntl.h>
#include <fstream>
#include <map>
#include <stdexcept>
#include <thread>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace {

namespace fs = std::filesystem;
using namespace kesta::cull::helper;
using namespace std::chrono_literals;

const fs::path kFake = KESTA_FAKE_CULL_HELPER;

bool no_children() {
    return ::waitpid(-1, nullptr, WNOHANG) == -1 && errno == ECHILD;
}

// The fake's behaviour for one test, and where it writes its process id.
class FakeHelper {
public:
    explicit FakeHelper(const char* mode) {
        ::setenv("KESTA_FAKE_CULL_HELPER_MODE", mode, 1);
        ::setenv("KESTA_FAKE_CULL_HELPER_PID", (dir_ / "pid").c_str(), 1);
    }
    ~FakeHelper() {
        ::unsetenv("KESTA_FAKE_CULL_HELPER_MODE");
        ::unsetenv("KESTA_FAKE_CULL_HELPER_PID");
    }
    pid_t pid() const {
        pid_t pid = -1;
        std::ifstream(dir_ / "pid") >> pid;
        return pid;
    }
    // Reaped by the client: no longer our child and gone from /proc. A fake killed before it
    // wrote its id: this process has no child left at all.
    bool reaped() const {
        const pid_t p = pid();
        if (p > 0 && !(::waitpid(p, nullptr, WNOHANG) == -1 && errno == ECHILD))
            return false;
        return !(p > 0 && fs::exists("/proc/" + std::to_string(p))) && no_children();
    }

private:
    kesta::TempDir dir_{"kesta-fake-helper"};
};

std::vector<Job> helper_jobs(int n) {
    std::vector<Job> out;
    for (int i = 1; i <= n; ++i)
        out.push_back({i, "/photos/" + std::to_string(i) + ".jpg", {}, 100});
    return out;
}

// What a batch handed over, in order, with the peak count of requests outstanding.
struct HelperBatch {
    std::vector<std::int64_t> order;
    std::map<std::int64_t, std::string> outcomes; // "ok:<models>" or the error text
    std::size_t asked = 0;
    std::size_t peak = 0;
    kesta::Result<void, std::string> result;
};

HelperBatch run_batch(Client& client, const std::vector<Job>& js, std::size_t window,
                      std::size_t stop_after = SIZE_MAX) {
    HelperBatch b;
    b.result = client.measure_all(
        js, window,
        [&] {
            if (b.asked == stop_after)
                return false;
            ++b.asked;
            b.peak = std::max(b.peak, b.asked - b.order.size());
            return true;
        },
        [&](std::int64_t id, Outcome o) {
            b.order.push_back(id);
            b.outcomes[id] = o ? "ok:" + o->models : o.error();
        });
    return b;
}

TEST(HelperClient, RefusesPathsBeforeStartingAnything) {
    FakeHelper fake("echo");
    // The fake by a relative path that would start it: refused all the same.
    const fs::path relative = fs::relative(kFake);
    for (const auto& [path, want] : std::initializer_list<std::pair<fs::path, std::string>>{
             {"zelvik-cull-helper", "cull-helper-failed: helper path must be absolute: zelvik-cull-helper"},
             {"", "cull-helper-failed: helper path must be absolute: "},
             {relative, "cull-helper-failed: helper path must be absolute: " + relative.string()}}) {
        auto client = Client::spawn(path, "/pack", 2);
        ASSERT_FALSE(client) << path;
        EXPECT_EQ(client.error(), want);
    }
    EXPECT_EQ(fake.pid(), -1); // it never ran
    EXPECT_TRUE(no_children());

    auto missing = Client::spawn("/nonexistent/zelvik-cull-helper", "/pack", 2);
    ASSERT_FALSE(missing);
    EXPECT_TRUE(
        missing.error().starts_with("cull-helper-failed: cannot start /nonexistent/zelvik-cull-helper: No "
                                    "such file or directory"))
        << missing.error();
    EXPECT_TRUE(no_children());
}

TEST(HelperClient, HandshakeFailuresKillAndReapTheHelper) {
    const struct {
        const char* mode;
        std::chrono::milliseconds limit;
        std::string pack;
        std::string want;
    } cases[] = {
        {"protocol2", kReplyLimit, "/pack", "cull-helper-failed: helper speaks protocol 2, the app 1"},
        {"no-protocol", kReplyLimit, "/pack", "cull-helper-failed: helper speaks protocol 0, the app 1"},
        {"error-first", kReplyLimit, "/pack", "cull-pack-damaged: downloaded file is damaged: x.onnx"},
        {"result-first", kReplyLimit, "/pack", "cull-helper-failed: unexpected reply"},
        // No real time passes: the wait ends at once.
        {"silent", 0ms, "/pack", "cull-helper-failed: does not answer"},
        {"echo", kReplyLimit, "/pack\xff", "cull-helper-failed: path contains invalid UTF-8 characters"},
    };
    for (const auto& c : cases) {
        FakeHelper fake(c.mode);
        auto client = Client::spawn(kFake, c.pack, 2, c.limit);
        ASSERT_FALSE(client) << c.mode;
        EXPECT_EQ(client.error(), c.want) << c.mode;
        EXPECT_TRUE(fake.reaped()) << c.mode;
    }
}

TEST(HelperClient, HelperInheritsOnlyItsStandardDescriptors) {
    const auto pipes = [] {
        std::map<int, std::string> out;
        for (const auto& e : fs::directory_iterator("/proc/self/fd")) {
            std::error_code ec;
            const auto target = fs::read_symlink(e.path(), ec);
            if (!ec && target.string().starts_with("pipe:"))
                out[std::stoi(e.path().filename().string())] = target.string();
        }
        return out;
    };
    const auto pipes_before = pipes();
    kesta::TempDir dir("kesta-helper-fds");
    const fs::path held = dir / "library.db";
    std::ofstream(held) << "x";
    const int fd = ::open(held.c_str(), O_RDONLY); // deliberately without O_CLOEXEC
    ASSERT_GE(fd, 0);

    FakeHelper fake("fds");
    auto client = Client::spawn(kFake, "/pack", 1);
    ASSERT_TRUE(client) << client.error();
    std::map<int, std::string> fds;
    std::string_view list = client->models();
    while (!list.empty()) {
        const auto end = std::min(list.find(';'), list.size());
        const std::string_view entry = list.substr(0, end);
        const auto eq = entry.find('=');
        fds[std::stoi(std::string(entry.substr(0, eq)))] = std::string(entry.substr(eq + 1));
        list.remove_prefix(std::min(end + 1, list.size()));
    }
    // 0 and 1 are the pipes, 2 the test's standard error, 3 the folder the fake listed them from.
    ASSERT_EQ(fds.size(), 4u) << client->models();
    EXPECT_TRUE(fds[0].starts_with("pipe:")) << fds[0];
    EXPECT_TRUE(fds[1].starts_with("pipe:")) << fds[1];
    EXPECT_TRUE(fds[3].ends_with("/fd")) << fds[3];
    for (const auto& [n, target] : fds)
        EXPECT_NE(target, held.string()) << n;

    // The client's own pipe ends are close-on-exec, so no other child of the process gets them.
    int own = 0;
    for (const auto& [n, target] : pipes()) {
        if (pipes_before.contains(n) && pipes_before.at(n) == target)
            continue;
        ++own;
        const int flags = ::fcntl(n, F_GETFD);
        EXPECT_TRUE(flags >= 0 && (flags & FD_CLOEXEC)) << n;
    }
    EXPECT_EQ(own, 2); // the helper's input, and its output in the reader
    ::close(fd);
}

TEST(HelperClient, MeasureAllKeepsItsWindow) {
    FakeHelper fake("reverse");
    auto client = Client::spawn(kFake, "/pack", 2);
    ASSERT_TRUE(client) << client.error();
    EXPECT_EQ(client->models(), "fake-models");

    // Nothing to send: keep_going is never asked and nothing is written or read.
    HelperBatch none = run_batch(*client, {}, 4);
    EXPECT_TRUE(none.result);
    EXPECT_EQ(none.asked, 0u);
    HelperBatch refused = run_batch(*client, helper_jobs(3), 4, 0);
    EXPECT_TRUE(refused.result);
    EXPECT_TRUE(refused.order.empty());

    // The fake answers what it has gathered last first, so the order shows the window's groups.
    HelperBatch b = run_batch(*client, helper_jobs(10), 4);
    ASSERT_TRUE(b.result) << b.result.error();
    EXPECT_EQ(b.peak, 4u);
    EXPECT_EQ(b.order, (std::vector<std::int64_t>{4, 3, 2, 1, 8, 7, 6, 5, 10, 9}));
    EXPECT_EQ(b.outcomes.size(), 10u);

    // Window 0 is one request at a time: each result comes back alone.
    HelperBatch one = run_batch(*client, helper_jobs(5), 0);
    ASSERT_TRUE(one.result) << one.result.error();
    EXPECT_EQ(one.peak, 1u);
    EXPECT_EQ(one.order, (std::vector<std::int64_t>{1, 2, 3, 4, 5}));

    // Stopped after three sends: those three are still collected, and nothing more is asked.
    HelperBatch stopped = run_batch(*client, helper_jobs(10), 4, 3);
    ASSERT_TRUE(stopped.result) << stopped.result.error();
    EXPECT_EQ(stopped.asked, 3u);
    EXPECT_EQ(stopped.outcomes.size(), 3u);
    // Nothing was left in the channel by any batch.
    Client& c = *client;
    EXPECT_TRUE(c.send(Measure{{99, "/x.jpg", {}, std::nullopt}}));
    auto reply = c.next_reply();
    ASSERT_TRUE(reply) << reply.error();
    EXPECT_EQ(std::get<Finished>(*reply).result.id, 99);
}

TEST(HelperClient, MeasureAllOutcomes) {
    const struct {
        const char* mode;
        std::string outcome;
    } cases[] = {
        {"echo", "ok:fake-models"},       {"stray-ready", "ok:fake-models"},
        {"hello", "ok:fake-models"},      {"chunks", "ok:fake-models"},
        {"unknown-id", "ok:fake-models"}, {"no-outcome", "unknown error"},
        {"err", "decode failed"},         {"damaged-ok", "cull-failed: unreadable result"},
    };
    for (const auto& c : cases) {
        FakeHelper fake(c.mode);
        // A short limit: a result that froze its window place would fail the batch rather than stall it.
        auto client = Client::spawn(kFake, "/pack", 2, 10s);
        ASSERT_TRUE(client) << c.mode << ": " << client.error();
        HelperBatch b = run_batch(*client, helper_jobs(4), 4);
        ASSERT_TRUE(b.result) << c.mode << ": " << b.result.error();
        EXPECT_EQ(b.order.size(), 4u) << c.mode;
        ASSERT_EQ(b.outcomes.size(), 4u) << c.mode;
        for (const auto& [id, outcome] : b.outcomes)
            EXPECT_EQ(outcome, c.outcome) << c.mode << " job " << id;
    }
}

TEST(HelperClient, BatchFailuresAndTheEndOfTheHelper) {
    {
        FakeHelper fake("error-after:2");
        auto client = Client::spawn(kFake, "/pack", 1);
        ASSERT_TRUE(client) << client.error();
        HelperBatch b = run_batch(*client, helper_jobs(6), 1);
        ASSERT_FALSE(b.result);
        EXPECT_EQ(b.result.error(), "cull-failed: fake stopped");
        EXPECT_EQ(b.order, (std::vector<std::int64_t>{1, 2}));
    }
    {
        // The helper exits mid-batch: the wait reports it, and so does the next send (EPIPE, not
        // SIGPIPE, which would end this test program).
        FakeHelper fake("exit-after:2");
        auto client = Client::spawn(kFake, "/pack", 1);
        ASSERT_TRUE(client) << client.error();
        HelperBatch b = run_batch(*client, helper_jobs(6), 1);
        ASSERT_FALSE(b.result);
        EXPECT_EQ(b.result.error(), "cull-helper-failed: stopped unexpectedly");
        EXPECT_EQ(b.order.size(), 2u);
        // The pipe takes sends until the helper's end of it is closed, which on a loaded machine
        // can come a while after its last reply.
        kesta::Result<void, std::string> sent;
        const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (sent && std::chrono::steady_clock::now() < give_up) {
            sent = client->send(Measure{{1, "/x.jpg", {}, std::nullopt}});
            if (sent)
                std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        ASSERT_FALSE(sent);
        EXPECT_EQ(sent.error(), "cull-helper-failed: stopped unexpectedly");
        EXPECT_EQ(client->next_reply().error(), "cull-helper-failed: stopped unexpectedly");
        client = kesta::fail(std::string("dropped"));
        EXPECT_TRUE(fake.reaped());
    }
    {
        // A last reply without a line feed is still delivered, then the end.
        FakeHelper fake("no-lf");
        auto client = Client::spawn(kFake, "/pack", 1);
        ASSERT_TRUE(client) << client.error();
        EXPECT_EQ(client->models(), "fake-models");
        EXPECT_EQ(client->next_reply().error(), "cull-helper-failed: stopped unexpectedly");
    }
    {
        FakeHelper fake("echo");
        // A limit no clock can hold: waits without one.
        auto client = Client::spawn(kFake, "/pack", 1, std::chrono::milliseconds::max());
        ASSERT_TRUE(client) << client.error();
        auto bad = client->send(Measure{{1, "/photos/\xc3(.jpg", {}, std::nullopt}});
        ASSERT_FALSE(bad);
        EXPECT_EQ(bad.error(), "cull-helper-failed: path contains invalid UTF-8 characters");
        // A handler that throws leaves through measure_all; dropping the client still ends the helper.
        EXPECT_THROW(client->measure_all(
                         helper_jobs(8), 4, [] { return true; },
                         [](std::int64_t, Outcome) { throw std::runtime_error("handler"); }),
                     std::runtime_error);
        client = kesta::fail(std::string("dropped"));
        EXPECT_TRUE(fake.reaped());
    }
    EXPECT_TRUE(no_children());
}

TEST(ErrorCode, Codes) {
    const std::pair<std::string_view, std::string_view> cases[] = {
        {"cull-helper-failed: does not answer", "cull-helper-failed"},
        {"cull-pack-damaged: downloaded file is damaged: x.onnx", "cull-pack-damaged"},
        {"cancelled", "cancelled"},
        {" cancelled : by the user", "cancelled"},
        {"cull-helper-failed", "cull-helper-failed"},
        {"  cull-pack-missing\t: model file missing", "cull-pack-missing"},
        {"corrupt: bad marker", "cull-failed"},
        {"cull-pack failed: x", "cull-failed"},
        {"cull-unsupported: no AI culling runtime for this computer (x)", "cull-unsupported"},
        // Only the run's own codes count: another word of the family is no code.
        {"cull-busy: x", "cull-failed"},
        {"panic", "cull-failed"},
        {"", "cull-failed"},
    };
    for (const auto& [text, code] : cases)
        EXPECT_EQ(code_word(error_code(text)), code) << text;
}

} // namespace
