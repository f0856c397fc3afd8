// The fake's transport: the Host check, the fault script, the request log with its secrets
// fingerprinted, and the control API. The OAuth and Drive routes live beside it.
#include "fakes/google/fake_google.hpp"

#include "fakes/connection.hpp"
#include "fakes/google/google_wire.hpp"
#include "kesta/base/ascii.hpp"
#include "kesta/base/constant_time.hpp"
#include "kesta/base/random.hpp"
#include "kesta/base/sha256.hpp"

#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <set>

namespace kesta::fakes::google {
namespace {

constexpr std::string_view kControl = "/_fake/";
// Metadata, forms and control bodies; file bytes are streamed and bounded by the session instead.
constexpr std::size_t kBodyMax = 4 * 1024 * 1024;

std::string make_token() {
    auto hex = random_hex(16);
    return hex ? *hex : std::string(32, '0');
}

// Names whose values are tokens or one-time secrets, in forms and queries alike.
bool secret_key(std::string_view key) {
    // The transparent comparator lets a string_view be looked up without building a string. The
    // match is exact and case-sensitive.
    static const std::set<std::string, std::less<>> keys{"access_token",  "client_secret", "code",
                                                         "code_verifier", "id_token",      "refresh_token",
                                                         "state",         "token"};
    return keys.contains(key);
}

// Works on its own copy, so the caller's pairs keep the real values. Equal secrets get equal
// fingerprints, which lets a test see in the log that two requests carried the same token.
Pairs masked(Pairs pairs) {
    for (auto& [k, v] : pairs)
        if (secret_key(k))
            v = FakeGoogle::fingerprint(v);
    return pairs;
}

// Gives "a=1&b=2" for two pairs. Nothing is escaped, so the text is meant for reading and
// comparing; a value that holds "&" cannot be split back.
std::string join_pairs(const Pairs& pairs) {
    std::string out;
    for (const auto& [k, v] : pairs) {
        if (!out.empty())
            out += '&';
        out += k + "=" + v;
    }
    return out;
}

// Waits in short slices, so that stopping the server is not held up by a scripted delay.
void pause(std::chrono::milliseconds delay, const std::atomic<bool>& stopping) {
    // A delay of 50 ms is slept as about 20, 20 and 10 ms, with `stopping` looked at before each
    // slice. The steady clock keeps changes of the system time out of it.
    const auto until = std::chrono::steady_clock::now() + delay;
    while (!stopping && std::chrono::steady_clock::now() < until)
        std::this_thread::sleep_for(std::min<std::chrono::steady_clock::duration>(
            std::chrono::milliseconds(20), until - std::chrono::steady_clock::now()));
}

// Reads the body up to `limit` bytes; false when it is longer or the connection broke.
bool has_body(const httplib::Request& req) {
    return req.has_header("Content-Length") || req.has_header("Transfer-Encoding");
}

// Appends to `out` without clearing it. A missing reader or a request without a body counts as
// success and leaves `out` as it was. The size is checked before each append, so a body of exactly
// `limit` bytes passes and `out` does not grow past it; after a failure `out` may hold the part
// read so far.
bool read_body(const httplib::Request& req, const httplib::ContentReader* reader, std::size_t limit,
               std::string& out) {
    if (!reader || !has_body(req))
        return true;
    bool over = false;
    const bool ok = (*reader)([&](const char* data, std::size_t size) {
        if (out.size() + size > limit) {
            over = true;
            return false;
        }
        out.append(data, size);
        return true;
    });
    return ok && !over;
}

// Reads the body and throws it away, so that its bytes are not left on a kept connection where the
// next request is expected.
void drain(const httplib::Request& req, const httplib::ContentReader* reader) {
    if (reader && has_body(req))
        (*reader)([](const char*, std::size_t) { return true; });
}

bool is_session_put(const httplib::Request& req) {
    return req.method == "PUT" && raw_path(req) == "/upload/drive/v3/files";
}

// Headers and form fields become JSON objects, so of several entries with the same name the last
// one wins here; the LoggedRequest itself keeps them all.
Json logged_json(const LoggedRequest& e) {
    Json headers = Json::object();
    for (const auto& [k, v] : e.headers)
        headers[k] = v;
    Json form = Json::object();
    for (const auto& [k, v] : e.form)
        form[k] = v;
    Json out{{"method", e.method},
             {"path", e.path},
             {"query", e.query},
             {"headers", headers},
             {"bodyLength", e.body_length},
             {"atMs", e.at_ms},
             {"inFlight", e.in_flight},
             {"status", e.status},
             {"rejected", e.rejected},
             {"scripted", e.scripted}};
    if (!e.json_body.empty()) {
        // Parsing without exceptions yields a discarded value for malformed text. The text is then
        // shown as a plain JSON string, so a test can still see what the client sent.
        Json body = Json::parse(e.json_body, nullptr, false);
        out["json"] = body.is_discarded() ? Json(e.json_body) : body;
    }
    if (!e.form.empty())
        out["form"] = form;
    return out;
}

Json node_control_json(const Node& n) {
    Json permissions = Json::array();
    for (const auto& p : n.permissions) {
        Json one{{"id", p.id}, {"role", p.role}, {"type", p.type}};
        if (!p.email.empty())
            one["emailAddress"] = p.email;
        permissions.push_back(one);
    }
    return Json{{"id", n.id},
                {"name", n.name},
                {"mimeType", n.mime_type},
                {"parents", n.parents},
                {"createdTime", n.created},
                {"trashed", n.trashed},
                {"size", n.size},
                {"sha256", n.sha256},
                {"permissions", permissions},
                {"appProperties", n.app_properties}};
}

// Turns one control object into a Rule, with a default for each absent field. It gives none for a
// non-object or for `times` below 1: handle() decrements the count before comparing it with zero,
// so a rule starting at 0 would go to -1 and not be used up.
std::optional<Rule> rule_of(const Json& j) {
    if (!j.is_object())
        return std::nullopt;
    Rule r;
    r.method = j.value("method", "");
    r.path_prefix = j.value("pathPrefix", "");
    r.times = j.value("times", 1);
    r.status = j.value("status", 0);
    // Header values that are not strings are written as JSON text, so the number 5 becomes "5".
    if (j.contains("headers") && j["headers"].is_object())
        for (const auto& [k, v] : j["headers"].items())
            r.headers.emplace_back(k, v.is_string() ? v.get<std::string>() : v.dump());
    r.body = j.value("body", "");
    r.delay = std::chrono::milliseconds(j.value("delayMs", 0));
    // Zero is a valid value and differs from an absent one: it ends the connection without reading
    // the body. A negative number or a text leaves the field unset.
    if (j.contains("closeAfterBytes") && j["closeAfterBytes"].is_number_unsigned())
        r.close_after_bytes = j["closeAfterBytes"].get<std::uint64_t>();
    r.drop_reply = j.value("dropReply", false);
    if (j.contains("locationOverride") && j["locationOverride"].is_string())
        r.location_override = j["locationOverride"].get<std::string>();
    if (j.contains("rangeOverride") && j["rangeOverride"].is_string())
        r.range_override = j["rangeOverride"].get<std::string>();
    if (r.times < 1)
        return std::nullopt;
    return r;
}

} // namespace

std::optional<Consent> consent_named(std::string_view name) {
    static const std::pair<std::string_view, Consent> names[] = {
        {"approve", Consent::Approve},        {"deny", Consent::Deny},
        {"wrong_state", Consent::WrongState}, {"scope_no_drive", Consent::ScopeNoDrive},
        {"no_refresh", Consent::NoRefresh},   {"id_token_padded", Consent::IdTokenPadded},
        {"no_id_token", Consent::NoIdToken},
    };
    for (const auto& [n, c] : names)
        if (n == name)
            return c;
    return std::nullopt;
}

// Header names compare without regard to case. Of a repeated header this gives the first value;
// the others are found in `headers`.
std::optional<std::string> LoggedRequest::header(std::string_view name) const {
    for (const auto& [key, value] : headers)
        if (ascii_iequals(key, name))
            return value;
    return std::nullopt;
}

FakeGoogle::FakeGoogle(GoogleOptions options) : options_(std::move(options)), control_(make_token()) {
    // mkdtemp replaces the X characters in place and creates the directory, so `pattern` must be
    // writable and holds the real path afterwards. On failure folder_ stays empty, and start()
    // refuses to run.
    std::string pattern = (std::filesystem::temp_directory_path() / "fake-google-XXXXXX").string();
    if (mkdtemp(pattern.data()))
        folder_ = pattern;
}

FakeGoogle::~FakeGoogle() {
    // Stopping first joins the server's thread, so no handler is still using sessions or files
    // when they go. The error_code form of remove_all reports a failure instead of throwing out of
    // the destructor.
    stop();
    {
        std::lock_guard lock(mutex_);
        sessions_.clear();
    }
    if (!folder_.empty()) {
        std::error_code ec;
        std::filesystem::remove_all(folder_, ec);
    }
}

// Gives none when a server already exists, when the private folder could not be made or when
// binding fails. A failed bind drops the server again, so start() can be retried with another
// port.
std::optional<int> FakeGoogle::start(int port) {
    if (server_ || folder_.empty())
        return std::nullopt;
    server_ = std::make_unique<httplib::Server>();
    // Eight workers bound how many connections are served at once. A request held by a scripted
    // delay occupies one of them for that time.
    server_->new_task_queue = [] { return new httplib::ThreadPool(8); };
    server_->Get(".*",
                 [this](const httplib::Request& req, httplib::Response& res) { handle(req, res, nullptr); });
    // With a content reader the library hands over the body unread, so handle() can stream it,
    // limit it or stop partway. GET has no reader and passes null.
    auto with_body = [this](const httplib::Request& req, httplib::Response& res,
                            const httplib::ContentReader& r) { handle(req, res, &r); };
    server_->Post(".*", with_body);
    server_->Put(".*", with_body);
    server_->Delete(".*", with_body);
    server_->Patch(".*", with_body);
    server_->set_payload_max_length(64 * 1024 * 1024);
    server_->set_read_timeout(60);
    server_->set_write_timeout(60);
    server_->set_keep_alive_max_count(options_.keep_alive_requests);
    // An idle kept connection holds its worker, and stopping the server waits for it, up to this.
    server_->set_keep_alive_timeout(1);
    // Binding is separate from listening so that the port, or the failure, is known before the
    // thread starts.
    port_ = port == 0 ? server_->bind_to_any_port("127.0.0.1")
                      : (server_->bind_to_port("127.0.0.1", port) ? port : -1);
    if (port_ <= 0) {
        server_.reset();
        port_ = 0;
        return std::nullopt;
    }
    thread_ = std::thread([this] { server_->listen_after_bind(); });
    // The library's stop() acts only on a running server. Returning earlier would let a quick
    // stop() go unnoticed, and its join would then wait on a server that keeps listening.
    while (!server_->is_running())
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    return port_;
}

void FakeGoogle::stop() {
    if (!server_)
        return;
    // The flag comes first so that handlers waiting in pause() give up, since the server waits for
    // its workers. The server is destroyed only after the join because the thread is still inside
    // listen_after_bind(). A second call finds no server and returns.
    stopping_ = true;
    server_->stop();
    if (thread_.joinable())
        thread_.join();
    server_.reset();
}

std::string FakeGoogle::base() const {
    return "http://127.0.0.1:" + std::to_string(port_);
}

std::string FakeGoogle::fingerprint(std::string_view secret) {
    return "#" + sha256_hex(secret).substr(0, 8);
}

// The function is called in handle() while mutex_ is held. It must not call back into a method
// that takes this lock, or it would deadlock.
void FakeGoogle::set_stamp(std::function<std::chrono::nanoseconds()> stamp) {
    std::lock_guard lock(mutex_);
    stamp_ = std::move(stamp);
}

void FakeGoogle::add_rule(Rule rule) {
    std::lock_guard lock(mutex_);
    rules_.push_back(std::move(rule));
}

void FakeGoogle::set_consent(Consent consent) {
    std::lock_guard lock(mutex_);
    consent_ = consent;
}

void FakeGoogle::set_token_lifetime(std::chrono::seconds lifetime) {
    std::lock_guard lock(mutex_);
    lifetime_ = lifetime;
}

// The grants stay live, in contrast to revoke_grants().
void FakeGoogle::expire_access_tokens() {
    std::lock_guard lock(mutex_);
    access_.clear();
}

void FakeGoogle::revoke_grants() {
    std::lock_guard lock(mutex_);
    // Revoked grants are marked and kept rather than erased, so a revoked refresh token can still
    // be told from one that was never issued.
    for (auto& [token, grant] : grants_)
        grant.live = false;
    access_.clear();
}

// The lock is taken for each folder, so a request running meanwhile may see only some of them. The
// rising seq_ preserves the order of the list even where the creation times are equal.
std::vector<std::string> FakeGoogle::seed_folders(const std::vector<SeedFolder>& folders) {
    std::vector<std::string> ids;
    for (const auto& f : folders) {
        const std::string id = new_id("fld");
        std::lock_guard lock(mutex_);
        Node node;
        node.id = id;
        node.name = f.name;
        node.mime_type = std::string(kFolderMime);
        node.parents = {"root"};
        node.created = f.created;
        node.seq = ++seq_;
        node.trashed = f.trashed;
        nodes_[id] = std::move(node);
        ids.push_back(id);
    }
    return ids;
}

// Seeding a token that is already known replaces its grant, which makes a revoked one live again.
std::string FakeGoogle::seed_refresh_token(std::optional<std::string> token) {
    const std::string t = token ? *token : "1//fake-" + make_token();
    std::lock_guard lock(mutex_);
    grants_[t] = Grant{"openid email " + std::string(kDriveScope), true};
    return t;
}

bool FakeGoogle::refresh_token_live(std::string_view token) const {
    std::lock_guard lock(mutex_);
    auto it = grants_.find(token);
    return it != grants_.end() && it->second.live;
}

// Returns copies, so the caller can read them without the lock. A request still being handled is
// included, with status 0 and its body fields empty until handle() completes the entry.
std::vector<LoggedRequest> FakeGoogle::requests() const {
    std::lock_guard lock(mutex_);
    std::vector<LoggedRequest> out;
    for (const auto& e : log_)
        out.push_back(*e);
    return out;
}

std::vector<Node> FakeGoogle::files() const {
    std::lock_guard lock(mutex_);
    std::vector<Node> out;
    for (const auto& [id, node] : nodes_)
        out.push_back(node);
    // The map is ordered by id, so sorting by seq restores the order in which the nodes were made.
    std::ranges::sort(out, [](const Node& a, const Node& b) { return a.seq < b.seq; });
    return out;
}

std::optional<std::string> FakeGoogle::file_path(std::string_view id) const {
    std::lock_guard lock(mutex_);
    auto it = paths_.find(id);
    return it == paths_.end() ? std::nullopt : std::optional(it->second);
}

// in_flight_ is left alone because requests still being handled will decrement it when they end.
// Their log entries and sessions are held through shared pointers, so clearing the containers does
// not pull these from under them. The uploaded files are unlinked before their paths are
// forgotten; the clock set by set_stamp() and the count in seq_ stay.
void FakeGoogle::reset() {
    std::lock_guard lock(mutex_);
    rules_.clear();
    log_.clear();
    consent_ = Consent::Approve;
    lifetime_ = std::chrono::seconds(3600);
    codes_.clear();
    grants_.clear();
    access_.clear();
    nodes_.clear();
    for (const auto& [id, path] : paths_)
        ::unlink(path.c_str());
    paths_.clear();
    sessions_.clear();
}

std::string FakeGoogle::new_id(std::string_view prefix) {
    auto hex = random_hex(12);
    return std::string(prefix) + (hex ? *hex : std::to_string(++seq_));
}

LoggedRequest FakeGoogle::log_entry(const httplib::Request& req) const {
    LoggedRequest e;
    e.method = req.method;
    e.path = raw_path(req);
    e.query = join_pairs(masked(form_pairs(raw_query(req))));
    for (const auto& [name, value] : req.headers) {
        // cpp-httplib files the connection's addresses among the headers.
        if (name == "LOCAL_ADDR" || name == "LOCAL_PORT" || name == "REMOTE_ADDR" || name == "REMOTE_PORT")
            continue;
        if (ascii_iequals(name, "Authorization")) {
            // The scheme is kept and only the token is masked: "Bearer abc" becomes "Bearer #" and
            // eight hex digits. The 7 is the length of "Bearer ". Any other scheme is
            // fingerprinted as a whole.
            const bool bearer = value.starts_with("Bearer ");
            e.headers.emplace_back(name,
                                   bearer ? "Bearer " + fingerprint(value.substr(7)) : fingerprint(value));
        } else {
            e.headers.emplace_back(name, value);
        }
    }
    e.at_ms = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - born_)
                  .count();
    return e;
}

// Takes each request through fixed stages: Host check, control API, log entry and choice of rule,
// then one of four ways to a Reply (scripted status, scripted close, session upload, normal
// route), then overrides and sending, and last the completion of the log entry. mutex_ is not held
// across the whole method; delays and file uploads run without it so that other requests can go
// on.
void FakeGoogle::handle(const httplib::Request& req, httplib::Response& res,
                        const httplib::ContentReader* reader) {
    // Only the address the fake was reached on: a test browser's page cannot rebind a name to it.
    if (req.get_header_value("Host") != "127.0.0.1:" + std::to_string(port_)) {
        drain(req, reader);
        res.status = 421;
        res.set_content("misdirected request", "text/plain");
        return;
    }
    const std::string path = raw_path(req);
    // Control requests are answered before logging and rule matching, so a test that reads the log
    // does not add to it or use up a rule.
    if (path.starts_with(kControl)) {
        std::string body;
        if (!read_body(req, reader, kBodyMax, body)) {
            res.status = 413;
            return;
        }
        control(req, res, body);
        return;
    }

    // The entry is shared between the log and this call: it is logged on arrival, and its outcome
    // is filled in at the end. The shared pointer keeps it valid even if reset() clears the log in
    // between.
    auto entry = std::make_shared<LoggedRequest>(log_entry(req));
    std::optional<Rule> rule;
    {
        std::lock_guard lock(mutex_);
        for (auto it = rules_.begin(); it != rules_.end(); ++it) {
            if ((!it->method.empty() && it->method != req.method) || !path.starts_with(it->path_prefix))
                continue;
            // The rule is copied before its count drops, because erasing it invalidates the
            // iterator; the loop ends right after. With `times` 2 the first match leaves the count
            // at 1 and the second removes the rule. An empty prefix matches every path.
            rule = *it;
            if (--it->times == 0)
                rules_.erase(it);
            break;
        }
        if (stamp_)
            entry->stamp = stamp_();
        // Counted under the same lock that appends the entry, so log order and counts agree: two
        // overlapping requests for one path show 1 and 2.
        entry->in_flight = ++in_flight_[path];
        log_.push_back(entry);
    }
    Reply reply;
    bool answered = true;
    bool scripted = false;
    std::uint64_t body_length = 0;
    Pairs form;
    std::string json_body;
    // Reads until at least `bytes` have arrived, then cuts the connection. The data comes in
    // blocks, so the logged length can exceed the limit: with a limit of 10 and a first block of
    // 100 bytes it is 100. Clearing `answered` skips the overrides and the sending and logs status
    // 0.
    auto close_after = [&](std::uint64_t bytes) {
        std::uint64_t got = 0;
        if (reader && has_body(req) && bytes > 0)
            (*reader)([&](const char*, std::size_t size) {
                got += size;
                return got < bytes;
            });
        body_length = got;
        shut_connection(req.local_port, req.remote_port);
        answered = false;
    };

    // A scripted status skips routing altogether, so nothing is created or issued. Its delay
    // passes before the body is read. If the rule also closes the connection, the reply built
    // below is not sent.
    if (rule && rule->status != 0) {
        pause(rule->delay, stopping_);
        if (rule->close_after_bytes) {
            close_after(*rule->close_after_bytes);
        } else {
            std::string body;
            read_body(req, reader, kBodyMax, body);
            body_length = body.size();
        }
        // The loss is stored in the session and not just answered once, so it outlasts the rule
        // that caused it.
        if ((rule->status == 404 || rule->status == 410) && is_session_put(req))
            if (auto session = session_of(req)) {
                std::lock_guard lock(session->mutex);
                session->gone = rule->status;
            }
        reply.status = rule->status;
        reply.body = rule->body;
        reply.content_type =
            Json::accept(rule->body) ? "application/json; charset=UTF-8" : "text/html; charset=UTF-8";
        // Content-Type is taken out of the list because set_content() below receives the type as
        // an argument of its own.
        for (const auto& h : rule->headers) {
            if (ascii_iequals(h.first, "Content-Type"))
                reply.content_type = h.second;
            else
                reply.headers.push_back(h);
        }
        scripted = true;
    } else if (rule && rule->close_after_bytes) {
        close_after(*rule->close_after_bytes);
    } else if (is_session_put(req)) {
        // PUT is registered with the reader variant, so `reader` is not null here. mutex_ is not
        // held while file bytes stream in. The logged length is the declared Content-Length, so a
        // chunked body is logged as 0.
        reply = put_chunk(req, *reader);
        body_length = decimal(req.get_header_value("Content-Length")).value_or(0);
    } else {
        std::string body;
        if (!read_body(req, reader, kBodyMax, body)) {
            reply = drive_error(413, "body larger than the fake takes", "badRequest");
        } else {
            // The body is read completely before the lock is taken, so a slow sender does not
            // block others. The routes then run under the lock and must not call the public
            // methods that take it again.
            std::lock_guard lock(mutex_);
            reply = route(req, body);
            body_length = body.size();
            const std::string type = req.get_header_value("Content-Type");
            // Matching the start of the type admits parameters such as a charset. Form values are
            // masked before they reach the log, while JSON is kept as sent.
            if (type.starts_with("application/x-www-form-urlencoded"))
                form = masked(form_pairs(body));
            else if (type.starts_with("application/json"))
                json_body = body;
        }
    }

    // A rule with status 0 lets normal handling happen and then changes its result. Of each
    // override, an unset value leaves the header alone, an empty one removes it and any other
    // replaces it; erasing first avoids sending the header twice.
    if (answered && rule && rule->status == 0) {
        auto replace = [&](std::string_view name, const std::optional<std::string>& value) {
            if (!value)
                return;
            std::erase_if(reply.headers, [&](const auto& h) { return ascii_iequals(h.first, name); });
            if (!value->empty())
                reply.headers.emplace_back(std::string(name), *value);
        };
        replace("Location", rule->location_override);
        replace("Range", rule->range_override);
        if (rule->range_override && is_session_put(req))
            if (auto session = session_of(req)) {
                std::lock_guard lock(session->mutex);
                const std::string& r = *rule->range_override;
                // The range's end is inclusive: "bytes=0-99" cuts the session to 100 bytes. Any
                // other form, the empty text included, cuts it to 0, so the session agrees with
                // what the client was told.
                const auto last = r.starts_with("bytes=0-") ? decimal(r.substr(8)) : std::nullopt;
                cut_session(*session, last ? *last + 1 : 0);
            }
        // Here the delay comes after handling, so the effects of the request are already visible
        // to others while the client waits.
        pause(rule->delay, stopping_);
    }
    if (answered) {
        res.status = reply.status;
        for (const auto& [k, v] : reply.headers)
            res.set_header(k, v);
        if (!reply.body.empty())
            res.set_content(reply.body, reply.content_type);
        else
            res.set_header("Content-Length", "0");
        // The request has been handled by now, so its effects stay although the client gets no
        // answer. The log shows status 0 for it.
        if (rule && rule->drop_reply) {
            shut_connection(req.local_port, req.remote_port);
            answered = false;
        }
    }
    std::lock_guard lock(mutex_);
    entry->status = answered ? reply.status : 0;
    entry->rejected = reply.rejected;
    entry->scripted = scripted;
    entry->body_length = body_length;
    entry->form = std::move(form);
    entry->json_body = std::move(json_body);
    --in_flight_[path];
}

// Runs without mutex_ because the methods it calls take the lock themselves, and the mutex is not
// recursive.
void FakeGoogle::control(const httplib::Request& req, httplib::Response& res, const std::string& body) {
    auto answer = [&](int status, const Json& j) {
        res.status = status;
        res.set_content(j.dump(), "application/json");
    };
    // Only a test's own client: never a page in a browser, never without the token.
    if (req.has_header("Origin") || !constant_time_equal(req.get_header_value("X-Fake-Control"), control_)) {
        answer(403, Json{{"error", "control token required"}});
        return;
    }
    const std::string op = raw_path(req).substr(kControl.size());
    // An empty body counts as an empty object, so operations without arguments need none.
    // Malformed JSON gives a discarded value instead of an exception and is answered with 400.
    const Json in = body.empty() ? Json::object() : Json::parse(body, nullptr, false);
    if (in.is_discarded()) {
        answer(400, Json{{"error", "body is not JSON"}});
        return;
    }
    if (req.method == "GET" && op == "requests") {
        Json out = Json::array();
        for (const auto& e : requests())
            out.push_back(logged_json(e));
        answer(200, out);
    } else if (req.method == "GET" && op == "files") {
        Json out = Json::array();
        for (const auto& n : files())
            out.push_back(node_control_json(n));
        answer(200, out);
    } else if (req.method == "POST" && op == "reset") {
        reset();
        answer(200, Json::object());
    } else if (req.method == "POST" && op == "seed") {
        std::vector<SeedFolder> folders;
        // All folders are checked before any is created, so a bad entry leaves the tree unchanged.
        for (const auto& f : in.value("folders", Json::array())) {
            if (!f.is_object() || !f.contains("name") || !f["name"].is_string()) {
                answer(400, Json{{"error", "a folder needs a name"}});
                return;
            }
            folders.push_back(
                {f["name"], f.value("createdTime", std::int64_t{0}), f.value("trashed", false)});
        }
        Json out{{"folders", seed_folders(folders)}};
        // A text becomes the refresh token itself, and true asks for a generated one. Other values
        // are ignored, and the answer then has no refreshToken.
        if (in.contains("refreshToken")) {
            const Json& t = in["refreshToken"];
            if (t.is_string())
                out["refreshToken"] = seed_refresh_token(t.get<std::string>());
            else if (t == true)
                out["refreshToken"] = seed_refresh_token();
        }
        answer(200, out);
    } else if (req.method == "POST" && op == "consent") {
        const auto consent = consent_named(in.value("mode", ""));
        if (!consent) {
            answer(400, Json{{"error", "unknown consent mode"}});
            return;
        }
        set_consent(*consent);
        answer(200, Json::object());
    } else if (req.method == "POST" && op == "tokens") {
        // The three settings are independent and may come in one request. With a lifetime of 60
        // and expire set, the existing access tokens die and later ones live for 60 seconds.
        if (in.contains("lifetime") && in["lifetime"].is_number_unsigned())
            set_token_lifetime(std::chrono::seconds(in["lifetime"].get<std::int64_t>()));
        if (in.value("expire", false))
            expire_access_tokens();
        if (in.value("revokeGrants", false))
            revoke_grants();
        answer(200, Json::object());
    } else if (req.method == "POST" && op == "script") {
        // Takes three shapes: an array of rules, an object with a "rules" member, or a single rule
        // object, which is wrapped in an array.
        const Json list = in.is_array() ? in : in.contains("rules") ? in["rules"] : Json::array({in});
        std::vector<Rule> rules;
        for (const auto& j : list) {
            auto r = rule_of(j);
            if (!r) {
                answer(400, Json{{"error", "a rule is an object with times of at least 1"}});
                return;
            }
            rules.push_back(std::move(*r));
        }
        // Rules are added only after the whole list has been parsed, so one bad rule leaves the
        // script as it was. They join the end of the queue, behind rules still waiting.
        for (auto& r : rules)
            add_rule(std::move(r));
        answer(200, Json::object());
    } else {
        answer(404, Json{{"error", "no such control request"}});
    }
}

} // namespace kesta::fakes::google
