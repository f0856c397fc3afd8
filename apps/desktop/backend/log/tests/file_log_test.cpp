#include "log/crash_hook.hpp"
#include "log/file_log.hpp"

#include "kesta/base/clock.hpp"
#include "kesta/base/temp_dir.hpp"
#include "kesta/base/utf8.hpp"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <pthread.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <csignal>
#include <cstdlib>
#include <fstream>
#include <optional>
#include <regex>
#include <sstream>
#include <stdexcept>
#include <thread>

namespace app = kesta::app;
namespace fs = std::filesystem;
using kesta::log::Level;

namespace {

constexpr std::int64_t kDayMs = 86'400'000;
// 2026-12-16T00:00:00.000Z
constexpr std::int64_t kToday = 1'797'379'200'000;

std::string read_log_file(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

// A log file of `size` bytes (sparse) whose modification time is `mtime_ms`.
void make_log(const fs::path& p, std::uint64_t size, std::int64_t mtime_ms) {
    int fd = ::open(p.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::ftruncate(fd, static_cast<off_t>(size)), 0);
    timespec times[2];
    times[0].tv_sec = times[1].tv_sec = mtime_ms / 1000;
    times[0].tv_nsec = times[1].tv_nsec = (mtime_ms % 1000) * 1'000'000;
    ASSERT_EQ(::futimens(fd, times), 0);
    ::close(fd);
}

std::string day_file(std::int64_t ms) {
    return app::log_file_name(app::log_date(ms));
}

// The part of a written line after "time LEVEL target: ".
std::string body(const std::string& line) {
    auto pos = line.find(": ");
    return pos == std::string::npos ? line : line.substr(pos + 2);
}

// A threadsafe death test's child runs the test again from the start: the folder the parent makes
// reaches the child through the environment it inherits (`var`), and the parent's own goes in `own`.
fs::path death_test_dir(const char* var, std::optional<kesta::TempDir>& own) {
    if (const char* inherited = std::getenv(var))
        return inherited;
    own.emplace();
    ::setenv(var, own->path().c_str(), 1);
    return own->path();
}

// Armed by a death test below: a fatal signal once the program's own objects are gone, as a
// sanitizer's leak report at the end of an exit raises one (SIGABRT).
std::atomic<bool> g_signal_after_exit{false};
__attribute__((destructor)) void signal_after_exit() {
    if (g_signal_after_exit.load())
        ::raise(SIGABRT);
}

struct LogTestClock {
    std::atomic<std::int64_t> now{kToday + 8 * 3'600'000};
    app::LogClock fn() {
        return [this] { return now.load(); };
    }
};

} // namespace

TEST(FileLog, FormatOfTimeLevelTargetAndFields) {
    EXPECT_EQ(app::log_timestamp(1'772'697'662'345), "2026-03-05T08:01:02.345Z");
    EXPECT_EQ(app::log_timestamp(1'709'251'199'999), "2024-02-29T23:59:59.999Z");
    EXPECT_EQ(app::log_timestamp(0), "1970-01-01T00:00:00.000Z");
    EXPECT_EQ(app::log_timestamp(-5), "1970-01-01T00:00:00.000Z");
    EXPECT_EQ(app::log_date(kToday - 1), "2026-12-15");
    EXPECT_EQ(app::log_file_name("2026-03-05"), "zelvik-2026-03-05.log");

    EXPECT_EQ(app::render_line(1'772'697'662'345, Level::Info, "viewer", "preview id=12"),
              "2026-03-05T08:01:02.345Z INFO  viewer: preview id=12");
    EXPECT_EQ(app::render_line(0, Level::Warn, "scan", "x"), "1970-01-01T00:00:00.000Z WARN  scan: x");
    EXPECT_EQ(app::render_line(0, Level::Error, "panic", "x"), "1970-01-01T00:00:00.000Z ERROR panic: x");

    // The message goes first whichever order the fields come in.
    app::Fields f;
    f.text("id", "12");
    f.debug("s", "2560");
    f.text("message", "preview");
    f.text("bytes", "183422");
    EXPECT_EQ(f.message(), "preview id=12 s=2560 bytes=183422");
}

TEST(FileLog, Filter) {
    struct Case {
        Level level;
        const char* target;
        bool written;
    } cases[] = {
        {Level::Info, "scan", false},  {Level::Warn, "scan", true},     {Level::Error, "x", true},
        {Level::Info, "viewer", true}, {Level::Info, "app", true},      {Level::Info, "apps", false},
        {Level::Debug, "app", false},  {Level::Trace, "viewer", false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(app::FileLog::enabled(c.level, c.target), c.written) << c.target;
}

TEST(FileLog, MaskTable) {
    const std::string mixed40 = "Ab3" + std::string(37, 'x');
    const std::string hex40 = "0123456789abcdef0123456789abcdef01234567";
    const std::string mixed31 = "Ab3" + std::string(28, 'q');
    const std::string mixed32 = mixed31 + "z";
    struct Case {
        std::string in, out;
    } cases[] = {
        // Bearer credentials go whole, JWT parts included.
        {"Authorization: Bearer eyJhbGciOi.eyJzdWIiOiIx.c2lnbmF0", "Authorization: Bearer ***"},
        {"authorization: bEaReR abc/def+g==, next", "authorization: bEaReR ***, next"},
        {"Bearer  \"quoted\"", "Bearer  \"***\""},
        {"Bearer\tabc", "Bearer\tabc"},
        {"NotBearer abc", "NotBearer abc"},
        // E-mail addresses, the characters around them unchanged.
        {"mail <john.doe+tag@studio.example.com>, ok", "mail <***@***>, ok"},
        {"to a_b-c@x.io. done", "to ***@***. done"},
        {"user x@localhost here", "user x@localhost here"},
        {"x@.example.com", "x@.example.com"},
        {"x@a.", "x@a."},
        // Long mixed words only.
        {"key " + mixed40 + " end", "key *** end"},
        {"sha " + hex40, "sha " + hex40},
        {mixed31, mixed31},
        {mixed32, "***"},
        // Dorsk tokens keep their prefix.
        {"device dkd_abcdef123 admin dka_Z", "device dkd_*** admin dka_***"},
        {"dkx_abc dkd", "dkx_abc dkd"},
        // Credential parameters, in query strings and JSON bodies.
        {"GET /cb?code=4/0AbC-x_y&state=1", "GET /cb?code=***&state=1"},
        {"refresh_token=1//abc def", "refresh_token=*** def"},
        {R"({"access_token":"ya29.a0Af","expires_in":3599})", R"({"access_token":"***","expires_in":3599})"},
        {R"({"Password": "hunter2"})", R"({"Password": "***"})"},
        {"secret= x", "secret= x"},
        {"exit code 2, token expired", "exit code 2, token expired"},
        // Plain text passes through, Unicode included.
        {"Ảnh cưới 2026 — ổ D", "Ảnh cưới 2026 — ổ D"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(app::mask_line(c.in), c.out) << c.in;

    // The whole line is masked, time and target included.
    EXPECT_EQ(app::render_line(0, Level::Warn, "kesta_cloud::http", "to a@b.cd"),
              "1970-01-01T00:00:00.000Z WARN  kesta_cloud::http: to ***@***");
}

TEST(FileLog, Continuation) {
    EXPECT_EQ(body(app::render_line(0, Level::Warn, "t", "one\r\ntwo\nthree\r")), "one\n    two\n    three");
    EXPECT_EQ(body(app::render_line(0, Level::Warn, "t", "\n")), "\n    ");
}

TEST(FileLog, Cut) {
    // A prefix of odd length puts the 8,192-byte mark inside a two-byte character.
    const std::string head = "1970-01-01T00:00:00.000Z WARN  t: a";
    std::string msg = "a";
    while (msg.size() < 9000)
        msg += "\xC3\xA9"; // é
    const std::string line = app::render_line(0, Level::Warn, "t", msg);
    ASSERT_TRUE(line.ends_with("\u2026"));
    EXPECT_LE(line.size(), app::FileLog::kMaxLineBytes + 3);
    EXPECT_GE(line.size(), app::FileLog::kMaxLineBytes - 1 + 3);
    EXPECT_TRUE(kesta::utf8::is_valid(line));

    // A line of exactly 8,192 bytes stays whole; one more byte is cut.
    const std::string exact(app::FileLog::kMaxLineBytes - head.size() + 1, 'b');
    EXPECT_EQ(app::render_line(0, Level::Warn, "t", exact).size(), app::FileLog::kMaxLineBytes);
    const std::string over = app::render_line(0, Level::Warn, "t", exact + "b");
    EXPECT_EQ(over.size(), app::FileLog::kMaxLineBytes + 3);
    EXPECT_TRUE(over.ends_with("b\u2026"));

    // Continuation indents count towards the limit.
    const std::string lines = app::render_line(0, Level::Warn, "t", std::string(3000, '\n'));
    EXPECT_TRUE(lines.ends_with("\u2026"));
}

TEST(FileLog, PruneByAgeThenOldestFirst) {
    kesta::TempDir dir;
    const std::int64_t now = kToday + 1000;
    const std::uint64_t mib = 1 << 20;
    make_log(dir / day_file(now - 9 * kDayMs), 10, now - 9 * kDayMs); // too old
    make_log(dir / day_file(now - 3 * kDayMs), 4 * mib, now - 3 * kDayMs);
    make_log(dir / day_file(now - 2 * kDayMs), 4 * mib, now - 2 * kDayMs);
    make_log(dir / day_file(now - 1 * kDayMs), 4 * mib, now - 1 * kDayMs);
    make_log(dir / "zelvik-notes.txt", 5, now - 30 * kDayMs);     // not a log: untouched
    make_log(dir / "other-2026-01-01.log", 5, now - 30 * kDayMs); // not ours
    fs::create_directory(dir / "zelvik-dir.log");                 // not a regular file
    fs::create_symlink(dir / day_file(now - 1 * kDayMs), dir / "zelvik-link.log");

    // 12 MiB of earlier days: the oldest goes first, until the rest fit.
    EXPECT_EQ(app::prune_logs(dir.path(), now, 10 * mib, app::log_date(now)), 8 * mib);
    EXPECT_FALSE(fs::exists(dir / day_file(now - 9 * kDayMs)));
    EXPECT_FALSE(fs::exists(dir / day_file(now - 3 * kDayMs)));
    EXPECT_TRUE(fs::exists(dir / day_file(now - 2 * kDayMs)));
    EXPECT_TRUE(fs::exists(dir / "zelvik-notes.txt"));
    EXPECT_TRUE(fs::exists(dir / "other-2026-01-01.log"));
    EXPECT_TRUE(fs::is_directory(dir / "zelvik-dir.log"));
    EXPECT_TRUE(fs::is_symlink(dir / "zelvik-link.log"));
}

TEST(FileLog, PruneSparesTodayExceptAtInstall) {
    const std::int64_t now = kToday + 1000;
    const std::uint64_t mib = 1 << 20;
    for (bool install : {false, true}) {
        kesta::TempDir dir;
        make_log(dir / day_file(now - kDayMs), 3 * mib, now - kDayMs);
        make_log(dir / day_file(now), 11 * mib, now);
        // A future modification time counts as age 0.
        make_log(dir / day_file(now - 2 * kDayMs), 1, now + 365 * kDayMs);
        const std::string current = install ? std::string() : app::log_date(now);
        const auto total = app::prune_logs(dir.path(), now, 10 * mib, current);
        if (install) {
            EXPECT_EQ(total, 0u);
            EXPECT_FALSE(fs::exists(dir / day_file(now)));
        } else {
            EXPECT_EQ(total, 11 * mib);
            EXPECT_TRUE(fs::exists(dir / day_file(now)));
        }
        EXPECT_FALSE(fs::exists(dir / day_file(now - kDayMs)));
        EXPECT_FALSE(fs::exists(dir / day_file(now - 2 * kDayMs)));
    }
    EXPECT_EQ(app::prune_logs("/nonexistent/kesta-logs", now, 0, ""), 0u);
}

TEST(FileLog, WritesDayFilesWithPrivateMode) {
    kesta::TempDir dir;
    LogTestClock clock;
    app::FileLog log(dir.path(), 0, clock.fn());
    log.event(Level::Info, "viewer", "first");
    log.event(Level::Info, "scan", "filtered");
    log.event(Level::Debug, "app", "filtered");
    const fs::path first = dir / day_file(clock.now);
    const std::string text = read_log_file(first);
    EXPECT_EQ(text, app::log_timestamp(clock.now) + " INFO  viewer: first\n");
    EXPECT_EQ(log.byte_count(), text.size());
    struct stat st{};
    ASSERT_EQ(::stat(first.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600);

    // Past midnight UTC the next event opens the next day's file.
    clock.now += kDayMs;
    log.event(Level::Warn, "scan", "second");
    EXPECT_EQ(read_log_file(first), text);
    EXPECT_EQ(read_log_file(dir / day_file(clock.now)),
              app::log_timestamp(clock.now) + " WARN  scan: second\n");

    // A restart on the same day continues the file.
    app::FileLog again(dir.path(), log.byte_count(), clock.fn());
    again.event(Level::Error, "x", "third");
    EXPECT_NE(read_log_file(dir / day_file(clock.now)).find("second\n"), std::string::npos);
    EXPECT_TRUE(read_log_file(dir / day_file(clock.now)).ends_with("ERROR x: third\n"));
}

TEST(FileLog, CapPausesUntilTomorrow) {
    kesta::TempDir dir;
    LogTestClock clock;
    // Today's file alone is 40 bytes short of the cap.
    make_log(dir / day_file(clock.now), app::FileLog::kCap - 40, clock.now);
    app::FileLog log(dir.path(), 0, clock.fn());
    log.event(Level::Warn, "t", "x"); // 36 bytes with its line feed: fits
    EXPECT_EQ(log.byte_count(), app::FileLog::kCap - 4);
    EXPECT_FALSE(log.paused());
    log.event(Level::Warn, "t", "does not fit");
    EXPECT_TRUE(log.paused());
    log.event(Level::Error, "t", "dropped while paused");
    const std::string text = read_log_file(dir / day_file(clock.now));
    EXPECT_TRUE(text.ends_with("WARN  t: x\n... log full (10 MB), paused until tomorrow\n"))
        << text.substr(text.size() - 80);

    // The next day prunes the full file away and writes again.
    clock.now += kDayMs;
    log.event(Level::Warn, "t", "new day");
    EXPECT_FALSE(log.paused());
    EXPECT_FALSE(fs::exists(dir / day_file(clock.now - kDayMs)));
    EXPECT_TRUE(read_log_file(dir / day_file(clock.now)).ends_with("t: new day\n"));
}

TEST(FileLog, CapDeletesOlderDaysBeforePausing) {
    kesta::TempDir dir;
    LogTestClock clock;
    const std::uint64_t mib = 1 << 20;
    make_log(dir / day_file(clock.now - 2 * kDayMs), 5 * mib, clock.now - 2 * kDayMs);
    make_log(dir / day_file(clock.now - kDayMs), 5 * mib - 100, clock.now - kDayMs);
    app::FileLog log(dir.path(), 0, clock.fn());
    log.event(Level::Warn, "t", "fits beside the older days");
    EXPECT_TRUE(fs::exists(dir / day_file(clock.now - 2 * kDayMs)));
    // A line that would pass the cap removes the oldest day first.
    log.event(Level::Warn, "t", std::string(200, 'y'));
    EXPECT_FALSE(fs::exists(dir / day_file(clock.now - 2 * kDayMs)));
    EXPECT_TRUE(fs::exists(dir / day_file(clock.now - kDayMs)));
    EXPECT_FALSE(log.paused());
    EXPECT_TRUE(read_log_file(dir / day_file(clock.now)).ends_with(std::string(200, 'y') + "\n"));
}

TEST(FileLog, UnopenableFileIsRetriedByTheNextEvent) {
    kesta::TempDir dir;
    LogTestClock clock;
    const fs::path today = dir / day_file(clock.now);
    fs::create_directory(today); // opening for writing fails
    app::FileLog log(dir.path(), 0, clock.fn());
    log.event(Level::Warn, "t", "lost");
    EXPECT_EQ(log.byte_count(), 0u);
    fs::remove(today);
    log.event(Level::Warn, "t", "kept");
    EXPECT_EQ(body(read_log_file(today)), "kept\n");
}

TEST(FileLog, EventsRaisedWhileWritingAreDropped) {
    kesta::TempDir dir;
    app::FileLog* self = nullptr;
    int nested = 0;
    // The clock runs inside the event; an event raised there must neither recurse nor deadlock.
    app::FileLog log(dir.path(), 0, [&] {
        if (self && nested++ < 3)
            self->event(Level::Error, "t", "nested");
        return kToday;
    });
    self = &log;
    log.event(Level::Error, "t", "outer");
    EXPECT_EQ(read_log_file(dir / day_file(kToday)), "2026-12-16T00:00:00.000Z ERROR t: outer\n");
}

TEST(FileLog, InstallWritesTheStartLineAndRoutesTheFacade) {
    kesta::TempDir home;
    ASSERT_EQ(::setenv("XDG_STATE_HOME", (home / "state").c_str(), 1), 0);
    auto log = app::install_log();
    ASSERT_TRUE(log) << log.error().message();
    const fs::path dir = home / "state" / "com.zelvik.kesta";
    EXPECT_EQ((*log)->dir(), dir);
    kesta::log::info("viewer", "ui {}", "ab");
    kesta::log::info("scan", "not kept");
    const std::string text = read_log_file(dir / app::log_file_name(app::log_date(kesta::now_ms())));
    const std::string first = text.substr(0, text.find('\n'));
    EXPECT_TRUE(std::regex_match(
        first, std::regex(R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{3}Z INFO  app: start 0\.1\.0 linux x86_64)")))
        << first;
    EXPECT_NE(text.find(" INFO  viewer: ui ab\n"), std::string::npos);
    EXPECT_EQ(text.find("not kept"), std::string::npos);
    // A second installation is refused.
    EXPECT_FALSE(app::install_log({}, home / "other"));
    kesta::log::set_sink({});
}

TEST(FileLog, CrashThreadNames) {
    EXPECT_EQ(app::crash_thread_name(), "main");
    std::string unnamed, named;
    std::thread([&] { unnamed = app::crash_thread_name(); }).join();
    std::thread([&] {
        pthread_setname_np(pthread_self(), "xmp-write");
        named = app::crash_thread_name();
    }).join();
    EXPECT_EQ(unnamed, "?");
    EXPECT_EQ(named, "xmp-write");
    EXPECT_EQ(app::panic_message("?", "a.cpp:3", "boom", "f1\nf2"),
              "thread '?' panicked at a.cpp:3: boom\nf1\nf2");
}

TEST(FileLogDeathTest, UncaughtExceptionIsLoggedWithBacktrace) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    std::optional<kesta::TempDir> own;
    const fs::path dir = death_test_dir("KESTA_TEST_CRASH_DIR", own);
    EXPECT_DEATH(
        {
            auto log = std::make_shared<app::FileLog>(dir, 0, [] { return kToday; });
            app::install_crash_hook(log);
            std::thread([] {
                pthread_setname_np(pthread_self(), "reap");
                throw std::runtime_error("boom");
            }).join();
        },
        "");
    ::unsetenv("KESTA_TEST_CRASH_DIR");
    const std::string text = read_log_file(dir / day_file(kToday));
    EXPECT_TRUE(
        text.starts_with("2026-12-16T00:00:00.000Z ERROR panic: thread 'reap' panicked at ?: boom\n    "))
        << text;
}

TEST(FileLogDeathTest, FatalSignalIsLoggedWithBacktrace) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    std::optional<kesta::TempDir> own;
    const fs::path dir = death_test_dir("KESTA_TEST_SIGNAL_DIR", own);
    EXPECT_DEATH(
        {
            auto log = std::make_shared<app::FileLog>(dir, 0, [] { return kToday; });
            log->event(Level::Warn, "t", "before"); // opens the day file the handler writes to
            app::install_crash_hook(log);
            ::raise(SIGBUS);
        },
        "");
    ::unsetenv("KESTA_TEST_SIGNAL_DIR");
    const std::string text = read_log_file(dir / day_file(kToday));
    const std::string head = "2026-12-16T00:00:00.000Z WARN  t: before\n";
    ASSERT_TRUE(text.starts_with(head)) << text;
    const std::string crash = text.substr(head.size());
    // The handler reads the real clock; the rest of the record is fixed.
    EXPECT_TRUE(std::regex_search(
        crash,
        std::regex(
            R"(^\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{3}Z ERROR panic: thread 'main' panicked at \?: SIGBUS\n    \S)")))
        << crash;
    EXPECT_TRUE(crash.ends_with("\n"));
}

TEST(FileLogDeathTest, AFatalSignalAtTheEndOfTheExitFindsNoFreedLog) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    std::optional<kesta::TempDir> own;
    const fs::path dir = death_test_dir("KESTA_TEST_LATE_SIGNAL_DIR", own);
    // The signal passes on to its default action and the process dies of it, having read nothing
    // of the freed log on the way: the sanitised build reports such a read on stderr (and in the
    // GTK program, whose libraries leak at exit, it never ended).
    EXPECT_EXIT(
        {
            auto log = std::make_shared<app::FileLog>(dir, 0, [] { return kToday; });
            log->event(Level::Warn, "t", "before");
            app::install_crash_hook(std::move(log));
            g_signal_after_exit = true;
            std::exit(0);
        },
        ::testing::KilledBySignal(SIGABRT), "^$");
    ::unsetenv("KESTA_TEST_LATE_SIGNAL_DIR");
}
