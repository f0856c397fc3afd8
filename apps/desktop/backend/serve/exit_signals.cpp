#include "serve/exit_signals.hpp"

#include "kesta/base/pool.hpp"

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdint>
#include <cstring>
#include <poll.h>
#include <pthread.h>
#include <sys/eventfd.h>
#include <unistd.h>

namespace kesta::app {

namespace {

// The handler's only state. Made once per process before the handler is installed and never
// closed, so a signal at any later moment, on any thread, writes to a valid descriptor.
std::atomic<int> signal_fd{-1};

extern "C" void on_exit_signal(int) {
    const int saved = errno;
    if (int fd = signal_fd.load(std::memory_order_relaxed); fd >= 0) {
        const std::uint64_t one = 1;
        [[maybe_unused]] auto n = ::write(fd, &one, sizeof one);
    }
    errno = saved;
}

void drain(int fd) {
    std::uint64_t count = 0;
    while (::read(fd, &count, sizeof count) > 0) {
    }
}

std::string errno_text(const char* what) {
    return std::string(what) + ": " + std::strerror(errno);
}

} // namespace

Result<std::unique_ptr<ExitSignals>, std::string> ExitSignals::start(std::function<void()> on_signal) {
    if (signal_fd.load() < 0) {
        int fd = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
        if (fd < 0)
            return fail(errno_text("exit signals"));
        signal_fd.store(fd);
    } else {
        // A signal that came after an earlier instance stopped waiting belongs to that run.
        drain(signal_fd.load());
    }
    std::unique_ptr<ExitSignals> self(new ExitSignals);
    self->stop_ = UniqueFd(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
    if (!self->stop_)
        return fail(errno_text("exit signals"));

    struct sigaction sa{};
    sa.sa_handler = on_exit_signal;
    sa.sa_flags = SA_RESTART;
    sigemptyset(&sa.sa_mask);
    sigaddset(&sa.sa_mask, SIGINT);
    sigaddset(&sa.sa_mask, SIGTERM);
    for (int sig : {SIGINT, SIGTERM})
        if (::sigaction(sig, &sa, nullptr) != 0)
            return fail(errno_text("exit signals"));
    try {
        self->waiter_ =
            std::thread([s = self.get(), fn = std::move(on_signal)]() mutable { s->wait(std::move(fn)); });
    } catch (const std::system_error& e) {
        return fail(std::string("exit signals: ") + e.what());
    }
    return self;
}

void ExitSignals::wait(std::function<void()> on_signal) {
    set_thread_name("exit-signals");
    // The other threads of ours block the signals; this one takes them when no other does, so a
    // signal never stays pending for want of a thread.
    sigset_t exit_set;
    sigemptyset(&exit_set);
    sigaddset(&exit_set, SIGINT);
    sigaddset(&exit_set, SIGTERM);
    pthread_sigmask(SIG_UNBLOCK, &exit_set, nullptr);
    const int sig = signal_fd.load();
    bool told = false;
    for (;;) {
        pollfd fds[2] = {{sig, POLLIN, 0}, {stop_.get(), POLLIN, 0}};
        if (::poll(fds, 2, -1) < 0) {
            if (errno == EINTR)
                continue;
            return;
        }
        if (fds[1].revents)
            return;
        if (fds[0].revents) {
            drain(sig);
            // Only the first one asks for the exit; the exit then runs its course.
            if (!told && on_signal)
                on_signal();
            told = true;
        }
    }
}

ExitSignals::~ExitSignals() {
    if (waiter_.joinable()) {
        const std::uint64_t one = 1;
        [[maybe_unused]] auto n = ::write(stop_.get(), &one, sizeof one);
        waiter_.join();
    }
}

} // namespace kesta::app
