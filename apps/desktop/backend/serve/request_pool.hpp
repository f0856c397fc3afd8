#pragma once
// The threads of a loopback HTTP server. Every connection runs on a thread of its own; at most
// `request_threads` of them count as request threads at a time. A connection that turns into an
// event stream leaves that count (release_current), so open pages never starve requests; their
// number is bounded by the server itself. When every request thread is busy, a new connection is
// handed to one refusing thread instead of waiting, and the handler answers it 503 (refusing()).
#include <httplib.h>

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace kesta::app {

class RequestPool final : public httplib::TaskQueue {
public:
    // `wake` runs when the server has stopped accepting, before the threads are joined: it must
    // end the waits of idle connections, which the library lets run to their keep-alive time.
    RequestPool(std::size_t request_threads, std::string name, std::function<void()> wake = {});
    ~RequestPool() override;
    RequestPool(const RequestPool&) = delete;
    RequestPool& operator=(const RequestPool&) = delete;

    void enqueue(std::function<void()> fn) override;
    // Wakes the idle connections, runs what was queued, then joins every thread. Idempotent.
    void shutdown() override;

    // On a thread of this pool: the connection it runs stops counting as a request thread.
    static void release_current();
    // True on the thread that answers connections while every request thread is busy.
    static bool refusing();

    // Request threads busy now (running a connection that has not been released).
    std::size_t busy() const;

private:
    void work();
    void refuse();

    const std::size_t limit_;
    const std::string name_;
    std::function<void()> wake_;
    mutable std::mutex mu_;
    std::condition_variable cv_;
    std::condition_variable refuse_cv_;
    std::deque<std::function<void()>> jobs_;
    std::deque<std::function<void()>> refusals_;
    std::vector<std::thread> threads_;
    std::thread refuser_;
    std::size_t idle_ = 0;
    std::size_t busy_ = 0;
    bool shutdown_ = false;
};

// Shuts the reading side of every connection this process accepted on 127.0.0.1:`port`: a
// connection waiting for its next request ends at once, one writing an answer finishes it. Only
// once the listener is closed, so that no new connection can take a descriptor it finds.
void shut_accepted_reads(std::uint16_t port);

} // namespace kesta::app
