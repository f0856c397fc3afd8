#include "log/crash_hook.hpp"

#include "log/file_log.hpp"

#include <atomic>
#include <csignal>
#include <cstring>
#include <exception>
#include <execinfo.h>
#include <mutex>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

namespace kesta::app {

namespace {

constexpr int kMaxFrames = 64;
constexpr int kSignals[] = {SIGSEGV, SIGBUS, SIGABRT};

std::atomic<FileLog*> g_log_ptr{nullptr}; // what the signal path reads
// Keeps the log alive for the rest of the process. At exit the signal path forgets it before it
// goes: a crash later in the exit (a sanitizer's leak report aborts there) then finds no log, not
// a freed one.
struct KeptLog {
    std::shared_ptr<FileLog> log;
    ~KeptLog() { g_log_ptr.store(nullptr, std::memory_order_release); }
} g_log;
std::terminate_handler g_prev_terminate = nullptr;
struct sigaction g_prev_action[std::size(kSignals)];
// Read while the process starts, on the main thread: the name every unnamed thread inherits.
char g_process_name[17] = {};
[[maybe_unused]] const bool g_process_name_read = [] { return ::prctl(PR_GET_NAME, g_process_name) == 0; }();
std::atomic<bool> g_crash_logged{false};

bool main_thread() {
    return ::syscall(SYS_gettid) == ::getpid();
}

// Fills `out` (at least 17 bytes) with the thread's display name; async-signal-safe.
void thread_name(char* out) {
    if (main_thread()) {
        std::memcpy(out, "main", 5);
        return;
    }
    char name[17] = {};
    if (::prctl(PR_GET_NAME, name) != 0 || name[0] == '\0' || std::strcmp(name, g_process_name) == 0) {
        std::memcpy(out, "?", 2);
        return;
    }
    std::memcpy(out, name, sizeof name);
}

void put(int fd, const char* s, std::size_t n) {
    while (n > 0) {
        ssize_t w = ::write(fd, s, n);
        if (w < 0 && errno == EINTR)
            continue;
        if (w <= 0)
            return;
        s += w;
        n -= static_cast<std::size_t>(w);
    }
}
void put(int fd, const char* s) {
    put(fd, s, std::strlen(s));
}

const char* signal_name(int sig) {
    switch (sig) {
    case SIGSEGV:
        return "SIGSEGV";
    case SIGBUS:
        return "SIGBUS";
    case SIGABRT:
        return "SIGABRT";
    default:
        return "?";
    }
}

// Only async-signal-safe calls from here on: no allocation, no locks.
void on_signal(int sig) {
    FileLog* log = g_log_ptr.load(std::memory_order_acquire);
    const int fd = log ? log->crash_fd() : -1;
    if (fd >= 0 && !g_crash_logged.exchange(true)) {
        timespec ts{};
        ::clock_gettime(CLOCK_REALTIME, &ts);
        char stamp[24];
        write_timestamp(static_cast<std::int64_t>(ts.tv_sec) * 1000 + ts.tv_nsec / 1'000'000, stamp);
        char name[17];
        thread_name(name);
        put(fd, stamp, sizeof stamp);
        put(fd, " ERROR panic: thread '");
        put(fd, name);
        put(fd, "' panicked at ?: ");
        put(fd, signal_name(sig));
        put(fd, "\n");
        void* frames[kMaxFrames];
        const int n = ::backtrace(frames, kMaxFrames);
        for (int i = 0; i < n; ++i) {
            put(fd, "    ");
            ::backtrace_symbols_fd(&frames[i], 1, fd);
        }
    }
    // Hand over to what was there before and let the signal do its work.
    for (std::size_t i = 0; i < std::size(kSignals); ++i) {
        if (kSignals[i] == sig)
            ::sigaction(sig, &g_prev_action[i], nullptr);
    }
    ::raise(sig);
}

void on_terminate() {
    std::string payload = "?";
    if (auto e = std::current_exception()) {
        try {
            std::rethrow_exception(e);
        } catch (const std::exception& ex) {
            payload = ex.what();
        } catch (...) {
        }
    }
    if (FileLog* log = g_log_ptr.load(std::memory_order_acquire);
        log && FileLog::enabled(log::Level::Error, "panic") && !g_crash_logged.exchange(true)) {
        log->event(log::Level::Error, "panic",
                   panic_message(crash_thread_name(), "?", payload, capture_backtrace()));
    }
    if (g_prev_terminate)
        g_prev_terminate();
    std::abort();
}

} // namespace

std::string panic_message(std::string_view thread, std::string_view location, std::string_view payload,
                          std::string_view backtrace) {
    std::string msg = "thread '";
    msg += thread;
    msg += "' panicked at ";
    msg += location;
    msg += ": ";
    msg += payload;
    msg += '\n';
    msg += backtrace;
    return msg;
}

std::string crash_thread_name() {
    char name[17];
    thread_name(name);
    return name;
}

std::string capture_backtrace() {
    void* frames[kMaxFrames];
    const int n = ::backtrace(frames, kMaxFrames);
    std::string out;
    char** symbols = ::backtrace_symbols(frames, n);
    for (int i = 0; i < n; ++i) {
        if (i > 0)
            out += '\n';
        out += symbols ? symbols[i] : "?";
    }
    std::free(symbols);
    return out;
}

void install_crash_hook(std::shared_ptr<FileLog> log) {
    static std::once_flag once;
    g_log_ptr.store(log.get(), std::memory_order_release);
    g_log.log = std::move(log);
    std::call_once(once, [] {
        // backtrace() loads its unwinder on first use; do that now rather than in a signal handler.
        void* warm[1];
        ::backtrace(warm, 1);
        g_prev_terminate = std::set_terminate(&on_terminate);
        for (std::size_t i = 0; i < std::size(kSignals); ++i) {
            struct sigaction sa{};
            sa.sa_handler = &on_signal;
            sigemptyset(&sa.sa_mask);
            sa.sa_flags = SA_RESETHAND;
            ::sigaction(kSignals[i], &sa, &g_prev_action[i]);
        }
    });
}

} // namespace kesta::app
