#pragma once
// Google's sign-in, user information and Drive interfaces as the Drive client uses them, on
// 127.0.0.1 in the test's own process (or in the fake-google program). Each request is held to the
// form the client must send and refused as Google refuses it; a refused form is marked in the
// request log so that the client's test fails on it. A FIFO fault script is consulted before the
// normal handling. Inspection and control live under "/_fake/" and need the control token made at
// start (README.md).
#include <httplib.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

namespace kesta::fakes::google {

inline constexpr std::string_view kDriveScope = "https://www.googleapis.com/auth/drive.file";
inline constexpr std::string_view kFolderMime = "application/vnd.google-apps.folder";

struct GoogleOptions {
    std::string client_id = "kesta-test.apps.fake";
    // When set, every token request must carry it.
    std::optional<std::string> client_secret;
    std::string account = "owner@example.test";
    // Requests one connection serves before the fake closes it (the HTTP library's 5 unless
    // raised, as a benchmark does so that it bounds neither the client nor curl).
    std::size_t keep_alive_requests = 5;
};

// What the consent screen does with the next authorizations, until changed.
enum class Consent { Approve, Deny, WrongState, ScopeNoDrive, NoRefresh, IdTokenPadded, NoIdToken };
std::optional<Consent> consent_named(std::string_view name);

// One rule of the fault script, consulted in FIFO order before normal handling; the first rule
// whose method and path prefix match takes the request and is used up after `times` requests.
struct Rule {
    std::string method;      // empty: any
    std::string path_prefix; // matched against the path without its query
    int times = 1;
    // A status answers at once with these headers and body, without normal handling.
    int status = 0;
    std::vector<std::pair<std::string, std::string>> headers;
    std::string body;
    std::chrono::milliseconds delay{0};
    // Read this many bytes of the request body, then end the connection without an answer.
    std::optional<std::uint64_t> close_after_bytes{};
    // Handle the request, then end the connection without an answer (a lost reply).
    bool drop_reply = false;
    // Replace the normal reply's Location or Range header; an empty text removes it. A Range on an
    // upload session also sets what the session holds, as if Google had kept only that much.
    std::optional<std::string> location_override{};
    std::optional<std::string> range_override{};
};

struct LoggedRequest {
    std::string method;
    std::string path;
    std::string query; // token-bearing values replaced by fingerprints
    std::vector<std::pair<std::string, std::string>> headers;
    std::uint64_t body_length = 0;
    // The body of a Drive metadata request as sent; form bodies as pairs with fingerprints for the
    // secret values; nothing for file bytes.
    std::string json_body;
    std::vector<std::pair<std::string, std::string>> form;
    std::int64_t at_ms = 0;            // since the fake started
    std::chrono::nanoseconds stamp{0}; // the test's time when it arrived (set_stamp), else zero
    int in_flight = 0;                 // requests of this path being handled when it arrived, itself included
    int status = 0;                    // 0: the connection was ended without an answer
    // The rule of the client's contract that the request broke, else empty.
    std::string rejected;
    bool scripted = false;

    std::optional<std::string> header(std::string_view name) const;
};

struct Permission {
    std::string id, role, type, email;
};

struct Node {
    std::string id, name, mime_type;
    std::vector<std::string> parents; // "root" for the top of the Drive
    std::int64_t created = 0;         // seconds; the search orders by it
    std::uint64_t seq = 0;            // breaks ties of `created`
    bool trashed = false;
    std::uint64_t size = 0;
    std::string sha256;
    std::vector<Permission> permissions;
    std::map<std::string, std::string> app_properties;
};

struct SeedFolder {
    std::string name;
    std::int64_t created = 0;
    bool trashed = false;
};

class FakeGoogle {
public:
    explicit FakeGoogle(GoogleOptions options = {});
    ~FakeGoogle();
    FakeGoogle(const FakeGoogle&) = delete;
    FakeGoogle& operator=(const FakeGoogle&) = delete;

    // Binds 127.0.0.1:`port` (0: the kernel picks) and serves on a thread of its own; the bound
    // port, or none when binding failed.
    std::optional<int> start(int port = 0);
    void stop();

    int port() const { return port_; }
    // "http://127.0.0.1:<port>"
    std::string base() const;
    // The X-Fake-Control value of the control API.
    const std::string& control_token() const { return control_; }
    // "#" and the first 8 hex digits of the text's SHA-256: how the log names a secret.
    static std::string fingerprint(std::string_view secret);

    // The test's clock, stamped on every logged request.
    void set_stamp(std::function<std::chrono::nanoseconds()> stamp);
    void add_rule(Rule rule);
    void set_consent(Consent consent);
    // Lifetime of the access tokens issued from now on; 0 makes them dead on arrival.
    void set_token_lifetime(std::chrono::seconds lifetime);
    // Kills every access token issued so far.
    void expire_access_tokens();
    // The account holder takes the application's access back: every refresh token and the access
    // tokens made from them stop working, as after a revocation.
    void revoke_grants();
    // Folders at the top of the Drive; their ids in order.
    std::vector<std::string> seed_folders(const std::vector<SeedFolder>& folders);
    // A live refresh token for the account with the full scope, as after a sign-in.
    std::string seed_refresh_token(std::optional<std::string> token = std::nullopt);
    bool refresh_token_live(std::string_view token) const;

    std::vector<LoggedRequest> requests() const;
    std::vector<Node> files() const;
    // Where the bytes of an uploaded file lie (the fake's private folder), or none.
    std::optional<std::string> file_path(std::string_view id) const;
    // Forgets the script, the log, the tree, the grants and the upload sessions; consent and
    // token lifetime back to their defaults.
    void reset();

    // Internal to the fake's sources.
    struct Reply {
        int status = 200;
        std::vector<std::pair<std::string, std::string>> headers;
        std::string body;
        std::string content_type = "application/json; charset=UTF-8";
        std::string rejected;
    };
    struct Session;

private:
    struct Code {
        std::string challenge, redirect_uri, scope;
        Consent consent = Consent::Approve;
        bool used = false;
    };
    struct Grant {
        std::string scope;
        bool live = true;
    };
    struct Access {
        std::string scope;
        std::string refresh; // the grant it came from
        std::chrono::steady_clock::time_point expires;
    };

    void handle(const httplib::Request& req, httplib::Response& res, const httplib::ContentReader* reader);
    void control(const httplib::Request& req, httplib::Response& res, const std::string& body);
    // The routes; under the lock except the upload of file bytes.
    Reply route(const httplib::Request& req, const std::string& body);
    Reply authorize(const httplib::Request& req);
    Reply token(const httplib::Request& req, const std::string& body);
    Reply token_reply(const std::string& scope, const std::string& grant, bool with_refresh, bool id_token,
                      bool padded);
    Reply revoke(const httplib::Request& req, const std::string& body);
    Reply userinfo(const httplib::Request& req);
    // The bearer's access, or the 401 reply; under the lock.
    std::optional<Reply> bearer_refusal(const httplib::Request& req, bool drive);
    Reply drive(const httplib::Request& req, const std::string& body);
    Reply list_files(const httplib::Request& req);
    Reply create_folder(const httplib::Request& req, const std::string& body);
    Reply add_permission(const httplib::Request& req, const std::string& id, const std::string& body);
    Reply start_upload(const httplib::Request& req, const std::string& body);
    // A PUT to a session: streams the chunk to the session's file, hashing as it arrives.
    Reply put_chunk(const httplib::Request& req, const httplib::ContentReader& reader);
    Reply finish_session(Session& session);
    std::shared_ptr<Session> session_of(const httplib::Request& req);
    // Makes the session hold only its first `held` bytes; under the session's lock.
    void cut_session(Session& session, std::uint64_t held);
    std::string new_id(std::string_view prefix);
    std::string node_json(const Node& node, const std::vector<std::string>& fields) const;
    LoggedRequest log_entry(const httplib::Request& req) const;

    const GoogleOptions options_;
    const std::string control_;
    const std::chrono::steady_clock::time_point born_ = std::chrono::steady_clock::now();
    std::unique_ptr<httplib::Server> server_;
    std::thread thread_;
    int port_ = 0;
    std::atomic<bool> stopping_{false};
    // The private folder (0700) that holds uploaded bytes.
    std::string folder_;

    mutable std::mutex mutex_;
    std::vector<Rule> rules_;
    std::vector<std::shared_ptr<LoggedRequest>> log_;
    std::map<std::string, int> in_flight_;
    Consent consent_ = Consent::Approve;
    std::chrono::seconds lifetime_{3600};
    std::map<std::string, Code, std::less<>> codes_;
    std::map<std::string, Grant, std::less<>> grants_;
    std::map<std::string, Access, std::less<>> access_;
    std::map<std::string, Node, std::less<>> nodes_;
    std::map<std::string, std::string, std::less<>> paths_; // file id -> bytes on disk
    std::map<std::string, std::shared_ptr<Session>, std::less<>> sessions_;
    std::uint64_t seq_ = 0;
    std::function<std::chrono::nanoseconds()> stamp_;
};

} // namespace kesta::fakes::google
