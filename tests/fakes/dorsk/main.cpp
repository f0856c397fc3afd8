// dorsk-fake: the fake Dorsk service as a program for tests in other processes. Prints
// "DORSK_FAKE <http base> <https base> <ca file> <control token>" and serves until its standard
// input closes or it gets SIGTERM or SIGINT.
#include "fakes/dorsk/certs.hpp"
#include "fakes/dorsk/fake_service.hpp"
#include "kesta/base/random.hpp"
#include "kesta/base/temp_dir.hpp"

#include <poll.h>
#include <signal.h>
#include <sys/signalfd.h>
#include <unistd.h>

#include <cstdio>

int main() {
    // Blocked before any thread starts, so that every server thread leaves them to the signalfd.
    sigset_t stop;
    sigemptyset(&stop);
    sigaddset(&stop, SIGTERM);
    sigaddset(&stop, SIGINT);
    pthread_sigmask(SIG_BLOCK, &stop, nullptr);
    const int signals = signalfd(-1, &stop, SFD_CLOEXEC);

    kesta::TempDir dir("dorsk-fake");
    auto tls = kesta::fakes::make_tls_material(dir.path());
    auto token = kesta::random_hex(16);
    if (signals < 0 || !tls || !token) {
        std::fprintf(stderr, "dorsk-fake: cannot set up\n");
        return 1;
    }
    kesta::fakes::FakeDorsk fake(kesta::fakes::FakeOptions().with_tls(*tls).with_control(*token));
    std::printf("DORSK_FAKE %s https://127.0.0.1:%d %s %s\n", fake.base().c_str(), fake.tls_port(),
                tls->ca.c_str(), token->c_str());
    std::fflush(stdout);

    pollfd watched[2] = {{STDIN_FILENO, POLLIN, 0}, {signals, POLLIN, 0}};
    for (;;) {
        if (poll(watched, 2, -1) < 0)
            continue;
        if (watched[1].revents)
            break;
        if (watched[0].revents) {
            char buffer[256];
            if (read(STDIN_FILENO, buffer, sizeof buffer) <= 0)
                break;
        }
    }
    close(signals);
    return 0;
}
