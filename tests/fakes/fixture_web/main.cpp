// The fixture web server on its own: fixture_web [address] [port]; runs until interrupted.
#include "fixture_web.hpp"

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <string>

#include <unistd.h>

int main(int argc, char** argv) {
    fixture_web::Options options;
    if (argc > 1)
        options.address = argv[1];
    if (argc > 2)
        options.port = static_cast<std::uint16_t>(std::atoi(argv[2]));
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
    std::fflush(stdout);
    int sig = 0;
    sigwait(&set, &sig);
    return 0;
}
