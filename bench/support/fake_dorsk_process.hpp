#pragma once
// The fake Dorsk service (tests/fakes/dorsk's program) as a process of its own, for benchmarks that
// measure the application's memory without the service's. It serves until its standard input
// closes, on the processors the benchmark is not pinned to when there are any (or on those
// KESTA_BENCH_FAKE_CPUS lists, as "4,5" or "4-7", on a machine whose other processors are taken): it
// stands for another machine, and its work is not counted as the application's.
#include "kesta/base/testing/paths.hpp"
#include "kesta/cloud/http.hpp"

#include <fmt/core.h>
#include <sched.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <sstream>
#include <string>
#include <string_view>

extern char** environ;

namespace bench {

class FakeDorskProcess {
public:
    FakeDorskProcess() {
        int in[2], out[2];
        if (pipe(in) != 0 || pipe(out) != 0)
            return;
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, in[0], 0);
        posix_spawn_file_actions_adddup2(&actions, out[1], 1);
        posix_spawn_file_actions_addclose(&actions, in[1]);
        posix_spawn_file_actions_addclose(&actions, out[0]);
        char* argv[] = {const_cast<char*>(KESTA_DORSK_FAKE), nullptr};
        const int spawned = posix_spawn(&pid_, KESTA_DORSK_FAKE, &actions, nullptr, argv, environ);
        posix_spawn_file_actions_destroy(&actions);
        close(in[0]);
        close(out[1]);
        stdin_ = in[1];
        if (spawned != 0) {
            pid_ = -1;
            close(out[0]);
            return;
        }
        cpu_set_t mine, others;
        CPU_ZERO(&others);
        if (const char* listed = std::getenv("KESTA_BENCH_FAKE_CPUS")) {
            cpu_list(listed, others);
            if (CPU_COUNT(&others) > 0)
                (void)sched_setaffinity(pid_, sizeof others, &others);
        } else if (sched_getaffinity(0, sizeof mine, &mine) == 0) {
            // Every CPU outside this run's mask; the kernel drops those the machine lacks.
            for (int c = 0; c < CPU_SETSIZE; ++c)
                if (!CPU_ISSET(c, &mine))
                    CPU_SET(c, &others);
            if (CPU_COUNT(&others) > 0)
                (void)sched_setaffinity(pid_, sizeof others, &others);
        }
        FILE* lines = fdopen(out[0], "r");
        char line[1024] = {};
        if (lines && std::fgets(line, sizeof line, lines)) {
            std::istringstream words(line);
            std::string tag, https, ca;
            words >> tag >> base_ >> https >> ca >> control_;
        }
        if (lines)
            std::fclose(lines);
    }
    ~FakeDorskProcess() {
        if (stdin_ >= 0)
            close(stdin_);
        if (pid_ > 0)
            waitpid(pid_, nullptr, 0);
    }
    bool ok() const { return pid_ > 0 && !base_.empty() && !control_.empty(); }
    const std::string& base() const { return base_; }

    bool control(kesta::cloud::http::HttpAgent& agent, std::string_view op, const std::string& body) {
        const std::string url = base_ + "/__control/" + std::string(op);
        const std::string token = "X-Control-Token: " + control_;
        kesta::cloud::http::Request r;
        r.method = "POST";
        r.url = url;
        r.headers = {token, "Content-Type: application/json"};
        r.body = std::string_view(body);
        auto answer = agent.send(r);
        return answer && answer->status == 200;
    }

private:
    // "a,b-c,…" into `set`; what does not read as a number is skipped.
    static void cpu_list(std::string_view text, cpu_set_t& set) {
        while (!text.empty()) {
            const auto comma = text.find(',');
            const std::string part(text.substr(0, comma));
            text = comma == std::string_view::npos ? std::string_view() : text.substr(comma + 1);
            int from = -1, to = -1;
            if (std::sscanf(part.c_str(), "%d-%d", &from, &to) < 2)
                to = from;
            for (int c = from; c >= 0 && c <= to && c < CPU_SETSIZE; ++c)
                CPU_SET(c, &set);
        }
    }

    pid_t pid_ = -1;
    int stdin_ = -1;
    std::string base_;
    std::string control_;
};

} // namespace bench
