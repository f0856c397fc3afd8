#pragma once
// A web server for download tests. It binds the address and port it is given, makes its pictures
// when it starts and answers:
//   /p/{name}.{jpg,png,gif,webp}  a picture (the JPEG as "IMAGE/JPEG; q=1")
//   /png-as-text                  a PNG as text/plain
//   /octet.png, /notype.png       a PNG as application/octet-stream, and with an empty Content-Type
//   /html                         an HTML page
//   /cover.bmp                    a BMP
//   /redirect/{n}                 n redirects, then a PNG
//   /redirect-to?u=...            one redirect to u (percent-decoded); no u: a 302 without Location
//   /status/{code}?times={k}      the code for the first k requests of that target, then a PNG
//   /big                          a Content-Length of max_bytes + 1
//   /lying                        declares 10 bytes and sends 20
//   /drip                         a PNG in small chunks with pauses
//   /gate?n={k}                   a PNG once k requests were answered at once (at most 5 s after)
//   /stall                        the first bytes of a PNG, then nothing until the server stops
//   /clip.mp4                     an MP4 header
//   /blob/{n}?hold                n bytes of a PNG-headed file, streamed; with hold, the last byte
//                                 waits for release_held() (at most 60 s)
// Each request is logged (peer, method, target and the Referer it carried), also as a line of a
// file when one is named, and the most answered at once is kept.
#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace httplib {
class Server;
}

namespace fixture_web {

struct LoggedRequest {
    std::string peer;
    std::string method;
    std::string target;
    std::optional<std::string> referer;
};

struct Options {
    std::string address = "127.0.0.1";
    // 0: any free port.
    std::uint16_t port = 0;
    std::uint64_t max_bytes = 314'572'800;
    // Empty: the log stays in memory only.
    std::string log_file{};
};

class Server {
public:
    // None when the address cannot be bound.
    static std::unique_ptr<Server> start(const Options& options);
    Server(const Server&) = delete;
    Server& operator=(const Server&) = delete;
    ~Server();

    std::uint16_t port() const { return port_; }
    std::string base() const;
    std::vector<LoggedRequest> log() const;
    // The most requests that were being answered at once since the start or the last reset.
    int peak_in_flight() const { return peak_.load(); }
    // Lets the held last bytes of /blob go, until the next reset.
    void release_held() { released_ = true; }
    // Forgets the log, the /status counters and the peak.
    void reset();

    // Writes what /p/a.jpg, /p/a.png, /p/a.gif, /p/a.webp and /clip.mp4 send (every name of a kind
    // sends the same bytes) into `dir` under those names, so saved copies can be compared; false
    // when a file cannot be written.
    static bool dump(const std::string& dir);

    // The bytes the server sends for its pictures.
    static const std::string& png();
    static const std::string& jpeg();

private:
    explicit Server(Options options);
    void routes();
    void note(const std::string& peer, const std::string& method, const std::string& target,
              std::optional<std::string> referer);

    Options options_;
    std::unique_ptr<httplib::Server> http_;
    std::thread thread_;
    std::uint16_t port_ = 0;
    std::atomic<bool> stopping_{false};
    std::atomic<int> in_flight_{0};
    std::atomic<int> peak_{0};
    std::atomic<bool> released_{false};
    mutable std::mutex mu_;
    std::vector<LoggedRequest> log_;
    std::map<std::string, int> served_;
};

} // namespace fixture_web
