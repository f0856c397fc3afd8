#pragma once
// How the online services' clients are put together, each part empty for the product's. A test's
// App holds them (an in-memory sign-in and pairing, addresses of its own) and the composition
// builds the features' clients from them; the product's App holds none.
#include <functional>
#include <memory>
#include <optional>

namespace kesta::cloud {
struct OAuthConfig;
struct Endpoints;
struct DriveSettings;
class SecretStore;
class DorskClient;
} // namespace kesta::cloud

namespace kesta::app {

// Google Drive: the built-in Google client, the keychain item, Google's addresses and the
// product's settings.
struct DriveClientSeams {
    std::function<std::optional<cloud::OAuthConfig>()> embedded;
    std::function<std::unique_ptr<cloud::SecretStore>()> make_store;
    std::function<cloud::Endpoints()> endpoints;
    // Tests shorten the waits.
    std::function<cloud::DriveSettings()> settings;
};

// Dorsk: the shared client, built once on first use; empty: the keychain item and the product's
// configuration.
struct DorskClientSeams {
    std::function<std::shared_ptr<cloud::DorskClient>()> make_client;
};

} // namespace kesta::app
