// fake-google: the fake Google services as a program for tests in other processes. Prints
// "FAKE_GOOGLE http://127.0.0.1:<port> <control token>" as its first line and serves until SIGTERM
// or SIGINT.
#include "fakes/google/fake_google.hpp"

#include <signal.h>
#include <sys/signalfd.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string_view>

namespace {

int usage() {
    std::fprintf(stderr,
                 "usage: fake-google [--port N] [--client-id ID] [--client-secret S] [--account EMAIL] "
                 "[--keep-alive N]\n");
    return 2;
}

} // namespace

int main(int argc, char** argv) {
    kesta::fakes::google::GoogleOptions options;
    int port = 0;
    for (int i = 1; i < argc; ++i) {
        const std::string_view arg = argv[i];
        if (i + 1 >= argc)
            return usage();
        const char* value = argv[++i];
        if (arg == "--port") {
            char* end = nullptr;
            const long n = std::strtol(value, &end, 10);
            if (*value == '\0' || *end != '\0' || n < 0 || n > 65535)
                return usage();
            port = static_cast<int>(n);
        } else if (arg == "--client-id") {
            options.client_id = value;
        } else if (arg == "--client-secret") {
            options.client_secret = value;
        } else if (arg == "--account") {
            options.account = value;
        } else if (arg == "--keep-alive") {
            // Requests one connection serves before the fake closes it: a benchmark raises it so
            // that it bounds neither the client nor curl.
            char* end = nullptr;
            const unsigned long long n = std::strtoull(value, &end, 10);
            if (*value == '\0' || *value == '-' || *end != '\0' || n == 0 || n > 1'000'000'000)
                return usage();
            options.keep_alive_requests = static_cast<std::size_t>(n);
        } else {
            return usage();
        }
    }

    // Blocked before any thread starts, so that every server thread leaves them to the signalfd.
    sigset_t stop;
    sigemptyset(&stop);
    sigaddset(&stop, SIGTERM);
    sigaddset(&stop, SIGINT);
    pthread_sigmask(SIG_BLOCK, &stop, nullptr);
    const int signals = signalfd(-1, &stop, SFD_CLOEXEC);
    if (signals < 0) {
        std::fprintf(stderr, "fake-google: no signalfd: %s\n", std::strerror(errno));
        return 1;
    }

    kesta::fakes::google::FakeGoogle fake(options);
    if (!fake.start(port)) {
        std::fprintf(stderr, "fake-google: cannot listen on 127.0.0.1:%d\n", port);
        return 1;
    }
    std::printf("FAKE_GOOGLE %s %s\n", fake.base().c_str(), fake.control_token().c_str());
    std::fflush(stdout);

    signalfd_siginfo info{};
    while (read(signals, &info, sizeof info) < 0 && errno == EINTR) {
    }
    close(signals);
    fake.stop();
    return 0;
}
