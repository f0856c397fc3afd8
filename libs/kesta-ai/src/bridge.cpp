#include "kesta/ai/bridge.hpp"

#include "kesta/base/atomic_file.hpp"
#include "kesta/base/constant_time.hpp"
#include "kesta/base/file_text.hpp"
#include "kesta/base/handles.hpp"
#include "kesta/base/loopback.hpp"
#include "kesta/base/os_error.hpp"
#include "kesta/base/pool.hpp"
#include "kesta/base/random.hpp"
#include "kesta/base/utf8.hpp"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <charconv>
#include <cstring>
#include <limits>
#include <list>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

namespace kesta::ai::bridge {

namespace fs = std::filesystem;
using std::chrono::steady_clock;

namespace {

constexpr std::size_t kReadBuffer = 8192;
constexpr std::size_t kAcceptStack = 256 * 1024;
// The handler runs the edit, SQLite included, on this stack.
constexpr std::size_t kConnectionStack = 8 * 1024 * 1024;
constexpr std::chrono::milliseconds kConnectTimeout{2000};
constexpr std::chrono::milliseconds kClientSendTimeout{5000};
constexpr std::size_t kMaxInfoFile = 64 * 1024;

bool set_timeout(int fd, int option, std::chrono::milliseconds t) {
    // Zero would mean no time-out at all.
    auto ms = std::max<std::int64_t>(t.count(), 1);
    timeval tv{};
    tv.tv_sec = static_cast<time_t>(ms / 1000);
    tv.tv_usec = static_cast<suseconds_t>((ms % 1000) * 1000);
    return ::setsockopt(fd, SOL_SOCKET, option, &tv, sizeof tv) == 0;
}

// 0 when all went; -1 when a send took nothing; otherwise the errno of the failed send.
int send_all(int fd, std::string_view data) {
    while (!data.empty()) {
        ssize_t n = ::send(fd, data.data(), data.size(), MSG_NOSIGNAL);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return errno;
        }
        if (n == 0)
            return -1;
        data.remove_prefix(static_cast<std::size_t>(n));
    }
    return 0;
}

// The bytes up to and including the first LF, taking at most kMaxLine from the socket; none when
// the stream ends, fails or times out first. Bytes after the LF are dropped.
std::optional<std::string> read_line(int fd) {
    std::vector<char> buf(kReadBuffer);
    std::string line;
    while (line.size() < kMaxLine) {
        std::size_t want = std::min(buf.size(), kMaxLine - line.size());
        ssize_t n = ::recv(fd, buf.data(), want, 0);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return std::nullopt;
        }
        if (n == 0)
            return std::nullopt;
        auto got = static_cast<std::size_t>(n);
        if (const void* lf = std::memchr(buf.data(), '\n', got)) {
            line.append(buf.data(), static_cast<std::size_t>(static_cast<const char*>(lf) - buf.data()) + 1);
            return line;
        }
        line.append(buf.data(), got);
    }
    return std::nullopt;
}

// Trailing Unicode White_Space cut; leading white space is left to the JSON reader, which takes
// only JSON's own.
std::string_view trim_end(std::string_view s) {
    std::string_view t = utf8::trim(s);
    if (t.empty())
        return {};
    return s.substr(0, static_cast<std::size_t>(t.data() - s.data()) + t.size());
}

bool is_token(std::string_view t) {
    if (t.size() != 64)
        return false;
    for (char c : t)
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f')))
            return false;
    return true;
}

// Each missing folder made 0700, the parents too.
std::error_code make_private_dirs(const fs::path& dir) {
    std::error_code ec;
    if (dir.empty() || fs::is_directory(dir, ec))
        return {};
    fs::path parent = dir.parent_path();
    if (!parent.empty() && parent != dir)
        if (auto e = make_private_dirs(parent))
            return e;
    if (::mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST)
        return {errno, std::system_category()};
    return {};
}

// State every thread of one server holds a share of.
struct Shared {
    std::string token;
    std::shared_ptr<Handler> handler;
    Options options;
    std::atomic<bool> stop{false};
    // Guards nothing but the right to run one request.
    std::mutex request_lock;
    std::mutex count_mu;
    std::size_t in_flight = 0;

    steady_clock::time_point now() const { return options.clock ? options.clock() : steady_clock::now(); }

    bool take_slot() {
        std::lock_guard lk(count_mu);
        if (in_flight >= options.max_in_flight)
            return false;
        ++in_flight;
        return true;
    }
    void release_slot() {
        std::lock_guard lk(count_mu);
        --in_flight;
    }
};

void write_reply(int fd, const Reply& reply, std::chrono::milliseconds send_timeout) {
    std::string line = reply_line(reply);
    (void)set_timeout(fd, SO_SNDTIMEO, send_timeout);
    (void)send_all(fd, line);
}

// A request whose token line has come and passed: it holds a slot.
struct Admitted {
    UniqueFd conn;
    Envelope envelope;
    // The connection's start, on the server's clock.
    steady_clock::time_point started;
};

void serve(Shared& sh, Admitted& request) {
    const auto deadline = request.started + sh.options.deadline;
    std::lock_guard lk(sh.request_lock);
    // A stopping server hands nothing more to the application.
    if (sh.stop.load())
        return;
    Reply answer;
    if (sh.now() < deadline) {
        try {
            answer =
                sh.handler->handle(request.envelope.library, request.envelope.request.normalized(), deadline);
        } catch (...) {
            // A handler that throws gets the line dropped, as any other failure here.
            return;
        }
    } else {
        answer = Reply::Declined{std::string(kLateReason)};
    }
    write_reply(request.conn.get(), answer, sh.options.send_timeout);
}

// The connection threads of one server, started by its accept loop with a slot each; joined as
// they end and, at the stop, all.
class Workers {
public:
    explicit Workers(std::shared_ptr<Shared> shared) : shared_(std::move(shared)) {}
    Workers(const Workers&) = delete;
    Workers& operator=(const Workers&) = delete;
    ~Workers() { join_all(); }

    // Serves the request on a thread of its own; false when none could be started.
    bool start(Admitted request) {
        reap();
        std::list<Slot>::iterator slot;
        {
            std::lock_guard lk(mu_);
            slot = slots_.emplace(slots_.end());
        }
        auto* arg = new Arg{this, &*slot, std::move(request)};
        auto thread = start_thread(kConnectionStack, false, &Workers::entry, arg);
        std::lock_guard lk(mu_);
        if (!thread) {
            slots_.erase(slot);
            delete arg; // closes the connection unanswered
            return false;
        }
        slot->thread = *thread;
        slot->started = true;
        return true;
    }

    void reap() {
        std::vector<pthread_t> ended;
        {
            std::lock_guard lk(mu_);
            for (auto it = slots_.begin(); it != slots_.end();) {
                if (it->started && it->done) {
                    ended.push_back(it->thread);
                    it = slots_.erase(it);
                } else {
                    ++it;
                }
            }
        }
        for (auto t : ended)
            (void)pthread_join(t, nullptr);
    }

    // Each thread ends once the request it serves is answered: the application declines what
    // waits for the user before it stops the bridge, and no other request reaches the handler.
    void join_all() {
        std::vector<pthread_t> running;
        {
            std::lock_guard lk(mu_);
            for (const auto& s : slots_)
                if (s.started)
                    running.push_back(s.thread);
        }
        for (auto t : running)
            (void)pthread_join(t, nullptr);
        std::lock_guard lk(mu_);
        slots_.clear();
    }

private:
    struct Slot {
        pthread_t thread{};
        bool started = false;
        bool done = false;
    };
    struct Arg {
        Workers* owner;
        Slot* slot;
        Admitted request;
    };

    static void* entry(void* p) {
        set_thread_name("ai-bridge-req");
        std::unique_ptr<Arg> arg(static_cast<Arg*>(p));
        Shared& sh = *arg->owner->shared_;
        try {
            serve(sh, arg->request);
        } catch (...) {
            // Out of memory while answering: the line is dropped like any other.
        }
        // The slot goes back before the connection closes: a client that saw its connection end and
        // comes again at once finds it free.
        sh.release_slot();
        Workers* owner = arg->owner;
        Slot* slot = arg->slot;
        arg.reset();
        std::lock_guard lk(owner->mu_);
        slot->done = true;
        return nullptr;
    }

    std::shared_ptr<Shared> shared_;
    std::mutex mu_;
    std::list<Slot> slots_;
};

// A connection whose token line has not come yet: it holds a place in the bounded pre-auth queue,
// never a slot, and is closed unanswered at its own short deadline.
struct Pending {
    UniqueFd conn;
    steady_clock::time_point started;
    steady_clock::time_point deadline;
    std::string bytes;
};

// Reads what waits on a pending connection. The line once it is whole; an empty optional while it
// is not; false (closed unanswered) when the stream ended or the line grew past its limit.
std::optional<std::optional<std::string>> read_pending(Pending& p) {
    char buf[kReadBuffer];
    for (;;) {
        const std::size_t want = std::min(sizeof buf, kMaxLine - p.bytes.size());
        const ssize_t n = ::recv(p.conn.get(), buf, want, MSG_DONTWAIT);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK))
            return std::optional<std::string>();
        if (n <= 0)
            return std::nullopt;
        const auto got = static_cast<std::size_t>(n);
        if (const void* lf = std::memchr(buf, '\n', got)) {
            p.bytes.append(buf, static_cast<std::size_t>(static_cast<const char*>(lf) - buf) + 1);
            return std::optional<std::string>(std::move(p.bytes));
        }
        p.bytes.append(buf, got);
        if (p.bytes.size() >= kMaxLine)
            return std::nullopt;
    }
}

// The whole line of a pending connection has come: a slot for a line with the server's token,
// the version's error for another protocol, nothing at all for anything else.
void admit(Shared& sh, Workers& workers, Pending& p, const std::string& line) {
    if (!utf8::is_valid(line))
        return;
    auto envelope = json::from_json<Envelope>(trim_end(line));
    if (!envelope || !constant_time_equal(envelope->token, sh.token))
        return;
    if (envelope->v != kProtocol) {
        write_reply(p.conn.get(),
                    Reply::Error{fmt::format("protocol {} not supported; update Zelvik", envelope->v)},
                    sh.options.send_timeout);
        return;
    }
    if (!sh.take_slot()) {
        write_reply(p.conn.get(), Reply::Error{std::string(kBusy)}, sh.options.send_timeout);
        return;
    }
    int one = 1;
    (void)::setsockopt(p.conn.get(), IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    if (!workers.start(Admitted{std::move(p.conn), std::move(*envelope), p.started}))
        sh.release_slot();
}

struct AcceptArg {
    std::shared_ptr<Shared> shared;
    UniqueFd listener;
};

// One thread reads every pending line and accepts: a slow client costs a place in the queue, and a
// real one that sends its line at once is admitted while slow ones come and go.
void accept_loop(const std::shared_ptr<Shared>& share, int listener) {
    Shared& sh = *share;
    Workers workers(share);
    std::vector<Pending> pending;
    std::vector<pollfd> fds;
    for (;;) {
        auto now = steady_clock::now();
        // Until the nearest deadline, or for a connection when none is pending.
        int wait = -1;
        for (const auto& p : pending) {
            const auto left = std::clamp<std::int64_t>(
                std::chrono::ceil<std::chrono::milliseconds>(p.deadline - now).count(), 0,
                std::numeric_limits<int>::max());
            wait = wait < 0 ? static_cast<int>(left) : std::min(wait, static_cast<int>(left));
        }
        fds.assign(1, pollfd{listener, POLLIN, 0});
        for (const auto& p : pending)
            fds.push_back(pollfd{p.conn.get(), POLLIN, 0});
        const int ready = ::poll(fds.data(), fds.size(), wait);
        if (sh.stop.load())
            break;
        if (ready < 0 && errno != EINTR)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        now = steady_clock::now();
        // Lines first, then deadlines: the order of `pending` is the order of `fds` from 1 on.
        std::vector<Pending> kept;
        kept.reserve(pending.size());
        for (std::size_t i = 0; i < pending.size(); ++i) {
            Pending& p = pending[i];
            if (ready > 0 && (fds[i + 1].revents & (POLLIN | POLLHUP | POLLERR))) {
                auto read = read_pending(p);
                if (!read)
                    continue;
                if (*read) {
                    admit(sh, workers, p, **read);
                    continue;
                }
            }
            if (now >= p.deadline)
                continue;
            kept.push_back(std::move(p));
        }
        pending = std::move(kept);
        workers.reap();
        if (ready <= 0 || !(fds[0].revents & POLLIN))
            continue;
        auto accepted = loopback::accept_one(listener);
        if (!accepted) {
            // Out of descriptors would otherwise spin.
            const int err = accepted.error();
            if (err == EMFILE || err == ENFILE || err == ENOBUFS || err == ENOMEM)
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
            continue;
        }
        if (pending.size() >= sh.options.max_pending) {
            write_reply(accepted->fd.get(), Reply::Error{std::string(kBusy)}, sh.options.send_timeout);
            continue;
        }
        pending.push_back(Pending{std::move(accepted->fd), sh.now(), now + sh.options.line_deadline, {}});
    }
    // Pending connections close unanswered; requests being served are answered, then joined.
    pending.clear();
    workers.join_all();
}

void* accept_entry(void* p) {
    set_thread_name("ai-bridge");
    std::unique_ptr<AcceptArg> arg(static_cast<AcceptArg*>(p));
    try {
        accept_loop(arg->shared, arg->listener.get());
    } catch (...) {
        // Only an allocation can throw here; the bridge then ends as if stopped.
    }
    return nullptr;
}

void wake(std::uint16_t port, std::chrono::milliseconds timeout) {
    (void)loopback::connect_to(port, timeout);
}

std::optional<BridgeInfo> read_info(const fs::path& path) {
    auto text = read_file_text(path, kMaxInfoFile);
    if (!text)
        return std::nullopt;
    auto info = json::from_json<BridgeInfo>(*text);
    if (!info)
        return std::nullopt;
    return std::move(*info);
}

} // namespace

std::string reply_line(const Reply& reply) {
    auto text = json::to_json(reply);
    std::string line = text ? std::move(*text) : std::string(kInternalReply);
    line.push_back('\n');
    return line;
}

struct Server::Impl {
    std::shared_ptr<Shared> shared;
    fs::path info_path;
    std::uint16_t port = 0;
    std::optional<pthread_t> accept_thread;

    ~Impl() {
        // A start that failed before its thread ran has nothing to stop.
        if (!accept_thread)
            return;
        shared->stop.store(true);
        wake(port, shared->options.wake_timeout);
        (void)pthread_join(*accept_thread, nullptr);
        if (auto info = read_info(info_path); info && constant_time_equal(info->token, shared->token)) {
            std::error_code ec;
            fs::remove(info_path, ec);
        }
    }
};

Server::Server(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
Server::Server(Server&&) noexcept = default;
Server& Server::operator=(Server&&) noexcept = default;
Server::~Server() = default;

std::uint16_t Server::port() const {
    return impl_->port;
}
const std::string& Server::token() const {
    return impl_->shared->token;
}

Result<Server, std::string> Server::start(const fs::path& data_dir, std::shared_ptr<Handler> handler,
                                          Options options) {
    auto listening = loopback::listen_on(0, 16);
    if (!listening)
        return fail(fmt::format("listen on 127.0.0.1: {}", os_error_text(listening.error().value())));
    UniqueFd listener = std::move(*listening);
    // The accept loop waits in poll; an accept must never wait after it.
    (void)::fcntl(listener.get(), F_SETFL, ::fcntl(listener.get(), F_GETFL) | O_NONBLOCK);
    const std::uint16_t port = loopback::port_of(listener.get());
    if (port == 0)
        return fail(fmt::format("local address: {}", os_error_text(errno)));

    auto token = random_hex(32);
    if (!token)
        return fail(fmt::format("random: {}", os_error_text(token.error())));

    if (auto e = make_private_dirs(data_dir))
        return fail(fmt::format("{}: {}", data_dir.string(), os_error_text(e)));

    auto impl = std::make_unique<Impl>();
    impl->port = port;
    impl->info_path = data_dir / kInfoFile;
    BridgeInfo info{impl->port, *token, static_cast<std::uint32_t>(::getpid())};
    auto text = json::to_json(info);
    if (!text)
        return fail(text.error().message);
    if (auto w = write_file_atomic(impl->info_path, *text, 0600); !w)
        return fail(fmt::format("{}: {}", impl->info_path.string(), os_error_text(w.error())));

    auto shared = std::make_shared<Shared>();
    shared->token = std::move(*token);
    shared->handler = std::move(handler);
    shared->options = std::move(options);
    impl->shared = shared;

    auto* arg = new AcceptArg{shared, std::move(listener)};
    auto thread = start_thread(kAcceptStack, false, &accept_entry, arg);
    if (!thread) {
        delete arg;
        // Nothing runs: the file this start wrote goes again, without the stop's wake and join.
        std::error_code ec;
        fs::remove(impl->info_path, ec);
        return fail(std::move(thread.error()));
    }
    impl->accept_thread = *thread;
    return Server(std::move(impl));
}

namespace {

// The calling user's own regular file that nobody else may write, read through one descriptor.
std::optional<std::string> read_own_file(const fs::path& path) {
    UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK));
    if (!fd)
        return std::nullopt;
    struct stat st {};
    if (::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != ::geteuid() ||
        (st.st_mode & (S_IWGRP | S_IWOTH)) != 0)
        return std::nullopt;
    std::string out;
    std::array<char, 4096> buf;
    for (;;) {
        ssize_t n = ::read(fd.get(), buf.data(), buf.size());
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return std::nullopt;
        }
        if (n == 0)
            return out;
        out.append(buf.data(), static_cast<std::size_t>(n));
        if (out.size() > kMaxInfoFile)
            return std::nullopt;
    }
}

// A live process whose real user is the caller's.
bool is_own_process(std::uint32_t pid) {
    if (pid == 0)
        return false;
    auto status = read_file_text(fs::path("/proc") / std::to_string(pid) / "status", kMaxInfoFile);
    if (!status)
        return false;
    std::string_view s = *status;
    auto field = [&](std::string_view name) -> std::string_view {
        std::size_t at = s.starts_with(name) ? 0 : s.find(fmt::format("\n{}", name));
        if (at == std::string_view::npos)
            return {};
        std::string_view rest = s.substr(at + (at == 0 ? 0 : 1) + name.size());
        rest = rest.substr(0, rest.find('\n'));
        std::size_t b = rest.find_first_not_of(" \t");
        return b == std::string_view::npos ? std::string_view{} : rest.substr(b);
    };
    std::string_view state = field("State:");
    if (state.empty() || state.front() == 'Z' || state.front() == 'X')
        return false;
    std::string_view uid = field("Uid:");
    unsigned long real = 0;
    auto [end, ec] = std::from_chars(uid.data(), uid.data() + uid.size(), real);
    return ec == std::errc{} && end != uid.data() && real == ::getuid();
}

std::optional<BridgeInfo> trusted_info(const fs::path& data_dir) {
    auto text = read_own_file(data_dir / kInfoFile);
    if (!text)
        return std::nullopt;
    auto info = json::from_json<BridgeInfo>(*text);
    if (!info || !is_token(info->token) || !is_own_process(info->pid))
        return std::nullopt;
    return std::move(*info);
}

} // namespace

Result<Reply, BridgeError> send_with_timeout(const fs::path& data_dir, std::string_view library,
                                             const EditRequest& request,
                                             std::chrono::milliseconds read_timeout) {
    auto info = trusted_info(data_dir);
    if (!info)
        return fail(BridgeError::not_running());
    UniqueFd conn = loopback::connect_to(info->port, kConnectTimeout);
    if (!conn)
        return fail(BridgeError::not_running());

    auto text = json::to_json(Envelope{kProtocol, info->token, std::string(library), request});
    if (!text)
        return fail(BridgeError::failed(text.error().message));
    text->push_back('\n');

    if (!set_timeout(conn.get(), SO_SNDTIMEO, kClientSendTimeout))
        return fail(BridgeError::failed(os_error_text(errno)));
    if (int e = send_all(conn.get(), *text); e != 0)
        return fail(BridgeError::failed(e < 0 ? std::string(kShortWrite) : os_error_text(e)));
    if (!set_timeout(conn.get(), SO_RCVTIMEO, read_timeout))
        return fail(BridgeError::failed(os_error_text(errno)));

    auto line = read_line(conn.get());
    if (!line || !utf8::is_valid(*line))
        return fail(BridgeError::failed(std::string(kNoAnswer)));
    auto reply = json::from_json<Reply>(trim_end(*line));
    if (!reply)
        return fail(BridgeError::failed(fmt::format("bad reply: {}", reply.error().message)));
    return std::move(*reply);
}

} // namespace kesta::ai::bridge
