/*
 * Exercises bridge::send_with_timeout, mostly against a FakeBridge that announces itself in a
 * temporary folder and plays back scripted bytes. The cases follow a call from its start to its
 * end: which announcement files are accepted, what line is sent, and how the bytes that come back
 * are read. A reply has to be scripted with answer() before call(), because call() waits for the
 * serving thread to finish. The last test puts the client in front of a real Server.
 */
#include "bridge_fixture.hpp"

#include "kesta/base/atomic_file.hpp"
#include "kesta/base/temp_dir.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <thread>

namespace {

namespace json = kesta::json;
namespace fs = std::filesystem;
using namespace bridge_test;
using bridge::BridgeError;
using bridge::Reply;
using Outcome = kesta::Result<Reply, BridgeError>;

// Flattens an outcome to one string, so that tables can hold replies and failures in the same
// column. NotRunning loses its message; any other failure keeps it after "failed: ".
std::string describe(const Outcome& r) {
    if (r)
        return json::to_json(*r).value();
    return r.error().kind == bridge::BridgeErrorKind::NotRunning ? "not running"
                                                                 : "failed: " + r.error().message;
}

TEST(BridgeClient, AnUntrustworthyOrMissingAnnouncementIsNotRunning) {
    {
        FakeBridge fake;
        fs::remove(fake.file());
        EXPECT_EQ(describe(fake.call()), "not running");
        EXPECT_FALSE(fake.connection_waiting()); // no connection was tried
    }
    // Yields a pid that belonged to a real process and is now free. The wait is part of that:
    // until it is reaped, an ended child still holds its pid.
    pid_t child = ::fork();
    // _exit leaves without running the exit handlers or flushing the buffers copied from the test
    // process.
    if (child == 0)
        ::_exit(0);
    ASSERT_GT(child, 0);
    ::waitpid(child, nullptr, 0);

    // The texts are fmt patterns, so doubled braces stand for literal ones and single braces mark
    // the values filled in below. The mode is the file's permission bits: 0600 is the accepted
    // form, while 0620 and 0666 spoil an otherwise good announcement.
    const struct {
        const char* name;
        std::string text; // {port} stands for the fake's port
        mode_t mode;
    } cases[] = {
        {"no pid", R"({{"port":{port},"token":"{token}"}})", 0600},
        {"port above 65535", R"({{"port":65536,"token":"{token}","pid":{pid}}})", 0600},
        {"port 0", R"({{"port":0,"token":"{token}","pid":{pid}}})", 0600},
        {"negative pid", R"({{"port":{port},"token":"{token}","pid":-1}})", 0600},
        {"writable by others", R"({{"port":{port},"token":"{token}","pid":{pid}}})", 0666},
        {"writable by the group", R"({{"port":{port},"token":"{token}","pid":{pid}}})", 0620},
        {"dead pid", R"({{"port":{port},"token":"{token}","pid":{dead}}})", 0600},
        {"pid 0", R"({{"port":{port},"token":"{token}","pid":0}})", 0600},
        {"empty token", R"({{"port":{port},"token":"","pid":{pid}}})", 0600},
        {"upper-case token", R"({{"port":{port},"token":"{upper}","pid":{pid}}})", 0600},
        {"not json", "port", 0600},
    };
    std::string upper = kToken;
    // Only the hexadecimal letters change, so this is the right token in the wrong case.
    for (auto& c : upper)
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    for (const auto& c : cases) {
        FakeBridge fake;
        // The pattern comes from the table at run time, hence fmt::runtime. Each case gets all the
        // arguments, and fmt ignores those a pattern does not name.
        fake.announce(fmt::format(fmt::runtime(c.text), fmt::arg("port", fake.port),
                                  fmt::arg("token", kToken), fmt::arg("pid", ::getpid()),
                                  fmt::arg("dead", child), fmt::arg("upper", upper)),
                      c.mode);
        EXPECT_EQ(describe(fake.call()), "not running") << c.name;
        // Nothing accepts connections in these cases, so an attempted one would still be queued at
        // the listener. An empty queue shows that the file was rejected before any connect.
        EXPECT_FALSE(fake.connection_waiting()) << c.name;
    }
    // Giving a file to another user takes root, so this part is skipped for other users.
    if (::geteuid() == 0) {
        FakeBridge fake;
        ASSERT_EQ(::chown(fake.file().c_str(), 65534, 65534), 0);
        EXPECT_EQ(describe(fake.call()), "not running") << "another user's file";
    }
    {
        FakeBridge fake;
        // The name has to be free first, as symlink does not replace an existing file.
        fs::remove(fake.file());
        ::symlink("elsewhere.json", fake.file().c_str());
        EXPECT_EQ(describe(fake.call()), "not running") << "a symbolic link";
    }
}

// One FakeBridge serves all the cases, and only its file changes between calls. The unusable files
// come after three calls that worked, so a client that remembered an earlier announcement would
// connect and fail the check.
TEST(BridgeClient, TheAnnouncementIsReadAfreshAtEveryCall) {
    const std::string done = "{\"status\":\"done\",\"changed\":1}\n";
    FakeBridge fake;
    const std::string good =
        fmt::format(R"({{"port":{},"token":"{}","pid":{}}})", fake.port, kToken, ::getpid());
    const std::string body = good.substr(1, good.size() - 2); // the members without braces
    const struct {
        const char* name;
        std::string text;
        bool usable;
    } cases[] = {
        {"as written", good, true},
        {"other members ignored", "{\"version\":\"2.1\"," + body + ",\"started\":[1]}", true},
        {"members in another order",
         fmt::format(R"({{"pid":{},"token":"{}","port":{}}})", ::getpid(), kToken, fake.port), true},
        {"a member twice", "{" + body + ",\"port\":" + std::to_string(fake.port) + "}", false},
        {"trailing text", good + " x", false},
        {"gone", "", false},
    };
    for (const auto& c : cases) {
        // An empty text stands for no file at all.
        if (c.text.empty())
            fs::remove(fake.file());
        else
            fake.announce(c.text);
        // A reply is scripted only where a connection is expected; otherwise call() would sit in
        // join() until the serving thread's five-second poll ran out.
        if (c.usable)
            fake.answer(done);
        EXPECT_EQ(describe(fake.call()), c.usable ? R"({"status":"done","changed":1})" : "not running")
            << c.name;
        // After a usable case this also shows that the client opened no second connection beside
        // the one served.
        EXPECT_FALSE(fake.connection_waiting()) << c.name;
    }
}

TEST(BridgeClient, AClosedPortIsNotRunning) {
    FakeBridge fake;
    // The announcement stays valid and names this live process; only the port behind it is closed.
    // A refused connection must therefore read as an absent application, not as a failure.
    fake.listener.reset();
    EXPECT_EQ(describe(fake.call()), "not running");
}

TEST(BridgeClient, SendsOneCompactLineInTheProtocolsOrder) {
    FakeBridge fake;
    fake.answer("{\"status\":\"done\",\"changed\":2}\n");
    EXPECT_EQ(describe(fake.call()), R"({"status":"done","changed":2})");
    // Compares the whole line, so the order of members, the absence of spaces and the single
    // closing line feed are all fixed here. The ids and rating are the default request of call().
    EXPECT_EQ(fake.captured,
              R"({"v":1,"token":")" + kToken +
                  R"(","library":"Zelvik","request":{"op":"setRating","ids":[12,40],"rating":4}})" + "\n");

    FakeBridge tags;
    tags.answer("{\"status\":\"done\",\"changed\":1}\n");
    ASSERT_TRUE(tags.call(edit_op::AddTags{{1}, {"say \"hi\"\nthere"}}).has_value());
    // The first line feed must be the last byte: the one inside the tag travels as a backslash and
    // an n, or it would end the line early.
    EXPECT_EQ(tags.captured.find('\n'), tags.captured.size() - 1);
    EXPECT_NE(tags.captured.find(R"("tags":["say \"hi\"\nthere"])"), std::string::npos) << tags.captured;

    FakeBridge label;
    label.answer("{\"status\":\"done\",\"changed\":1}\n");
    // An absent label must be sent as an explicit null and not left out.
    ASSERT_TRUE(label.call(edit_op::SetColorLabel{{1}, {}}).has_value());
    EXPECT_NE(label.captured.find(R"({"op":"setColorLabel","ids":[1],"label":null})"), std::string::npos)
        << label.captured;

    FakeBridge folder;
    folder.answer("{\"status\":\"done\",\"changed\":1}\n");
    ASSERT_TRUE(folder.call(edit_op::RemoveFromFolder{7, {1, 2}}).has_value());
    EXPECT_NE(folder.captured.find(R"({"op":"removeFromFolder","folderId":7,"ids":[1,2]})"),
              std::string::npos)
        << folder.captured;
    EXPECT_EQ(folder.captured.find('\r'), std::string::npos);
}

TEST(BridgeClient, ScriptedRepliesMapToAnswersAndFailures) {
    const std::string done3 = R"({"status":"done","changed":3})";
    // Fills up with spaces to the size given, not counting the line feed. The reply is 29 bytes
    // long, so padded(65536) adds 65507 spaces. The cases with 65536 and 65537 bytes sit on either
    // side of the limit.
    auto padded = [&](std::size_t size) { return done3 + std::string(size - done3.size(), ' '); };
    const std::string no_answer = "failed: no answer from the app (restart Zelvik if this repeats)";
    // Failures fall into two groups. A line that arrives but does not read as a reply is a "bad
    // reply"; a close without a line, a line over the limit or bytes that are not UTF-8 count as
    // no answer.
    const struct {
        const char* name;
        std::string bytes;
        std::string want; // the reply as JSON, or "not running" / "failed: ..." (a prefix for bad replies)
    } cases[] = {
        {"done with lf", done3 + "\n", done3},
        {"done with crlf", done3 + "\r\n", done3},
        {"changed before status", "{\"changed\":0,\"status\":\"done\"}\n",
         R"({"status":"done","changed":0})"},
        {"declined", "{\"status\":\"declined\",\"reason\":\"no\"}\n",
         R"({"status":"declined","reason":"no"})"},
        {"error", "{\"status\":\"error\",\"message\":\"m\"}\n", R"({"status":"error","message":"m"})"},
        {"bytes after the lf", done3 + "\nrubbish", done3},
        {"trailing unicode white space", done3 + " \t\xc2\xa0\xe3\x80\x80\n", done3},
        {"status last, other members ignored", "{\"changed\":5,\"note\":{\"a\":1},\"status\":\"done\"}\n",
         R"({"status":"done","changed":5})"},
        {"negative changed", "{\"status\":\"done\",\"changed\":-1}\n", "failed: bad reply: "},
        {"fractional changed", "{\"status\":\"done\",\"changed\":1.5}\n", "failed: bad reply: "},
        {"status twice", "{\"status\":\"done\",\"changed\":1,\"status\":\"done\"}\n", "failed: bad reply: "},
        {"trailing text", done3 + " x\n", "failed: bad reply: "},
        {"65536 bytes and lf", padded(65536) + "\n", done3},
        {"status ok", "{\"status\":\"ok\"}\n", "failed: bad reply: "},
        {"changed missing", "{\"status\":\"done\"}\n", "failed: bad reply: "},
        {"empty line", "\n", "failed: bad reply: "},
        {"close without reply", "", no_answer},
        {"65537 bytes without lf", padded(65537) + "\n", no_answer},
        {"not utf-8", "{\"status\":\"error\",\"message\":\"\xff\"}\n", no_answer},
    };
    for (const auto& c : cases) {
        FakeBridge fake;
        fake.answer(c.bytes);
        auto got = describe(fake.call());
        // A want that ends in ": " is only a prefix, and the size test demands that some detail
        // follows it.
        if (std::string_view(c.want).ends_with(": "))
            EXPECT_TRUE(got.starts_with(c.want) && got.size() > c.want.size()) << c.name << ": " << got;
        else
            EXPECT_EQ(got, c.want) << c.name;
    }
}

TEST(BridgeClient, TalksToTheRealServer) {
    // Declared before the server so that it is destroyed after it, which keeps the folder in place
    // while the server shuts down.
    kesta::TempDir tmp("bridge-client");
    auto gate = std::make_shared<Gate>();
    auto server =
        bridge::Server::start(tmp.path(), std::make_shared<FakeHandler>(gate, Reply::Declined{"later"}));
    ASSERT_TRUE(server.has_value());
    // Sent with a repeated id and two spellings of one tag; the handler must see the normalized
    // {5} and {"a"}.
    auto r = bridge::send_with_timeout(tmp.path(), "Studio", edit_op::AddTags{{5, 5}, {" a ", "A"}}, 5000ms);
    EXPECT_EQ(describe(r), R"({"status":"declined","reason":"later"})");
    // An assertion that ends the test, since the lines below index the first recorded call.
    ASSERT_EQ(gate->call_count(), 1);
    EXPECT_EQ(gate->libraries[0], "Studio");
    EXPECT_EQ(gate->requests[0], EditRequest(edit_op::AddTags{{5}, {"a"}}));
}

} // namespace
