#include "app_main.hpp"

#include "kesta/base/allocator.hpp"

#include <csignal>

int main(int argc, char** argv) {
    kesta::cap_allocator_arenas();
    // A write to a closed pipe or connection fails with EPIPE instead of ending the process.
    std::signal(SIGPIPE, SIG_IGN);
    kesta::app::run(argc, argv);
}
