#include "log/file_log.hpp"

#include "log/crash_hook.hpp"

#include "kesta/app/app.hpp"
#include "kesta/base/ascii.hpp"
#include "kesta/base/atomic_file.hpp"
#include "kesta/base/clock.hpp"
#include "kesta/platform/paths.hpp"

#include <algorithm>
#include <array>
#include <cerrno>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace kesta::app {
namespace fs = std::filesystem;

namespace {

bool is_alnum(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
}
bool is_word(char c) {
    return is_alnum(c) || c == '-' || c == '_';
}
bool is_local_part(char c) {
    return is_alnum(c) || c == '+' || c == '-' || c == '.' || c == '_';
}
bool is_domain(char c) {
    return is_alnum(c) || c == '-' || c == '.' || c == '_';
}
// The characters of an HTTP bearer credential (b64token).
bool is_token68(char c) {
    return is_alnum(c) || c == '-' || c == '.' || c == '_' || c == '~' || c == '+' || c == '/' || c == '=';
}
// What ends the value of a credential parameter.
bool ends_value(char c) {
    switch (c) {
    case ' ':
    case '\t':
    case '\n':
    case '\r':
    case '&':
    case '"':
    case '\'':
    case ',':
    case ';':
    case ')':
    case ']':
    case '}':
    case '<':
    case '>':
        return true;
    default:
        return false;
    }
}

bool is_credential_name(std::string_view word) {
    if (word.size() < 4 || word.size() > 13)
        return false;
    switch (word[0] | 0x20) {
    case 'a':
    case 'r':
    case 'c':
    case 't':
    case 'p':
    case 's':
        break;
    default:
        return false;
    }
    static constexpr std::array<std::string_view, 6> names = {"access_token", "refresh_token", "code",
                                                              "token",        "password",      "secret"};
    return std::any_of(names.begin(), names.end(),
                       [&](std::string_view n) { return ascii_iequals(word, n); });
}

// For a credential name ending at `j`: the end of the separator ("=", or a quoted key's `": "`)
// and of the value after it, when there is a value. Unquoted "name: value" is left alone, since
// words like "code" appear in ordinary messages.
bool credential_value(std::string_view line, std::size_t j, std::size_t& sep_end, std::size_t& value_end) {
    std::size_t k = j;
    if (k < line.size() && line[k] == '=') {
        ++k;
    } else if (k < line.size() && line[k] == '"' && j > 0) {
        ++k;
        while (k < line.size() && line[k] == ' ')
            ++k;
        if (k >= line.size() || line[k] != ':')
            return false;
        ++k;
        while (k < line.size() && line[k] == ' ')
            ++k;
        if (k < line.size() && line[k] == '"')
            ++k;
    } else {
        return false;
    }
    std::size_t v = k;
    while (v < line.size() && !ends_value(line[v]))
        ++v;
    if (v == k)
        return false;
    sep_end = k;
    value_end = v;
    return true;
}

bool long_mixed(std::string_view word) {
    if (word.size() <= 31)
        return false;
    bool upper = false, lower = false, digit = false;
    for (char c : word) {
        upper |= c >= 'A' && c <= 'Z';
        lower |= c >= 'a' && c <= 'z';
        digit |= c >= '0' && c <= '9';
    }
    return upper && lower && digit;
}

std::string_view level_name(log::Level level) {
    switch (level) {
    case log::Level::Error:
        return "ERROR";
    case log::Level::Warn:
        return "WARN ";
    case log::Level::Info:
        return "INFO ";
    case log::Level::Debug:
        return "DEBUG";
    case log::Level::Trace:
        return "TRACE";
    }
    return "?    ";
}

// Proleptic Gregorian date of a day count since 1970-01-01.
void civil_from_days(std::int64_t z, int& y, unsigned& m, unsigned& d) {
    z += 719468;
    const std::int64_t era = (z >= 0 ? z : z - 146096) / 146097;
    const unsigned doe = static_cast<unsigned>(z - era * 146097);
    const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    const std::int64_t yy = static_cast<std::int64_t>(yoe) + era * 400;
    const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const unsigned mp = (5 * doy + 2) / 153;
    d = doy - (153 * mp + 2) / 5 + 1;
    m = mp < 10 ? mp + 3 : mp - 9;
    y = static_cast<int>(yy + (m <= 2));
}

void put_digits(char* out, unsigned value, int width) {
    for (int i = width - 1; i >= 0; --i) {
        out[i] = static_cast<char>('0' + value % 10);
        value /= 10;
    }
}

// "YYYY-MM-DD" into out[0..10), and with `time` "THH:MM:SS.mmmZ" into out[10..24).
void format_time(std::int64_t ms, char* out, bool time) {
    if (ms < 0)
        ms = 0;
    const std::int64_t days = ms / 86'400'000;
    const std::int64_t in_day = ms % 86'400'000;
    int y;
    unsigned m, d;
    civil_from_days(days, y, m, d);
    put_digits(out, static_cast<unsigned>(y) % 10000, 4);
    out[4] = '-';
    put_digits(out + 5, m, 2);
    out[7] = '-';
    put_digits(out + 8, d, 2);
    if (!time)
        return;
    const auto s = static_cast<unsigned>(in_day / 1000);
    out[10] = 'T';
    put_digits(out + 11, s / 3600, 2);
    out[13] = ':';
    put_digits(out + 14, s / 60 % 60, 2);
    out[16] = ':';
    put_digits(out + 17, s % 60, 2);
    out[19] = '.';
    put_digits(out + 20, static_cast<unsigned>(in_day % 1000), 3);
    out[23] = 'Z';
}

std::int64_t mtime_ms(const struct stat& st) {
    return static_cast<std::int64_t>(st.st_mtim.tv_sec) * 1000 + st.st_mtim.tv_nsec / 1'000'000;
}

} // namespace

void write_timestamp(std::int64_t ms, char* out) {
    format_time(ms, out, true);
}

std::string log_timestamp(std::int64_t ms) {
    std::string out(24, '\0');
    format_time(ms, out.data(), true);
    return out;
}

std::string log_date(std::int64_t ms) {
    std::string out(10, '\0');
    format_time(ms, out.data(), false);
    return out;
}

std::string log_file_name(std::string_view date) {
    std::string name = "zelvik-";
    name += date;
    name += ".log";
    return name;
}

std::string mask_line(std::string_view line) {
    std::string out;
    out.reserve(line.size() + 8);
    bool mask_next = false;
    std::size_t i = 0;
    const std::size_t n = line.size();
    while (i < n) {
        if (!is_word(line[i])) {
            std::size_t k = i + 1;
            while (k < n && !is_word(line[k]))
                ++k;
            out.append(line.data() + i, k - i);
            i = k;
            continue;
        }
        std::size_t j = i;
        while (j < n && is_word(line[j]))
            ++j;
        const std::string_view word = line.substr(i, j - i);

        if (mask_next) {
            out += "***";
            mask_next = false;
            i = j;
            continue;
        }
        if (word.size() == 6 && j < n && line[j] == ' ' && ascii_iequals(word, "Bearer")) {
            // The whole credential goes, dots and all: a JWT's later parts are secret too.
            out += word;
            std::size_t k = j;
            while (k < n && line[k] == ' ')
                ++k;
            out.append(line.substr(j, k - j));
            if (k < n && is_token68(line[k])) {
                while (k < n && is_token68(line[k]))
                    ++k;
                out += "***";
            } else {
                mask_next = true;
            }
            i = k;
            continue;
        }
        std::size_t sep_end = 0, value_end = 0;
        if (is_credential_name(word) && credential_value(line, j, sep_end, value_end)) {
            out.append(line.substr(i, sep_end - i));
            out += "***";
            i = value_end;
            continue;
        }
        if (j < n && line[j] == '@') {
            std::size_t k = j + 1;
            while (k < n && is_domain(line[k]))
                ++k;
            while (k > j + 1 && line[k - 1] == '.')
                --k;
            const std::string_view domain = line.substr(j + 1, k - j - 1);
            if (domain.size() > 2 && domain.find('.') != std::string_view::npos && domain[0] != '.') {
                while (!out.empty() && is_local_part(out.back()))
                    out.pop_back();
                out += "***@***";
                i = k;
                continue;
            }
        }
        if (word.starts_with(kDorskDeviceTokenPrefix) || word.starts_with(kDorskAdminTokenPrefix)) {
            out += word.substr(0, 4);
            out += "***";
        } else if (long_mixed(word)) {
            out += "***";
        } else {
            out += word;
        }
        i = j;
    }
    return out;
}

std::string fold_line(std::string_view line) {
    std::string out;
    out.reserve(line.size() + 8);
    for (char c : line) {
        if (c == '\r')
            continue;
        out += c;
        if (c == '\n')
            out += "    ";
    }
    if (out.size() > FileLog::kMaxLineBytes) {
        std::size_t cut = FileLog::kMaxLineBytes;
        while (cut > 0 && (static_cast<unsigned char>(out[cut]) & 0xC0) == 0x80)
            --cut;
        out.resize(cut);
        out += "\u2026";
    }
    return out;
}

std::string render_line(std::int64_t now_ms, log::Level level, std::string_view target,
                        std::string_view message) {
    std::string line;
    line.reserve(32 + target.size() + message.size());
    char stamp[24];
    format_time(now_ms, stamp, true);
    line.append(stamp, sizeof stamp);
    line += ' ';
    line += level_name(level);
    line += ' ';
    line += target;
    line += ": ";
    line += message;
    std::string masked = mask_line(line);
    // Most lines are one short line: they need no second copy.
    if (masked.size() <= FileLog::kMaxLineBytes &&
        std::none_of(masked.begin(), masked.end(), [](char c) { return c == '\r' || c == '\n'; }))
        return masked;
    return fold_line(masked);
}

std::uint64_t prune_logs(const fs::path& dir, std::int64_t now_ms, std::uint64_t budget,
                         std::string_view current_date) {
    DIR* d = ::opendir(dir.c_str());
    if (!d)
        return 0;
    const std::string current = current_date.empty() ? std::string() : log_file_name(current_date);
    struct Entry {
        std::string name;
        std::uint64_t size;
    };
    std::vector<Entry> kept;
    const int dfd = ::dirfd(d);
    while (dirent* e = ::readdir(d)) {
        const std::string_view name = e->d_name;
        if (name.size() <= 6 || !name.starts_with("zelvik-") || !name.ends_with(".log"))
            continue;
        struct stat st{};
        if (::fstatat(dfd, e->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(st.st_mode))
            continue;
        std::int64_t age_ms = name == current ? 0 : std::max<std::int64_t>(0, now_ms - mtime_ms(st));
        if (age_ms > FileLog::kMaxAgeSeconds * 1000) {
            ::unlinkat(dfd, e->d_name, 0);
            continue;
        }
        kept.push_back({std::string(name), static_cast<std::uint64_t>(st.st_size)});
    }
    std::sort(kept.begin(), kept.end(), [](const Entry& a, const Entry& b) { return a.name < b.name; });
    std::uint64_t total = 0;
    for (const auto& e : kept)
        total += e.size;
    for (const auto& e : kept) {
        if (total <= budget)
            break;
        if (e.name == current)
            continue;
        if (::unlinkat(dfd, e.name.c_str(), 0) == 0)
            total -= e.size;
    }
    ::closedir(d);
    return total;
}

FileLog::FileLog(fs::path dir, std::uint64_t start_bytes, LogClock clock)
    : dir_(std::move(dir)), clock_(clock ? std::move(clock) : LogClock(&kesta::now_ms)), bytes_(start_bytes) {
}

FileLog::~FileLog() {
    crash_fd_.store(-1, std::memory_order_release);
    if (fd_ >= 0)
        ::close(fd_);
}

bool FileLog::enabled(log::Level level, std::string_view target) {
    switch (level) {
    case log::Level::Error:
    case log::Level::Warn:
        return true;
    case log::Level::Info:
        return target == "app" || target == "viewer";
    default:
        return false;
    }
}

namespace {
thread_local bool t_in_event = false;
}

void FileLog::event(log::Level level, std::string_view target, const Fields& fields) {
    event(level, target, std::string_view(fields.message()));
}

void FileLog::event(log::Level level, std::string_view target, std::string_view message) {
    if (!enabled(level, target) || t_in_event)
        return;
    t_in_event = true;
    struct Leave {
        ~Leave() { t_in_event = false; }
    } leave;
    write_line(render_line(clock_(), level, target, message));
}

void FileLog::write_line(const std::string& line) {
    std::lock_guard lock(mu_);
    const std::int64_t now = clock_();
    const std::string today = log_date(now);
    if (today != day_ || fd_ < 0) {
        bytes_ = prune_logs(dir_, now, kCap, today);
        // 0600: the lines hold paths and client context.
        const int fd = ::open((dir_ / log_file_name(today)).c_str(),
                              O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
        crash_fd_.store(fd, std::memory_order_release);
        if (fd_ >= 0)
            ::close(fd_);
        fd_ = fd;
        day_ = today;
        paused_ = false;
    } else if (paused_) {
        return;
    }
    const std::uint64_t n = line.size() + 1;
    if (bytes_ + n > kCap) {
        bytes_ = prune_logs(dir_, now, kCap > n ? kCap - n : 0, today);
        if (bytes_ + n > kCap) {
            paused_ = true;
            if (fd_ >= 0)
                (void)write_all(fd_, kPausedLine);
            return;
        }
    }
    if (fd_ < 0)
        return;
    std::string record;
    record.reserve(n);
    record += line;
    record += '\n';
    if (!write_all(fd_, record))
        bytes_ += n;
}

std::uint64_t FileLog::byte_count() const {
    std::lock_guard lock(mu_);
    return bytes_;
}

bool FileLog::paused() const {
    std::lock_guard lock(mu_);
    return paused_;
}

log::Sink FileLog::sink(std::shared_ptr<FileLog> log) {
    return [log = std::move(log)](log::Level level, std::string_view target, std::string_view message) {
        log->event(level, target, message);
    };
}

std::string start_message() {
#if defined(__x86_64__)
    constexpr std::string_view arch = "x86_64";
#elif defined(__aarch64__)
    constexpr std::string_view arch = "aarch64";
#else
    constexpr std::string_view arch = "unknown";
#endif
    std::string msg = "start ";
    msg += kAppVersion;
    msg += " linux ";
    msg += arch;
    return msg;
}

Result<std::shared_ptr<FileLog>, std::error_code> install_log(LogClock clock, fs::path dir) {
    static std::atomic<bool> installed{false};
    if (dir.empty()) {
        auto d = platform::ensure_log_dir();
        if (!d)
            return fail(d.error());
        dir = std::move(*d);
    } else if (auto r = platform::ensure_private_dir(dir); !r) {
        return fail(r.error());
    }
    const std::int64_t now = clock ? clock() : kesta::now_ms();
    const std::uint64_t bytes = prune_logs(dir, now, FileLog::kCap, {});
    auto file_log = std::make_shared<FileLog>(std::move(dir), bytes, std::move(clock));
    if (installed.exchange(true))
        return fail(std::make_error_code(std::errc::device_or_resource_busy));
    log::set_sink(FileLog::sink(file_log));
    install_crash_hook(file_log);
    log::info("app", "{}", start_message());
    return file_log;
}

Result<void, std::string> open_log_dir(App& app) {
    return open_log_dir(app.services());
}

Result<void, std::string> open_log_dir(ShellServices& desktop) {
    auto dir = platform::log_dir();
    if (!dir)
        return fail(dir.error().message());
    if (auto made = platform::ensure_private_dir(*dir); !made)
        return fail(made.error().message());
    return desktop.open_path(*dir);
}

} // namespace kesta::app
