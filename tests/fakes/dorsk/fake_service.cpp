// The fake's transport, its checks of every request, the request log, pairing and the control
// API; the routes of albums, the final review and the studio live beside it.
#include "fakes/dorsk/fake_service.hpp"

#include "fakes/connection.hpp"
#include "fakes/dorsk/fake_wire.hpp"
#include "kesta/base/ascii.hpp"

#include <poll.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdlib>
#include <set>

namespace kesta::fakes {
namespace {

using namespace wire;
constexpr std::string_view kControl = "/__control/";
constexpr std::size_t kBodyMax = 64 * 1024 * 1024;

// "https://a.test/" and "https://a.test" name one origin.
std::string_view without_slash(std::string_view url) {
    while (url.ends_with('/'))
        url.remove_suffix(1);
    return url;
}

// Objects' keys in strictly ascending byte order, seen while nlohmann reads the text on its own.
class SortedKeys final : public nlohmann::json_sax<Json> {
public:
    // Empty while nothing is wrong. A callback that returns false ends the parse, so the first
    // problem found is the one kept.
    std::string problem;

    bool null() override { return true; }
    bool boolean(bool) override { return true; }
    bool number_integer(number_integer_t) override { return true; }
    bool number_unsigned(number_unsigned_t) override { return true; }
    bool number_float(number_float_t, const string_t&) override { return true; }
    bool string(string_t&) override { return true; }
    bool binary(binary_t&) override { return true; }
    bool start_object(std::size_t) override {
        // Each open object gets its own entry, empty until its first key. In {"a":{"z":1},"b":2}
        // the inner object starts afresh, so "z" is compared with nothing, and "b" is later
        // compared with "a", not with "z". Arrays need no entry, as the objects inside them push
        // their own.
        last_.emplace_back();
        return true;
    }
    // The parser hands over the key with its escapes already decoded, so the order is that of the
    // real names, not of their spelling in the text. A key always follows start_object(), so last_
    // is not empty here.
    bool key(string_t& k) override {
        auto& last = last_.back();
        // Strictly ascending means an equal key fails as well. After "b", another "b" is reported
        // as given twice and "a" as out of order.
        if (last && !(*last < k)) {
            problem = *last == k ? "member \"" + k + "\" given twice" : "member \"" + k + "\" out of order";
            return false;
        }
        last = k;
        return true;
    }
    bool end_object() override {
        // Drops the closed object's entry, so the enclosing object goes on from its own last key.
        last_.pop_back();
        return true;
    }
    bool start_array(std::size_t) override { return true; }
    bool end_array() override { return true; }
    bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception& e) override {
        problem = std::string("malformed JSON: ") + e.what();
        return false;
    }

private:
    // A stack with one entry per object now open: the last key seen in it, or none before the
    // first.
    std::vector<std::optional<std::string>> last_;
};

// White space outside strings.
bool compact(std::string_view text) {
    bool in_string = false;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (in_string) {
            // An escape takes the next character with it, so an escaped quote does not end the
            // string: in "a\" b" the space still counts as inside. Without the skip, the rest of
            // the text would be read with inside and outside swapped.
            if (c == '\\')
                ++i;
            else if (c == '"')
                in_string = false;
        } else if (c == '"') {
            in_string = true;
        } else if (c == ' ' || c == '\t' || c == '\n' || c == '\r') {
            return false;
        }
    }
    return true;
}

// What is wrong with a JSON body, or empty.
std::string body_problem(std::string_view body) {
    SortedKeys keys;
    // The final true makes the parser demand the end of the text after the value, so {"a":1}x is
    // malformed rather than accepted for its first part.
    Json::sax_parse(body, &keys, Json::input_format_t::json, true);
    if (!keys.problem.empty())
        return keys.problem;
    if (!compact(body))
        return "body is not compact JSON";
    return {};
}

// The names are matched exactly, in lower case. An unknown name gives none, which lets control()
// fall through to its 404 instead of storing an invite in some default state.
std::optional<Invite> invite_named(std::string_view name) {
    if (name == "valid")
        return Invite::Valid;
    if (name == "used")
        return Invite::Used;
    if (name == "expired")
        return Invite::Expired;
    if (name == "revoked")
        return Invite::Revoked;
    return std::nullopt;
}
} // namespace

Answer Answer::json(int status, std::string body) {
    Answer a;
    a.status = status;
    a.body = std::move(body);
    return a;
}

Answer Answer::error(int status, std::string_view code, std::string_view message) {
    // Starts as an object, not null, so that with both texts empty the body is {"error":{}} rather
    // than {"error":null}.
    Json inner = Json::object();
    if (!code.empty())
        inner["code"] = code;
    if (!message.empty())
        inner["message"] = message;
    return json(status, Json{{"error", inner}}.dump());
}

Answer Answer::cut() {
    Answer a;
    // The status keeps its default of 200 but is not sent: answer() shuts the connection before it
    // sets one, and handle() logs 0.
    a.reset = true;
    return a;
}

Answer Answer::stalled() {
    Answer a;
    a.stall = true;
    return a;
}

Answer& Answer::header(std::string name, std::string value) {
    headers.emplace_back(std::move(name), std::move(value));
    // Returned for chaining, as pair() does to add "Retry-After" to an envelope.
    return *this;
}

std::optional<std::string> LoggedRequest::header(std::string_view name) const {
    // Names match without regard to case, and the first match wins when a header was sent more
    // than once.
    for (const auto& [key, value] : headers)
        if (ascii_iequals(key, name))
            return value;
    return std::nullopt;
}

FakeDorsk::FakeDorsk(FakeOptions options) : options_(std::move(options)) {
    // The plain server runs with or without TLS. Both servers lead to the same handle(), which
    // tells them apart by the local port of the request.
    plain_ = std::make_unique<httplib::Server>();
    start(*plain_, port_, plain_thread_);
    if (options_.tls) {
        secure_ =
            std::make_unique<httplib::SSLServer>(options_.tls->first.c_str(), options_.tls->second.c_str());
        start(*secure_, tls_port_, secure_thread_);
    }
}

void FakeDorsk::start(httplib::Server& server, int& port, std::thread& thread) {
    // The handlers keep `this`, one reason why the fake can't be copied and why its destructor
    // joins the server threads before the members go.
    auto route = [this](const httplib::Request& req, httplib::Response& res) { handle(req, res); };
    server.Get(".*", route);
    server.Post(".*", route);
    server.Put(".*", route);
    server.Patch(".*", route);
    server.Delete(".*", route);
    // Bounded: a body above 64 MiB is refused with 413, a stalled connection ends within 60 s.
    server.set_payload_max_length(kBodyMax);
    server.set_read_timeout(60);
    server.set_write_timeout(60);
    // A kept connection holds its worker while it idles; with httplib's default of one worker a core,
    // a client's many upload connections would wait for each other. Stopping the server waits for
    // each idle one too, so it idles a second at most.
    server.new_task_queue = [] { return new httplib::ThreadPool(96); };
    server.set_keep_alive_timeout(1);
    // Binding comes before the thread starts, so the port the kernel chose is known here. The wait
    // below returns only when the server runs, so a test can connect as soon as the constructor is
    // done.
    port = server.bind_to_any_port("127.0.0.1");
    thread = std::thread([&server] { server.listen_after_bind(); });
    while (!server.is_running())
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

FakeDorsk::~FakeDorsk() {
    // Stalled requests let go first, or stopping the servers would wait for them.
    stopping_ = true;
    // Stop comes before join, because the thread sits in listen_after_bind() until its server is
    // stopped; joining first would wait for ever.
    plain_->stop();
    plain_thread_.join();
    if (secure_) {
        secure_->stop();
        secure_thread_.join();
    }
}

// The plain HTTP address, also when TLS is on; the HTTPS side is reached through tls_port().
std::string FakeDorsk::base() const {
    return "http://127.0.0.1:" + std::to_string(port_) + options_.prefix;
}

void FakeDorsk::script(std::string method, std::string path, Answer answer, int times) {
    std::lock_guard lock(mutex_);
    // Answers join the end of the route's queue, so repeated calls add up: A twice and then B are
    // served as A, A, B. The path is the one below "/api/v1", such as "/studio/me", since serve()
    // looks the queue up by that.
    auto& queue = scripted_[{std::move(method), std::move(path)}];
    for (int i = 0; i < times; ++i)
        queue.push_back(answer);
}

void FakeDorsk::clear_scripts() {
    std::lock_guard lock(mutex_);
    scripted_.clear();
}

void FakeDorsk::add_invite(std::string code, Invite state) {
    std::lock_guard lock(mutex_);
    invites_[std::move(code)] = state;
}

// Used for one pairing only, and a second call before then replaces the first. serve() knows only
// tokens that begin with "dkd_", so a token without that prefix is handed out by the pairing but
// not accepted afterwards.
void FakeDorsk::issue_token(std::string token) {
    std::lock_guard lock(mutex_);
    next_token_ = std::move(token);
}

void FakeDorsk::add_device(std::string token, std::string id) {
    std::lock_guard lock(mutex_);
    // A token already present gets a new entry, no longer revoked. The "dkd_" prefix that serve()
    // asks for applies to these tokens too.
    devices_[std::move(token)] = Device{std::move(id), "Zelvik", false};
}

bool FakeDorsk::device_known(std::string_view id) const {
    std::lock_guard lock(mutex_);
    // The map is keyed by token, so an id is found by going through it. A revoked device stays in
    // the map but no longer counts as known.
    for (const auto& [token, device] : devices_)
        if (device.id == id && !device.revoked)
            return true;
    return false;
}

void FakeDorsk::set_studio_name(std::string name) {
    std::lock_guard lock(mutex_);
    studio_name_ = std::move(name);
}

void FakeDorsk::move_to(std::optional<std::string> new_base, bool serve_new_origin) {
    std::lock_guard lock(mutex_);
    moved_to_ = std::move(new_base);
    serve_new_origin_ = serve_new_origin;
}

void FakeDorsk::limit_pairing(std::optional<int> attempts_per_minute) {
    std::lock_guard lock(mutex_);
    pairing_limit_ = attempts_per_minute;
    // Attempts counted so far are forgotten, so a new limit starts with an empty minute.
    pairing_attempts_.clear();
}

void FakeDorsk::unpair_with_body(bool on) {
    std::lock_guard lock(mutex_);
    unpair_body_ = on;
}

void FakeDorsk::refuse_next_album(std::string code, std::optional<std::string> scope) {
    std::lock_guard lock(mutex_);
    // Holds one refusal, not a queue: a second call before the refusal is used replaces the first.
    album_refusal_ = std::pair{std::move(code), std::move(scope)};
}

std::optional<std::string> FakeDorsk::album(std::string_view id) const {
    std::lock_guard lock(mutex_);
    auto it = albums_.find(id);
    // A deleted album keeps its entry in the map, marked by a flag, and both cases read as none
    // here.
    if (it == albums_.end() || it->second.deleted)
        return std::nullopt;
    return it->second.text;
}

std::vector<LoggedRequest> FakeDorsk::log() const {
    std::lock_guard lock(mutex_);
    // A copy, so a test can walk it without the lock while further requests are being logged.
    return log_;
}

int FakeDorsk::peak(std::string_view method, std::string_view path) const {
    std::lock_guard lock(mutex_);
    // Read with find(), not operator[], so that asking about a route that was never called gives 0
    // without adding an entry. As in script(), the path is the one below "/api/v1".
    auto it = peaks_.find({std::string(method), std::string(path)});
    return it == peaks_.end() ? 0 : it->second;
}

int FakeDorsk::running(std::string_view method, std::string_view path) const {
    std::lock_guard lock(mutex_);
    auto it = running_.find({std::string(method), std::string(path)});
    return it == running_.end() ? 0 : it->second;
}

int FakeDorsk::peak_all() const {
    std::lock_guard lock(mutex_);
    return peak_all_;
}

std::map<std::int64_t, std::vector<std::string>> FakeDorsk::stored_variants(std::string_view album_id) const {
    std::lock_guard lock(mutex_);
    std::map<std::int64_t, std::vector<std::string>> out;
    auto it = albums_.find(album_id);
    if (it == albums_.end())
        return out;
    // Only variants whose bytes have arrived are listed, and an item without one has no entry at
    // all. Unlike album(), this does not look at the deleted flag.
    for (const auto& [item, photo] : it->second.photos)
        for (const auto& v : photo.variants)
            if (v.stored)
                out[item].push_back(v.kind + "/" + v.format + "/" + v.sha256);
    return out;
}

// handle() calls this function while it holds the lock, which is not recursive, so the function
// must not call back into the fake: log() from inside it would deadlock.
void FakeDorsk::set_stamp(std::function<std::chrono::nanoseconds()> stamp) {
    std::lock_guard lock(mutex_);
    stamp_ = std::move(stamp);
}

void FakeDorsk::reset() {
    // The counts of running requests are left alone on purpose of balance: a request still being
    // answered takes itself off them when it ends, and cleared counts would then fall below zero.
    // The studio's name and the stamp function keep their values as well.
    std::lock_guard lock(mutex_);
    scripted_.clear();
    invites_.clear();
    devices_.clear();
    next_token_.reset();
    moved_to_.reset();
    serve_new_origin_ = false;
    pairing_limit_.reset();
    pairing_attempts_.clear();
    unpair_body_ = false;
    albums_.clear();
    tickets_.clear();
    batch_offer_.reset();
    change_seq_ = 0;
    clock_offset_ms_ = 0;
    brand_ = "{}";
    packages_ = R"({"extraPrice":0,"tiers":[]})";
    album_refusal_.reset();
    log_.clear();
    peaks_.clear();
    peak_all_ = 0;
}

void FakeDorsk::handle(const httplib::Request& req, httplib::Response& res) {
    const std::string_view path = req.path;
    // Control calls are handled before the lock is taken and before anything is logged or counted,
    // so they show up in neither log() nor the peaks.
    if (path.starts_with(kControl)) {
        control(req, res);
        return;
    }
    const std::string api = options_.prefix + std::string(kApi);
    // Empty for a path outside the API, so all such requests of one method share a single entry in
    // the running and peak counts.
    const std::string route = path.starts_with(api) ? std::string(path.substr(api.size())) : std::string();
    const Route key{req.method, route};
    Answer reply;
    {
        // The lock covers choosing the answer, logging and counting, but not sending. The state
        // thus changes for one request at a time, while a delayed or stalled answer does not hold
        // up the others.
        std::lock_guard lock(mutex_);
        LoggedRequest entry;
        entry.method = req.method;
        entry.path = req.path;
        entry.target = req.target;
        // Without a '?' the query stays empty; with one, the '?' itself is left out.
        if (auto q = req.target.find('?'); q != std::string::npos)
            entry.query = req.target.substr(q + 1);
        // An upload is logged by its length and digest, not its bytes.
        entry.body = path.find("/studio/uploads/") == std::string_view::npos
                         ? req.body
                         : std::to_string(req.body.size()) + " bytes sha256 " + sha256_of(req.body);
        entry.client_port = req.remote_port;
        entry.tls = secure_ && req.local_port == tls_port_;
        if (stamp_)
            entry.at = stamp_();
        if (!path.starts_with(api))
            reply = envelope(404, "not_found", "no such route");
        else
            reply = serve(req, route, entry);
        entry.status = reply.reset || reply.stall ? 0 : reply.status;
        // Logged before the answer goes out, so a client that has its answer can be sure to find
        // the request in the log.
        log_.push_back(std::move(entry));
        // Counted from here until answer() returns, so a scripted delay or stall is what makes
        // requests overlap. Two requests held at once on one route give a peak of 2, which stays
        // after both have ended.
        const int running = ++running_[key];
        peaks_[key] = std::max(peaks_[key], running);
        peak_all_ = std::max(peak_all_, ++running_all_);
    }
    answer(req, res, reply, req.local_port);
    std::lock_guard lock(mutex_);
    // httplib writes the response after this handler returns, so a client that has read its whole
    // answer no longer finds that request counted as running.
    --running_[key];
    --running_all_;
}

// The caller holds the lock, which is not recursive, so nothing reached from here may use the
// public methods that take it, such as add_device() or log(). The order of the steps matters:
// form, token, move, scripted answers, then the built-in routes.
Answer FakeDorsk::serve(const httplib::Request& req, const std::string& route, LoggedRequest& entry) {
    std::optional<std::string> token;
    for (const auto& [name, value] : req.headers) {
        // cpp-httplib files the connection's addresses among the headers.
        if (name == "LOCAL_ADDR" || name == "LOCAL_PORT" || name == "REMOTE_ADDR" || name == "REMOTE_PORT")
            continue;
        if (ascii_iequals(name, "Authorization")) {
            if (value.starts_with("Bearer "))
                token = value.substr(7);
            // The log keeps the scheme and the token's prefix, never the token.
            entry.headers.emplace_back(name, value.substr(0, std::min<std::size_t>(value.size(), 11)));
        } else {
            entry.headers.emplace_back(name, value);
        }
    }
    // Points into devices_, whose entries stay in place while the lock is held. It remains null
    // for a missing, unknown or revoked token, and the routes below take null as "not paired".
    const Device* device = nullptr;
    if (token) {
        auto it = devices_.find(*token);
        if (it != devices_.end() && !it->second.revoked && token->starts_with("dkd_"))
            device = &it->second;
    }
    if (device)
        entry.device = device->id;

    const bool pairing = req.method == "POST" && route == "/studio/devices";
    const bool is_upload = route.starts_with("/studio/uploads/");
    if (options_.strict) {
        const std::string accept = req.get_header_value("Accept");
        const bool evidence = route.ends_with("/evidence");
        std::string problem;
        if (!is_upload && accept != (evidence ? "image/jpeg" : "application/json"))
            problem = "Accept must be " + std::string(evidence ? "image/jpeg" : "application/json");
        // The logo goes as the picture's bytes; its own route checks the type.
        const bool raw_body = is_upload || route == "/studio/brand/logo";
        if (problem.empty() && !raw_body && !req.body.empty() &&
            req.get_header_value("Content-Type") != "application/json")
            problem = "Content-Type must be application/json";
        else if (problem.empty() && !raw_body && !req.body.empty())
            problem = body_problem(req.body);
        // Exactly two members are demanded here. pair() checks only that both are there and are
        // strings, so a lenient fake lets extra members pass.
        if (problem.empty() && pairing) {
            const Json body = Json::parse(req.body, nullptr, false);
            if (!body.is_object() || body.size() != 2 || !body.contains("inviteCode") ||
                !body.contains("name") || !body["inviteCode"].is_string() || !body["name"].is_string())
                problem = "the pairing body holds exactly inviteCode and name, both strings";
        }
        // The form comes before the token, so a malformed request without a token answers 400, not
        // 401. Either refusal returns before the scripts, so a refused request uses up no scripted
        // answer.
        if (!problem.empty()) {
            entry.rejected = problem;
            return envelope(400, "bad_request", problem);
        }
        // Pairing has no token yet, and an upload is known by the ticket in its path, so neither
        // needs a device here.
        if (!pairing && !is_upload && !device) {
            entry.rejected = "device token not accepted";
            return envelope(401, "unauthorized", "device token not accepted");
        }
    }
    // The views from without_slash() point partly into the temporary that origin_of() returns. It
    // lives to the end of this whole expression, so the comparison has to stay in the same
    // statement.
    const bool new_origin =
        moved_to_ && serve_new_origin_ && without_slash(origin_of(req)) == without_slash(*moved_to_);
    // Comes before the scripted answers, so these stay queued while the move answers 410. Pairing
    // is let through, as is a request that arrives by the new origin when that one is served.
    if (moved_to_ && token && !pairing && !new_origin)
        return envelope(410, "server_moved", "studio moved", moved_to_);
    auto queued = scripted_.find({req.method, route});
    // A queue that has run empty counts as no script, and the route goes back to its built-in
    // answer.
    if (queued != scripted_.end() && !queued->second.empty()) {
        Answer a = std::move(queued->second.front());
        queued->second.pop_front();
        return a;
    }
    Answer out;
    if (builtin(req.method, route, req, device, out))
        return out;
    // Album ids come form-encoded: the segments are read from the raw target, not the decoded path.
    const std::string raw = req.target.substr(0, req.target.find('?'));
    const std::string uploads = options_.prefix + std::string(kApi) + "/studio/uploads/";
    if (req.method == "PUT" && raw.starts_with(uploads))
        return upload(req, raw.substr(uploads.size()));
    const std::string api = options_.prefix + std::string(kApi) + "/studio/albums";
    if (device && req.method == "GET" && route == "/studio/changes")
        return changes(req);
    if (device)
        if (auto answer = studio(req, route))
            return *answer;
    // For the bare collection path, raw is one character shorter than the offset that skips the
    // slash, and substr() would throw. std::min() holds the offset at the end of the text, which
    // leaves no segments' text.
    if (device && (raw == api || raw.starts_with(api + "/")))
        if (auto answer = albums(
                req, split_segments(std::string_view(raw).substr(std::min(raw.size(), api.size() + 1)))))
            return *answer;
    return envelope(404, "not_found", "no such route");
}

bool FakeDorsk::builtin(const std::string& method, const std::string& route, const httplib::Request& req,
                        const Device* device, Answer& out) {
    if (method == "POST" && route == "/studio/devices") {
        out = pair(req);
        return true;
    }
    const bool me = method == "GET" && route == "/studio/me";
    const bool unpair = method == "DELETE" && route == "/studio/devices/current";
    // False sends serve() on to the other routes; from here on the request is one of these two,
    // and the answer is always filled in.
    if (!me && !unpair)
        return false;
    if (!device) {
        out = envelope(401, "unauthorized", "device token not accepted");
        return true;
    }
    if (unpair) {
        // The caller's pointer is const, so the entry to change is found again by its address. It
        // is marked rather than erased, so the count from which pair() numbers ids does not
        // shrink: after dev-1 is unpaired, a new token gets dev-2.
        for (auto& [token, known] : devices_)
            if (&known == device)
                known.revoked = true;
        out = unpair_body_ ? Answer::json(200, R"({"revoked":true})") : Answer::json(204, "");
        return true;
    }
    const Json reply{{"device", device_json(device->id, device->name)},
                     {"studio", studio_json(studio_name_)}};
    out = Answer::json(200, reply.dump());
    return true;
}

// The order decides what an attempt costs. It counts against the limit as soon as its body has the
// right form, even if the name or the code is then refused, but the invite and the issued token
// are used up only by a pairing that succeeds.
Answer FakeDorsk::pair(const httplib::Request& req) {
    const Json body = Json::parse(req.body, nullptr, false);
    if (!body.is_object() || !body.contains("inviteCode") || !body["inviteCode"].is_string() ||
        !body.contains("name") || !body["name"].is_string())
        return envelope(400, "bad_request", "inviteCode and name are required");
    if (pairing_limit_) {
        // The window follows the fake's shifted clock, so a test can empty it by moving the clock
        // on instead of waiting a minute.
        const std::int64_t now = wall_ms() + clock_offset_ms_;
        while (!pairing_attempts_.empty() && pairing_attempts_.front() <= now - 60'000)
            pairing_attempts_.pop_front();
        if (static_cast<int>(pairing_attempts_.size()) >= *pairing_limit_) {
            // The wait lasts until the oldest attempt leaves the window, rounded up to whole
            // seconds. With a limit of 2 and attempts at 0 and 10,000 ms, one at 30,500 ms has
            // 29,500 ms to wait and is told 30. Refused attempts are not recorded, so retrying
            // does not lengthen the wait.
            const std::int64_t wait_ms = pairing_attempts_.front() + 60'000 - now;
            return envelope(429, "rate_limited", "Thử lại sau ít phút")
                .header("Retry-After", std::to_string(std::max<std::int64_t>(1, (wait_ms + 999) / 1000)));
        }
        pairing_attempts_.push_back(now);
    }
    const std::string code = body["inviteCode"];
    const std::string name = body["name"];
    // The size is in bytes of UTF-8, so a name with accented letters reaches the limit with fewer
    // than 200 characters.
    if (name.size() > 200)
        return envelope(400, "bad_name", "Tên thiết bị quá dài");
    auto invite = invites_.find(code);
    if (invite == invites_.end())
        return envelope(404, "invite_invalid", "Mã mời không đúng");
    switch (invite->second) {
    case Invite::Used:
        return envelope(409, "invite_used", "Mã mời đã được dùng");
    case Invite::Expired:
        return envelope(410, "invite_expired", "Mã mời đã hết hạn");
    case Invite::Revoked:
        return envelope(403, "invite_revoked", "Mã mời đã bị thu hồi");
    case Invite::Valid:
        break;
    }
    // A second pairing with the same code now gets 409 "invite_used".
    invite->second = Invite::Used;
    std::string token;
    // std::exchange() takes the token and leaves none, so the pairing after this one gets a random
    // token again.
    if (next_token_)
        token = *std::exchange(next_token_, std::nullopt);
    else
        token = "dkd_" + random_hex(16).value_or("0000");
    const std::string id = "dev-" + std::to_string(devices_.size() + 1);
    devices_[token] = Device{id, name, false};
    const Json reply{
        {"token", token}, {"device", device_json(id, name)}, {"studio", studio_json(studio_name_)}};
    return Answer::json(201, reply.dump());
}

// Runs without the lock, because the public methods it calls each take it themselves. A call that
// makes several of them, such as "peak", may therefore see other requests served in between.
void FakeDorsk::control(const httplib::Request& req, httplib::Response& res) {
    auto reply = [&](int status, const Json& body) {
        // Logged upload bodies are bytes, not UTF-8: shown with replacement characters.
        res.status = status,
        res.set_content(body.dump(-1, ' ', false, Json::error_handler_t::replace), "application/json");
    };
    if (options_.control_token.empty() || req.get_header_value("X-Control-Token") != options_.control_token) {
        reply(403, Json{{"error", {{"code", "forbidden"}}}});
        return;
    }
    const std::string op = req.path.substr(kControl.size());
    // An empty body stands for an empty object, so calls that need no arguments can leave it out.
    // Text that does not parse gives a discarded value, which is no object and answers 400 below.
    const Json body = req.body.empty() ? Json::object() : Json::parse(req.body, nullptr, false);
    if (!body.is_object()) {
        reply(400, Json{{"error", {{"code", "bad_request"}}}});
        return;
    }
    // A missing member and one that is not a string both read as empty. Several branches test for
    // that in their condition, so a call without its needed argument ends in the 404 at the
    // bottom.
    auto text = [&](const char* key) {
        return body.contains(key) && body[key].is_string() ? body[key].get<std::string>() : std::string();
    };
    if (op == "log" && req.method == "GET") {
        Json out = Json::array();
        for (const auto& e : log()) {
            Json headers = Json::object();
            // An object holds one value for each name, so of a header sent twice the later value
            // is shown.
            for (const auto& [name, value] : e.headers)
                headers[name] = value;
            out.push_back(Json{{"method", e.method},
                               {"path", e.path},
                               {"query", e.query},
                               {"target", e.target},
                               {"headers", headers},
                               {"body", e.body},
                               {"device", e.device},
                               {"rejected", e.rejected},
                               {"clientPort", e.client_port},
                               {"status", e.status},
                               {"tls", e.tls}});
        }
        reply(200, out);
    } else if (op == "peak" && req.method == "GET") {
        reply(200, Json{{"peak", peak(req.get_param_value("method"), req.get_param_value("path"))},
                        {"running", running(req.get_param_value("method"), req.get_param_value("path"))}});
    } else if (op == "invite" && invite_named(text("state"))) {
        add_invite(text("code"), *invite_named(text("state")));
        reply(200, Json::object());
    } else if (op == "device" && !text("token").empty()) {
        add_device(text("token"), text("id"));
        reply(200, Json::object());
    } else if (op == "studio") {
        set_studio_name(text("name"));
        reply(200, Json::object());
    } else if (op == "move") {
        // An empty or missing address ends the move.
        move_to(text("newBaseUrl").empty() ? std::nullopt : std::optional<std::string>(text("newBaseUrl")),
                body.value("serveNewOrigin", false));
        reply(200, Json::object());
    } else if (op == "pairing-limit") {
        const int attempts = body.value("attempts", 0);
        // Zero, a negative number or no number at all lifts the limit.
        limit_pairing(attempts > 0 ? std::optional<int>(attempts) : std::nullopt);
        reply(200, Json::object());
    } else if (op == "unpair") {
        unpair_with_body(body.value("body", false));
        reply(200, Json::object());
    } else if (op == "script" && body.contains("answers") && body["answers"].is_array()) {
        // The answers are queued in the order of the array, each one repeated by its own "times"
        // before the next.
        for (const auto& a : body["answers"]) {
            Answer answer;
            answer.status = a.value("status", 200);
            answer.body = a.value("body", std::string());
            answer.delay = std::chrono::milliseconds(a.value("delayMs", 0));
            answer.reset = a.value("reset", false);
            answer.stall = a.value("stall", false);
            if (a.contains("headers") && a["headers"].is_object())
                for (const auto& [name, value] : a["headers"].items())
                    if (value.is_string())
                        answer.header(name, value.get<std::string>());
            script(text("method"), text("path"), std::move(answer), a.value("times", 1));
        }
        reply(200, Json::object());
    } else if (op == "quota" && !text("code").empty()) {
        refuse_next_album(text("code"),
                          text("scope").empty() ? std::nullopt : std::optional<std::string>(text("scope")));
        reply(200, Json::object());
    } else if (op == "album" && req.method == "GET") {
        auto held = album(req.get_param_value("id"));
        reply(held ? 200 : 404, held ? Json::parse(*held) : Json{{"error", {{"code", "not_found"}}}});
    } else if (op == "variants" && req.method == "GET") {
        Json out = Json::object();
        for (const auto& [item, list] : stored_variants(req.get_param_value("id")))
            out[std::to_string(item)] = list;
        reply(200, out);
    } else if (op == "round" && body.contains("round")) {
        const bool taken = submit_round(text("albumId"), body["round"].dump());
        reply(taken ? 200 : 404, Json::object());
    } else if (op == "live") {
        const bool taken = set_live(text("albumId"), body.value("pickedCount", 0));
        reply(taken ? 200 : 404, Json::object());
    } else if (op == "message") {
        reply(client_message(text("albumId"), text("text")) ? 200 : 404, Json::object());
    } else if (op == "batch") {
        if (body.value("maxTickets", 0) > 0)
            offer_batch(std::pair<std::uint64_t, std::uint64_t>(body.value("maxTickets", 0),
                                                                body.value("maxBytes", 0)));
        else
            offer_batch(std::nullopt);
        reply(200, Json::object());
    } else if (op == "verdict") {
        Verdict verdict;
        verdict.verdict = text("verdict");
        verdict.note = text("note");
        if (body.contains("regions"))
            verdict.regions = body["regions"].dump();
        // Tested for presence rather than for text, so an empty comment is still passed on as a
        // comment, while a missing one stays none.
        if (body.contains("comment") && body["comment"].is_string())
            verdict.comment = text("comment");
        if (body.contains("clientName") && body["clientName"].is_string())
            verdict.client_name = text("clientName");
        // Checked before the verdict is handed over, so bad regions leave the album as it was.
        // Without "regions" the default, an empty array, is checked.
        if (!regions_valid(verdict.regions)) {
            reply(400, Json{{"error",
                             {{"code", "bad_request"}, {"message", "regions of x, y, w, h, shape, note"}}}});
            return;
        }
        reply(final_verdict(text("albumId"), text("photoId"), verdict) ? 200 : 404, Json::object());
    } else if (op == "approve") {
        reply(approve(text("albumId")) ? 200 : 404, Json::object());
    } else if (op == "evidence") {
        auto bytes = base64_decode_unpadded(text("base64"));
        // Text that does not decode stops at the first operand and answers 404, the same as a
        // picture that was not taken.
        const bool taken = bytes && set_evidence(text("albumId"), text("photoId"), body.value("version", 0),
                                                 std::string(bytes->begin(), bytes->end()));
        reply(taken ? 200 : 404, Json::object());
    } else if (op == "clock") {
        shift_clock(body.value("offsetMs", std::int64_t{0}));
        reply(200, Json::object());
    } else if (op == "reset") {
        reset();
        reply(200, Json::object());
    } else {
        reply(404, Json{{"error", {{"code", "not_found"}}}});
    }
}

void FakeDorsk::answer(const httplib::Request& req, httplib::Response& res, const Answer& a,
                       int server_port) {
    // Slept without the lock and before any of the outcomes, so a cut connection can be delayed as
    // well. The sleep runs its full length even when the fake is stopping.
    if (a.delay.count() > 0)
        std::this_thread::sleep_for(a.delay);
    if (a.stall)
        hold(server_port, req.remote_port);
    // A stall ends here too: once hold() returns, the connection is shut, so the client gets no
    // late answer.
    if (a.reset || a.stall) {
        shut_connection(server_port, req.remote_port);
        return;
    }
    res.status = a.status;
    for (const auto& [name, value] : a.headers)
        res.set_header(name, value);
    // HTTP allows no body with 204 and 304, so for these the scripted text is left out.
    if (a.status != 204 && a.status != 304)
        res.set_content(a.body, a.content_type);
}

void FakeDorsk::hold(int server_port, int client_port) const {
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    const int fd = find_connection(server_port, client_port);
    // A connection that was not found (a negative descriptor) is not held at all. The poll lasts
    // 20 ms at most, so a stop of the fake is noticed soon without any signal to this thread.
    while (fd >= 0 && !stopping_ && std::chrono::steady_clock::now() < until) {
        pollfd p{fd, POLLIN | POLLRDHUP, 0};
        if (poll(&p, 1, 20) < 0 && errno != EINTR)
            return;
        if (p.revents & (POLLRDHUP | POLLHUP | POLLERR | POLLNVAL))
            return;
        char byte;
        // Readable with nothing to read is the client's end of the connection.
        if ((p.revents & POLLIN) && recv(fd, &byte, 1, MSG_PEEK | MSG_DONTWAIT) == 0)
            return;
        // Bytes waiting to be read make poll() return at once, and they are only peeked at, never
        // taken. Without this pause the loop would spin for as long as they lie there.
        if (p.revents & POLLIN)
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
}

} // namespace kesta::fakes
