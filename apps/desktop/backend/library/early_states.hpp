#pragma once
// The shared state that exists before setup runs, registered empty by run_app(): Google Drive
// export. Its feature fills it in.
#include "kesta/base/json_value.hpp"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <stop_token>
#include <string>
#include <vector>

namespace kesta::cloud {
class DriveClient;
struct OAuthConfig;
struct Endpoints;
struct DriveSettings;
class SecretStore;
} // namespace kesta::cloud

namespace kesta::app {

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
    // The pending sign-in has refused a redirect of the browser (its state did not match).
    bool sign_in_refused = false;
    std::mutex upload_mu;
    std::shared_ptr<std::atomic<bool>> upload_cancel;

    // How the client is put together; each empty: the product's (the built-in Google client, the
    // keychain item, google_endpoints()). Tests hand in their own.
    std::function<std::optional<cloud::OAuthConfig>()> embedded;
    std::function<std::unique_ptr<cloud::SecretStore>()> make_store;
    std::function<cloud::Endpoints()> endpoints;
    // Empty: the product's settings. Tests shorten the waits.
    std::function<cloud::DriveSettings()> settings;
};

} // namespace kesta::app
