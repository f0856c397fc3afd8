#pragma once
// The registry of pin windows: one record per window label, what the window shows and how the pin
// scheme serves it. `pin_items` fills it just before each window exists, the window's end and the
// watch thread empty it; the scheme and `pin_info` only copy records.
#include <atomic>
#include <cstdint>
#include <filesystem>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

namespace kesta::app {

struct Pin {
    // The file itself, shown under its own content type.
    struct WholeFile {
        std::string content_type;
    };
    // A JPEG preview stored inside the file.
    struct Embedded {
        std::uint64_t offset = 0;
        std::uint64_t length = 0;
    };
    // Made through the large-preview cache, keyed by path, size and mtime.
    struct Decoded {};

    std::variant<WholeFile, Embedded, Decoded> source{};
    std::filesystem::path path{};
    std::string name{};
    std::uint64_t size = 0;
    std::int64_t mtime_ms = 0;
    // As displayed; 0 when not known.
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    // What the page must apply to the served picture: 1 except for an embedded preview.
    std::uint16_t orientation = 1;
    // The library item it shows: a lock that comes to hide the item closes the window.
    std::int64_t item_id = 0;
};

class Pins {
public:
    // A copy of the label's record, or none once its window has closed.
    std::optional<Pin> get(std::string_view label) const {
        std::lock_guard lk(mu_);
        auto it = pins_.find(label);
        if (it == pins_.end())
            return std::nullopt;
        return it->second;
    }
    void insert(std::string label, Pin pin) {
        std::lock_guard lk(mu_);
        pins_.insert_or_assign(std::move(label), std::move(pin));
    }
    // A label without a record changes nothing.
    void forget(std::string_view label) {
        std::lock_guard lk(mu_);
        if (auto it = pins_.find(label); it != pins_.end())
            pins_.erase(it);
    }

    // The watch thread's look: none, with `watching` cleared under the mutex, when no pin is left
    // (an insertion after that finds `watching` false and starts a new watcher); else every label
    // with its path.
    std::optional<std::vector<std::pair<std::string, std::filesystem::path>>> paths_or_stop_watching() {
        std::lock_guard lk(mu_);
        if (pins_.empty()) {
            watching.store(false);
            return std::nullopt;
        }
        std::vector<std::pair<std::string, std::filesystem::path>> out;
        out.reserve(pins_.size());
        for (const auto& [label, pin] : pins_)
            out.emplace_back(label, pin.path);
        return out;
    }

    // Every label with the item its window shows.
    std::vector<std::pair<std::string, std::int64_t>> items() const {
        std::lock_guard lk(mu_);
        std::vector<std::pair<std::string, std::int64_t>> out;
        out.reserve(pins_.size());
        for (const auto& [label, pin] : pins_)
            out.emplace_back(label, pin.item_id);
        return out;
    }

    // Pin numbers: never reused while the process runs, taken even when the window fails.
    std::atomic<std::uint64_t> next{0};
    // True while the watch thread runs.
    std::atomic<bool> watching{false};

private:
    mutable std::mutex mu_;
    std::map<std::string, Pin, std::less<>> pins_;
};

} // namespace kesta::app
