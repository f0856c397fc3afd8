#pragma once
// The shared states that exist before setup runs, each registered empty by run_app(): the
// Pinterest window, Google Drive export and the Dorsk workflow (and the pin windows, Pins in
// library/pins.hpp). Their features fill them in.
#include "kesta/base/json_value.hpp"
#include "kesta/base/random.hpp"
#include "kesta/base/secret_string.hpp"
#include "kesta/core/guarded.hpp"

#include <atomic>
#include <chrono>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace kesta::cloud {
class DorskClient;
class AccessCodes;
} // namespace kesta::cloud

namespace kesta::app {

// One picture of the library listed in the Pinterest window's side panel.
struct PinterestEntry {
    std::filesystem::path path;
    std::string name;
    std::uint32_t key = 0; // from 1, larger for later entries
    std::uint32_t width = 0;
    std::uint32_t height = 0;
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
struct Drive {};

// The Dorsk workflow: the album job that runs now and the one client of the service. Each field
// has its own mutex, held only to read or change the field (and, for the client, to build it,
// which sends nothing); no code holds both, and neither is held across a request or a database
// call. The operations live in dorsk/state.cpp, above this level.
struct Dorsk {
    struct Job {
        std::int64_t album_id = 0;
        std::shared_ptr<std::atomic<bool>> cancel;
    };
    std::mutex job_mu;
    std::optional<Job> job;

    std::mutex client_mu;
    std::shared_ptr<cloud::DorskClient> shared_client;
    // How the client is built on first use; empty: the keychain item and the product's
    // configuration (tests hand in a store and a configuration of their own).
    std::function<std::shared_ptr<cloud::DorskClient>()> make_client;

    // Whole seconds since the epoch at which the last studio-name refresh started; 0 at start.
    std::atomic<std::uint64_t> last_name_refresh{0};
    // The clock of that rule, whole seconds since the epoch; empty: the system's.
    std::function<std::int64_t()> now_seconds;

    // "{library key}|{address}" of every legacy address rewrite done (or running) in this run.
    std::mutex legacy_mu;
    std::set<std::string> legacy_done;

    // Album access codes read from or written to the keychain in this run, by code key; none
    // marks an album known to have no code. Never emptied; the mutex is never held during a
    // keychain call.
    std::mutex codes_mu;
    std::map<std::string, std::optional<SecretString>, std::less<>> codes;
    // Where the codes are kept; empty: the system's keychain (tests hand in a store of their own).
    std::shared_ptr<const cloud::AccessCodes> access_codes;

    // The shared client, built once; threads that ask at the same time get the same one.
    std::shared_ptr<cloud::DorskClient> client();
    // The album id of the running job.
    std::optional<std::int64_t> busy_album();
};

} // namespace kesta::app
