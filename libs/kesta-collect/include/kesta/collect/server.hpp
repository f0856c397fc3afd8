#pragma once
// The collection server: a loopback HTTP/1.1 server for the paired browser companion. `start` binds
// the first free port of a range on 127.0.0.1 and runs the accept thread "kesta-collect"; each
// connection is served on a thread of its own ("kesta-collect-req", at most 32 at once), which the
// server owns and joins when the handle goes. The server reaches the application only through its
// CollectSink.
#include "kesta/base/result.hpp"
#include "kesta/collect/download.hpp"
#include "kesta/collect/net.hpp"
#include "kesta/collect/records.hpp"

#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include <pthread.h>

namespace kesta::collect {

// Fills the buffer with random bytes from the system; tests pass a fake one.
using RandomFill = std::function<Result<void, std::error_code>(std::span<unsigned char>)>;
// A list of origins read each time it is needed, so that one known only after the start can join.
using OriginList = std::function<std::vector<std::string>()>;

struct CollectConfig {
    // Compared byte for byte with a request's Origin header.
    std::vector<std::string> allowed_origins;
    // Holds collect-tokens.json.
    std::filesystem::path state_dir;
    // Largest file one download may produce.
    std::uint64_t max_bytes = 0;
    std::uint16_t first_port = 0;
    // 0 counts as 1.
    std::uint16_t port_count = 0;
    // The origins that serve the application's own interface: the embed pages' frame-ancestors.
    OriginList ui_origins;
};

// Times and sizes of the request machinery; the application passes these defaults.
struct ServerLimits {
    std::chrono::milliseconds head{10'000};
    std::chrono::milliseconds body{120'000};
    // A pairing body is a few bytes that anyone may send: it gets a few seconds, not two minutes.
    std::chrono::milliseconds pair_body{5'000};
    std::uint64_t max_body = 67'108'864;
    // The longest single receive, so a deadline is looked at again at least this often.
    std::chrono::milliseconds receive_cap{5'000};
    std::chrono::milliseconds send{5'000};
    // Past the bound, a newcomer may take the place of a connection that has sent nothing for this
    // long; a client on this machine sends its request at once.
    std::chrono::milliseconds silent_hold{2'000};
};

// At most this many connections are handled at once; the next one is answered 503 unless a silent
// connection gives up its place.
inline constexpr std::uint64_t kMaxActive = 32;

class CollectError {
public:
    enum class Kind : std::uint8_t { StateDir, NoFreePort };

    static CollectError state_dir(std::string text) {
        return CollectError(Kind::StateDir, std::move(text), 0, 0);
    }
    static CollectError no_free_port(std::uint16_t first, std::uint16_t end) {
        return CollectError(Kind::NoFreePort, {}, first, end);
    }

    Kind kind() const { return kind_; }
    // "state dir: <text>" or "no free port in 127.0.0.1:<first>..<end>".
    std::string message() const;

private:
    CollectError(Kind kind, std::string text, std::uint16_t first, std::uint16_t end)
        : kind_(kind), text_(std::move(text)), first_(first), end_(end) {}

    Kind kind_;
    std::string text_;
    std::uint16_t first_ = 0;
    std::uint16_t end_ = 0;
};

// What the sink's status gives for GET /api/v1/status.
struct CollectStatus {
    std::string appVersion;
    std::string libraryName;
    std::optional<std::string> downloadDir;
    bool downloadDirAuto = false;
    std::optional<std::string> downloadDirDorsk;
};

struct VFolder {
    std::int64_t id = 0;
    std::optional<std::int64_t> parentId;
    std::string name;
};

// The cleaned details of one saved item, as the sink reads them during a call.
struct ImportMeta {
    std::string sourceUrl{};
    std::vector<std::string> tags{};
    std::vector<std::int64_t> vfolderIds{};
    std::optional<std::string> pageUrl{};
    std::optional<std::string> title{};
    std::optional<std::string> note{};
    std::optional<std::uint8_t> rating{};
};

// A bookmark's cover: its bytes and one of "jpg", "png", "webp", "gif".
struct CoverPicture {
    std::string bytes;
    std::string ext;
};

struct DownloadDir {
    std::filesystem::path path;
    // The application set the folder up just now.
    bool created = false;
};

struct BookmarkAdded {
    std::int64_t id = 0;
    bool existed = false;
};

// Why the sink did not do what a route asked. A refusal of the application's lock is answered as
// a locked save is (409 with the text); any other goes by the route's own rule.
struct SinkRefusal {
    enum class Kind : std::uint8_t { Refused, Locked };
    Kind kind = Kind::Refused;
    std::string text;
};

// The server's only way into the application. Called from any connection thread at once; every
// operation must be safe for that. No lock of the server is held during a call, except the save
// lock around find_duplicate and import (which therefore must not save through the server).
class CollectSink {
public:
    virtual ~CollectSink() = default;
    virtual CollectStatus status() = 0;
    virtual std::vector<VFolder> vfolders() = 0;
    virtual std::vector<std::string> tags() = 0;
    virtual void show_pairing_code(std::string_view client_name, std::string_view code) = 0;
    virtual void pairing_finished() = 0;
    virtual Result<DownloadDir, std::string> prepare_download_dir() = 0;
    virtual std::optional<std::int64_t> find_duplicate(const std::filesystem::path& file,
                                                       const ImportMeta& meta) = 0;
    virtual void saved(std::span<const std::int64_t> added, std::span<const std::int64_t> duplicates) = 0;
    // Nothing when the application took the request.
    virtual Result<void, SinkRefusal> reveal(std::span<const std::int64_t> ids) = 0;
    virtual Result<VFolder, SinkRefusal> create_vfolder(std::optional<std::int64_t> parent,
                                                        std::string_view name) = 0;
    virtual Result<std::int64_t, std::string> import(const std::filesystem::path& file,
                                                     const ImportMeta& meta) = 0;
    virtual Result<BookmarkAdded, SinkRefusal> add_bookmark(const ImportMeta& meta,
                                                            const std::optional<CoverPicture>& cover) = 0;
};

// The paired clients: only their token hashes, behind the list's own mutex.
struct TokenStore {
    std::filesystem::path path;
    mutable std::mutex mu;
    std::vector<Entry> entries;
};

struct Request;
struct Ctx;
class Pairing;

// A route's answer: the status and the JSON body (none for 204).
struct Reply {
    int status = 200;
    json::Value body;
};

using RouteHandler = std::function<Reply(Ctx&, Request&)>;

// One row of the route table: method and path compared exactly.
struct Route {
    std::string method;
    std::string path;
    // False only for the pairing routes, which need an allowed Origin instead of a token.
    bool token = true;
    RouteHandler handler;
};

// The state one running server shares among its accept thread, connection threads, handle and
// savers; it lives until the last of them lets go.
struct Ctx {
    CollectConfig config;
    TokenStore tokens;
    DownloadSettings downloads;
    ServerLimits limits;
    SteadyClock clock;
    std::shared_ptr<CollectSink> sink;
    std::vector<Route> routes;
    std::shared_ptr<Pairing> pairing;
    // Places held by connections being handled; tested before the addition, so never more than
    // kMaxActive. A connection given up for a newer one passes its place on, its thread leaving.
    std::atomic<std::uint64_t> active{0};
    // Held across one saved file's duplicate check and its import, so that copies of one picture
    // saved at once (one address listed twice, or two addresses of the same bytes) make one item.
    std::mutex save_mu;
    std::uint16_t port = 0;

    Clock::time_point now() const { return clock ? clock() : Clock::now(); }
};

// The token's SHA-256 as 64 lower-case hex digits: what the token list stores.
std::string token_hash(std::string_view token);

// True when the token's hash matches a paired client. Every stored hash is compared in constant
// time, without stopping at a match; an empty list is false.
bool is_valid_token(const Ctx& ctx, std::string_view token);

struct StartOptions {
    ServerLimits limits;
    // Empty: the steady clock.
    SteadyClock clock;
    // Empty: the kernel's random source.
    RandomFill random;
    // Rows besides the server's own table (tests add routes of their own here).
    std::vector<Route> routes;
};

// What the application keeps of a running server; dropping it stops the server: the accept
// thread ends, open connections are closed and their threads joined.
class CollectHandle {
public:
    CollectHandle(CollectHandle&& other) noexcept;
    CollectHandle& operator=(CollectHandle&& other) noexcept;
    CollectHandle(const CollectHandle&) = delete;
    CollectHandle& operator=(const CollectHandle&) = delete;
    ~CollectHandle();

    std::uint16_t port() const { return port_; }
    const std::shared_ptr<Ctx>& ctx() const { return ctx_; }

    // Forgets every paired client and deletes the token file (already gone is success). On a
    // failure to delete the list stays empty and the error is answered.
    Result<void, std::error_code> revoke_all_tokens();

private:
    friend Result<CollectHandle, CollectError> start(CollectConfig, std::shared_ptr<CollectSink>,
                                                     StartOptions);
    CollectHandle(std::shared_ptr<Ctx> ctx, std::shared_ptr<std::atomic<bool>> stop, pthread_t accept,
                  std::uint16_t port);
    void stop();

    std::shared_ptr<Ctx> ctx_;
    std::shared_ptr<std::atomic<bool>> stop_;
    std::optional<pthread_t> accept_;
    std::uint16_t port_ = 0;
};

// A cheap copy of the running server's state for the application's own saves.
class CollectSaver {
public:
    explicit CollectSaver(const CollectHandle& handle) : ctx_(handle.ctx()) {}
    explicit CollectSaver(std::shared_ptr<Ctx> ctx) : ctx_(std::move(ctx)) {}
    const std::shared_ptr<Ctx>& ctx() const { return ctx_; }

    // Saves one picture from the first of at most four candidate addresses that downloads, on the
    // caller's thread: the batch reply, or the failure text when nothing was saved. `meta` goes to
    // the sink as given, with the saved address as its source.
    Result<json::Value, std::string> save_url(const std::vector<std::string>& candidates,
                                              std::string_view referer, ImportMeta meta) const;

private:
    std::shared_ptr<Ctx> ctx_;
};

// The server's own route table: the rows each route family adds.
std::vector<Route> collect_routes();

// Loads the token file, binds the first free port, starts the accept thread and returns once it
// runs.
Result<CollectHandle, CollectError> start(CollectConfig config, std::shared_ptr<CollectSink> sink,
                                          StartOptions options = {});

} // namespace kesta::collect
