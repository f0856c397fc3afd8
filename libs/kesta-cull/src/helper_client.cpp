#include "kesta/cull/helper_client.hpp"

#include "kesta/base/ascii.hpp"
#include "kesta/base/channel.hpp"
#include "kesta/base/handles.hpp"
#include "kesta/base/log.hpp"
#include "kesta/base/os_error.hpp"
#include "kesta/base/pool.hpp"
#include "kesta/base/try.hpp"
#include "kesta/base/utf8.hpp"
#include "kesta/cull/helper_reader.hpp"

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <optional>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>
#include <unordered_map>

extern char** environ;

namespace kesta::cull::helper {
namespace {

constexpr std::string_view kPrefix = "cull-helper-failed: ";
// The reader parses whole result records; sanitizer builds need far more than the bare frames.
constexpr std::size_t kReaderStack = std::size_t(1) << 20;

std::string failed(std::string_view reason) {
    std::string text(kPrefix);
    text += reason;
    return text;
}

// A write to a helper that has gone must come back as EPIPE, not end the process. The application
// ignores SIGPIPE from its start; programs that left it at its default get the same here.
void ignore_sigpipe() {
    struct sigaction current{};
    if (::sigaction(SIGPIPE, nullptr, &current) == 0 && !(current.sa_flags & SA_SIGINFO) &&
        current.sa_handler == SIG_DFL)
        ::signal(SIGPIPE, SIG_IGN);
}

struct ReaderStart {
    UniqueFd output;
    Sender<ReaderMessage> to_client;
};

void* reader_entry(void* arg) {
    std::unique_ptr<ReaderStart> start(static_cast<ReaderStart*>(arg));
    set_thread_name("cull-helper-read");
    try {
        read_replies(std::move(start->output), std::move(start->to_client));
    } catch (const std::exception& e) {
        // The sender goes with `start`: the client reads a closed channel, "stopped unexpectedly".
        log::error(kLogTarget, "cull-helper-read: {}", e.what());
    }
    return nullptr;
}

// The primary, companion and pack paths go out as JSON text, which must be UTF-8.
bool paths_are_utf8(const Request& request) {
    if (const auto* init = std::get_if<Init>(&request))
        return utf8::is_valid(init->pack);
    const Job& job = std::get<Measure>(request).job;
    return utf8::is_valid(job.primary) &&
           std::ranges::all_of(job.companions, [](const std::string& c) { return utf8::is_valid(c); });
}

class SpawnSetup {
public:
    SpawnSetup() {
        ::posix_spawn_file_actions_init(&actions);
        ::posix_spawnattr_init(&attr);
    }
    ~SpawnSetup() {
        ::posix_spawn_file_actions_destroy(&actions);
        ::posix_spawnattr_destroy(&attr);
    }
    SpawnSetup(const SpawnSetup&) = delete;
    SpawnSetup& operator=(const SpawnSetup&) = delete;

    posix_spawn_file_actions_t actions;
    posix_spawnattr_t attr;
};

} // namespace

struct Client::Process {
    pid_t pid = -1;
    std::optional<int> status; // once reaped
    UniqueFd input;
    std::optional<Receiver<ReaderMessage>> replies;
    std::optional<pthread_t> reader;
    std::string models;
    std::chrono::milliseconds reply_limit = kReplyLimit;

    Process() = default;
    Process(const Process&) = delete;
    Process& operator=(const Process&) = delete;

    // The killed helper held the only write end of its output, so the reader sees the end and the
    // join below is bounded.
    ~Process() {
        input.reset();
        if (pid > 0 && !status) {
            ::kill(pid, SIGKILL);
            for (;;) {
                int raw = 0;
                const pid_t got = ::waitpid(pid, &raw, 0);
                if (got == pid) {
                    status = raw;
                    break;
                }
                if (got < 0 && errno == EINTR)
                    continue;
                break;
            }
        }
        if (reader)
            ::pthread_join(*reader, nullptr);
    }
};

Client::Client(std::unique_ptr<Process> process) : p_(std::move(process)) {}
Client::Client(Client&&) noexcept = default;
Client& Client::operator=(Client&&) noexcept = default;
Client::~Client() = default;

const std::string& Client::models() const {
    return p_->models;
}

Result<Client, std::string> Client::spawn(const std::filesystem::path& program,
                                          const std::filesystem::path& pack, std::uint64_t workers,
                                          std::chrono::milliseconds reply_limit) {
    const std::string& path = program.native();
    if (!path.starts_with('/'))
        return fail(failed("helper path must be absolute: " + path));
    ignore_sigpipe();

    auto cannot_start = [&](int err) { return failed("cannot start " + path + ": " + os_error_text(err)); };
    // Close-on-exec in this process, so no other child of the application inherits them.
    int to_helper[2], from_helper[2];
    if (::pipe2(to_helper, O_CLOEXEC) != 0)
        return fail(cannot_start(errno));
    UniqueFd input_read(to_helper[0]), input(to_helper[1]);
    if (::pipe2(from_helper, O_CLOEXEC) != 0)
        return fail(cannot_start(errno));
    UniqueFd output(from_helper[0]), output_write(from_helper[1]);

    // The helper parses untrusted pictures and model files: it gets its two pipes and standard
    // error, and none of the libraries, sockets or logs the application holds open.
    SpawnSetup setup;
    ::posix_spawn_file_actions_adddup2(&setup.actions, input_read.get(), STDIN_FILENO);
    ::posix_spawn_file_actions_adddup2(&setup.actions, output_write.get(), STDOUT_FILENO);
    ::posix_spawn_file_actions_addclosefrom_np(&setup.actions, STDERR_FILENO + 1);
    // It starts as a program started by hand would: SIGPIPE at its default, nothing blocked.
    sigset_t defaults, none;
    sigemptyset(&defaults);
    sigaddset(&defaults, SIGPIPE);
    sigemptyset(&none);
    ::posix_spawnattr_setsigdefault(&setup.attr, &defaults);
    ::posix_spawnattr_setsigmask(&setup.attr, &none);
    ::posix_spawnattr_setflags(&setup.attr, POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK);
    std::string arg0 = path;
    char* argv[] = {arg0.data(), nullptr};
    pid_t pid = -1;
    if (const int rc = ::posix_spawn(&pid, path.c_str(), &setup.actions, &setup.attr, argv, environ); rc != 0)
        return fail(cannot_start(rc));

    auto process = std::make_unique<Process>();
    process->pid = pid;
    process->reply_limit = reply_limit;
    process->input = std::move(input);
    input_read.reset();
    output_write.reset();
    if (!output)
        return fail(failed("no helper stdout"));

    auto [to_client, replies] = channel<ReaderMessage>();
    process->replies.emplace(std::move(replies));
    auto* start = new ReaderStart{std::move(output), std::move(to_client)};
    auto thread = start_thread(kReaderStack, false, &reader_entry, start);
    if (!thread) {
        delete start;
        return fail(failed(thread.error()));
    }
    process->reader = *thread;

    // From here a failure destroys the client, which kills and reaps the helper.
    Client client(std::move(process));
    KESTA_CHECK(client.send(Init{pack.native(), workers}));
    auto first = client.next_reply();
    if (!first)
        return fail(std::move(first).error());
    if (auto* ready = std::get_if<Ready>(&*first)) {
        if (ready->protocol != kProtocol)
            return fail(failed("helper speaks protocol " + std::to_string(ready->protocol) + ", the app " +
                               std::to_string(kProtocol)));
        client.p_->models = std::move(ready->models);
        return client;
    }
    if (auto* error = std::get_if<Error>(&*first))
        return fail(std::move(error->text));
    return fail(failed("unexpected reply"));
}

Result<void, std::string> Client::send(const Request& request) {
    if (!p_->input)
        return fail(failed("input closed"));
    if (!paths_are_utf8(request))
        return fail(failed("path contains invalid UTF-8 characters"));
    const std::string line = request_line(request);
    std::string_view left = line;
    while (!left.empty()) {
        const ssize_t n = ::write(p_->input.get(), left.data(), left.size());
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return fail(failed("stopped unexpectedly"));
        left.remove_prefix(std::size_t(n));
    }
    return {};
}

Result<Reply, std::string> Client::next_reply() {
    using Clock = std::chrono::steady_clock;
    auto& replies = *p_->replies;
    // A deadline past the clock's range: wait without one.
    const auto room =
        std::chrono::duration_cast<std::chrono::milliseconds>(Clock::time_point::max() - Clock::now());
    auto message = p_->reply_limit < room ? replies.recv_for(p_->reply_limit) : replies.recv();
    if (!message)
        return fail(
            failed(message.error() == RecvError::Timeout ? "does not answer" : "stopped unexpectedly"));
    if (auto* reply = std::get_if<Reply>(&*message))
        return std::move(*reply);
    return fail(failed("stopped unexpectedly"));
}

Result<void, std::string> Client::measure_all(std::span<const Job> jobs, std::size_t window,
                                              const std::function<bool()>& keep_going,
                                              const std::function<void(std::int64_t, Outcome)>& on_result) {
    const std::size_t places = std::max<std::size_t>(window, 1);
    // Ids may repeat: each counts once per request still waiting for its result.
    std::unordered_map<std::int64_t, std::size_t> waiting;
    std::size_t outstanding = 0;
    std::size_t next = 0;
    bool stopped = false;
    for (;;) {
        if (outstanding < places && next < jobs.size() && !stopped) {
            if (keep_going()) {
                KESTA_CHECK(send(Measure{jobs[next]}));
                ++waiting[jobs[next].id];
                ++outstanding;
                ++next;
                continue;
            }
            stopped = true;
        }
        if (outstanding == 0)
            return {};
        KESTA_TRY(reply, next_reply());
        if (auto* error = std::get_if<Error>(&reply))
            return fail(std::move(error->text));
        auto* finished = std::get_if<Finished>(&reply);
        if (!finished)
            continue; // a stray "ready"
        JobResult& result = finished->result;
        const auto it = waiting.find(result.id);
        if (it == waiting.end())
            continue; // an id never asked for, or already answered: it frees no place
        if (--it->second == 0)
            waiting.erase(it);
        --outstanding;
        if (result.ok)
            on_result(result.id, std::move(*result.ok));
        else
            on_result(result.id, fail(result.err ? std::move(*result.err) : std::string("unknown error")));
    }
}

namespace {

struct CodeWord {
    ErrorCode code;
    std::string_view word;
};

constexpr CodeWord kCodeWords[] = {
    {ErrorCode::Cancelled, "cancelled"},
    {ErrorCode::PackMissing, "cull-pack-missing"},
    {ErrorCode::PackDamaged, "cull-pack-damaged"},
    {ErrorCode::PackOffline, "cull-pack-offline"},
    {ErrorCode::PackFailed, "cull-pack-failed"},
    {ErrorCode::Unsupported, "cull-unsupported"},
    {ErrorCode::HelperFailed, "cull-helper-failed"},
    {ErrorCode::Failed, "cull-failed"},
};

} // namespace

ErrorCode error_code(std::string_view text) {
    const std::string_view head = ascii_trim(text.substr(0, text.find(':')));
    for (const auto& row : kCodeWords)
        if (row.word == head)
            return row.code;
    return ErrorCode::Failed;
}

std::string_view code_word(ErrorCode code) {
    for (const auto& row : kCodeWords)
        if (row.code == code)
            return row.word;
    return "cull-failed";
}

} // namespace kesta::cull::helper
