// A stand-in for zelvik-cull-helper in the client's tests and benchmarks. It speaks the line
// protocol on standard input and output without any model; KESTA_FAKE_CULL_HELPER_MODE chooses
// how it behaves, and KESTA_FAKE_CULL_HELPER_PID, when set, names a file that receives its
// process id (so a test can check that the client reaped it), and KESTA_FAKE_CULL_HELPER_LOG names
// a file that receives every request line as read and, in gather mode, "group N" before answering
// N requests.
//
//   echo (default)  ready with protocol 1 and models "fake-models", then one measured result per request
//   protocol2       ready with protocol 2          no-protocol   ready without a protocol
//   silent          never writes                    error-first   an "error" reply in place of ready
//   unsupported-first  an "error" reply of a computer without the runtime, in place of ready
//   result-first    a result in place of ready      no-lf         ready without a line feed, then exit
//   exit-after:N    N results, then exit            error-after:N N results, then an "error" reply
//   stray-ready     a ready before every result     hello         a line "hello" before every result
//   reverse         requests gathered (up to 4, while more arrive within 200 ms), answered last first
//   no-outcome      results without ok and err      err           results with ok null and err "decode
//   failed" unknown-id      a result for id 424242 before the first real one damaged-ok      results whose ok
//   record does not read, with a readable id chunks          ready split over three writes, results written
//   two per write fds             ready whose models lists the open descriptors as "fd=target;…"
//   gather[:N]      requests gathered while more arrive within 200 ms, then all answered in order;
//                   with N, the first group waits for N requests however slowly they come
#include "kesta/cull/helper_protocol.hpp"

#include <fmt/core.h>

#include <dirent.h>
#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace {

using namespace kesta::cull::helper;

void put(std::string_view text) {
    while (!text.empty()) {
        const ssize_t n = ::write(STDOUT_FILENO, text.data(), text.size());
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            std::exit(3);
        text.remove_prefix(std::size_t(n));
    }
}

class Input {
public:
    // The next request line; none at the end of input, or when `timeout_ms` (>= 0) passes first.
    std::optional<std::string> line(int timeout_ms = -1) {
        for (;;) {
            if (const auto nl = buffer_.find('\n'); nl != std::string::npos) {
                std::string l = buffer_.substr(0, nl);
                buffer_.erase(0, nl + 1);
                return l;
            }
            if (ended_)
                return std::nullopt;
            if (timeout_ms >= 0) {
                pollfd p{STDIN_FILENO, POLLIN, 0};
                if (::poll(&p, 1, timeout_ms) == 0)
                    return std::nullopt;
            }
            char chunk[4096];
            const ssize_t n = ::read(STDIN_FILENO, chunk, sizeof chunk);
            if (n < 0 && errno == EINTR)
                continue;
            if (n <= 0)
                ended_ = true;
            else
                buffer_.append(chunk, std::size_t(n));
        }
    }
    bool ended() const { return ended_; }

private:
    std::string buffer_;
    bool ended_ = false;
};

std::optional<Job> job_of(const std::string& line) {
    auto request = read_request(strip_line(line));
    if (!request)
        return std::nullopt;
    if (const auto* m = std::get_if<Measure>(&*request))
        return m->job;
    return std::nullopt;
}

std::string measured(std::int64_t id) {
    kesta::cull::measure::WireMeasured w;
    w.embedding = std::vector<float>{0.5f, -0.25f};
    w.models = "fake-models";
    return reply_line(Finished{{id, std::move(w), std::nullopt}});
}

std::string open_descriptors() {
    std::vector<int> fds;
    DIR* dir = ::opendir("/proc/self/fd");
    if (!dir)
        return "none";
    while (const dirent* e = ::readdir(dir))
        if (e->d_name[0] != '.')
            fds.push_back(std::atoi(e->d_name));
    std::ranges::sort(fds);
    std::string out;
    for (const int fd : fds) {
        char target[4096];
        const std::string link = "/proc/self/fd/" + std::to_string(fd);
        const ssize_t n = ::readlink(link.c_str(), target, sizeof target);
        out += fmt::format("{}{}={}", out.empty() ? "" : ";", fd,
                           std::string_view(target, n > 0 ? std::size_t(n) : 0));
    }
    ::closedir(dir);
    return out;
}

int count_after(std::string_view mode) {
    return std::atoi(std::string(mode.substr(mode.find(':') + 1)).c_str());
}

} // namespace

int main() {
    const char* env = std::getenv("KESTA_FAKE_CULL_HELPER_MODE");
    const std::string mode = env ? env : "echo";
    if (const char* pid_file = std::getenv("KESTA_FAKE_CULL_HELPER_PID"))
        std::ofstream(pid_file) << ::getpid() << '\n';

    std::ofstream log;
    if (const char* log_file = std::getenv("KESTA_FAKE_CULL_HELPER_LOG"))
        log.open(log_file, std::ios::app);
    const auto note = [&log](const std::string& text) {
        if (log.is_open())
            log << text << '\n' << std::flush;
    };

    Input in;
    const auto init = in.line();
    if (!init)
        return 2;
    note(*init);
    const std::string ready = reply_line(Ready{"fake-models", kProtocol});
    if (mode == "silent") {
        while (in.line()) {
        }
        return 0;
    }
    if (mode == "protocol2") {
        put(reply_line(Ready{"fake-models", 2}));
    } else if (mode == "no-protocol") {
        put("{\"ready\":{\"models\":\"m1\"}}\n");
    } else if (mode == "error-first") {
        put(reply_line(Error{"cull-pack-damaged: downloaded file is damaged: x.onnx"}));
    } else if (mode == "unsupported-first") {
        put(reply_line(Error{"cull-unsupported: no AI culling runtime for this computer (fake)"}));
    } else if (mode == "result-first") {
        put(measured(1));
    } else if (mode == "no-lf") {
        put(ready.substr(0, ready.size() - 1));
        return 0;
    } else if (mode == "fds") {
        put(reply_line(Ready{open_descriptors(), kProtocol}));
    } else if (mode == "chunks") {
        const std::size_t third = ready.size() / 3;
        for (std::size_t at = 0; at < ready.size(); at += third) {
            put(ready.substr(at, third));
            std::this_thread::sleep_for(std::chrono::milliseconds(30));
        }
    } else {
        put(ready);
    }

    const bool after_n = mode.starts_with("exit-after:") || mode.starts_with("error-after:");
    const int limit = after_n ? count_after(mode) : -1;
    // A client that is slow between two sends under load is no smaller window: the first group
    // waits for the count it must reach, and only what may still come after it is looked for in
    // time.
    std::size_t first_group = mode.starts_with("gather:") ? std::size_t(count_after(mode)) : 0;
    int answered = 0;
    std::string held; // chunks: the first of two results
    bool first = true;
    while (auto line = in.line()) {
        note(*line);
        const auto job = job_of(*line);
        if (!job)
            continue;
        if (limit >= 0 && answered == limit) {
            if (mode.starts_with("exit-after"))
                return 0;
            put(reply_line(Error{"cull-failed: fake stopped"}));
            while (in.line()) {
            }
            return 0;
        }
        ++answered;
        const std::string id = std::to_string(job->id);
        if (mode == "stray-ready") {
            put(ready + measured(job->id));
        } else if (mode == "hello") {
            put("hello\n" + measured(job->id));
        } else if (mode == "no-outcome") {
            put("{\"result\":{\"id\":" + id + "}}\n");
        } else if (mode == "err") {
            put("{\"result\":{\"id\":" + id + ",\"ok\":null,\"err\":\"decode failed\"}}\n");
        } else if (mode == "unknown-id") {
            put((first ? measured(424242) : std::string()) + measured(job->id));
        } else if (mode == "damaged-ok") {
            put("{\"result\":{\"id\":" + id + ",\"ok\":{\"measures\":5,\"models\":\"fake-models\"}}}\n");
        } else if (mode == "chunks") {
            if (held.empty()) {
                held = measured(job->id);
            } else {
                put(held + measured(job->id));
                held.clear();
            }
        } else if (mode.starts_with("gather")) {
            std::vector<std::int64_t> group{job->id};
            while (group.size() < first_group) {
                auto more = in.line();
                if (!more)
                    break;
                note(*more);
                if (auto j = job_of(*more))
                    group.push_back(j->id);
            }
            first_group = 0;
            while (auto more = in.line(200)) {
                note(*more);
                if (auto j = job_of(*more))
                    group.push_back(j->id);
            }
            note("group " + std::to_string(group.size()));
            for (const std::int64_t g : group)
                put(measured(g));
        } else if (mode == "reverse") {
            std::vector<std::int64_t> group{job->id};
            while (group.size() < 4)
                if (auto more = in.line(200); more) {
                    if (auto j = job_of(*more))
                        group.push_back(j->id);
                } else {
                    break;
                }
            std::ranges::reverse(group);
            for (const std::int64_t g : group)
                put(measured(g));
        } else {
            put(measured(job->id));
        }
        first = false;
    }
    return 0;
}
