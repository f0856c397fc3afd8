#pragma once
// The application's own log: one file per UTC day ("zelvik-YYYY-MM-DD.log") in the log folder,
// installed as the sink of kesta::log. Only ERROR, WARN and the INFO lines of "app" and "viewer"
// are kept; every line is masked, folded onto one record, cut at 8,192 bytes, and the folder is
// held within 10 MiB and seven days.
#include "kesta/base/log.hpp"
#include "kesta/base/result.hpp"
#include "kesta/cloud/build_config.hpp"

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <system_error>

namespace kesta::app {

// The four-character prefixes with which the Dorsk service's device and admin tokens begin; the
// device one is the build setting the client checks tokens against.
inline constexpr std::string_view kDorskDeviceTokenPrefix = cloud::build_config::kDorskTokenPrefix;
inline constexpr std::string_view kDorskAdminTokenPrefix = "dka_";

inline constexpr std::string_view kAppVersion = "0.1.0";

// Milliseconds since the epoch; tests inject their own.
using LogClock = std::function<std::int64_t()>;

// "2026-03-05T08:01:02.345Z"; a time before 1970 reads as the epoch.
std::string log_timestamp(std::int64_t ms);
// "2026-03-05", the UTC date of the time.
std::string log_date(std::int64_t ms);
// The same 24 characters into `out`, without allocating (the crash hook's signal path uses it).
void write_timestamp(std::int64_t ms, char* out);
// "zelvik-2026-03-05.log"
std::string log_file_name(std::string_view date);

// Events with fields are written through the log front's own Fields.
using Fields = log::Fields;

// Replaces e-mail addresses, bearer tokens, credential parameters, Dorsk tokens and long mixed
// words by asterisks. A backstop only: secrets must never be logged at the source.
std::string mask_line(std::string_view line);

// Drops carriage returns, indents continuation lines by four spaces and cuts the line at
// 8,192 bytes on a character boundary, marking the cut with "…".
std::string fold_line(std::string_view line);

// The whole line as it goes to the file (format, mask, fold), without the final line feed.
std::string render_line(std::int64_t now_ms, log::Level level, std::string_view target,
                        std::string_view message);

// Deletes log files older than seven days and then, oldest first, as many earlier files as it
// takes to bring the folder within `budget` bytes. The file of `current_date` is never deleted
// (an empty date spares nothing). Answers the total size of the log files that remain.
std::uint64_t prune_logs(const std::filesystem::path& dir, std::int64_t now_ms, std::uint64_t budget,
                         std::string_view current_date);

class FileLog {
public:
    static constexpr std::uint64_t kCap = 10'485'760;
    static constexpr std::int64_t kMaxAgeSeconds = 604'800;
    static constexpr std::size_t kMaxLineBytes = 8'192;
    static constexpr std::string_view kPausedLine = "... log full (10 MB), paused until tomorrow\n";

    FileLog(std::filesystem::path dir, std::uint64_t start_bytes, LogClock clock);
    ~FileLog();
    FileLog(const FileLog&) = delete;
    FileLog& operator=(const FileLog&) = delete;

    // Whether an event of this level and target is written at all.
    static bool enabled(log::Level level, std::string_view target);

    void event(log::Level level, std::string_view target, const Fields& fields);
    void event(log::Level level, std::string_view target, std::string_view message);

    // The sink to hand to log::set_sink; it keeps the log alive.
    static log::Sink sink(std::shared_ptr<FileLog> log);

    const std::filesystem::path& dir() const { return dir_; }
    std::uint64_t byte_count() const;
    bool paused() const;
    // The descriptor of the open day file, or -1; the crash hook writes to it without locking.
    int crash_fd() const { return crash_fd_.load(std::memory_order_acquire); }

private:
    void write_line(const std::string& line);

    const std::filesystem::path dir_;
    const LogClock clock_;
    mutable std::mutex mu_;
    std::string day_;
    int fd_ = -1;
    std::uint64_t bytes_ = 0;
    bool paused_ = false;
    std::atomic<int> crash_fd_{-1};
};

// Resolves and creates the log folder ($XDG_STATE_HOME/com.zelvik.kesta), prunes it, installs the
// log as the process's sink together with the crash hook and writes the start line. Nothing is
// installed when the folder cannot be made or a log is already installed. `dir` replaces the
// resolved folder in tests.
Result<std::shared_ptr<FileLog>, std::error_code> install_log(LogClock clock = {},
                                                              std::filesystem::path dir = {});

// "start 0.1.0 linux x86_64"
std::string start_message();

class App;
class ShellServices;
// The work of open_log_folder and Help > Logs: creates the log folder and opens it in the file
// manager.
Result<void, std::string> open_log_dir(ShellServices& desktop);
Result<void, std::string> open_log_dir(App& app);

} // namespace kesta::app
