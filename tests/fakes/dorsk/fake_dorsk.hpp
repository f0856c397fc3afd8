#pragma once
// A Dorsk service in the test's own process, on 127.0.0.1 and a port of the kernel's choosing.
// Routes live under "/api/v1". Every route first serves the answers a test queued for it, in
// order; the pairing routes answer by themselves after that. Every request is logged, with the
// token of "Authorization" cut to its first four characters.
#include <httplib.h>

#include <chrono>
#include <cstdint>
#include <deque>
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

    static Answer json(int status, std::string body);
    // The service's error envelope {"error":{"code","message"}}; no member for an empty text.
    static Answer error(int status, std::string_view code, std::string_view message = {});
    static Answer cut();
    Answer& header(std::string name, std::string value);
};

struct LoggedRequest {
    std::string method;
    std::string path; // the whole path, "/api/v1/…"
    std::string query;
    std::vector<std::pair<std::string, std::string>> headers;
    std::string body;
    // The device whose token the request carried, when the service knows it.
    std::string device;
    // The client's port: the same for two requests over one kept connection.
    int client_port = 0;
    // The test's time when it arrived (set_stamp), else zero.
    std::chrono::nanoseconds at{0};

    std::optional<std::string> header(std::string_view name) const;
};

enum class Invite { Valid, Used, Expired, Revoked };

class FakeDorsk {
public:
    FakeDorsk();
    // Over TLS with that certificate and key (test_certificate.hpp).
    FakeDorsk(const std::string& certificate, const std::string& key);
    ~FakeDorsk();
    FakeDorsk(const FakeDorsk&) = delete;
    FakeDorsk& operator=(const FakeDorsk&) = delete;

    // "http://127.0.0.1:<port>" ("https://…" over TLS)
    std::string base() const;
    int port() const { return port_; }

    // Answers for `method` and `path` under "/api/v1" (query not included), served in order.
    void script(std::string method, std::string path, Answer answer, int times = 1);

    // Invite codes for POST /studio/devices; an unknown code is "invite_invalid".
    void add_invite(std::string code, Invite state);
    // The token the next valid invite issues (by default "dkd_" and a counter).
    void issue_token(std::string token);
    // A device already paired, for tests that start from a stored session.
    void add_device(std::string token, std::string id);
    bool device_known(std::string_view id) const;
    void set_studio_name(std::string name);
    // While set, every request that carries "Authorization" gets 410 "server_moved" with this
    // "newBaseUrl".
    void move_to(std::optional<std::string> new_base);

    std::vector<LoggedRequest> log() const;
    void set_stamp(std::function<std::chrono::nanoseconds()> stamp);

private:
    struct Device {
        std::string id;
        std::string name;
        bool revoked = false;
    };

    void handle(const httplib::Request& req, httplib::Response& res);
    // The built-in routes; false when there is none for the request.
    bool builtin(const std::string& method, const std::string& route, const httplib::Request& req,
                 const Device* device, Answer& out);
    Answer pair(const httplib::Request& req);
    void answer(const httplib::Request& req, httplib::Response& res, const Answer& a);

    mutable std::mutex mutex_;
    std::map<std::pair<std::string, std::string>, std::deque<Answer>> scripted_;
    std::map<std::string, Invite> invites_;
    std::map<std::string, Device, std::less<>> devices_; // by token
    std::optional<std::string> next_token_;
    int issued_ = 0;
    std::string studio_name_ = "Studio Sen";
    std::optional<std::string> moved_to_;
    std::vector<LoggedRequest> log_;
    std::function<std::chrono::nanoseconds()> stamp_;

    void start();

    std::unique_ptr<httplib::Server> server_;
    bool tls_ = false;
    int port_ = 0;
    std::thread thread_;
};

} // namespace kesta::fakes
