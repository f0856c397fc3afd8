/*
 * Runs an HTTP or HTTPS server on a free loopback port that answers device pairing, the device's
 * own data and unpairing, and lets a test script any other answer. Each request is logged and then
 * decided in a fixed order: path prefix, moved server, scripted answers, built-in routes, and 404
 * if nothing fits. Tests change the state from their own thread while the server's threads read
 * it, so both sides take mutex_. The decision is made under the lock, but the answer is sent after
 * it is released.
 */
#include "fakes/dorsk/fake_dorsk.hpp"

#include "kesta/base/ascii.hpp"
#include "kesta/base/json_value.hpp"

#include <arpa/inet.h>
#include <dirent.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <cstdlib>

namespace kesta::fakes {
namespace {

constexpr std::string_view kApi = "/api/v1";

json::Value device_json(const std::string& id, const std::string& name) {
    json::Value v = json::Object{};
    v["id"] = id;
    v["name"] = name;
    // A fixed time keeps the replies the same in every run.
    v["createdAt"] = std::int64_t{1767225600};
    return v;
}

json::Value studio_json(const std::string& name) {
    json::Value v = json::Object{};
    v["id"] = "studio-1";
    v["name"] = name;
    return v;
}

int local_port(int fd, bool peer) {
    sockaddr_in addr{};
    socklen_t size = sizeof addr;
    const int rc = peer ? getpeername(fd, reinterpret_cast<sockaddr*>(&addr), &size)
                        : getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &size);
    // Descriptors that aren't sockets, unconnected sockets asked for a peer, and other address
    // families all end up here.
    if (rc != 0 || addr.sin_family != AF_INET)
        return -1;
    return ntohs(addr.sin_port);
}

// httplib hands a handler no socket, so the connection is found among the process's descriptors
// by its two ports, and shut: the client then sees the connection end without an answer.
void shut_connection(int server_port, int client_port) {
    DIR* dir = opendir("/proc/self/fd");
    if (!dir)
        return;
    while (dirent* entry = readdir(dir)) {
        // atoi gives 0 for "." and "..", so the next test skips them along with the standard
        // streams. The descriptor of the directory being read is skipped too.
        const int fd = std::atoi(entry->d_name);
        if (fd <= 2 || fd == dirfd(dir))
            continue;
        if (local_port(fd, false) == server_port && local_port(fd, true) == client_port) {
            // Lingering with a zero timeout makes the later close discard unsent data. The socket
            // is shut down but not closed, because httplib still owns the descriptor and will
            // close it itself.
            linger hard{1, 0};
            setsockopt(fd, SOL_SOCKET, SO_LINGER, &hard, sizeof hard);
            shutdown(fd, SHUT_RDWR);
        }
    }
    closedir(dir);
}

} // namespace

Answer Answer::json(int status, std::string body) {
    Answer a;
    a.status = status;
    a.body = std::move(body);
    return a;
}

// An empty code or message is left out of the object, so error(500, "", "") gives {"error":{}} and
// a client can be tested with incomplete errors.
Answer Answer::error(int status, std::string_view code, std::string_view message) {
    json::Value inner = json::Object{};
    if (!code.empty())
        inner["code"] = code;
    if (!message.empty())
        inner["message"] = message;
    json::Value envelope = json::Object{};
    envelope["error"] = std::move(inner);
    return json(status, json::write_value(envelope));
}

// The status and body of such an answer are never sent; answer() looks at reset first.
Answer Answer::cut() {
    Answer a;
    a.reset = true;
    return a;
}

// Returns the answer itself so that calls can be chained. A name given twice is kept twice.
Answer& Answer::header(std::string name, std::string value) {
    headers.emplace_back(std::move(name), std::move(value));
    return *this;
}

// Ignores the case of the name, as HTTP does, and returns the first match. For Authorization this
// is just the shortened value that handle() logged.
std::optional<std::string> LoggedRequest::header(std::string_view name) const {
    for (const auto& [key, value] : headers)
        if (ascii_iequals(key, name))
            return value;
    return std::nullopt;
}

FakeDorsk::FakeDorsk() : server_(std::make_unique<httplib::Server>()) {
    start();
}

FakeDorsk::FakeDorsk(const std::string& certificate, const std::string& key)
    : server_(std::make_unique<httplib::SSLServer>(certificate.c_str(), key.c_str())), tls_(true) {
    start();
}

// One handler takes every path for these five methods, so routing is left to handle(), and unknown
// paths are logged as well.
void FakeDorsk::start() {
    auto route = [this](const httplib::Request& req, httplib::Response& res) { handle(req, res); };
    server_->Get(".*", route);
    server_->Post(".*", route);
    server_->Put(".*", route);
    server_->Patch(".*", route);
    server_->Delete(".*", route);
    // The port is bound before the thread starts, so port_ is known and fixed when base() is first
    // called.
    port_ = server_->bind_to_any_port("127.0.0.1");
    thread_ = std::thread([this] { server_->listen_after_bind(); });
    // The constructor waits until the server runs, so the first request, or an immediate
    // destructor, doesn't come too early.
    while (!server_->is_running())
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

// stop() makes the listening call return; without it join() would wait forever. The thread must
// have ended before the members it uses are destroyed.
FakeDorsk::~FakeDorsk() {
    server_->stop();
    thread_.join();
}

std::string FakeDorsk::base() const {
    return (tls_ ? "https://127.0.0.1:" : "http://127.0.0.1:") + std::to_string(port_);
}

// The path is given without the "/api/v1" prefix and without a query. Answers for one method and
// path queue up in call order and are used once each: with times 2 the first two requests get this
// answer and the third falls through to the built-in route.
void FakeDorsk::script(std::string method, std::string path, Answer answer, int times) {
    std::lock_guard lock(mutex_);
    auto& queue = scripted_[{std::move(method), std::move(path)}];
    for (int i = 0; i < times; ++i)
        queue.push_back(answer);
}

void FakeDorsk::add_invite(std::string code, Invite state) {
    std::lock_guard lock(mutex_);
    invites_[std::move(code)] = state;
}

// Applies to the next successful pairing only; a failed one leaves it in place.
void FakeDorsk::issue_token(std::string token) {
    std::lock_guard lock(mutex_);
    next_token_ = std::move(token);
}

void FakeDorsk::add_device(std::string token, std::string id) {
    std::lock_guard lock(mutex_);
    devices_[std::move(token)] = Device{std::move(id), "Zelvik", false};
}

// A revoked device counts as unknown, though its entry is still there.
bool FakeDorsk::device_known(std::string_view id) const {
    std::lock_guard lock(mutex_);
    for (const auto& [token, device] : devices_)
        if (device.id == id && !device.revoked)
            return true;
    return false;
}

void FakeDorsk::set_studio_name(std::string name) {
    std::lock_guard lock(mutex_);
    studio_name_ = std::move(name);
}

// From then on requests with a bearer token are answered 410 with the new address; none ends this.
void FakeDorsk::move_to(std::optional<std::string> new_base) {
    std::lock_guard lock(mutex_);
    moved_to_ = std::move(new_base);
}

// Returns a copy made under the lock, so the caller can read it while more requests come in.
std::vector<LoggedRequest> FakeDorsk::log() const {
    std::lock_guard lock(mutex_);
    return log_;
}

// The function is called once per logged request, on a server thread and with mutex_ held.
void FakeDorsk::set_stamp(std::function<std::chrono::nanoseconds()> stamp) {
    std::lock_guard lock(mutex_);
    stamp_ = std::move(stamp);
}

// Logs the request, finds its device and picks the reply, all under one lock, so requests handled
// at the same time see whole state changes. The lock's scope ends before answer(), or a delayed
// reply would hold up every other request and the test's own calls.
void FakeDorsk::handle(const httplib::Request& req, httplib::Response& res) {
    Answer reply;
    {
        std::lock_guard lock(mutex_);
        LoggedRequest entry;
        entry.method = req.method;
        entry.path = req.path;
        // The query is taken from the raw target, so the log shows it exactly as sent, without
        // decoding.
        if (auto q = req.target.find('?'); q != std::string::npos)
            entry.query = req.target.substr(q + 1);
        entry.body = req.body;
        entry.client_port = req.remote_port;
        std::optional<std::string> token;
        for (const auto& [name, value] : req.headers) {
            if (ascii_iequals(name, "Authorization")) {
                if (value.starts_with("Bearer "))
                    token = value.substr(7);
                // The log keeps the scheme and the token's prefix, never the token.
                entry.headers.emplace_back(name, value.substr(0, std::min<std::size_t>(value.size(), 11)));
            } else {
                entry.headers.emplace_back(name, value);
            }
        }
        const Device* device = nullptr;
        // A token that is unknown or revoked leaves device null, just like a missing one. Routes
        // that need a device then answer 401.
        if (token) {
            auto it = devices_.find(*token);
            if (it != devices_.end() && !it->second.revoked)
                device = &it->second;
        }
        if (device)
            entry.device = device->id;
        if (stamp_)
            entry.at = stamp_();
        // Logged before routing, so requests that end in a 404 or a cut connection are in the log
        // too.
        log_.push_back(entry);

        const std::string_view path = req.path;
        if (!path.starts_with(kApi)) {
            reply = Answer::error(404, "not_found", "no such route");
        } else if (moved_to_ && token) {
            // Sent for any bearer token, known or not, and ahead of scripted answers. Requests
            // without a token go on to the routes below.
            json::Value inner = json::Object{};
            inner["code"] = "server_moved";
            inner["message"] = "studio moved";
            inner["newBaseUrl"] = *moved_to_;
            json::Value envelope = json::Object{};
            envelope["error"] = std::move(inner);
            reply = Answer::json(410, json::write_value(envelope));
        } else {
            const std::string route(path.substr(kApi.size()));
            // Scripted answers come before the built-in ones, so a test can make a working route
            // fail for a while.
            auto queued = scripted_.find({req.method, route});
            if (queued != scripted_.end() && !queued->second.empty()) {
                reply = std::move(queued->second.front());
                queued->second.pop_front();
            } else if (!builtin(req.method, route, req, device, reply)) {
                reply = Answer::error(404, "not_found", "no such route");
            }
        }
    }
    answer(req, res, reply);
}

// Returns false when the route isn't built in, which handle() turns into a 404. Pairing is tried
// first because it needs no device; the other two routes answer 401 without one.
bool FakeDorsk::builtin(const std::string& method, const std::string& route, const httplib::Request& req,
                        const Device* device, Answer& out) {
    if (method == "POST" && route == "/studio/devices") {
        out = pair(req);
        return true;
    }
    const bool me = method == "GET" && route == "/studio/me";
    const bool unpair = method == "DELETE" && route == "/studio/devices/current";
    if (!me && !unpair)
        return false;
    if (!device) {
        out = Answer::error(401, "unauthorized", "device token not accepted");
        return true;
    }
    if (unpair) {
        // device is a pointer to const, so its entry is found again by address to be changed. It
        // is flagged rather than erased, which also keeps the count behind new device ids from
        // going down.
        for (auto& [token, known] : devices_)
            if (&known == device)
                known.revoked = true;
        out = Answer::json(204, "");
        return true;
    }
    json::Value reply = json::Object{};
    reply["device"] = device_json(device->id, device->name);
    reply["studio"] = studio_json(studio_name_);
    out = Answer::json(200, json::write_value(reply));
    return true;
}

// Trades an invite code for a device token. Body errors give 400 and an unknown code 404, and only
// then does the invite's state choose the answer.
Answer FakeDorsk::pair(const httplib::Request& req) {
    auto body = json::parse_value(req.body);
    const json::Value* code = body && body->is_object() ? body->find("inviteCode") : nullptr;
    const json::Value* name = body && body->is_object() ? body->find("name") : nullptr;
    if (!code || !code->as_string() || !name || !name->as_string())
        return Answer::error(400, "bad_request", "inviteCode and name are required");
    auto invite = invites_.find(*code->as_string());
    if (invite == invites_.end())
        return Answer::error(404, "invite_invalid", "Mã mời không đúng");
    switch (invite->second) {
    case Invite::Used:
        return Answer::error(409, "invite_used", "Mã mời đã được dùng");
    case Invite::Expired:
        return Answer::error(410, "invite_expired", "Mã mời đã hết hạn");
    case Invite::Revoked:
        return Answer::error(403, "invite_revoked", "Mã mời đã bị thu hồi");
    case Invite::Valid:
        break;
    }
    // Marked as used only after every check has passed, so a malformed request doesn't spend the
    // invite. A second pairing with the same code gets 409.
    invite->second = Invite::Used;
    // A token set by issue_token() is taken once. Otherwise tokens are numbered dkd_fake1,
    // dkd_fake2 and so on, and the number rises only when one is made here.
    const std::string token =
        next_token_ ? *std::exchange(next_token_, std::nullopt) : "dkd_fake" + std::to_string(++issued_);
    const std::string id = "dev-" + std::to_string(devices_.size() + 1);
    devices_[token] = Device{id, *name->as_string(), false};
    json::Value reply = json::Object{};
    reply["token"] = token;
    reply["device"] = device_json(id, *name->as_string());
    reply["studio"] = studio_json(studio_name_);
    return Answer::json(201, json::write_value(reply));
}

// Runs without the lock. The delay comes first, so it also applies to a cut: the client waits and
// then loses the connection.
void FakeDorsk::answer(const httplib::Request& req, httplib::Response& res, const Answer& a) {
    if (a.delay.count() > 0)
        std::this_thread::sleep_for(a.delay);
    if (a.reset) {
        // The two ports identify the connection: the server's own and the client's.
        shut_connection(port_, req.remote_port);
        return;
    }
    res.status = a.status;
    for (const auto& [name, value] : a.headers)
        res.set_header(name, value);
    // HTTP allows no body with 204 or 304, so none is set even if the answer has one.
    if (a.status != 204 && a.status != 304)
        res.set_content(a.body, a.content_type);
}

} // namespace kesta::fakes
