/*
 * Gives tests three ways to drive the server: tool bodies whose answers the test sets, serve() on
 * a thread behind two pipes, and the built program spawned as a child. A Session sends and reads
 * one JSON message per line, and its thread ends once the input is closed. run_program feeds
 * standard input from a second thread while it drains both output pipes. Helpers report trouble
 * through gtest expectations and mostly go on, so a failed step shows up in the running test.
 */
#pragma once
// Test helpers: fake tool bodies, an in-process session over pipes, and the program run as a child.
#include "catalogue.hpp"
#include "server.hpp"

#include "kesta/base/json.hpp"
#include "kesta/base/testing/paths.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <filesystem>
#include <functional>
#include <optional>
#include <poll.h>
#include <spawn.h>
#include <string>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <utility>
#include <vector>

extern char** environ;

namespace kesta::mcp::testing {

namespace json = kesta::json;
namespace ai = kesta::ai;
using json::Value;
using kesta::fail;
using kesta::Result;

// Text that does not parse marks the test as failed but still yields a null Value, so the caller
// keeps running.
inline Value parse(std::string_view text) {
    auto v = json::parse_value(text);
    EXPECT_TRUE(v) << text;
    return v ? *v : Value();
}

// A file that cannot be opened reads as an empty string, just like an empty file. Binary mode
// keeps the bytes as they are, which an exact comparison needs.
inline std::string read_file(const std::filesystem::path& p) {
    std::string out;
    if (FILE* f = std::fopen(p.c_str(), "rb")) {
        char buf[4096];
        std::size_t n;
        while ((n = std::fread(buf, 1, sizeof buf, f)) > 0)
            out.append(buf, n);
        std::fclose(f);
    }
    return out;
}

inline std::string golden(std::string_view name) {
    return read_file(std::filesystem::path(KESTA_MCP_GOLDEN) / name);
}

// Bodies whose answers a test sets; every call not set answers "unset".
struct FakeBodies : ToolBodies {
    // An empty hook means the call answers unset(). A hook may run on another thread than the
    // test's, so whatever it captures by reference must live until the call has answered.
    std::function<Result<Value, ToolError>(const SearchArgs&)> on_search;
    std::function<Result<Value, ToolError>(std::int64_t)> on_get_item;
    std::function<Result<Picture, ToolError>(std::int64_t, std::optional<std::uint32_t>)> on_view_image;
    std::function<Result<Value, ToolError>(const ai::EditRequest&)> on_edit;
    std::function<Result<Value, ToolError>()> on_library_info;
    std::function<Result<Value, ToolError>(std::optional<std::int64_t>)> on_list_tags;

    static ToolError unset() { return ToolError(ToolError::Failed, "unset"); }

    Result<Value, ToolError> library_info(const Kesta&) override {
        return on_library_info ? on_library_info() : fail(unset());
    }
    // Has no hook: it answers an empty object whatever the test sets.
    Result<Value, ToolError> list_folders(const Kesta&) override { return Value(json::Object{}); }
    Result<Value, ToolError> list_tags(const Kesta&, std::optional<std::int64_t> limit) override {
        return on_list_tags ? on_list_tags(limit) : fail(unset());
    }
    Result<Value, ToolError> search(const Kesta&, const SearchArgs& a) override {
        return on_search ? on_search(a) : fail(unset());
    }
    Result<Value, ToolError> get_item(const Kesta&, std::int64_t id) override {
        return on_get_item ? on_get_item(id) : fail(unset());
    }
    Result<Picture, ToolError> view_image(const Kesta&, std::int64_t id,
                                          std::optional<std::uint32_t> side) override {
        return on_view_image ? on_view_image(id, side) : fail(unset());
    }
    Result<Value, ToolError> edit(const Kesta&, ai::EditRequest r) override {
        return on_edit ? on_edit(r) : fail(unset());
    }
};

inline std::shared_ptr<const Kesta> make_kesta(bool images = false, bool edits = false,
                                               bool comments = false) {
    KestaOptions o;
    // The fake bodies ignore the Kesta they are handed, so this folder need not exist.
    o.data_dir = "/nonexistent/kesta-mcp-test";
    o.allow_images = images;
    o.allow_edits = edits;
    o.allow_client_comments = comments;
    return std::make_shared<const Kesta>(std::move(o));
}

inline ToolCatalogue make_catalogue(bool edits) {
    auto c = build_tool_catalogue();
    EXPECT_TRUE(c);
    // Session passes the same flag here and to make_kesta, which keeps the offered tools and the
    // edit switch in agreement.
    if (!edits)
        for (auto n : EDIT_TOOLS)
            c->remove(n);
    return std::move(*c);
}

// serve() on a thread, spoken to through two pipes.
class Session {
public:
    explicit Session(std::shared_ptr<ToolBodies> bodies = std::make_shared<FakeBodies>(), bool images = false,
                     bool edits = false) {
        // Writing to a pipe whose reader has gone then fails with an error instead of killing the
        // whole test program. The setting is process-wide and is not put back.
        std::signal(SIGPIPE, SIG_IGN);
        int in[2], out[2];
        // Close-on-exec keeps these ends out of children started meanwhile; a child holding a
        // write end would stop the reader from ever seeing the end of input.
        EXPECT_EQ(::pipe2(in, O_CLOEXEC), 0);
        EXPECT_EQ(::pipe2(out, O_CLOEXEC), 0);
        to_server_ = in[1];
        from_server_ = out[0];
        auto kesta = make_kesta(images, edits);
        // The thread owns in[0] and out[1] and the Session the other two ends. Everything but
        // `this` is captured by value because the constructor's locals are soon gone. Closing `w`
        // after serve() returns is what lets next() see the end of the output.
        thread_ = std::thread([this, r = in[0], w = out[1], kesta, bodies, edits] {
            result_ = serve(r, w, ServeSetup{kesta, make_catalogue(edits), bodies});
            ::close(r);
            ::close(w);
        });
    }
    // The thread writes through `this`, so the object must stay where it is; deleting the copy
    // also rules out a move.
    Session(const Session&) = delete;
    ~Session() {
        // Must come before the join: serve() runs until its input ends, so joining first would
        // wait forever. After finish() both steps do nothing.
        close_input();
        if (thread_.joinable())
            thread_.join();
        ::close(from_server_);
    }

    void send(std::string_view line) {
        std::string text(line);
        text += '\n';
        // The line must go out in one write. ASSERT_EQ returns from send() alone, so after a
        // failure the caller carries on.
        ASSERT_EQ(::write(to_server_, text.data(), text.size()), static_cast<ssize_t>(text.size()));
    }

    void initialize(std::string_view revision = "2025-11-25") {
        send(R"({"jsonrpc":"2.0","id":"init","method":"initialize","params":{"protocolVersion":")" +
             std::string(revision) + R"(","capabilities":{},"clientInfo":{"name":"t","version":"1"}}})");
        // The reply is taken off the pipe before the notification goes out, so the next call of
        // next() gets the answer to a later request and not this one.
        last_init_ = next();
        send(R"({"jsonrpc":"2.0","method":"notifications/initialized"})");
    }

    // The next line the server writes, parsed; null after a time-out or at the end.
    Value next(int timeout_ms = 10'000) {
        for (;;) {
            // One read may bring several lines or part of one. With "1\n2\n3" buffered, two calls
            // answer 1 and 2 without reading, and the third waits for the rest of its line.
            if (auto at = buffer_.find('\n'); at != std::string::npos) {
                std::string line = buffer_.substr(0, at);
                buffer_.erase(0, at + 1);
                return parse(line);
            }
            pollfd p{from_server_, POLLIN, 0};
            // The time-out counts afresh for each wait, so a line that arrives in pieces can take
            // longer than timeout_ms in total.
            if (::poll(&p, 1, timeout_ms) <= 0)
                return Value();
            char buf[65536];
            ssize_t n = ::read(from_server_, buf, sizeof buf);
            // Zero means the server's end is closed; an unfinished line left in buffer_ is not
            // returned.
            if (n <= 0)
                return Value();
            buffer_.append(buf, static_cast<std::size_t>(n));
        }
    }

    // Sends one request with the id 7 and answers its reply.
    Value request(std::string_view method, std::string_view params = "{}") {
        // Method and params are pasted in as raw JSON text. The next line is taken as the reply
        // without a look at its id, so no other message may be waiting.
        send(R"({"jsonrpc":"2.0","id":7,"method":")" + std::string(method) + R"(","params":)" +
             std::string(params) + "}");
        return next();
    }
    Value call(std::string_view tool, std::string_view arguments) {
        return request("tools/call", R"({"name":")" + std::string(tool) + R"(","arguments":)" +
                                         std::string(arguments) + "}");
    }

    void close_input() {
        if (to_server_ >= 0) {
            ::close(to_server_);
            // Marks the end as closed, since finish() and the destructor both come here and the
            // number may by then belong to another file.
            to_server_ = -1;
        }
    }
    // Closes the input and waits for serve() to end.
    Result<void, std::string> finish() {
        close_input();
        if (thread_.joinable())
            thread_.join();
        // The thread wrote result_ before it ended, so after the join it can be read without a
        // lock.
        return result_;
    }

    const Value& last_init() const { return last_init_; }

private:
    int to_server_ = -1;
    int from_server_ = -1;
    std::string buffer_;
    std::thread thread_;
    Result<void, std::string> result_;
    Value last_init_;
};

struct Ran {
    // Stays -1 until the child has been waited for. Then it is the exit code, or 128 plus the
    // signal number: 137 for a child ended by signal 9.
    int status = -1;
    std::string out;
    std::string err;
};

// The program run with `args` and `input` on standard input; `unset` names variables taken out of
// its environment.
inline Ran run_program(const std::vector<std::string>& args, const std::string& input = {},
                       const std::vector<std::string>& unset = {}) {
    std::vector<std::string> env;
    for (char** e = environ; *e; ++e) {
        std::string_view kv(*e);
        bool drop = false;
        // The added "=" makes the whole name match: "HOME" drops "HOME=/x" but keeps "HOMEDIR=/x".
        for (const auto& u : unset)
            drop = drop || kv.starts_with(u + "=");
        if (!drop)
            env.emplace_back(kv);
    }
    // These point into the strings of `env`, `program` and `copy`, so each vector of strings is
    // complete before its pointers are taken. Both lists end with a null pointer, as posix_spawn
    // requires.
    std::vector<char*> envp, argv;
    for (auto& e : env)
        envp.push_back(e.data());
    envp.push_back(nullptr);
    std::string program = KESTA_MCP_PROGRAM;
    argv.push_back(program.data());
    std::vector<std::string> copy = args;
    for (auto& a : copy)
        argv.push_back(a.data());
    argv.push_back(nullptr);

    int in[2], out[2], err[2];
    // The dup2 actions give the child plain copies at 0, 1 and 2, while the originals close on
    // exec. Otherwise the child would hold the write end of its own input and never see it end.
    EXPECT_EQ(::pipe2(in, O_CLOEXEC), 0);
    EXPECT_EQ(::pipe2(out, O_CLOEXEC), 0);
    EXPECT_EQ(::pipe2(err, O_CLOEXEC), 0);
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_adddup2(&fa, in[0], 0);
    posix_spawn_file_actions_adddup2(&fa, out[1], 1);
    posix_spawn_file_actions_adddup2(&fa, err[1], 2);
    pid_t pid = -1;
    EXPECT_EQ(posix_spawn(&pid, program.c_str(), &fa, nullptr, argv.data(), envp.data()), 0);
    // The parent also closes its copies of the child's ends. While it held the write ends, the
    // reads below would never reach the end of output.
    posix_spawn_file_actions_destroy(&fa);
    ::close(in[0]);
    ::close(out[1]);
    ::close(err[1]);
    std::signal(SIGPIPE, SIG_IGN);
    // A pipe holds a limited amount. If this thread wrote a large input itself, it could block
    // while the child blocked on a full output pipe. Closing the descriptor afterwards tells the
    // child that its input has ended.
    std::thread feeder([fd = in[1], input] {
        std::size_t done = 0;
        while (done < input.size()) {
            // A write may take only part of the data, so the loop resumes at `done`; an error,
            // such as a child that has stopped reading, ends the feeding.
            ssize_t n = ::write(fd, input.data() + done, input.size() - done);
            if (n <= 0)
                break;
            done += static_cast<std::size_t>(n);
        }
        ::close(fd);
    });
    Ran r;
    pollfd p[2] = {{out[0], POLLIN, 0}, {err[0], POLLIN, 0}};
    int open = 2;
    // Ends when both pipes are closed, or after 30 seconds in which neither has anything to
    // report.
    while (open > 0 && ::poll(p, 2, 30'000) > 0) {
        for (auto& f : p) {
            // A closed and empty pipe may report POLLHUP without POLLIN; the read then returns 0
            // and the pipe is counted as done.
            if (f.fd < 0 || !(f.revents & (POLLIN | POLLHUP)))
                continue;
            char buf[65536];
            ssize_t n = ::read(f.fd, buf, sizeof buf);
            if (n <= 0) {
                ::close(f.fd);
                // poll() skips negative descriptors, so the other pipe can be drained with the
                // same array.
                f.fd = -1;
                --open;
                continue;
            }
            (f.fd == out[0] ? r.out : r.err).append(buf, static_cast<std::size_t>(n));
        }
    }
    for (auto& f : p)
        if (f.fd >= 0)
            ::close(f.fd);
    feeder.join();
    int status = 0;
    ::waitpid(pid, &status, 0);
    r.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    return r;
}

inline std::string init_line() {
    // The newline sits in an ordinary literal because a raw one would keep the backslash. With it,
    // further lines can be appended directly as input for run_program.
    return R"({"jsonrpc":"2.0","id":0,"method":"initialize","params":{"protocolVersion":"2025-11-25","capabilities":{},"clientInfo":{"name":"t","version":"1"}}})"
           "\n";
}

// The names that a tools/list answer holds, in order.
inline std::vector<std::string> tool_names(const Value& answer) {
    std::vector<std::string> names;
    // An error reply or one without a tool array gives an empty list. Each tool is taken to have a
    // string `name`.
    const Value* tools = answer.find("result") ? answer.find("result")->find("tools") : nullptr;
    if (tools && tools->as_array())
        for (const Value& t : *tools->as_array())
            names.push_back(*t.find("name")->as_string());
    return names;
}

} // namespace kesta::mcp::testing
