#pragma once
// The shared states that exist before setup runs, each registered empty by run_app(): the
// Pinterest window, Google Drive export and the Dorsk workflow (and the pin windows, Pins in
// library/pins.hpp). Their features fill them in.
#include "kesta/base/json_value.hpp"
#include "kesta/core/guarded.hpp"

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace kesta::cloud {
class DorskClient;
class DriveClient;
struct OAuthConfig;
struct Endpoints;
class SecretStore;
} // namespace kesta::cloud

namespace kesta::app {

// The pictures saved from the Pinterest window, as `pinterest_items` lists them; emptied when the
// window is destroyed.
struct Pinterest {
    core::Guarded<std::vector<json::Value>, core::LockRank::pinterest> saved;
};

// The Google Drive export: four parts, each behind its own lock held only for a few steps. The
// client lock is held while the client is built, so concurrent first calls build one; the only
// nesting is sign_in_mu before upload_mu. Shared values outlive their slot: a sign-in or an upload
// that holds the client or its flag keeps them after the slot is emptied. The operations live in
// drive/drive_state.cpp, above this level.
struct Drive {
    // Held by the upload job while it adds a history entry.
    std::mutex history_lock;

    std::mutex client_mu;
    std::shared_ptr<cloud::DriveClient> cached_client;

    // Present exactly while a sign-in is pending, or an upload runs.
    std::mutex sign_in_mu;
    std::shared_ptr<std::atomic<bool>> sign_in_cancel;
    std::mutex upload_mu;
    std::shared_ptr<std::atomic<bool>> upload_cancel;

    // How the client is put together; each empty: the product's (the built-in Google client, the
    // keychain item, google_endpoints()). Tests hand in their own.
    std::function<std::optional<cloud::OAuthConfig>()> embedded;
    std::function<std::unique_ptr<cloud::SecretStore>()> make_store;
    std::function<cloud::Endpoints()> endpoints;
};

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

    // The shared client, built once; threads that ask at the same time get the same one.
    std::shared_ptr<cloud::DorskClient> client();
    // The album id of the running job.
    std::optional<std::int64_t> busy_album();
};

} // namespace kesta::app
