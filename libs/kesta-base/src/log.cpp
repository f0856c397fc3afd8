/*
 * Keeps one process-wide log sink, which set_sink() swaps under an exclusive lock and write()
 * calls under a shared one; with no sink set, messages are dropped.
 */
#include "kesta/base/log.hpp"

#include <memory>
#include <mutex>
#include <shared_mutex>

namespace kesta::log {

namespace {

std::shared_mutex& sink_mutex() {
    static std::shared_mutex m;
    return m;
}

Sink& current_sink() {
    static Sink sink;
    return sink;
}

} // namespace

void Fields::text(std::string_view name, std::string_view value) {
    if (name == "message") {
        out_.insert(0, value);
        message_end_ += value.size();
        return;
    }
    out_ += ' ';
    out_ += name;
    out_ += '=';
    out_ += value;
}

void set_sink(Sink sink) {
    std::unique_lock lock(sink_mutex());
    current_sink() = std::move(sink);
}

void write(Level level, std::string_view target, std::string_view message) {
    std::shared_lock lock(sink_mutex());
    // The sink runs with the shared lock held, so it must not call set_sink(); in return,
    // set_sink() waits until running calls have ended.
    if (auto& sink = current_sink())
        sink(level, target, message);
}

} // namespace kesta::log
