// Test tool: zelvik-kesta with one more thread, started before main() with every signal unblocked,
// as a linked library may start one (the web engine does in the Release build). The process-wide
// signals then have a thread that takes them whatever mask serve mode sets later, so only a real
// handler keeps SIGTERM an orderly exit. Arguments as zelvik-kesta's.
#include "app_main.hpp"

#include <csignal>
#include <pthread.h>

namespace {

void* wait_for_signals(void*) {
    sigset_t none;
    sigemptyset(&none);
    pthread_sigmask(SIG_SETMASK, &none, nullptr);
    // Takes whatever signal comes, for the life of the process, as the library's thread would.
    for (;;)
        sigsuspend(&none);
    return nullptr;
}

// Lives as long as the process, like the library thread it stands for.
pthread_t early_thread;

[[gnu::constructor]] void start_early_thread() {
    pthread_create(&early_thread, nullptr, wait_for_signals, nullptr);
}

} // namespace

int main(int argc, char** argv) {
    std::signal(SIGPIPE, SIG_IGN);
    kesta::app::run(argc, argv);
}
