/*
 * Serves HTTP from a thread of its own, on a port the system picks. A request is first logged,
 * then looked for in the mounted folder, if there is one, and only then in the routes the test has
 * put in, with 404 as the last answer. Tests may add routes and read the log while the server
 * runs, so one mutex guards both. Destruction raises the stop flag before it stops the server and
 * joins the thread.
 */
#pragma once
// A loopback HTTP server for pack downloads: files under a folder, bodies put in by the test, and
// answers that break off or stall. It records every path asked for.
#include <httplib.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace kesta::cull::testing {

struct Route {
    enum class Mode { Whole, Cut, Stall };
    std::string body;
    int status = 200;
    Mode mode = Mode::Whole; // Cut: half the body, then the connection closes; Stall: half, then silence
};

class PackServer {
public:
    explicit PackServer(const std::filesystem::path& folder = {}) {
        // Runs on a server thread ahead of file lookup and routing. Unhandled lets the request
        // carry on to them.
        server_.set_pre_routing_handler([this](const httplib::Request& req, httplib::Response&) {
            std::lock_guard lock(mutex_);
            requests_.push_back(req.path);
            return httplib::Server::HandlerResponse::Unhandled;
        });
        if (!folder.empty())
            server_.set_mount_point("/", folder.string());
        // The pattern matches every path, so a GET the folder did not answer ends up here.
        server_.Get(".*", [this](const httplib::Request& req, httplib::Response& res) { answer(req, res); });
        // Binding comes before the thread starts, so the port is known to base() once the
        // constructor returns.
        port_ = server_.bind_to_any_port("127.0.0.1");
        thread_ = std::thread([this] { server_.listen_after_bind(); });
        // Without this wait, a quick destruction could call stop() before the server listens, and
        // the join might not return.
        while (!server_.is_running())
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    ~PackServer() {
        // Raised first so that a stalled answer gives up within about 10 ms instead of holding up
        // the join.
        stopping_ = true;
        server_.stop();
        thread_.join();
    }
    PackServer(const PackServer&) = delete;
    PackServer& operator=(const PackServer&) = delete;

    std::string base() const { return "http://127.0.0.1:" + std::to_string(port_); }
    void route(const std::string& path, Route r) {
        std::lock_guard lock(mutex_);
        routes_[path] = std::move(r);
    }
    std::vector<std::string> requests() const {
        std::lock_guard lock(mutex_);
        return requests_;
    }

private:
    void answer(const httplib::Request& req, httplib::Response& res) {
        // The route is copied out, so the lock is not held while the answer is built and sent.
        Route r;
        {
            std::lock_guard lock(mutex_);
            auto it = routes_.find(req.path);
            if (it == routes_.end()) {
                res.status = 404;
                return;
            }
            r = it->second;
        }
        res.status = r.status;
        if (r.mode == Route::Mode::Whole) {
            res.set_content(r.body, "application/gzip");
            return;
        }
        // The provider runs after this function has returned; shared ownership keeps the body
        // alive until then.
        const auto body = std::make_shared<std::string>(std::move(r.body));
        const auto mode = r.mode;
        // The full length is announced, so the client can tell that the answer broke off.
        res.set_content_provider(
            body->size(), "application/gzip",
            [this, body, mode](std::size_t offset, std::size_t, httplib::DataSink& sink) {
                // A body of 9 bytes sends 4; the next call comes with offset 4 and goes on to the
                // ending below.
                const std::size_t half = body->size() / 2;
                if (offset < half) {
                    sink.write(body->data(), half);
                    return true;
                }
                // At most 400 waits of 10 ms, about 4 seconds, unless the server is being
                // destroyed.
                if (mode == Route::Mode::Stall)
                    for (int i = 0; i < 400 && !stopping_; ++i)
                        std::this_thread::sleep_for(std::chrono::milliseconds(10));
                // False makes httplib drop the connection with the rest unsent.
                return false;
            });
    }

    httplib::Server server_;
    int port_ = 0;
    std::thread thread_;
    // Atomic because the destructor writes it while a server thread may be reading it without the
    // mutex.
    std::atomic<bool> stopping_{false};
    mutable std::mutex mutex_;
    std::map<std::string, Route> routes_;
    std::vector<std::string> requests_;
};

} // namespace kesta::cull::testing
