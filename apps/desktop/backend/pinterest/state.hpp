#pragma once
// The Pinterest window's state: the pictures its side panel lists and the token its page script
// must show.
#include "kesta/base/random.hpp"
#include "kesta/core/guarded.hpp"

#include <atomic>
#include <chrono>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <mutex>
#include <string>
#include <vector>

namespace kesta::app {

// One picture of the library listed in the Pinterest window's side panel.
struct PinterestEntry {
    std::filesystem::path path;
    std::string name;
    std::uint32_t key = 0; // from 1, larger for later entries
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    // The library item: a lock that comes to hide it takes the entry off the list.
    std::int64_t item_id = 0;
    friend bool operator==(const PinterestEntry&, const PinterestEntry&) = default;
};

// The Pinterest window's state: the token its page script must show, the stamps of recent saves,
// the pictures listed (emptied when the window is destroyed) and their key counter.
class Pinterest {
public:
    // Made once from 16 random bytes as 32 lowercase hexadecimal digits; empty for the rest of
    // the run when the random source fails, so that no bridge request is accepted. Never written
    // to disk or the log.
    const std::string& token() {
        std::call_once(token_once_, [this] {
            if (auto hex = random_hex(16))
                token_ = std::move(*hex);
        });
        return token_;
    }

    core::Guarded<std::vector<PinterestEntry>, core::LockRank::pinterest> entries;
    // Stamps of the saves let through, oldest first.
    std::mutex recent_mu;
    std::deque<std::chrono::steady_clock::time_point> recent;
    std::atomic<std::uint32_t> next_key{0};

private:
    std::once_flag token_once_;
    std::string token_;
};

} // namespace kesta::app
