#include "app_main.hpp"

#include <csignal>

int main(int argc, char** argv) {
    // A write to a closed pipe or connection fails with EPIPE instead of ending the process.
    std::signal(SIGPIPE, SIG_IGN);
    kesta::app::run(argc, argv);
}
