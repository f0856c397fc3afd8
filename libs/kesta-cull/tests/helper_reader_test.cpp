// The reader of the culling helper's output: line cutting across reads, which lines are replies,
// the bad-line warning, and how the thread ends.
#include "kesta/cull/helper_reader.hpp"

#include "kesta/base/log.hpp"

#include <gtest/gtest.h>

#include <thread>
#include <unistd.h>

namespace {

using namespace kesta;
using namespace kesta::cull::helper;

// The warnings written while it lives.
class WarnCapture {
public:
    // The sink holds a pointer to this object, so a capture must stay where it was built until its
    // destructor runs. Messages of another level or target are dropped, which keeps the counts
    // below exact.
    WarnCapture() {
        log::set_sink([this](log::Level level, std::string_view target, std::string_view message) {
            if (level == log::Level::Warn && target == kLogTarget)
                warnings.emplace_back(message);
        });
    }
    // An empty sink replaces the lambda before the vector it writes to is gone.
    ~WarnCapture() { log::set_sink({}); }
    std::vector<std::string> warnings;
};

TEST(HelperReader, CutsLinesAcrossReads) {
    const std::string long_line(3 * kReadBuffer + 17, 'x');
    // A line feed ends a line and takes at most one carriage return with it. "b\r" then "\nc"
    // gives "ab" although the pair is split between pushes, and "x\r\r\n" keeps its first carriage
    // return. The long line fills the whole first push without a line feed, so that text must be
    // held for the second.
    const struct {
        std::vector<std::string> pushes;
        std::vector<std::string> lines;
        std::string rest;
    } cases[] = {
        {{"a\nb\n"}, {"a", "b"}, ""},
        {{"a", "b\r", "\nc"}, {"ab"}, "c"},
        {{"x\r\r\n", "\n", "\r\n"}, {"x\r", "", ""}, ""},
        {{long_line.substr(0, kReadBuffer), long_line.substr(kReadBuffer) + "\ny"}, {long_line}, "y"},
    };
    for (const auto& c : cases) {
        // A new splitter for each case, since it keeps the unfinished line between pushes and
        // would hand it to the next case.
        LineSplitter s;
        std::vector<std::string> got;
        for (const auto& p : c.pushes)
            EXPECT_TRUE(s.push(p, [&](std::string_view l) {
                got.emplace_back(l);
                return true;
            }));
        // Ten characters are enough to name the case without printing the long line.
        EXPECT_EQ(got, c.lines) << c.pushes.front().substr(0, 10);
        EXPECT_EQ(s.take_rest(), c.rest);
    }
    LineSplitter s;
    int seen = 0;
    // The callback answers true for "a" (seen is 1) and false for "b" (seen is 2). The push stops
    // there and returns false, so "c" is not handed over.
    EXPECT_FALSE(s.push("a\nb\nc\n", [&](std::string_view) { return ++seen < 2; }));
    EXPECT_EQ(seen, 2);
}

TEST(HelperReader, LinesAndReplies) {
    // The reply and the warning are separate answers: a result with a readable id gives both when
    // the rest of it is bad. A missing protocol counts as 0, while 4294967296 is one more than 32
    // unsigned bits hold and spoils the line. Repeated keys, two replies in one object and text
    // after the object are refused too.
    const struct {
        std::string line;
        std::optional<Reply> want;
        bool warned;
    } cases[] = {
        {R"({"ready":{"models":"m1"}})", Ready{"m1", 0}, false},
        {R"({"ready":{"protocol":1,"models":"m1","extra":true}})", Ready{"m1", 1}, false},
        {" \t{\"error\":\"cull-pack-missing: x\"}\r\n ", Error{"cull-pack-missing: x"}, false},
        {R"({"result":{"id":7}})", Finished{{7, std::nullopt, std::nullopt}}, false},
        {R"({"result":{"id":7,"ok":null,"err":"decode failed"}})",
         Finished{{7, std::nullopt, "decode failed"}}, false},
        {R"({"result":{"id":-3,"err":null}})", Finished{{-3, std::nullopt, std::nullopt}}, false},
        // A result whose record does not read but whose id does: that job fails, nothing waits for it.
        {R"({"result":{"id":7,"ok":{"measures":5,"models":"m"}}})",
         Finished{{7, std::nullopt, std::string(kUnreadableResult)}}, true},
        {R"({"result":{"id":7,"err":3}})", Finished{{7, std::nullopt, std::string(kUnreadableResult)}}, true},
        {"hello", std::nullopt, true},
        {"", std::nullopt, true},
        {R"("ready")", std::nullopt, true},
        {R"({"busy":{}})", std::nullopt, true},
        {R"({"ready":{"protocol":4294967296,"models":"m"}})", std::nullopt, true},
        {R"({"ready":{"models":"a","models":"b"}})", std::nullopt, true},
        {R"({"ready":{"protocol":1}})", std::nullopt, true},
        {R"({"result":{"id":"7"}})", std::nullopt, true},
        {R"({"result":{"id":7,"id":8}})", std::nullopt, true},
        {R"({"result":{"id":7},"ready":{"models":"m"}})", std::nullopt, true},
        {R"({"result":{"id":7}} x)", std::nullopt, true},
    };
    for (const auto& c : cases) {
        // Built inside the loop so that each line starts with no warnings.
        WarnCapture log;
        EXPECT_EQ(line_reply(c.line), c.want) << c.line;
        // An assertion that stops the test, because warnings[0] is read next and must exist.
        ASSERT_EQ(log.warnings.size(), c.warned ? 1u : 0u) << c.line;
        if (c.warned) {
            EXPECT_TRUE(log.warnings[0].starts_with("cull helper: bad line: ")) << log.warnings[0];
            EXPECT_GT(log.warnings[0].size(), std::string_view("cull helper: bad line: ").size());
        }
    }
    // The warning describes the fault, never the line (results carry paths and whole records).
    WarnCapture log;
    line_reply("hello");
    line_reply(R"({"result":{"id":7,"ok":{"measures":"/photos/secret.jpg"}}})");
    ASSERT_EQ(log.warnings.size(), 2u);
    EXPECT_EQ(log.warnings[0].find("hello"), std::string::npos) << log.warnings[0];
    EXPECT_EQ(log.warnings[1].find("secret"), std::string::npos) << log.warnings[1];
}

// Owns both ends of a pipe. The tests move the read end into the reader thread and keep the write
// end, whose closing is the reader's end of file.
struct ReplyPipe {
    ReplyPipe() {
        int fds[2];
        // A constructor cannot use the ASSERT macros, which return from the function they stand
        // in.
        EXPECT_EQ(::pipe(fds), 0);
        read_end = UniqueFd(fds[0]);
        write_end = UniqueFd(fds[1]);
    }
    // Sends the text in a single write. A partial write is a failure here and is not continued.
    void put(std::string_view text) const {
        ASSERT_EQ(::write(write_end.get(), text.data(), text.size()), ssize_t(text.size()));
    }
    UniqueFd read_end, write_end;
};

// The wait is bounded so that a silent reader gives a failure in place of a test that hangs. The
// Ended returned after a timeout only fills the return value; the expectation above it has already
// failed.
ReaderMessage next_message(Receiver<ReaderMessage>& rx) {
    auto m = rx.recv_for(std::chrono::seconds(10));
    EXPECT_TRUE(m);
    return m ? *m : ReaderMessage{Ended{}};
}

TEST(HelperReader, ReadsThePipeToItsEnd) {
    WarnCapture log;
    ReplyPipe pipe;
    auto [tx, rx] = channel<ReaderMessage>();
    // The thread owns the descriptor and the sender from here on. The lambda is mutable so that it
    // can move both onwards into read_replies.
    std::thread reader([fd = std::move(pipe.read_end), tx = std::move(tx)]() mutable {
        read_replies(std::move(fd), std::move(tx));
    });
    // Two replies in one write, one reply over three writes, a bad line between them.
    pipe.put("{\"ready\":{\"protocol\":1,\"models\":\"m\"}}\n{\"result\":{\"id\":1}}\r\n");
    EXPECT_EQ(next_message(rx), ReaderMessage(Ready{"m", 1}));
    EXPECT_EQ(next_message(rx), ReaderMessage(Finished{{1, std::nullopt, std::nullopt}}));
    // "hello" is a whole line but gives no message, so the next one received is the result with id
    // 2. Its text is spread over these three writes, and the third also starts a reply that stays
    // unfinished until the pipe closes.
    pipe.put("hello\n{\"resu");
    pipe.put("lt\":{\"id\"");
    pipe.put(":2}}\n{\"error\":\"last\"}");
    EXPECT_EQ(next_message(rx), ReaderMessage(Finished{{2, std::nullopt, std::nullopt}}));
    // The last reply without a line feed arrives, then the end mark.
    pipe.write_end.reset();
    EXPECT_EQ(next_message(rx), ReaderMessage(Error{"last"}));
    EXPECT_EQ(next_message(rx), ReaderMessage(Ended{}));
    // The sink runs on the reader thread, so the warnings may be counted only after the join.
    reader.join();
    EXPECT_EQ(log.warnings.size(), 1u);
}

TEST(HelperReader, EndsAtTextThatIsNotUtf8) {
    ReplyPipe pipe;
    auto [tx, rx] = channel<ReaderMessage>();
    std::thread reader([fd = std::move(pipe.read_end), tx = std::move(tx)]() mutable {
        read_replies(std::move(fd), std::move(tx));
    });
    // The byte 0xff occurs nowhere in UTF-8. All three lines come in one write, yet only the reply
    // before the bad line is delivered: the one after it is lost and the end mark follows at once.
    pipe.put("{\"error\":\"a\"}\n{\"error\":\"\xff\"}\n{\"error\":\"b\"}\n");
    EXPECT_EQ(next_message(rx), ReaderMessage(Error{"a"}));
    EXPECT_EQ(next_message(rx), ReaderMessage(Ended{}));
    reader.join(); // while the write end is still open
}

TEST(HelperReader, EndsWhenTheClientIsGone) {
    ReplyPipe pipe;
    auto [tx, rx] = channel<ReaderMessage>();
    std::thread reader([fd = std::move(pipe.read_end), tx = std::move(tx)]() mutable {
        read_replies(std::move(fd), std::move(tx));
    });
    {
        // The receiver moves into a local that dies with this block, so it is gone before the
        // reply is written.
        auto gone = std::move(rx);
    }
    pipe.put("{\"error\":\"nobody reads this\"}\n");
    reader.join(); // the output is still open: only the failed send can end it
}

} // namespace
