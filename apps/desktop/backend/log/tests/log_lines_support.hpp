#pragma once
// Log lines written while a LogCapture lives, as "LEVEL target: message", for the tests that
// compare whole lines.
#include "kesta/base/log.hpp"

#include <fmt/format.h>

#include <mutex>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace kesta::app::testing {

// Log lines written while it lives, as "LEVEL target: message".
struct LogCapture {
    std::mutex mu;
    std::vector<std::string> lines;
    LogCapture() {
        log::set_sink([this](log::Level level, std::string_view target, std::string_view message) {
            std::lock_guard lk(mu);
            std::string_view name = level == log::Level::Info   ? "INFO"
                                    : level == log::Level::Warn ? "WARN"
                                                                : "OTHER";
            lines.push_back(fmt::format("{} {}: {}", name, target, message));
        });
    }
    ~LogCapture() { log::set_sink({}); }
    std::vector<std::string> take() {
        std::lock_guard lk(mu);
        return std::exchange(lines, {});
    }
};

} // namespace kesta::app::testing
