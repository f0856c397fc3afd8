#pragma once
// Writes a crash into the application log before the process dies: an uncaught exception
// (std::terminate) or a fatal signal (SIGSEGV, SIGBUS, SIGABRT), with a backtrace. The previous
// handlers run afterwards.
#include <memory>
#include <string>
#include <string_view>

namespace kesta::app {

class FileLog;

// "thread '{name}' panicked at {location}: {payload}\n{backtrace}"
std::string panic_message(std::string_view thread, std::string_view location, std::string_view payload,
                          std::string_view backtrace);

// The calling thread's name: "main" on the main thread, its own name on a named thread, "?" on a
// thread that kept the process's name.
std::string crash_thread_name();

// The current backtrace, one frame per line.
std::string capture_backtrace();

// Installs the hooks once per process; later calls only replace the log they write to.
void install_crash_hook(std::shared_ptr<FileLog> log);

} // namespace kesta::app
