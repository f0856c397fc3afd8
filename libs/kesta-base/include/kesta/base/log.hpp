#pragma once
// The logging front every library writes through. The application installs the sink that formats,
// masks and files the lines; until one is installed, lines are dropped. Targets are plain strings
// such as "viewer" or "kesta_cloud::http".
#include <fmt/core.h>

#include <functional>
#include <string>
#include <string_view>

namespace kesta::log {

enum class Level { Error, Warn, Info, Debug, Trace };

using Sink = std::function<void(Level, std::string_view target, std::string_view message)>;

// An event's text: the field "message" first, every other field appended as " name=value".
class Fields {
public:
    // A text value, written as it is.
    void text(std::string_view name, std::string_view value);
    // Any other value, already in its debug form.
    void debug(std::string_view name, std::string_view debug_form) { text(name, debug_form); }
    const std::string& message() const { return out_; }

private:
    std::string out_;
    std::size_t message_end_ = 0; // where the message ends and the other fields begin
};

// Replaces the process-wide sink; an empty sink drops every line.
void set_sink(Sink sink);
void write(Level level, std::string_view target, std::string_view message);
inline void write(Level level, std::string_view target, const Fields& fields) {
    write(level, target, fields.message());
}

template <class... Args>
void error(std::string_view target, fmt::format_string<Args...> f, Args&&... args) {
    write(Level::Error, target, fmt::format(f, std::forward<Args>(args)...));
}
template <class... Args>
void warn(std::string_view target, fmt::format_string<Args...> f, Args&&... args) {
    write(Level::Warn, target, fmt::format(f, std::forward<Args>(args)...));
}
template <class... Args>
void info(std::string_view target, fmt::format_string<Args...> f, Args&&... args) {
    write(Level::Info, target, fmt::format(f, std::forward<Args>(args)...));
}
template <class... Args>
void debug(std::string_view target, fmt::format_string<Args...> f, Args&&... args) {
    write(Level::Debug, target, fmt::format(f, std::forward<Args>(args)...));
}

} // namespace kesta::log
