#include "kesta/collect/server.hpp"

#include "kesta/base/constant_time.hpp"
#include "kesta/base/file_text.hpp"
#include "kesta/base/handles.hpp"
#include "kesta/base/log.hpp"
#include "kesta/base/loopback.hpp"
#include "kesta/base/os_error.hpp"
#include "kesta/base/pool.hpp"
#include "kesta/base/sha256.hpp"
#include "kesta/collect/add.hpp"
#include "kesta/collect/http.hpp"
#include "kesta/collect/pairing.hpp"
#include "kesta/collect/routes.hpp"

#include <fmt/core.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <list>
#include <thread>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

namespace kesta::collect {

namespace {

constexpr std::string_view kLogTarget = "kesta_collect";
constexpr std::string_view kAuthTarget = "kesta_collect::auth";
constexpr std::string_view kTokenFile = "collect-tokens.json";
constexpr int kBacklog = 128;

// The stack size a thread gets when nobody asks for one.
std::size_t default_stack() {
    pthread_attr_t attr;
    std::size_t size = 8 * 1024 * 1024;
    if (pthread_attr_init(&attr) == 0) {
        (void)pthread_attr_getstacksize(&attr, &size);
        pthread_attr_destroy(&attr);
    }
    return size;
}

// Wakes an accept loop that waits on `port`: a connection made and dropped at once.
void poke(std::uint16_t port) {
    (void)loopback::connect_to(port, std::chrono::milliseconds(500));
}

Result<std::vector<Entry>, CollectError> load_tokens(const std::filesystem::path& path) {
    auto text = read_file_text(path);
    if (!text) {
        if (text.error() == std::errc::no_such_file_or_directory)
            return std::vector<Entry>{};
        return fail(
            CollectError::state_dir(fmt::format("{}: {}", path.string(), os_error_text(text.error()))));
    }
    auto file = read_token_file(*text);
    if (!file) {
        // The file stays as it is: the next pairing replaces it.
        log::Fields f;
        f.text("message", fmt::format("collect-tokens.json unreadable, ignoring: {}", file.error().message));
        f.text("path", path.string());
        log::write(log::Level::Warn, kAuthTarget, f);
        return std::vector<Entry>{};
    }
    return std::move(file->tokens);
}

// Whether bytes wait to be read on a socket.
bool has_bytes(int fd) {
    int n = 0;
    return ::ioctl(fd, FIONREAD, &n) == 0 && n > 0;
}

// The connection threads of one server: started by its accept loop, joined by it as they end
// and, at the stop, woken by shutting their sockets and joined all.
//
// Past the bound a newcomer is answered 503, unless a connection has sent nothing at all for
// `silent_hold`: that one is given up (closed unanswered) and the newcomer takes over its place at
// once. A connection whose first byte has come is a request being made, however slowly the rest
// comes, and is never given up. The listener is on loopback only, so every client is the same
// peer: any local process may bind any address of 127.0.0.0/8, and none is told apart by it.
class Connections {
public:
    explicit Connections(std::chrono::milliseconds silent_hold) : silent_hold_(silent_hold) {}
    Connections(const Connections&) = delete;
    Connections& operator=(const Connections&) = delete;
    ~Connections() { stop_all(); }

    // Takes a place in `ctx.active` for a new connection: a free one, else a silent one's.
    bool take_place(Ctx& ctx) {
        std::lock_guard lk(mu_);
        if (ctx.active.fetch_add(1) < kMaxActive)
            return true;
        ctx.active.fetch_sub(1);
        return give_up_oldest_silent();
    }

    // Takes the connection, its place already taken; on failure it is closed and the system's text
    // answered.
    Result<void, std::string> start(const std::shared_ptr<Ctx>& ctx, UniqueFd conn) {
        std::list<Slot>::iterator slot;
        {
            std::lock_guard lk(mu_);
            slot = slots_.emplace(slots_.end());
            slot->fd = conn.get();
            slot->accepted = std::chrono::steady_clock::now();
        }
        auto* arg = new Arg{this, &*slot, ctx, std::move(conn)};
        auto thread = start_thread(stack_, false, &Connections::entry, arg);
        std::lock_guard lk(mu_);
        if (!thread) {
            slots_.erase(slot);
            delete arg; // closes the connection unanswered
            return fail(std::move(thread.error()));
        }
        slot->thread = *thread;
        slot->started = true;
        return {};
    }

    // Joins the threads that have ended.
    void reap() {
        join(take([](const Slot& s) { return s.started && s.done; }));
    }

    // Called by the accept thread only, so no thread starts meanwhile; a running thread still
    // writes to its slot, which therefore goes only after the join.
    void stop_all() {
        std::vector<pthread_t> running;
        {
            std::lock_guard lk(mu_);
            for (const auto& s : slots_) {
                if (s.fd >= 0)
                    (void)::shutdown(s.fd, SHUT_RDWR);
                if (s.started)
                    running.push_back(s.thread);
            }
        }
        join(running);
        std::lock_guard lk(mu_);
        slots_.clear();
    }

private:
    struct Slot {
        pthread_t thread{};
        // -1 once the thread has let go of it, so a shutdown never reaches a reused number.
        int fd = -1;
        bool started = false;
        bool done = false;
        std::chrono::steady_clock::time_point accepted;
        // The request's first bytes have come.
        bool begun = false;
        // Given up for a newer connection, which holds its place from then on.
        bool given_up = false;
    };
    struct Arg {
        Connections* owner;
        Slot* slot;
        std::shared_ptr<Ctx> ctx;
        UniqueFd conn;
    };

    // Given-up handlers still on their way out; past this many, nothing more is given up until
    // some have gone, so a flood on a stalled machine cannot pile up threads.
    static constexpr std::size_t kMaxLeaving = kMaxActive;

    // Under mu_: gives up the oldest connection that has sent nothing for the hold, leaving its
    // place to the caller.
    bool give_up_oldest_silent() {
        const auto now = std::chrono::steady_clock::now();
        Slot* oldest = nullptr;
        std::size_t leaving = 0;
        for (auto& s : slots_) {
            leaving += s.given_up && !s.done ? 1 : 0;
            if (!oldest && !s.begun && !s.given_up && !s.done && s.fd >= 0 &&
                now - s.accepted >= silent_hold_ && !has_bytes(s.fd))
                oldest = &s;
        }
        if (!oldest || leaving >= kMaxLeaving)
            return false;
        // Its thread sees the connection end, or is told so when bytes come after all, and closes
        // it unanswered.
        oldest->given_up = true;
        (void)::shutdown(oldest->fd, SHUT_RDWR);
        return true;
    }

    // The request has begun; false when it was given up first.
    bool begin(Slot& slot) {
        std::lock_guard lk(mu_);
        slot.begun = true;
        return !slot.given_up;
    }

    static void* entry(void* raw) {
        std::unique_ptr<Arg> arg(static_cast<Arg*>(raw));
        set_thread_name("kesta-collect-req");
        auto* owner = arg->owner;
        auto* slot = arg->slot;
        const ConnectionWatch watch{[owner, slot] { return owner->begin(*slot); }};
        try {
            handle_connection(*arg->ctx, arg->conn.get(), watch);
        } catch (...) {
            // Whatever a route throws ends this connection only.
        }
        {
            std::lock_guard lk(owner->mu_);
            slot->fd = -1;
        }
        arg->conn.reset();
        std::shared_ptr<Ctx> ctx = std::move(arg->ctx);
        arg.reset();
        std::lock_guard lk(owner->mu_);
        // A given-up connection's place went to the one that took it over.
        if (!slot->given_up)
            ctx->active.fetch_sub(1);
        slot->done = true;
        return nullptr;
    }

    template <class Pred>
    std::vector<pthread_t> take(Pred pred) {
        std::vector<pthread_t> out;
        std::lock_guard lk(mu_);
        for (auto it = slots_.begin(); it != slots_.end();) {
            if (pred(*it)) {
                out.push_back(it->thread);
                it = slots_.erase(it);
            } else {
                ++it;
            }
        }
        return out;
    }

    static void join(const std::vector<pthread_t>& threads) {
        for (auto t : threads)
            (void)pthread_join(t, nullptr);
    }

    const std::chrono::milliseconds silent_hold_;
    std::mutex mu_;
    std::list<Slot> slots_;
    const std::size_t stack_ = default_stack();
};

struct AcceptArg {
    std::shared_ptr<Ctx> ctx;
    std::shared_ptr<std::atomic<bool>> stop;
    UniqueFd listener;
};

void answer_busy(const Ctx& ctx, int fd) {
    const auto headers = json_headers(std::nullopt);
    write_response(fd, 503, R"({"error":"busy, try again"})", headers,
                   Timing{ctx.clock, ctx.limits.receive_cap, ctx.limits.send});
}

void accept_loop(AcceptArg& arg) {
    Connections conns(arg.ctx->limits.silent_hold);
    for (;;) {
        auto accepted = loopback::accept_one(arg.listener.get());
        if (arg.stop->load())
            break;
        if (!accepted) {
            // Out of descriptors the error repeats at once; a pause keeps the loop from spinning.
            if (accepted.error() != EINTR && accepted.error() != ECONNABORTED)
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
            continue;
        }
        UniqueFd conn = std::move(accepted->fd);
        const int on = 1;
        (void)setsockopt(conn.get(), IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
        conns.reap();
        if (!conns.take_place(*arg.ctx)) {
            answer_busy(*arg.ctx, conn.get());
            continue;
        }
        if (!conns.start(arg.ctx, std::move(conn)))
            arg.ctx->active.fetch_sub(1);
    }
    arg.listener.reset();
    conns.stop_all();
    // The expiry sleeps end with the server; nothing is expired by the stop.
    if (arg.ctx->pairing)
        arg.ctx->pairing->stop_timers();
}

void* accept_entry(void* raw) {
    std::unique_ptr<AcceptArg> arg(static_cast<AcceptArg*>(raw));
    set_thread_name("kesta-collect");
    try {
        accept_loop(*arg);
    } catch (...) {
        // Only an allocation can throw here; the server then ends as if stopped.
    }
    return nullptr;
}

} // namespace

std::string CollectError::message() const {
    if (kind_ == Kind::NoFreePort)
        return fmt::format("no free port in 127.0.0.1:{}..{}", first_, end_);
    return fmt::format("state dir: {}", text_);
}

std::string token_hash(std::string_view token) {
    return sha256_hex(token);
}

bool is_valid_token(const Ctx& ctx, std::string_view token) {
    const auto hash = token_hash(token);
    bool found = false;
    std::lock_guard lk(ctx.tokens.mu);
    for (const auto& e : ctx.tokens.entries)
        found |= constant_time_equal(hash, e.hash);
    return found;
}

std::vector<Route> collect_routes() {
    // Ping, the CORS preflight and the embed pages are answered by the checks themselves.
    return {
        {"POST", "/api/v1/pair", false, pair_start},
        {"POST", "/api/v1/pair/confirm", false, pair_confirm},
        {"POST", "/api/v1/probe", true, probe},
        {"POST", "/api/v1/items/add-from-urls", true, add_from_urls},
        {"POST", "/api/v1/items/add-from-data", true, add_from_data},
        {"POST", "/api/v1/items/add-from-bytes", true, add_from_bytes},
        {"POST", "/api/v1/items/add-bookmark", true, add_bookmark},
        {"POST", "/api/v1/items/reveal", true, reveal_items},
        {"GET", "/api/v1/folders", true, list_folders},
        {"POST", "/api/v1/folders", true, create_folder},
        {"GET", "/api/v1/tags", true, list_tags},
        {"GET", "/api/v1/status", true, collect_status},
    };
}

CollectHandle::CollectHandle(std::shared_ptr<Ctx> ctx, std::shared_ptr<std::atomic<bool>> stop,
                             pthread_t accept, std::uint16_t port)
    : ctx_(std::move(ctx)), stop_(std::move(stop)), accept_(accept), port_(port) {}

CollectHandle::CollectHandle(CollectHandle&& other) noexcept
    : ctx_(std::move(other.ctx_)), stop_(std::move(other.stop_)),
      accept_(std::exchange(other.accept_, std::nullopt)), port_(other.port_) {}

CollectHandle& CollectHandle::operator=(CollectHandle&& other) noexcept {
    if (this != &other) {
        stop();
        ctx_ = std::move(other.ctx_);
        stop_ = std::move(other.stop_);
        accept_ = std::exchange(other.accept_, std::nullopt);
        port_ = other.port_;
    }
    return *this;
}

CollectHandle::~CollectHandle() {
    stop();
}

void CollectHandle::stop() {
    if (!accept_)
        return;
    if (!stop_->exchange(true))
        poke(port_);
    (void)pthread_join(*accept_, nullptr);
    accept_.reset();
}

Result<void, std::error_code> CollectHandle::revoke_all_tokens() {
    std::lock_guard lk(ctx_->tokens.mu);
    ctx_->tokens.entries.clear();
    std::error_code ec;
    std::filesystem::remove(ctx_->tokens.path, ec);
    if (ec && ec != std::errc::no_such_file_or_directory)
        return fail(ec);
    return {};
}

Result<CollectHandle, CollectError> start(CollectConfig config, std::shared_ptr<CollectSink> sink,
                                          StartOptions options) {
    const auto token_path = config.state_dir / kTokenFile;
    auto entries = load_tokens(token_path);
    if (!entries)
        return fail(std::move(entries.error()));

    const std::uint16_t count = config.port_count == 0 ? 1 : config.port_count;
    const auto end = static_cast<std::uint16_t>(std::min<std::uint32_t>(config.first_port + count, 65535));
    UniqueFd listener;
    for (std::uint32_t p = config.first_port; p < end && !listener; ++p)
        if (auto bound = loopback::listen_on(static_cast<std::uint16_t>(p), kBacklog))
            listener = std::move(*bound);
    if (!listener)
        return fail(CollectError::no_free_port(config.first_port, end));
    const auto port = loopback::port_of(listener.get());

    auto ctx = std::make_shared<Ctx>();
    ctx->downloads.agent.resolver = std::make_shared<GuardedResolver>();
    ctx->downloads.limiter = std::make_shared<DownloadLimiter>();
    ctx->downloads.max_bytes = config.max_bytes;
    ctx->downloads.clock = options.clock;
    ctx->config = std::move(config);
    ctx->tokens.path = token_path;
    ctx->tokens.entries = std::move(*entries);
    ctx->limits = options.limits;
    ctx->clock = std::move(options.clock);
    ctx->sink = std::move(sink);
    ctx->pairing = std::make_shared<Pairing>(ctx->clock, std::move(options.random));
    ctx->routes = collect_routes();
    std::ranges::move(options.routes, std::back_inserter(ctx->routes));
    ctx->port = port;

    auto stop = std::make_shared<std::atomic<bool>>(false);
    auto* arg = new AcceptArg{ctx, stop, std::move(listener)};
    auto thread = start_thread(default_stack(), false, &accept_entry, arg);
    if (!thread) {
        delete arg;
        return fail(CollectError::state_dir(std::move(thread.error())));
    }

    log::Fields f;
    f.text("message", "kesta-collect listening on 127.0.0.1");
    f.debug("port", std::to_string(port));
    log::write(log::Level::Info, kLogTarget, f);
    return CollectHandle(std::move(ctx), std::move(stop), *thread, port);
}

} // namespace kesta::collect
