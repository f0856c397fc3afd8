#pragma once
// The registry of pin windows as the pin scheme reads it: one picture source per window label.
// Pin windows themselves (opening, closing, opacity) fill it; the scheme only copies records.
#include <cstdint>
#include <filesystem>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

namespace kesta::app {

struct Pin {
    // The file itself, shown under its own content type.
    struct WholeFile {
        std::filesystem::path path;
        std::string content_type;
    };
    // A JPEG preview stored inside the file.
    struct Embedded {
        std::filesystem::path path;
        std::uint64_t offset = 0;
        std::uint64_t length = 0;
    };
    // Made through the large-preview cache.
    struct Decoded {
        std::filesystem::path path;
        std::uint64_t size = 0;
        std::int64_t mtime_ms = 0;
    };
    std::variant<WholeFile, Embedded, Decoded> source;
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

private:
    mutable std::mutex mu_;
    std::map<std::string, Pin, std::less<>> pins_;
};

} // namespace kesta::app
