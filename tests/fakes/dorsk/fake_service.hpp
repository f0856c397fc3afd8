#pragma once
// A Dorsk service in the test's own process (or in the dorsk-fake program): HTTP on 127.0.0.1 and a
// port of the kernel's choosing, optionally under a path prefix, and optionally HTTPS on a second
// port with the same state. Routes live under "<prefix>/api/v1". Each request is checked as the
// service would check it (headers, token, compact bodies with sorted keys), then served from the
// answers a test queued for its route, in order, or by the built-in routes. Every request is
// logged, the token of "Authorization" cut to its first four characters. A control API under
// "/__control/" drives the same model for tests in other processes (README.md).
#include "fakes/dorsk/certs.hpp"

#include <httplib.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

namespace kesta::fakes {

struct Answer {
    int status = 200;
    std::vector<std::pair<std::string, std::string>> headers;
    std::string body;
    std::string content_type = "application/json";
    // Waited before answering.
    std::chrono::milliseconds delay{0};
    // The connection is shut without any answer.
    bool reset = false;
    // No answer at all: the request is held until the client gives up and closes its connection
    // (its own time-out), the fake stops, or the 60 s bound of a connection passes.
    bool stall = false;

    static Answer json(int status, std::string body);
    // The service's error envelope {"error":{"code","message"}}; no member for an empty text.
    static Answer error(int status, std::string_view code, std::string_view message = {});
    static Answer cut();
    static Answer stalled();
    Answer& header(std::string name, std::string value);
};

struct LoggedRequest {
    std::string method;
    std::string path; // the whole path, "<prefix>/api/v1/…"
    std::string query;
    // The request target as the client wrote it, before any decoding of the path.
    std::string target;
    std::vector<std::pair<std::string, std::string>> headers;
    std::string body;
    // The device whose token the request carried, when the service knows it.
    std::string device;
    // Why the service refused the request's form (answered 400 or 401), else empty.
    std::string rejected;
    // The client's port: the same for two requests over one kept connection.
    int client_port = 0;
    bool tls = false;
    // The test's time when it arrived (set_stamp), else zero.
    std::chrono::nanoseconds at{0};
    // The status answered; 0 when the connection was shut or stalled without an answer.
    int status = 0;

    std::optional<std::string> header(std::string_view name) const;
};

enum class Invite { Valid, Used, Expired, Revoked };

struct FakeOptions {
    // A path before "/api/v1", such as "/dorsk"; empty for none.
    std::string prefix;
    // Also serve HTTPS with this leaf certificate and key (certs.hpp).
    std::optional<std::pair<std::string, std::string>> tls;
    // Check each request's form; off for tests of a bare HTTP agent.
    bool strict = true;
    // Required in "X-Control-Token" by the control API; empty: the control API is off.
    std::string control_token;

    FakeOptions& with_prefix(std::string p) {
        prefix = std::move(p);
        return *this;
    }
    FakeOptions& with_tls(const TlsMaterial& m) {
        tls = std::pair{m.certificate.string(), m.key.string()};
        return *this;
    }
    FakeOptions& lenient() {
        strict = false;
        return *this;
    }
    FakeOptions& with_control(std::string token) {
        control_token = std::move(token);
        return *this;
    }
};

class FakeDorsk {
public:
    explicit FakeDorsk(FakeOptions options = {});
    ~FakeDorsk();
    FakeDorsk(const FakeDorsk&) = delete;
    FakeDorsk& operator=(const FakeDorsk&) = delete;

    // "http://127.0.0.1:<port><prefix>"
    std::string base() const;
    int port() const { return port_; }
    // The HTTPS port, 0 without TLS.
    int tls_port() const { return tls_port_; }

    // Answers for `method` and `path` under "/api/v1" (query not included), served in order.
    void script(std::string method, std::string path, Answer answer, int times = 1);
    // Forgets every scripted answer not yet served.
    void clear_scripts();

    // Invite codes for POST /studio/devices; an unknown code is "invite_invalid".
    void add_invite(std::string code, Invite state);
    // The token the next valid invite issues (by default "dkd_" and random characters).
    void issue_token(std::string token);
    // A device already paired, for tests that start from a stored session.
    void add_device(std::string token, std::string id);
    bool device_known(std::string_view id) const;
    void set_studio_name(std::string name);
    // While set, every authenticated request gets 410 "server_moved" with this "newBaseUrl"; with
    // `serve_new_origin`, requests that reach the fake through that origin (the HTTPS side under a
    // studio's name, or the same port under a prefix) are served as before, with the same state
    // and tokens.
    void move_to(std::optional<std::string> new_base, bool serve_new_origin = false);
    // Pairing attempts beyond this many within a minute of the fake's clock answer 429
    // "rate_limited" with "Retry-After"; none: no limit (the default).
    void limit_pairing(std::optional<int> attempts_per_minute);
    // Unpairing answers 200 {"revoked":true} instead of 204.
    void unpair_with_body(bool on);
    // The next album creation answers 403 with this code ("quota_albums", "quota_bytes") and, when
    // given, "details":{"scope"}.
    void refuse_next_album(std::string code, std::optional<std::string> scope = std::nullopt);
    // The album as the service holds it (JSON text), or none when unknown or deleted.
    std::optional<std::string> album(std::string_view id) const;
    // The variants whose bytes an album holds, "kind/format/sha256" by the studio's item id.
    std::map<std::int64_t, std::vector<std::string>> stored_variants(std::string_view album_id) const;
    // A client's round for an album (the round layout, as JSON text): it becomes the next
    // submission, with "seq", "submittedAt", "digest" and "device" added where absent, a region
    // without an "id" given the album's next ("r1", "r2" ... in every album), and "rev", the
    // revision it brings the album to; the album's hearts and prints become this round's. False for
    // an unknown album or a text that is not an object.
    bool submit_round(std::string_view album_id, std::string_view round);
    // The album's live state changes (its rev grows) without a round.
    bool set_live(std::string_view album_id, std::int64_t picked_count);
    // Moves the fake's clock for ticket expiry by this many milliseconds (negative: back).
    void shift_clock(std::int64_t offset_ms);
    // Photo upserts offer batch uploads ("uploadBatch" PUT <server>/api/v1/studio/uploads/batch) with
    // these limits while set.
    void offer_batch(std::optional<std::pair<std::uint64_t, std::uint64_t>> max_tickets_and_bytes);
    // The client's side of the final review: a verdict on a finished photo, the approval of the
    // whole delivery, and an evidence picture for a photo's version. False for an unknown album.
    struct Verdict {
        // "changes", or anything else for an approval.
        std::string verdict;
        std::string note;
        // The regions the client marked, a JSON array of {"x","y","w","h","shape","note"}.
        std::string regions = "[]";
        // A comment on the photo that comes with the verdict: a client message in the album's
        // thread that names the photo and the verdict.
        std::optional<std::string> comment;
        std::string client_name = "Khách";
    };
    bool final_verdict(std::string_view album_id, std::string_view photo_id, const Verdict& verdict);
    bool final_verdict(std::string_view album_id, std::string_view photo_id, std::string_view verdict,
                       std::string_view note);
    bool approve(std::string_view album_id);
    bool set_evidence(std::string_view album_id, std::string_view photo_id, std::int64_t version,
                      std::string bytes);
    // A client's message in the album's thread; unread by the studio until it marks it read.
    bool client_message(std::string_view album_id, std::string_view text);
    // The stars the studio set for an item of an album, or none.
    std::optional<std::int64_t> stars(std::string_view album_id, std::int64_t item) const;

    std::vector<LoggedRequest> log() const;
    // The most requests of one route that were in progress at once, and how many are now.
    int peak(std::string_view method, std::string_view path) const;
    int running(std::string_view method, std::string_view path) const;
    // The most requests of any routes that were in progress at once.
    int peak_all() const;
    void set_stamp(std::function<std::chrono::nanoseconds()> stamp);
    // Forgets scripts, invites, devices, the move and the log.
    void reset();

private:
    struct Device {
        std::string id;
        std::string name;
        bool revoked = false;
    };
    using Route = std::pair<std::string, std::string>;
    struct Variant {
        std::string kind, format, sha256;
        std::uint64_t bytes = 0;
        bool stored = false;
    };
    struct Photo {
        std::string id;
        std::vector<Variant> variants;
    };
    struct Album {
        std::string text; // the reply's JSON
        bool deleted = false;
        std::map<std::int64_t, Photo> photos; // by the studio's item id
        // The client side: submitted rounds (JSON texts), the live state, and where the album last
        // stood in the change feed.
        std::vector<std::string> submissions;
        // The region ids the album has given out ("r1", "r2", ...): the service's ids are unique
        // within one album at most, and every album counts from 1.
        std::int64_t regions_made = 0;
        std::int64_t rev = 0;
        std::int64_t picked = 0;
        std::int64_t hearts = 0;
        std::int64_t prints = 0;
        std::optional<std::int64_t> last_activity;
        std::optional<std::int64_t> last_review;
        std::int64_t changed_at = 0;
        // Stars the studio set, by item id; messages in order, as JSON texts.
        std::map<std::int64_t, std::int64_t> stars;
        std::vector<std::string> messages;
        std::int64_t read_up_to = 0; // the studio's last read message number
        // The final review: finished photos by item id, the round sent, the client's approval, the
        // delivery, the log (JSON texts) and evidence pictures by "photo/version".
        struct Finished {
            Photo photo;
            std::int64_t version = 0;
            std::string quick_hash, file_name, rel_dir, state = "none";
            std::optional<std::int64_t> source;
            // The version the client last got (0: never sent), and the client's latest verdict as
            // the review's JSON text.
            std::int64_t sent_version = 0;
            std::optional<std::string> verdict;
            std::optional<std::string> latest_review;
        };
        std::map<std::int64_t, Finished> finished;
        std::string phase = "select";
        std::int64_t round = 0;
        std::optional<std::int64_t> approved_at;
        std::optional<std::string> delivery; // JSON text
        std::vector<std::string> log;
        std::map<std::string, std::string> evidence;
    };
    struct Ticket {
        std::string album, photo, kind, format, content_type, sha256;
        std::uint64_t bytes = 0;
        std::int64_t expires_at = 0;
    };

    void start(httplib::Server& server, int& port, std::thread& thread);
    void handle(const httplib::Request& req, httplib::Response& res);
    // The answer for a request of the API; runs under the lock.
    Answer serve(const httplib::Request& req, const std::string& route, LoggedRequest& entry);
    // The built-in routes; false when there is none for the request.
    bool builtin(const std::string& method, const std::string& route, const httplib::Request& req,
                 const Device* device, Answer& out);
    Answer pair(const httplib::Request& req);
    // The album routes, by the path's segments after "/studio/albums" (form-decoded).
    std::optional<Answer> albums(const httplib::Request& req, const std::vector<std::string>& segments);
    // The photo routes of one album: upsert, confirm, publish.
    std::optional<Answer> photos(const httplib::Request& req, Album& album,
                                 const std::vector<std::string>& rest);
    Answer upload(const httplib::Request& req, const std::string& ticket);
    Answer batch(const httplib::Request& req);
    std::optional<Answer> final_review(const httplib::Request& req, Album& album,
                                       const std::vector<std::string>& rest);
    // Appends an entry to the album's final log; runs under the lock.
    // `extra` is a JSON object whose members join the entry (a verdict's, or a fuller "by").
    void log_final(Album& album, std::string kind, std::optional<std::string> photo_id, std::string by,
                   std::string_view extra = "{}");
    // Checks one variant's bytes against its ticket and stores them; an error answer otherwise.
    std::optional<Answer> take_upload(const std::string& ticket, std::string_view content_type,
                                      std::string_view bytes, bool check_type);
    // "<scheme>://<host><prefix>" as the request reached the service.
    std::string origin_of(const httplib::Request& req) const;
    Answer changes(const httplib::Request& req);
    std::optional<Answer> studio(const httplib::Request& req, const std::string& route);
    std::optional<Answer> thread(const httplib::Request& req, Album& album,
                                 const std::vector<std::string>& rest);
    // "m<number>" for a message; its number, or none.
    static std::optional<std::int64_t> message_number(std::string_view id);
    // Client messages the studio has not marked read.
    static std::int64_t unread_of(const Album& album);
    // Marks the album changed in the feed; runs under the lock.
    void touch(Album& album);
    void control(const httplib::Request& req, httplib::Response& res);
    void answer(const httplib::Request& req, httplib::Response& res, const Answer& a, int server_port);
    // Holds a stalled request until its client closes the connection or the fake stops.
    void hold(int server_port, int client_port) const;
    // The change feed's finished-photo members of an album, a JSON object; runs under the lock.
    std::string final_feed(const Album& album) const;

    const FakeOptions options_;
    mutable std::mutex mutex_;
    std::map<Route, std::deque<Answer>> scripted_;
    std::map<std::string, Invite> invites_;
    std::map<std::string, Device, std::less<>> devices_; // by token
    std::optional<std::string> next_token_;
    std::string studio_name_ = "Studio Sen";
    std::optional<std::string> moved_to_;
    bool serve_new_origin_ = false;
    std::optional<int> pairing_limit_;
    std::deque<std::int64_t> pairing_attempts_; // the fake's clock, ms
    bool unpair_body_ = false;
    int reviews_made_ = 0;
    std::atomic<bool> stopping_{false};
    std::map<std::string, Album, std::less<>> albums_;
    std::map<std::string, Ticket, std::less<>> tickets_;
    int photos_made_ = 0;
    std::optional<std::pair<std::uint64_t, std::uint64_t>> batch_offer_;
    // The studio's brand and package catalogue, as JSON texts.
    std::string brand_ = "{}";
    std::string packages_ = R"({"extraPrice":0,"tiers":[]})";
    std::int64_t messages_made_ = 0;
    std::int64_t change_seq_ = 0;
    std::int64_t clock_offset_ms_ = 0;
    int albums_made_ = 0;
    std::optional<std::pair<std::string, std::optional<std::string>>> album_refusal_;
    std::vector<LoggedRequest> log_;
    std::map<Route, int> running_;
    std::map<Route, int> peaks_;
    int running_all_ = 0;
    int peak_all_ = 0;
    std::function<std::chrono::nanoseconds()> stamp_;

    std::unique_ptr<httplib::Server> plain_;
    std::unique_ptr<httplib::Server> secure_;
    int port_ = 0;
    int tls_port_ = 0;
    std::thread plain_thread_;
    std::thread secure_thread_;
};

} // namespace kesta::fakes
