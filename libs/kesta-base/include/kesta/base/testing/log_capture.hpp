#pragma once
// For tests: every log line written while a LogCapture lives, from any thread. The sink is
// process-wide, so one capture lives at a time; when it ends, lines are dropped again.
#include "kesta/base/log.hpp"

#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace kesta::log::testing {

struct Line {
    Level level;
    std::string target;
    std::string message;
};

class LogCapture {
public:
    LogCapture() {
        set_sink([this](Level level, std::string_view target, std::string_view message) {
            std::lock_guard lock(mu_);
            lines_.push_back({level, std::string(target), std::string(message)});
        });
    }
    ~LogCapture() { set_sink({}); }
    LogCapture(const LogCapture&) = delete;
    LogCapture& operator=(const LogCapture&) = delete;

    std::vector<Line> lines() const {
        std::lock_guard lock(mu_);
        return lines_;
    }
    std::vector<Line> at(Level level) const {
        std::vector<Line> out;
        for (auto& line : lines())
            if (line.level == level)
                out.push_back(std::move(line));
        return out;
    }
    // The messages of one level, of one target when given, in the order written.
    std::vector<std::string> messages(Level level,
                                      std::optional<std::string_view> target = std::nullopt) const {
        std::vector<std::string> out;
        for (auto& line : lines())
            if (line.level == level && (!target || line.target == *target))
                out.push_back(std::move(line.message));
        return out;
    }

    // The lines of one level as "target{between}message", in the order written.
    std::vector<std::string> joined(Level level, std::string_view between = ": ") const {
        std::vector<std::string> out;
        for (const auto& line : lines())
            if (line.level == level)
                out.push_back(line.target + std::string(between) + line.message);
        return out;
    }
    // The lines written since the last take, in order; the capture forgets them, so each step of
    // a test sees only what it logged.
    std::vector<Line> take() {
        std::lock_guard lock(mu_);
        return std::exchange(lines_, {});
    }
    // Messages that start with `prefix`, of any level.
    std::vector<std::string> starting(std::string_view prefix) const {
        std::vector<std::string> out;
        for (auto& line : lines())
            if (line.message.starts_with(prefix))
                out.push_back(std::move(line.message));
        return out;
    }

private:
    mutable std::mutex mu_;
    std::vector<Line> lines_;
};

} // namespace kesta::log::testing
