#include "fakes/dorsk/fake_service.hpp"

#include "kesta/base/ascii.hpp"
#include "kesta/base/base64.hpp"
#include "kesta/base/random.hpp"

#include <nlohmann/json.hpp>
#include <openssl/evp.h>

#include <arpa/inet.h>
#include <dirent.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <algorithm>
#include <array>
#include <cstdlib>
#include <set>

namespace kesta::fakes {
namespace {

using Json = nlohmann::json;

constexpr std::string_view kApi = "/api/v1";
constexpr std::string_view kControl = "/__control/";
constexpr std::size_t kBodyMax = 64 * 1024 * 1024;

Json device_json(const std::string& id, const std::string& name) {
    return Json{{"id", id}, {"name", name}, {"createdAt", 1767225600}};
}

Json studio_json(const std::string& name) {
    return Json{{"id", "studio-1"}, {"name", name}};
}

Answer envelope(int status, std::string_view code, std::string_view message,
                std::optional<std::string> new_base = std::nullopt) {
    Json inner = Json::object();
    inner["code"] = code;
    if (!message.empty())
        inner["message"] = message;
    if (new_base)
        inner["newBaseUrl"] = *new_base;
    return Answer::json(status, Json{{"error", inner}}.dump());
}

int socket_port(int fd, bool peer) {
    sockaddr_in addr{};
    socklen_t size = sizeof addr;
    const int rc = peer ? getpeername(fd, reinterpret_cast<sockaddr*>(&addr), &size)
                        : getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &size);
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
        const int fd = std::atoi(entry->d_name);
        if (fd <= 2 || fd == dirfd(dir))
            continue;
        if (socket_port(fd, false) == server_port && socket_port(fd, true) == client_port) {
            linger hard{1, 0};
            setsockopt(fd, SOL_SOCKET, SO_LINGER, &hard, sizeof hard);
            shutdown(fd, SHUT_RDWR);
        }
    }
    closedir(dir);
}

// Objects' keys in strictly ascending byte order, seen while nlohmann reads the text on its own.
class SortedKeys final : public nlohmann::json_sax<Json> {
public:
    std::string problem;

    bool null() override { return true; }
    bool boolean(bool) override { return true; }
    bool number_integer(number_integer_t) override { return true; }
    bool number_unsigned(number_unsigned_t) override { return true; }
    bool number_float(number_float_t, const string_t&) override { return true; }
    bool string(string_t&) override { return true; }
    bool binary(binary_t&) override { return true; }
    bool start_object(std::size_t) override {
        last_.emplace_back();
        return true;
    }
    bool key(string_t& k) override {
        auto& last = last_.back();
        if (last && !(*last < k)) {
            problem = *last == k ? "member \"" + k + "\" given twice" : "member \"" + k + "\" out of order";
            return false;
        }
        last = k;
        return true;
    }
    bool end_object() override {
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
    std::vector<std::optional<std::string>> last_;
};

// White space outside strings.
bool compact(std::string_view text) {
    bool in_string = false;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (in_string) {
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
    Json::sax_parse(body, &keys, Json::input_format_t::json, true);
    if (!keys.problem.empty())
        return keys.problem;
    if (!compact(body))
        return "body is not compact JSON";
    return {};
}

// The byte rule of application/x-www-form-urlencoded, as the client encodes path identifiers.
std::string form_decode(std::string_view text) {
    auto hex = [](char c) -> int {
        if (c >= '0' && c <= '9')
            return c - '0';
        if (c >= 'A' && c <= 'F')
            return c - 'A' + 10;
        if (c >= 'a' && c <= 'f')
            return c - 'a' + 10;
        return -1;
    };
    std::string out;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '+') {
            out.push_back(' ');
        } else if (text[i] == '%' && i + 2 < text.size() && hex(text[i + 1]) >= 0 && hex(text[i + 2]) >= 0) {
            out.push_back(static_cast<char>(hex(text[i + 1]) * 16 + hex(text[i + 2])));
            i += 2;
        } else {
            out.push_back(text[i]);
        }
    }
    return out;
}

std::vector<std::string> split_segments(std::string_view path) {
    std::vector<std::string> out;
    while (!path.empty()) {
        const auto slash = path.find('/');
        out.push_back(form_decode(path.substr(0, slash)));
        path = slash == std::string_view::npos ? std::string_view() : path.substr(slash + 1);
    }
    return out;
}

std::string random_slug() {
    static constexpr char alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";
    std::array<unsigned char, 22> bytes{};
    if (!fill_random(std::span<unsigned char>(bytes)))
        bytes.fill(0);
    std::string slug;
    for (unsigned char b : bytes)
        slug.push_back(alphabet[b % 64]);
    return slug;
}

std::int64_t wall_ms() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::system_clock::now().time_since_epoch())
        .count();
}

enum class Shape { Text, Bool, Int, Object };

bool has_shape(const Json& v, Shape shape) {
    switch (shape) {
    case Shape::Text:
        return v.is_string();
    case Shape::Bool:
        return v.is_boolean();
    case Shape::Int:
        return v.is_number_integer();
    case Shape::Object:
        return v.is_object();
    }
    return false;
}

struct Member {
    const char* key;
    Shape shape;
    bool required;
    bool nullable;
};

// The create body's members (an album's settings), and the update body's.
const std::vector<Member> kCreateMembers{
    {"title", Shape::Text, true, false},           {"accessCode", Shape::Text, true, true},
    {"selectionRule", Shape::Object, true, false}, {"package", Shape::Object, true, false},
    {"permissions", Shape::Object, true, false},   {"theme", Shape::Text, true, false},
    {"watermarked", Shape::Bool, true, false},     {"showFileNames", Shape::Bool, true, false},
    {"expiresAt", Shape::Int, true, true},         {"eventDate", Shape::Text, false, false},
    {"printLimit", Shape::Int, false, false},      {"kind", Shape::Text, false, false},
    {"welcome", Shape::Text, false, false},
};
const std::vector<Member> kUpdateMembers{
    {"title", Shape::Text, false, false},           {"accessCode", Shape::Text, false, true},
    {"selectionRule", Shape::Object, false, false}, {"package", Shape::Object, false, false},
    {"permissions", Shape::Object, false, false},   {"theme", Shape::Text, false, false},
    {"watermarked", Shape::Bool, false, false},     {"showFileNames", Shape::Bool, false, false},
    {"expiresAt", Shape::Int, false, true},         {"status", Shape::Text, false, false},
    {"coverPhotoId", Shape::Text, false, true},     {"eventDate", Shape::Text, false, true},
    {"printLimit", Shape::Int, false, false},       {"kind", Shape::Text, false, false},
    {"welcome", Shape::Text, false, true},
};

// What is wrong with a body against a member table, or empty.
std::string members_problem(const Json& body, const std::vector<Member>& table) {
    if (!body.is_object())
        return "the body must be an object";
    for (const auto& [key, value] : body.items()) {
        const Member* m = nullptr;
        for (const auto& candidate : table)
            if (key == candidate.key)
                m = &candidate;
        if (!m)
            return "unknown member \"" + key + "\"";
        if (value.is_null() ? !m->nullable : !has_shape(value, m->shape))
            return "member \"" + key + "\" has the wrong type";
    }
    for (const auto& m : table)
        if (m.required && !body.contains(m.key))
            return std::string("missing member \"") + m.key + "\"";
    return {};
}

std::string sha256_of(std::string_view bytes) {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int size = 0;
    if (EVP_Digest(bytes.data(), bytes.size(), digest, &size, EVP_sha256(), nullptr) != 1)
        return {};
    static constexpr char hex[] = "0123456789abcdef";
    std::string out;
    for (unsigned int i = 0; i < size; ++i) {
        out.push_back(hex[digest[i] >> 4]);
        out.push_back(hex[digest[i] & 15]);
    }
    return out;
}

const std::vector<Member> kPhotoMembers{
    {"kestaItemId", Shape::Int, true, false}, {"quickHash", Shape::Text, true, false},
    {"fileName", Shape::Text, true, false},   {"sortOrder", Shape::Int, true, false},
    {"thumbhash", Shape::Text, true, false},  {"variants", Shape::Object, true, false},
    {"scene", Shape::Text, false, false},     {"groupKey", Shape::Text, false, false},
};
const std::vector<Member> kVariantMembers{
    {"kind", Shape::Text, true, false}, {"format", Shape::Text, true, false},
    {"width", Shape::Int, true, false}, {"height", Shape::Int, true, false},
    {"bytes", Shape::Int, true, false}, {"sha256", Shape::Text, true, false},
};

// One photo of an upsert body; "variants" is an array of variant objects.
std::string photo_problem(const Json& photo) {
    if (!photo.is_object() || !photo.contains("variants") || !photo["variants"].is_array())
        return "a photo needs an array of variants";
    Json shallow = photo;
    shallow["variants"] = Json::object();
    if (auto problem = members_problem(shallow, kPhotoMembers); !problem.empty())
        return problem;
    for (const auto& variant : photo["variants"])
        if (auto problem = members_problem(variant, kVariantMembers); !problem.empty())
            return problem;
    return {};
}

std::string content_type_for(std::string_view format) {
    return format == "avif" ? "image/avif" : "image/jpeg";
}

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
    Json inner = Json::object();
    if (!code.empty())
        inner["code"] = code;
    if (!message.empty())
        inner["message"] = message;
    return json(status, Json{{"error", inner}}.dump());
}

Answer Answer::cut() {
    Answer a;
    a.reset = true;
    return a;
}

Answer& Answer::header(std::string name, std::string value) {
    headers.emplace_back(std::move(name), std::move(value));
    return *this;
}

std::optional<std::string> LoggedRequest::header(std::string_view name) const {
    for (const auto& [key, value] : headers)
        if (ascii_iequals(key, name))
            return value;
    return std::nullopt;
}

FakeDorsk::FakeDorsk(FakeOptions options) : options_(std::move(options)) {
    plain_ = std::make_unique<httplib::Server>();
    start(*plain_, port_, plain_thread_);
    if (options_.tls) {
        secure_ =
            std::make_unique<httplib::SSLServer>(options_.tls->first.c_str(), options_.tls->second.c_str());
        start(*secure_, tls_port_, secure_thread_);
    }
}

void FakeDorsk::start(httplib::Server& server, int& port, std::thread& thread) {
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
    port = server.bind_to_any_port("127.0.0.1");
    thread = std::thread([&server] { server.listen_after_bind(); });
    while (!server.is_running())
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

FakeDorsk::~FakeDorsk() {
    plain_->stop();
    plain_thread_.join();
    if (secure_) {
        secure_->stop();
        secure_thread_.join();
    }
}

std::string FakeDorsk::base() const {
    return "http://127.0.0.1:" + std::to_string(port_) + options_.prefix;
}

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

void FakeDorsk::issue_token(std::string token) {
    std::lock_guard lock(mutex_);
    next_token_ = std::move(token);
}

void FakeDorsk::add_device(std::string token, std::string id) {
    std::lock_guard lock(mutex_);
    devices_[std::move(token)] = Device{std::move(id), "Zelvik", false};
}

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

void FakeDorsk::move_to(std::optional<std::string> new_base) {
    std::lock_guard lock(mutex_);
    moved_to_ = std::move(new_base);
}

void FakeDorsk::refuse_next_album(std::string code, std::optional<std::string> scope) {
    std::lock_guard lock(mutex_);
    album_refusal_ = std::pair{std::move(code), std::move(scope)};
}

std::optional<std::string> FakeDorsk::album(std::string_view id) const {
    std::lock_guard lock(mutex_);
    auto it = albums_.find(id);
    if (it == albums_.end() || it->second.deleted)
        return std::nullopt;
    return it->second.text;
}

std::vector<LoggedRequest> FakeDorsk::log() const {
    std::lock_guard lock(mutex_);
    return log_;
}

int FakeDorsk::peak(std::string_view method, std::string_view path) const {
    std::lock_guard lock(mutex_);
    auto it = peaks_.find({std::string(method), std::string(path)});
    return it == peaks_.end() ? 0 : it->second;
}

void FakeDorsk::set_stamp(std::function<std::chrono::nanoseconds()> stamp) {
    std::lock_guard lock(mutex_);
    stamp_ = std::move(stamp);
}

void FakeDorsk::reset() {
    std::lock_guard lock(mutex_);
    scripted_.clear();
    invites_.clear();
    devices_.clear();
    next_token_.reset();
    moved_to_.reset();
    albums_.clear();
    tickets_.clear();
    batch_offer_.reset();
    change_seq_ = 0;
    brand_ = "{}";
    packages_ = R"({"extraPrice":0,"tiers":[]})";
    album_refusal_.reset();
    log_.clear();
    peaks_.clear();
}

void FakeDorsk::handle(const httplib::Request& req, httplib::Response& res) {
    const std::string_view path = req.path;
    if (path.starts_with(kControl)) {
        control(req, res);
        return;
    }
    const std::string api = options_.prefix + std::string(kApi);
    const std::string route = path.starts_with(api) ? std::string(path.substr(api.size())) : std::string();
    const Route key{req.method, route};
    Answer reply;
    {
        std::lock_guard lock(mutex_);
        LoggedRequest entry;
        entry.method = req.method;
        entry.path = req.path;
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
        log_.push_back(std::move(entry));
        const int running = ++running_[key];
        peaks_[key] = std::max(peaks_[key], running);
    }
    answer(req, res, reply, req.local_port);
    std::lock_guard lock(mutex_);
    --running_[key];
}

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
        if (problem.empty() && pairing) {
            const Json body = Json::parse(req.body, nullptr, false);
            if (!body.is_object() || body.size() != 2 || !body.contains("inviteCode") ||
                !body.contains("name") || !body["inviteCode"].is_string() || !body["name"].is_string())
                problem = "the pairing body holds exactly inviteCode and name, both strings";
        }
        if (!problem.empty()) {
            entry.rejected = problem;
            return envelope(400, "bad_request", problem);
        }
        if (!pairing && !is_upload && !device) {
            entry.rejected = "device token not accepted";
            return envelope(401, "unauthorized", "device token not accepted");
        }
    }
    if (moved_to_ && token && !pairing)
        return envelope(410, "server_moved", "studio moved", moved_to_);
    auto queued = scripted_.find({req.method, route});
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
    if (device && (raw == api || raw.starts_with(api + "/")))
        if (auto answer = albums(
                req, split_segments(std::string_view(raw).substr(std::min(raw.size(), api.size() + 1)))))
            return *answer;
    return envelope(404, "not_found", "no such route");
}

std::optional<Answer> FakeDorsk::albums(const httplib::Request& req,
                                        const std::vector<std::string>& segments) {
    const Json body = req.body.empty() ? Json::object() : Json::parse(req.body, nullptr, false);
    if (segments.empty() && req.method == "POST") {
        if (const auto problem = members_problem(body, kCreateMembers); !problem.empty())
            return envelope(400, "bad_request", problem);
        if (album_refusal_) {
            auto [code, scope] = *std::exchange(album_refusal_, std::nullopt);
            Json inner{{"code", code}, {"message", "Đã hết hạn mức"}};
            if (scope)
                inner["details"] = Json{{"scope", *scope}};
            return Answer::json(403, Json{{"error", inner}}.dump());
        }
        // Links are built on the very origin and path the client came to.
        const std::string server = origin_of(req);
        const std::string slug = random_slug();
        const std::int64_t now = wall_ms();
        Json album = body;
        album.erase("accessCode");
        album["id"] = "alb-" + std::to_string(++albums_made_);
        album["slug"] = slug;
        album["url"] = server + "/g/" + slug;
        album["status"] = "draft";
        album["hasAccessCode"] = body["accessCode"].is_string();
        album["accessVersion"] = body["accessCode"].is_string() ? 1 : 0;
        album["printLimit"] = body.value("printLimit", 0);
        album["kind"] = body.value("kind", std::string("wedding"));
        album["createdAt"] = now;
        album["updatedAt"] = now;
        album["publishedAt"] = nullptr;
        album["counts"] = Json{{"photos", 0}, {"ready", 0}, {"zoomReady", 0}};
        album["activity"] = Json{{"clients", 0},     {"lastActivityAt", nullptr},
                                 {"pickedCount", 0}, {"printCount", 0},
                                 {"rev", 0},         {"latestSeq", 0}};
        Album& made = albums_[album["id"].get<std::string>()];
        made.text = album.dump();
        touch(made);
        return Answer::json(201, album.dump());
    }
    if (segments.empty())
        return std::nullopt;
    auto it = albums_.find(segments[0]);
    if (it == albums_.end() || it->second.deleted)
        return envelope(404, "not_found", "album not found");
    if (segments.size() > 1)
        return photos(req, it->second, std::vector<std::string>(segments.begin() + 1, segments.end()));
    if (req.method == "GET")
        return Answer::json(200, it->second.text);
    if (req.method == "DELETE") {
        it->second.deleted = true;
        return Answer::json(200, "{}");
    }
    if (req.method != "PATCH")
        return std::nullopt;
    if (const auto problem = members_problem(body, kUpdateMembers); !problem.empty())
        return envelope(400, "bad_request", problem);
    Json album = Json::parse(it->second.text);
    for (const auto& [key, value] : body.items()) {
        if (key == "accessCode") {
            album["hasAccessCode"] = value.is_string();
            album["accessVersion"] = album.value("accessVersion", 0) + 1;
        } else if (value.is_null()) {
            album.erase(key);
        } else {
            album[key] = value;
        }
    }
    album["updatedAt"] = wall_ms();
    it->second.text = album.dump();
    touch(it->second);
    return Answer::json(200, it->second.text);
}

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
        out = envelope(401, "unauthorized", "device token not accepted");
        return true;
    }
    if (unpair) {
        for (auto& [token, known] : devices_)
            if (&known == device)
                known.revoked = true;
        out = Answer::json(204, "");
        return true;
    }
    const Json reply{{"device", device_json(device->id, device->name)},
                     {"studio", studio_json(studio_name_)}};
    out = Answer::json(200, reply.dump());
    return true;
}

Answer FakeDorsk::pair(const httplib::Request& req) {
    const Json body = Json::parse(req.body, nullptr, false);
    if (!body.is_object() || !body.contains("inviteCode") || !body["inviteCode"].is_string() ||
        !body.contains("name") || !body["name"].is_string())
        return envelope(400, "bad_request", "inviteCode and name are required");
    const std::string code = body["inviteCode"];
    const std::string name = body["name"];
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
    invite->second = Invite::Used;
    std::string token;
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

std::string FakeDorsk::origin_of(const httplib::Request& req) const {
    const bool tls = secure_ && req.local_port == tls_port_;
    return (tls ? "https://" : "http://") + req.get_header_value("Host") + options_.prefix;
}

std::optional<Answer> FakeDorsk::photos(const httplib::Request& req, Album& album,
                                        const std::vector<std::string>& rest) {
    const Json body = req.body.empty() ? Json::object() : Json::parse(req.body, nullptr, false);
    Json held = Json::parse(album.text);
    const std::string album_id = held["id"];
    if (rest == std::vector<std::string>{"photos"} && req.method == "PUT") {
        if (!body.is_object() || body.size() != 1 || !body.contains("photos") || !body["photos"].is_array())
            return envelope(400, "bad_request", "the body holds exactly an array photos");
        if (body["photos"].size() > 100)
            return envelope(400, "too_many", "at most 100 photos a request");
        for (const auto& photo : body["photos"])
            if (auto problem = photo_problem(photo); !problem.empty())
                return envelope(400, "bad_request", problem);
        Json answers = Json::array();
        for (const auto& input : body["photos"]) {
            const std::int64_t item = input["kestaItemId"];
            Photo& photo = album.photos[item];
            if (photo.id.empty())
                photo.id = "ph-" + std::to_string(++photos_made_);
            Json slots = Json::array();
            for (const auto& v : input["variants"]) {
                Variant wanted{v["kind"], v["format"], v["sha256"], v["bytes"], false};
                Variant* known = nullptr;
                for (auto& have : photo.variants)
                    if (have.kind == wanted.kind && have.format == wanted.format)
                        known = &have;
                // Held already with the same content: nothing to send.
                if (known && known->stored && known->sha256 == wanted.sha256) {
                    slots.push_back(
                        Json{{"kind", wanted.kind}, {"format", wanted.format}, {"state", "stored"}});
                    continue;
                }
                if (known)
                    *known = wanted;
                else
                    photo.variants.push_back(wanted);
                const std::string claims = Json{{"p", photo.id}, {"v", 1}}.dump();
                const std::string ticket =
                    base64_encode(
                        std::span(reinterpret_cast<const std::uint8_t*>(claims.data()), claims.size()),
                        false) +
                    "." + random_hex(12).value_or("0");
                // The URL-safe alphabet: no "+" or "/" in a path segment.
                std::string segment = ticket;
                for (char& c : segment)
                    c = c == '+' ? '-' : c == '/' ? '_' : c;
                const std::int64_t expires = wall_ms() + 3600 * 1000;
                tickets_[segment] = Ticket{
                    album_id,      photo.id,     wanted.kind, wanted.format, content_type_for(wanted.format),
                    wanted.sha256, wanted.bytes, expires};
                slots.push_back(
                    Json{{"kind", wanted.kind},
                         {"format", wanted.format},
                         {"state", "needed"},
                         {"upload",
                          {{"method", "PUT"},
                           {"url", origin_of(req) + std::string(kApi) + "/studio/uploads/" + segment},
                           {"headers", {{"Content-Type", content_type_for(wanted.format)}}},
                           {"expiresAt", expires}}}});
            }
            answers.push_back(Json{
                {"kestaItemId", item}, {"photoId", photo.id}, {"status", "pending"}, {"uploads", slots}});
        }
        Json reply{{"photos", answers}};
        if (batch_offer_)
            reply["uploadBatch"] =
                Json{{"maxBytes", batch_offer_->second},
                     {"maxTickets", batch_offer_->first},
                     {"method", "PUT"},
                     {"url", origin_of(req) + std::string(kApi) + "/studio/uploads/batch"}};
        return Answer::json(200, reply.dump());
    }
    auto find_photo = [&](const std::string& id) -> Photo* {
        for (auto& [item, photo] : album.photos)
            if (photo.id == id)
                return &photo;
        return nullptr;
    };
    if (rest == std::vector<std::string>{"photos", "confirm"} && req.method == "POST") {
        if (!body.is_object() || body.size() != 1 || !body.contains("photoIds") ||
            !body["photoIds"].is_array())
            return envelope(400, "bad_request", "the body holds exactly an array photoIds");
        if (body["photoIds"].size() > 200)
            return envelope(400, "too_many", "at most 200 ids a request");
        Json answers = Json::array();
        for (const auto& id : body["photoIds"]) {
            if (!id.is_string())
                return envelope(400, "bad_request", "photo ids are strings");
            Photo* photo = find_photo(id);
            Json missing = Json::array();
            if (photo)
                for (const auto& v : photo->variants)
                    if (!v.stored)
                        missing.push_back(Json{{"format", v.format}, {"kind", v.kind}});
            answers.push_back(Json{{"photoId", id},
                                   {"status", !photo            ? "unknown"
                                              : missing.empty() ? "ready"
                                                                : "incomplete"},
                                   {"missing", missing}});
        }
        return Answer::json(200, Json{{"photos", answers}}.dump());
    }
    if (rest == std::vector<std::string>{"publish"} && req.method == "POST") {
        if (!body.is_object() || body.size() != 1 || !body.contains("force") || !body["force"].is_boolean())
            return envelope(400, "bad_request", "the body holds exactly a boolean force");
        std::int64_t ready = 0, pending = 0;
        for (const auto& [item, photo] : album.photos) {
            bool complete = true;
            for (const auto& v : photo.variants)
                complete = complete && v.stored;
            ++(complete ? ready : pending);
        }
        const std::int64_t now = wall_ms();
        held["status"] = "published";
        held["publishedAt"] = now;
        held["counts"]["photos"] = ready + pending;
        held["counts"]["ready"] = ready;
        album.text = held.dump();
        touch(album);
        return Answer::json(200, Json{{"status", "published"},
                                      {"url", held["url"]},
                                      {"publishedAt", now},
                                      {"readyCount", ready},
                                      {"pendingCount", pending}}
                                     .dump());
    }
    if (rest == std::vector<std::string>{"stars"} && req.method == "PATCH") {
        if (!body.is_object() || body.size() != 1 || !body.contains("items") || !body["items"].is_array())
            return envelope(400, "bad_request", "the body holds exactly an array items");
        if (body["items"].size() > 500)
            return envelope(400, "too_many", "at most 500 items a request");
        for (const auto& item : body["items"]) {
            const bool shaped = item.is_object() && item.size() == 2 && item.contains("kestaItemId") &&
                                item["kestaItemId"].is_number_integer() && item.contains("stars") &&
                                item["stars"].is_number_integer();
            if (!shaped || item["stars"].get<std::int64_t>() < 0 || item["stars"].get<std::int64_t>() > 5)
                return envelope(400, "bad_request", "an item holds kestaItemId and stars from 0 to 5");
        }
        for (const auto& item : body["items"])
            album.stars[item["kestaItemId"].get<std::int64_t>()] = item["stars"].get<std::int64_t>();
        return Answer::json(200, Json{{"updated", body["items"].size()}}.dump());
    }
    if (!rest.empty() && rest[0] == "messages")
        return thread(req, album, rest);
    if (!rest.empty() && (rest[0] == "final" || rest[0] == "delivery"))
        return final_review(req, album, rest);
    if (rest == std::vector<std::string>{"results"} && req.method == "GET") {
        const std::string since_text = req.get_param_value("since");
        if (since_text.empty() || since_text.find_first_not_of("0123456789") != std::string::npos)
            return envelope(400, "bad_request", "since must be a whole number");
        const std::int64_t since = std::stoll(since_text);
        Json submissions = Json::array();
        for (const auto& text : album.submissions) {
            Json round = Json::parse(text);
            if (round["seq"].get<std::int64_t>() > since)
                submissions.push_back(std::move(round));
        }
        Json live{{"rev", album.rev}, {"pickedCount", album.picked}, {"clients", Json::array()}};
        live["lastActivityAt"] = album.last_activity ? Json(*album.last_activity) : Json(nullptr);
        return Answer::json(200, Json{{"albumId", album_id},
                                      {"since", since},
                                      {"latestSeq", static_cast<std::int64_t>(album.submissions.size())},
                                      {"live", live},
                                      {"submissions", submissions}}
                                     .dump());
    }
    return std::nullopt;
}

std::optional<Answer> FakeDorsk::studio(const httplib::Request& req, const std::string& route) {
    const Json body = req.body.empty() ? Json::object() : Json::parse(req.body, nullptr, false);
    if (route == "/studio/brand" && req.method == "GET")
        return Answer::json(200, brand_);
    if (route == "/studio/brand" && req.method == "PUT") {
        static const std::set<std::string> keys{"accent", "zalo", "hotline", "welcomeDefaults"};
        if (!body.is_object())
            return envelope(400, "bad_request", "the brand body is an object");
        Json brand = Json::parse(brand_);
        for (const auto& [key, value] : body.items()) {
            if (!keys.contains(key) || !(value.is_null() || value.is_string() || key == "welcomeDefaults"))
                return envelope(400, "bad_request", "unknown or mistyped brand member \"" + key + "\"");
            if (value.is_null())
                brand.erase(key);
            else
                brand[key] = value;
        }
        brand_ = brand.dump();
        return Answer::json(200, brand_);
    }
    if (route == "/studio/brand/logo" && (req.method == "PUT" || req.method == "DELETE")) {
        Json brand = Json::parse(brand_);
        if (req.method == "DELETE") {
            brand.erase("logoUrl");
        } else {
            const std::string type = req.get_header_value("Content-Type");
            if (type != "image/png" && type != "image/jpeg" && type != "image/webp")
                return envelope(415, "bad_type", "logo must be PNG, JPEG or WebP");
            if (req.body.empty() || req.body.size() > 262144)
                return envelope(413, "too_large", "logo at most 256 KB");
            brand["logoUrl"] = origin_of(req) + "/assets/logo/" + sha256_of(req.body).substr(0, 16);
        }
        brand_ = brand.dump();
        return Answer::json(200, brand_);
    }
    if (route == "/studio/packages" && req.method == "GET")
        return Answer::json(200, packages_);
    if (route == "/studio/packages" && req.method == "PUT") {
        const bool shaped = body.is_object() && body.size() == 2 && body.contains("tiers") &&
                            body["tiers"].is_array() && body.contains("extraPrice") &&
                            body["extraPrice"].is_number_integer();
        if (!shaped)
            return envelope(400, "bad_request", "the catalogue holds exactly tiers and extraPrice");
        packages_ = body.dump();
        return Answer::json(200, packages_);
    }
    return std::nullopt;
}

void FakeDorsk::log_final(Album& album, std::string kind, std::optional<std::string> photo_id,
                          std::string by) {
    Json entry{{"id", static_cast<std::int64_t>(album.log.size() + 1)},
               {"at", wall_ms()},
               {"kind", std::move(kind)},
               {"round", album.round},
               {"by", {{"type", std::move(by)}}}};
    entry["photoId"] = photo_id ? Json(*photo_id) : Json(nullptr);
    album.log.push_back(entry.dump());
}

std::optional<Answer> FakeDorsk::final_review(const httplib::Request& req, Album& album,
                                              const std::vector<std::string>& rest) {
    const Json body = req.body.empty() ? Json::object() : Json::parse(req.body, nullptr, false);
    Json held = Json::parse(album.text);
    auto missing_of = [](const Photo& photo) {
        Json missing = Json::array();
        for (const auto& v : photo.variants)
            if (!v.stored)
                missing.push_back(Json{{"format", v.format}, {"kind", v.kind}});
        return missing;
    };
    if (rest == std::vector<std::string>{"delivery"} && req.method == "PUT") {
        const bool shaped = body.is_object() && body.size() == 4 && body.contains("url") &&
                            body["url"].is_string() && body.contains("scope") && body["scope"].is_string() &&
                            body.contains("files") && body["files"].is_number_integer() &&
                            body.contains("bytes") && body["bytes"].is_number_integer();
        if (!shaped)
            return envelope(400, "bad_request", "the delivery holds exactly url, scope, files and bytes");
        Json delivery = body;
        delivery["at"] = wall_ms();
        album.delivery = delivery.dump();
        log_final(album, "delivery", std::nullopt, "studio");
        touch(album);
        return Answer::json(200, *album.delivery);
    }
    if (rest == std::vector<std::string>{"final", "photos"} && req.method == "PUT") {
        if (!body.is_object() || body.size() != 1 || !body.contains("photos") || !body["photos"].is_array())
            return envelope(400, "bad_request", "the body holds exactly an array photos");
        if (body["photos"].size() > 100)
            return envelope(400, "too_many", "at most 100 photos a request");
        Json answers = Json::array();
        for (const auto& input : body["photos"]) {
            Json plain = input;
            for (const char* key : {"relDir", "sourceKestaItemId", "note"})
                plain.erase(key);
            if (auto problem = photo_problem(plain);
                !problem.empty() || !input.contains("relDir") || !input["relDir"].is_string())
                return envelope(400, "bad_request",
                                problem.empty() ? "relDir is a required string" : problem);
            auto characters = [](const std::string& text) {
                return std::count_if(text.begin(), text.end(), [](char c) { return (c & 0xC0) != 0x80; });
            };
            if (input.contains("note") && (!input["note"].is_string() || characters(input["note"]) > 500))
                return envelope(400, "bad_request", "note is a string of at most 500 characters");
            const std::int64_t item = input["kestaItemId"];
            auto& done = album.finished[item];
            if (done.photo.id.empty())
                done.photo.id = "fp-" + std::to_string(++photos_made_);
            // New content is a new version, which waits for its files again.
            if (done.quick_hash != input["quickHash"].get<std::string>()) {
                ++done.version;
                done.quick_hash = input["quickHash"];
                done.photo.variants.clear();
                done.state = "draft";
            }
            done.file_name = input["fileName"];
            done.rel_dir = input["relDir"];
            if (input.contains("sourceKestaItemId") && input["sourceKestaItemId"].is_number_integer())
                done.source = input["sourceKestaItemId"].get<std::int64_t>();
            Json slots = Json::array();
            for (const auto& v : input["variants"]) {
                Variant wanted{v["kind"], v["format"], v["sha256"], v["bytes"], false};
                Variant* known = nullptr;
                for (auto& have : done.photo.variants)
                    if (have.kind == wanted.kind && have.format == wanted.format)
                        known = &have;
                if (known && known->stored && known->sha256 == wanted.sha256) {
                    slots.push_back(
                        Json{{"format", wanted.format}, {"kind", wanted.kind}, {"state", "stored"}});
                    continue;
                }
                if (known)
                    *known = wanted;
                else
                    done.photo.variants.push_back(wanted);
                const std::string claims = Json{{"p", done.photo.id}, {"v", done.version}}.dump();
                std::string segment =
                    base64_encode(
                        std::span(reinterpret_cast<const std::uint8_t*>(claims.data()), claims.size()),
                        false) +
                    "." + random_hex(12).value_or("0");
                for (char& c : segment)
                    c = c == '+' ? '-' : c == '/' ? '_' : c;
                const std::int64_t expires = wall_ms() + 3600 * 1000;
                tickets_[segment] = Ticket{
                    held["id"],    done.photo.id, wanted.kind, wanted.format, content_type_for(wanted.format),
                    wanted.sha256, wanted.bytes,  expires};
                slots.push_back(
                    Json{{"format", wanted.format},
                         {"kind", wanted.kind},
                         {"state", "needed"},
                         {"upload",
                          {{"expiresAt", expires},
                           {"headers", {{"Content-Type", content_type_for(wanted.format)}}},
                           {"method", "PUT"},
                           {"url", origin_of(req) + std::string(kApi) + "/studio/uploads/" + segment}}}});
            }
            answers.push_back(Json{{"kestaItemId", item},
                                   {"photoId", done.photo.id},
                                   {"state", done.state},
                                   {"status", "pending"},
                                   {"uploads", slots},
                                   {"version", done.version}});
        }
        touch(album);
        return Answer::json(200, Json{{"photos", answers}}.dump());
    }
    auto find = [&](const std::string& id) -> Album::Finished* {
        for (auto& [item, done] : album.finished)
            if (done.photo.id == id)
                return &done;
        return nullptr;
    };
    if (rest == std::vector<std::string>{"final", "confirm"} && req.method == "POST") {
        if (!body.is_object() || body.size() != 1 || !body.contains("photoIds") ||
            !body["photoIds"].is_array() || body["photoIds"].size() > 200)
            return envelope(400, "bad_request", "the body holds exactly photoIds, at most 200");
        Json answers = Json::array();
        for (const auto& id : body["photoIds"]) {
            Album::Finished* done = id.is_string() ? find(id) : nullptr;
            const Json missing = done ? missing_of(done->photo) : Json::array();
            answers.push_back(Json{{"missing", missing},
                                   {"photoId", id},
                                   {"status", !done             ? "unknown"
                                              : missing.empty() ? "ready"
                                                                : "incomplete"},
                                   {"version", done ? done->version : 0}});
        }
        return Answer::json(200, Json{{"photos", answers}}.dump());
    }
    if (rest == std::vector<std::string>{"final", "send"} && req.method == "POST") {
        if (!body.is_object())
            return envelope(400, "bad_request", "the body is an object");
        for (const auto& [key, value] : body.items())
            if (!((key == "photoIds" && value.is_array()) || (key == "message" && value.is_string())))
                return envelope(400, "bad_request", "unknown or mistyped member \"" + key + "\"");
        if (album.approved_at)
            return envelope(409, "conflict", "approved");
        Json not_ready = Json::array();
        std::int64_t sent = 0;
        for (auto& [item, done] : album.finished) {
            bool chosen = !body.contains("photoIds");
            for (const auto& id : body.value("photoIds", Json::array()))
                chosen = chosen || id == done.photo.id;
            if (!chosen)
                continue;
            if (!missing_of(done.photo).empty()) {
                not_ready.push_back(done.photo.id);
                continue;
            }
            done.state = "sent";
            ++sent;
        }
        ++album.round;
        album.phase = "review";
        log_final(album, "sent", std::nullopt, "studio");
        touch(album);
        return Answer::json(200, Json{{"notReady", not_ready},
                                      {"phase", album.phase},
                                      {"round", album.round},
                                      {"sent", sent},
                                      {"url", held["url"]}}
                                     .dump());
    }
    if (rest == std::vector<std::string>{"final"} && req.method == "GET") {
        Json photos = Json::array();
        Json counts{{"changes", 0}, {"none", 0}, {"ok", 0}, {"total", 0}, {"updated", 0}};
        for (const auto& [item, done] : album.finished) {
            Json photo{{"comments", 0},
                       {"fileName", done.file_name},
                       {"kestaItemId", item},
                       {"photoId", done.photo.id},
                       {"quickHash", done.quick_hash},
                       {"relDir", done.rel_dir},
                       {"state", done.verdict.value_or(done.state)},
                       {"version", done.version}};
            if (done.source)
                photo["sourceKestaItemId"] = *done.source;
            photos.push_back(std::move(photo));
            counts["total"] = counts["total"].get<std::int64_t>() + 1;
            const std::string bucket = done.verdict.value_or("none");
            if (counts.contains(bucket))
                counts[bucket] = counts[bucket].get<std::int64_t>() + 1;
        }
        Json reply{{"albumId", held["id"]}, {"counts", counts},     {"phase", album.phase},
                   {"photos", photos},      {"round", album.round}, {"unread", unread_of(album)}};
        if (album.approved_at) {
            reply["approvedAt"] = *album.approved_at;
            reply["approvalDigest"] = sha256_of(std::to_string(*album.approved_at));
        }
        if (album.delivery)
            reply["delivery"] = Json::parse(*album.delivery);
        return Answer::json(200, reply.dump());
    }
    if (rest == std::vector<std::string>{"final", "reopen"} && req.method == "POST") {
        if (!body.is_object() || body.size() > 1 ||
            (body.size() == 1 && !(body.contains("message") && body["message"].is_string())))
            return envelope(400, "bad_request", "the body is {} or holds only a message");
        if (!album.approved_at)
            return envelope(409, "not_approved", "the delivery is not approved");
        const std::int64_t approved = *std::exchange(album.approved_at, std::nullopt);
        album.phase = "review";
        log_final(album, "reopened", std::nullopt, "studio");
        touch(album);
        return Answer::json(200, Json{{"approvedAt", approved}, {"reopenedAt", wall_ms()}}.dump());
    }
    if (rest == std::vector<std::string>{"final", "log"} && req.method == "GET") {
        const std::string after_text = req.get_param_value("after");
        if (after_text.empty() || after_text.find_first_not_of("0123456789") != std::string::npos)
            return envelope(400, "bad_request", "after must be a whole number");
        const std::int64_t after = std::stoll(after_text);
        Json items = Json::array();
        for (const auto& text : album.log) {
            Json entry = Json::parse(text);
            if (entry["id"].get<std::int64_t>() > after)
                items.push_back(std::move(entry));
        }
        return Answer::json(200, Json{{"items", items}, {"more", false}}.dump());
    }
    if (rest.size() == 6 && rest[0] == "final" && rest[1] == "photos" && rest[3] == "versions" &&
        rest[5] == "evidence" && req.method == "GET") {
        auto it = album.evidence.find(rest[2] + "/" + rest[4]);
        if (it == album.evidence.end())
            return envelope(404, "not_found", "no evidence for this version");
        Answer a = Answer::json(200, it->second);
        a.content_type = "image/jpeg";
        return a;
    }
    return std::nullopt;
}

bool FakeDorsk::final_verdict(std::string_view album_id, std::string_view photo_id, std::string_view verdict,
                              std::string_view note) {
    std::lock_guard lock(mutex_);
    auto it = albums_.find(album_id);
    if (it == albums_.end())
        return false;
    for (auto& [item, done] : it->second.finished)
        if (done.photo.id == photo_id) {
            done.verdict = std::string(verdict);
            log_final(it->second, "review", done.photo.id, "client");
            Json last = Json::parse(it->second.log.back());
            last["verdict"] = verdict;
            last["version"] = done.version;
            if (!note.empty())
                last["note"] = note;
            it->second.log.back() = last.dump();
            touch(it->second);
            return true;
        }
    return false;
}

bool FakeDorsk::approve(std::string_view album_id) {
    std::lock_guard lock(mutex_);
    auto it = albums_.find(album_id);
    if (it == albums_.end())
        return false;
    it->second.approved_at = wall_ms();
    it->second.phase = "approved";
    log_final(it->second, "approved", std::nullopt, "client");
    touch(it->second);
    return true;
}

bool FakeDorsk::set_evidence(std::string_view album_id, std::string_view photo_id, std::int64_t version,
                             std::string bytes) {
    std::lock_guard lock(mutex_);
    auto it = albums_.find(album_id);
    if (it == albums_.end())
        return false;
    it->second.evidence[std::string(photo_id) + "/" + std::to_string(version)] = std::move(bytes);
    return true;
}

std::optional<std::int64_t> FakeDorsk::message_number(std::string_view id) {
    if (!id.starts_with("m") || id.size() < 2 || id.size() > 18 ||
        id.find_first_not_of("0123456789", 1) != std::string_view::npos)
        return std::nullopt;
    return std::stoll(std::string(id.substr(1)));
}

std::optional<Answer> FakeDorsk::thread(const httplib::Request& req, Album& album,
                                        const std::vector<std::string>& rest) {
    const Json body = req.body.empty() ? Json::object() : Json::parse(req.body, nullptr, false);
    if (rest.size() == 1 && req.method == "GET") {
        std::int64_t after = 0;
        if (req.has_param("after")) {
            auto n = message_number(req.get_param_value("after"));
            if (!n)
                return envelope(400, "bad_request", "after names a message");
            after = *n;
        }
        Json list = Json::array();
        for (const auto& text : album.messages) {
            Json m = Json::parse(text);
            if (*message_number(m["id"].get<std::string>()) > after)
                list.push_back(std::move(m));
        }
        return Answer::json(200,
                            Json{{"messages", list}, {"more", false}, {"unread", unread_of(album)}}.dump());
    }
    if (rest.size() == 1 && req.method == "POST") {
        const bool shaped = body.is_object() && body.size() == 2 && body.contains("text") &&
                            body["text"].is_string() && body.contains("photoId") &&
                            (body["photoId"].is_null() || body["photoId"].is_string());
        if (!shaped)
            return envelope(400, "bad_request", "the body holds exactly text and photoId (a string or null)");
        Json m{{"id", "m" + std::to_string(++messages_made_)},
               {"photoId", body["photoId"]},
               {"author", "studio"},
               {"by", nullptr},
               {"text", body["text"]},
               {"at", wall_ms()},
               {"kind", "text"}};
        album.messages.push_back(m.dump());
        touch(album);
        return Answer::json(201, m.dump());
    }
    if (rest == std::vector<std::string>{"messages", "read"} && req.method == "POST") {
        std::optional<std::int64_t> up_to;
        if (body.is_object() && body.size() == 1 && body.contains("upTo") && body["upTo"].is_string())
            up_to = message_number(body["upTo"].get<std::string>());
        if (!up_to)
            return envelope(400, "bad_request", "the body holds exactly upTo, a message id");
        album.read_up_to = std::max(album.read_up_to, *up_to);
        return Answer::json(204, "");
    }
    return std::nullopt;
}

std::int64_t FakeDorsk::unread_of(const Album& album) {
    std::int64_t n = 0;
    for (const auto& text : album.messages) {
        const Json m = Json::parse(text);
        n += m["author"] == "client" && *message_number(m["id"].get<std::string>()) > album.read_up_to;
    }
    return n;
}

bool FakeDorsk::client_message(std::string_view album_id, std::string_view text) {
    std::lock_guard lock(mutex_);
    auto it = albums_.find(album_id);
    if (it == albums_.end() || it->second.deleted)
        return false;
    Json m{{"id", "m" + std::to_string(++messages_made_)},
           {"photoId", nullptr},
           {"author", "client"},
           {"by", "Khách"},
           {"text", text},
           {"at", wall_ms()},
           {"kind", "text"},
           {"clientId", "client-1"}};
    it->second.messages.push_back(m.dump());
    it->second.last_activity = wall_ms();
    touch(it->second);
    return true;
}

std::optional<std::int64_t> FakeDorsk::stars(std::string_view album_id, std::int64_t item) const {
    std::lock_guard lock(mutex_);
    auto it = albums_.find(album_id);
    if (it == albums_.end())
        return std::nullopt;
    auto star = it->second.stars.find(item);
    return star == it->second.stars.end() ? std::nullopt : std::optional<std::int64_t>(star->second);
}

void FakeDorsk::touch(Album& album) {
    album.changed_at = ++change_seq_;
}

bool FakeDorsk::submit_round(std::string_view album_id, std::string_view round_text) {
    std::lock_guard lock(mutex_);
    auto it = albums_.find(album_id);
    Json round = Json::parse(round_text, nullptr, false);
    if (it == albums_.end() || it->second.deleted || !round.is_object())
        return false;
    Album& album = it->second;
    const std::int64_t now = wall_ms();
    const std::string digest = sha256_of(round.dump());
    round["seq"] = static_cast<std::int64_t>(album.submissions.size() + 1);
    if (!round.contains("submittedAt"))
        round["submittedAt"] = now;
    if (!round.contains("tier"))
        round["tier"] = "select";
    if (!round.contains("digest"))
        round["digest"] = digest;
    if (!round.contains("device"))
        round["device"] = "client-1";
    if (round.contains("photos") && round["photos"].is_array())
        for (const auto& photo : round["photos"]) {
            album.hearts += photo.value("heart", false) ? 1 : 0;
            album.prints += photo.value("print", false) ? 1 : 0;
        }
    album.submissions.push_back(round.dump());
    ++album.rev;
    album.last_activity = now;
    touch(album);
    return true;
}

bool FakeDorsk::set_live(std::string_view album_id, std::int64_t picked_count) {
    std::lock_guard lock(mutex_);
    auto it = albums_.find(album_id);
    if (it == albums_.end() || it->second.deleted)
        return false;
    it->second.picked = picked_count;
    ++it->second.rev;
    it->second.last_activity = wall_ms();
    touch(it->second);
    return true;
}

// The cursor is "c" and the feed position it stands at: opaque to the client, monotonic here.
Answer FakeDorsk::changes(const httplib::Request& req) {
    constexpr std::size_t kPage = 50;
    std::int64_t after = 0;
    if (req.has_param("since")) {
        const std::string cursor = req.get_param_value("since");
        const std::string digits = cursor.starts_with("c") ? cursor.substr(1) : std::string();
        if (digits.empty() || digits.size() > 18 ||
            digits.find_first_not_of("0123456789") != std::string::npos || std::stoll(digits) > change_seq_)
            return envelope(400, "bad_cursor", "unknown cursor");
        after = std::stoll(digits);
    }
    std::vector<std::pair<std::int64_t, const Album*>> changed;
    for (const auto& [id, album] : albums_)
        if (album.changed_at > after)
            changed.emplace_back(album.changed_at, &album);
    std::sort(changed.begin(), changed.end(), [](auto& a, auto& b) { return a.first < b.first; });
    const bool more = changed.size() > kPage;
    if (more)
        changed.resize(kPage);
    Json list = Json::array();
    std::int64_t reached = changed.empty() ? std::max(after, change_seq_) : changed.back().first;
    if (!more)
        reached = change_seq_;
    for (const auto& [seq, album] : changed) {
        const Json held = Json::parse(album->text);
        Json entry{{"id", held["id"]},
                   {"status", held["status"]},
                   {"rev", album->rev},
                   {"latestSeq", static_cast<std::int64_t>(album->submissions.size())},
                   {"updatedAt", held["updatedAt"]},
                   {"heartCount", album->hearts},
                   {"printCount", album->prints},
                   {"phase", "select"},
                   {"finalRound", 0},
                   {"unread", unread_of(*album)}};
        entry["lastActivityAt"] = album->last_activity ? Json(*album->last_activity) : Json(nullptr);
        list.push_back(std::move(entry));
    }
    return Answer::json(
        200, Json{{"cursor", "c" + std::to_string(reached)}, {"more", more}, {"albums", list}}.dump());
}

Answer FakeDorsk::upload(const httplib::Request& req, const std::string& segment) {
    if (segment == "batch")
        return batch(req);
    if (auto refused = take_upload(segment, req.get_header_value("Content-Type"), req.body, true))
        return *refused;
    return Answer::json(200, "{}");
}

std::optional<Answer> FakeDorsk::take_upload(const std::string& segment, std::string_view content_type,
                                             std::string_view bytes, bool check_type) {
    auto it = tickets_.find(segment);
    if (it == tickets_.end() || it->second.expires_at <= wall_ms())
        return envelope(403, "ticket_expired", "upload ticket unknown or expired");
    const Ticket& ticket = it->second;
    if (check_type && content_type != ticket.content_type)
        return envelope(400, "bad_upload", "Content-Type differs from the ticket's");
    if (bytes.size() != ticket.bytes || sha256_of(bytes) != ticket.sha256)
        return envelope(400, "bad_upload", "length or SHA-256 differs from the declaration");
    auto album = albums_.find(ticket.album);
    auto mark = [&](Photo& photo) {
        if (photo.id == ticket.photo)
            for (auto& v : photo.variants)
                if (v.kind == ticket.kind && v.format == ticket.format && v.sha256 == ticket.sha256)
                    v.stored = true;
    };
    if (album != albums_.end()) {
        for (auto& [item, photo] : album->second.photos)
            mark(photo);
        for (auto& [item, done] : album->second.finished)
            mark(done.photo);
    }
    tickets_.erase(it);
    return std::nullopt;
}

// The joined bodies of several tickets, split by the sizes their tickets declared.
Answer FakeDorsk::batch(const httplib::Request& req) {
    if (!batch_offer_)
        return envelope(404, "not_found", "batch uploads are not offered");
    if (req.get_header_value("Content-Type") != "application/octet-stream")
        return envelope(415, "bad_type", "a batch is application/octet-stream");
    std::vector<std::string> names;
    const std::string header = req.get_header_value("X-Upload-Tickets");
    std::string_view list = header;
    while (!list.empty()) {
        const auto comma = list.find(',');
        names.emplace_back(list.substr(0, comma));
        list = comma == std::string_view::npos ? std::string_view() : list.substr(comma + 1);
    }
    if (names.empty())
        return envelope(400, "bad_request", "X-Upload-Tickets is empty");
    if (names.size() > batch_offer_->first || req.body.size() > batch_offer_->second)
        return envelope(413, "too_large", "the batch is over the offer's limits");
    // All tickets are checked before any is taken.
    std::size_t total = 0;
    for (const auto& name : names) {
        auto it = tickets_.find(name);
        if (it == tickets_.end() || it->second.expires_at <= wall_ms())
            return envelope(403, "ticket_expired", "upload ticket unknown or expired");
        total += it->second.bytes;
    }
    if (total != req.body.size())
        return envelope(400, "bad_upload", "the body is not the tickets' declared lengths");
    std::size_t at = 0;
    for (const auto& name : names) {
        const std::size_t size = tickets_.find(name)->second.bytes;
        if (auto refused = take_upload(name, {}, std::string_view(req.body).substr(at, size), false))
            return *refused;
        at += size;
    }
    return Answer::json(200, Json{{"stored", names.size()}}.dump());
}

void FakeDorsk::offer_batch(std::optional<std::pair<std::uint64_t, std::uint64_t>> limits) {
    std::lock_guard lock(mutex_);
    batch_offer_ = limits;
}

void FakeDorsk::control(const httplib::Request& req, httplib::Response& res) {
    auto reply = [&](int status, const Json& body) {
        res.status = status, res.set_content(body.dump(), "application/json");
    };
    if (options_.control_token.empty() || req.get_header_value("X-Control-Token") != options_.control_token) {
        reply(403, Json{{"error", {{"code", "forbidden"}}}});
        return;
    }
    const std::string op = req.path.substr(kControl.size());
    const Json body = req.body.empty() ? Json::object() : Json::parse(req.body, nullptr, false);
    if (!body.is_object()) {
        reply(400, Json{{"error", {{"code", "bad_request"}}}});
        return;
    }
    auto text = [&](const char* key) {
        return body.contains(key) && body[key].is_string() ? body[key].get<std::string>() : std::string();
    };
    if (op == "log" && req.method == "GET") {
        Json out = Json::array();
        for (const auto& e : log()) {
            Json headers = Json::object();
            for (const auto& [name, value] : e.headers)
                headers[name] = value;
            out.push_back(Json{{"method", e.method},
                               {"path", e.path},
                               {"query", e.query},
                               {"headers", headers},
                               {"body", e.body},
                               {"device", e.device},
                               {"rejected", e.rejected},
                               {"tls", e.tls}});
        }
        reply(200, out);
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
        move_to(text("newBaseUrl").empty() ? std::nullopt : std::optional<std::string>(text("newBaseUrl")));
        reply(200, Json::object());
    } else if (op == "script" && body.contains("answers") && body["answers"].is_array()) {
        for (const auto& a : body["answers"]) {
            Answer answer;
            answer.status = a.value("status", 200);
            answer.body = a.value("body", std::string());
            answer.delay = std::chrono::milliseconds(a.value("delayMs", 0));
            answer.reset = a.value("reset", false);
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
        reply(final_verdict(text("albumId"), text("photoId"), text("verdict"), text("note")) ? 200 : 404,
              Json::object());
    } else if (op == "approve") {
        reply(approve(text("albumId")) ? 200 : 404, Json::object());
    } else if (op == "evidence") {
        auto bytes = base64_decode_unpadded(text("base64"));
        const bool taken = bytes && set_evidence(text("albumId"), text("photoId"), body.value("version", 0),
                                                 std::string(bytes->begin(), bytes->end()));
        reply(taken ? 200 : 404, Json::object());
    } else if (op == "reset") {
        reset();
        reply(200, Json::object());
    } else {
        reply(404, Json{{"error", {{"code", "not_found"}}}});
    }
}

void FakeDorsk::answer(const httplib::Request& req, httplib::Response& res, const Answer& a,
                       int server_port) {
    if (a.delay.count() > 0)
        std::this_thread::sleep_for(a.delay);
    if (a.reset) {
        shut_connection(server_port, req.remote_port);
        return;
    }
    res.status = a.status;
    for (const auto& [name, value] : a.headers)
        res.set_header(name, value);
    if (a.status != 204 && a.status != 304)
        res.set_content(a.body, a.content_type);
}

} // namespace kesta::fakes
