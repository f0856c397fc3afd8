// The fixture web server on its own; runs until interrupted.
//   fixture_web [address] [port]
//   fixture_web --listen ADDRESS:PORT [--log FILE] [--dump DIR]
// --log appends one line per request to FILE; --dump writes the pictures it serves into DIR first.
#include "fixture_web.hpp"

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include <unistd.h>

namespace {

int usage() {
    std::fprintf(stderr,
                 "usage: fixture_web [address] [port] | --listen ADDRESS:PORT [--log FILE] [--dump DIR]\n");
    return 2;
}

} // namespace

// The order in main matters: arguments first, then the pictures, then the signal mask, then the
// server. Exit codes are 2 for a bad command line, 1 when the pictures cannot be written or the
// address cannot be bound, and 0 after SIGINT or SIGTERM.
int main(int argc, char** argv) {
    fixture_web::Options options;
    std::string dump;
    int positional = 0;
    for (int i = 1; i < argc; ++i) {
        const std::string_view arg = argv[i];
        // An option that comes last without its value matches none of the option branches, and its
        // leading "--" keeps it out of the positional ones, so it ends in usage().
        const bool has_value = i + 1 < argc;
        if (arg == "--listen" && has_value) {
            const std::string value = argv[++i];
            const auto colon = value.rfind(':');
            if (colon == std::string::npos)
                return usage();
            options.address = value.substr(0, colon);
            options.port = static_cast<std::uint16_t>(std::atoi(value.c_str() + colon + 1));
        } else if (arg == "--log" && has_value) {
            options.log_file = argv[++i];
        } else if (arg == "--dump" && has_value) {
            dump = argv[++i];
        } else if (!arg.starts_with("--") && positional == 0) {
            options.address = argv[i];
            ++positional;
        } else if (!arg.starts_with("--") && positional == 1) {
            options.port = static_cast<std::uint16_t>(std::atoi(argv[i]));
            ++positional;
        } else {
            return usage();
        }
    }
    if (!dump.empty() && !fixture_web::Server::dump(dump)) {
        std::fprintf(stderr, "fixture_web: cannot write the pictures into %s\n", dump.c_str());
        return 1;
    }
    // The signals are blocked before the server starts because new threads inherit the mask.
    // Otherwise a signal could be delivered to a server thread and end the process before sigwait
    // sees it.
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGINT);
    sigaddset(&set, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &set, nullptr);
    auto server = fixture_web::Server::start(options);
    if (!server) {
        std::fprintf(stderr, "fixture_web: cannot bind %s:%u\n", options.address.c_str(), options.port);
        return 1;
    }
    std::printf("%s\n", server->base().c_str());
    // Output to a pipe is buffered, and main blocks in sigwait next, so without the flush a parent
    // process would not see the address.
    std::fflush(stdout);
    int sig = 0;
    sigwait(&set, &sig);
    return 0;
}
